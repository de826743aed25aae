#pragma once

#include "secure_credential_store.h"

// Secrets in the system keychain through QtKeychain (Secret Service, Windows credential store,
// macOS Keychain); never a plain file. Each installation (BRIVOLAN_HOME) has a service of its own.
class KeychainCredentialStore : public SecureCredentialStore {
public:
    KeychainCredentialStore();

    const QString& serviceName() const { return _service; }

    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<> write(QString key, QString value) override;
    QCoro::Task<> remove(QString key) override;

private:
    QString _service;
};
