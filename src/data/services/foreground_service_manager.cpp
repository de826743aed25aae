/*
 * Stores whether the background service is wanted, but refuses to run one: start, stop and
 * updateNotification all end in an AppError. Callers therefore have to expect that error from
 * setEnabled too, and from startIfEnabled when the preference is on.
 */
#include "foreground_service_manager.h"

#include "core/app_error.h"
#include "core/config/preference_store.h"

bool ForegroundServiceManager::_initialised = false;
ForegroundServiceManager::Configuration ForegroundServiceManager::_configuration;

namespace {

[[noreturn]] void refuse()
{
    throw AppError(QStringLiteral("No background-task service on this platform"));
}

} // namespace

void ForegroundServiceManager::init()
{
    _configuration = Configuration();
    _initialised = true;
}

bool ForegroundServiceManager::isInitialised()
{
    return _initialised;
}

bool ForegroundServiceManager::isEnabled()
{
    return PreferenceStore::value(Preferences::bgServiceEnabled);
}

// The preference is written first, so it holds the new value even though the awaited call then
// throws.
QCoro::Task<> ForegroundServiceManager::setEnabled(bool value)
{
    PreferenceStore::setValue(Preferences::bgServiceEnabled, value);
    if (value)
        co_await start();
    else
        co_await stop();
}

QCoro::Task<> ForegroundServiceManager::start()
{
    refuse();
    // The co_return makes this a coroutine, so the error is kept in the task and surfaces at
    // co_await, not at the call itself.
    co_return;
}

// With the preference off this finishes quietly, without an error.
QCoro::Task<> ForegroundServiceManager::startIfEnabled()
{
    if (isEnabled())
        co_await start();
}

QCoro::Task<> ForegroundServiceManager::stop()
{
    refuse();
    co_return;
}

QCoro::Task<> ForegroundServiceManager::updateNotification(QString)
{
    refuse();
    co_return;
}
