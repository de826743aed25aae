#pragma once

#include <QString>

#include <QCoroTask>

#include <optional>

// The platform's secure key-value store for text secrets. Store errors reach the caller as AppError;
// an absent key is never an error.
class SecureCredentialStore {
public:
    virtual ~SecureCredentialStore() = default;

    virtual QCoro::Task<std::optional<QString>> read(QString key) = 0;
    virtual QCoro::Task<> write(QString key, QString value) = 0;
    // Removes the key; removing an absent key is no error.
    virtual QCoro::Task<> remove(QString key) = 0;
};
