/*
 * Touches the in-memory hash only after a zero-length timer has fired, and then without suspending
 * again, so a lookup or change meets the values as they are after the wait, not at the call.
 */
#include "memory_credential_store.h"

#include <QCoroTimer>
#include <QTimer>

namespace {

QCoro::Task<> yieldOnce()
{
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(0);
    co_await timer;
}

} // namespace

QCoro::Task<std::optional<QString>> MemoryCredentialStore::read(QString key)
{
    co_await yieldOnce();
    const auto found = _values.constFind(key);
    if (found == _values.constEnd())
        co_return std::nullopt;
    co_return *found;
}

QCoro::Task<> MemoryCredentialStore::write(QString key, QString value)
{
    co_await yieldOnce();
    _values.insert(key, value);
}

QCoro::Task<> MemoryCredentialStore::remove(QString key)
{
    co_await yieldOnce();
    _values.remove(key);
}
