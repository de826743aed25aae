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

// The text of any failure: the system's own message for an AppError, what() otherwise.
inline QString errorText(const std::exception& error)
{
    if (const auto* app = dynamic_cast<const AppError*>(&error))
        return app->message();
    return QString::fromUtf8(error.what());
}
