/*
 * Runs each keychain job as a coroutine and answers repeated reads from memory. A write or removal
 * drops the kept value, runs its job and keeps the new state once the job succeeds. The change
 * counter of the key ties them together: a read compares it before and after its wait, and starts
 * again when it moved.
 */
#include "keychain_credential_store.h"

#include "core/app_error.h"

#include <QCoroSignal>
#include <QDir>

#include <qt6keychain/keychain.h>

#include <memory>

namespace {

template <typename JobType>
std::unique_ptr<JobType> makeJob(const QString& service, const QString& key)
{
    auto job = std::make_unique<JobType>(service);
    // The unique_ptr owns the job, whose error and text are read after it finishes, so it must not
    // delete itself.
    job->setAutoDelete(false);
    job->setInsecureFallback(false);
    job->setKey(key);
    return job;
}

// Runs the job; a missing entry counts as success when `absentIsFine`.
QCoro::Task<bool> finish(QKeychain::Job* job, bool absentIsFine)
{
    // Listen before starting: without a Secret Service the job finishes inside start().
    auto finished = qCoro(job, &QKeychain::Job::finished);
    job->start();
    co_await std::move(finished);
    if (job->error() == QKeychain::NoError)
        co_return true;
    // False tells absence from an empty secret: read turns it into nullopt.
    if (job->error() == QKeychain::EntryNotFound && absentIsFine)
        co_return false;
    throw AppError(QStringLiteral("Secure store: ") + job->errorString());
}

} // namespace

KeychainCredentialStore::KeychainCredentialStore() : _service(QStringLiteral("Brivolan"))
{
    const QString home = qEnvironmentVariable("BRIVOLAN_HOME");
    // With the home "a" and the working directory /srv, the service is "Brivolan /srv/a".
    if (!home.isEmpty())
        _service += QStringLiteral(" ") + QDir(home).absolutePath();
}

QCoro::Task<std::optional<QString>> KeychainCredentialStore::read(QString key)
{
    if (const auto known = _known.constFind(key); known != _known.constEnd())
        co_return *known;
    const quint64 changes = _changes.value(key);
    auto job = makeJob<QKeychain::ReadPasswordJob>(_service, key);
    const std::optional<QString> value =
        co_await finish(job.get(), true) ? std::optional<QString>(job->textData()) : std::nullopt;
    if (_changes.value(key) != changes) // written or removed meanwhile: that is the value now
        co_return co_await read(key);
    _known.insert(key, value);
    co_return value;
}

QCoro::Task<> KeychainCredentialStore::write(QString key, QString value)
{
    ++_changes[key];
    _known.remove(key); // a failed write leaves the keychain's value unknown
    auto job = makeJob<QKeychain::WritePasswordJob>(_service, key);
    job->setTextData(value);
    co_await finish(job.get(), false);
    // Counted again for a read that began during the job: it noted 1, may have fetched the old
    // value, and now finds 2.
    ++_changes[key];
    _known.insert(key, value);
}

QCoro::Task<> KeychainCredentialStore::remove(QString key)
{
    ++_changes[key];
    _known.remove(key);
    auto job = makeJob<QKeychain::DeletePasswordJob>(_service, key);
    co_await finish(job.get(), true);
    ++_changes[key];
    _known.insert(key, std::nullopt);
}
