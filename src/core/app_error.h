#pragma once

#include <QString>

#include <stdexcept>

// A failure carrying the text the system shows and logs for it.
class AppError : public std::runtime_error {
public:
    explicit AppError(const QString& message)
        : std::runtime_error(message.toStdString()), _message(message) {}

    const QString& message() const { return _message; }

private:
    QString _message;
};
