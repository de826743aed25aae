#pragma once

#include "secure_credential_store.h"

#include <QHash>

// Secrets in the system keychain through QtKeychain (Secret Service, Windows credential store,
// macOS Keychain); never a plain file. Each installation (BRIVOLAN_HOME) has a service of its own.
// A value once read or written is kept in memory, where it is used anyway: every received mail
// needs the account and the keys, and a keychain read is a round trip to another process. Writes
// and removals go through here, so the kept values follow every change.
class KeychainCredentialStore : public SecureCredentialStore {
public:
    KeychainCredentialStore();

    const QString& serviceName() const { return _service; }

    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<> write(QString key, QString value) override;
    QCoro::Task<> remove(QString key) override;

private:
    QString _service;
    // Values known, absent ones as nullopt.
    QHash<QString, std::optional<QString>> _known;
    // Counts the writes and removals of each key: a read that a change overtook keeps nothing.
    QHash<QString, quint64> _changes;
};
