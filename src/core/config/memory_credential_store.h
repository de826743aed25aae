#pragma once

#include "secure_credential_store.h"

#include <QHash>

// A secure store held in memory, for demo mode and tests. Every operation yields to the event loop
// once, as a real store does, so that overlapping callers really overlap.
class MemoryCredentialStore : public SecureCredentialStore {
public:
    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<> write(QString key, QString value) override;
    QCoro::Task<> remove(QString key) override;

    const QHash<QString, QString>& values() const { return _values; }

private:
    QHash<QString, QString> _values;
};
