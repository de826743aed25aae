#include "auth_notifier.h"

#include "core/app_error.h"
#include "core/config/app_config.h"
#include "data/services/storage_service.h"
#include "demo_data.h"
#include "flag_state.h"

AuthNotifier::AuthNotifier(FlagState* demoMode, QObject* parent) : QObject(parent), _demoMode(demoMode)
{
    connect(demoMode, &FlagState::valueChanged, this, &AuthNotifier::invalidate);
    invalidate();
}

void AuthNotifier::invalidate()
{
    _tasks.start(_compute(), QStringLiteral("looking up the account"));
}

QCoro::Task<> AuthNotifier::_compute()
{
    const int generation = ++_generation;
    const QPointer<AuthNotifier> self(this);
    if (_demoMode && _demoMode->value()) {
        _set(Value::data(DemoData::demoAccount()));
        co_return;
    }
    std::optional<Account> account;
    QString failure;
    try {
        // The address alone: each credential read is a round trip to the keyring.
        const std::optional<QString> email = co_await AppConfig::accountEmail();
        if (email && !email->isEmpty())
            account = StorageService::loadAccount(*email);
    } catch (const std::exception& error) {
        failure = errorText(error);
    }
    if (!self || generation != _generation)
        co_return;
    _set(failure.isEmpty() ? Value::data(account) : Value::error(failure));
}

void AuthNotifier::_set(Value value)
{
    _value = std::move(value);
    Q_EMIT valueChanged();
}
