#pragma once

#include <QString>

#include <stdexcept>

// What kind of failure it was, for the screens to word in the reader's language; `other` is a
// failure only its technical message describes.
enum class ErrorKind {
    other,
    timedOut,
    hostNotFound,
    connectionRefused,
    certificateUntrusted,
    tlsFailed,
    connectionLost,
    loginRejected,
    storageNotConfigured,
};

// A failure carrying its kind and the technical text the system logs for it.
class AppError : public std::runtime_error {
public:
    explicit AppError(const QString& message, ErrorKind kind = ErrorKind::other)
        : std::runtime_error(message.toStdString()), _message(message), _kind(kind) {}

    const QString& message() const { return _message; }
    ErrorKind kind() const { return _kind; }

private:
    QString _message;
    ErrorKind _kind;
};

// The text of any failure: the system's own message for an AppError, what() otherwise.
inline QString errorText(const std::exception& error)
{
    if (const auto* app = dynamic_cast<const AppError*>(&error))
        return app->message();
    return QString::fromUtf8(error.what());
}

// The kind of any failure: `other` for one that is no AppError.
inline ErrorKind errorKind(const std::exception& error)
{
    const auto* app = dynamic_cast<const AppError*>(&error);
    return app ? app->kind() : ErrorKind::other;
}
