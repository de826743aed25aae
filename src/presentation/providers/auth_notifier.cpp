#include "auth_notifier.h"

#include "core/app_error.h"
#include "demo_data.h"
#include "flag_state.h"
#include "messaging/chat_repository.h"

AuthNotifier::AuthNotifier(FlagState* demoMode, QObject* parent) : QObject(parent), _demoMode(demoMode)
{
    connect(demoMode, &FlagState::valueChanged, this, &AuthNotifier::invalidate);
    invalidate();
}

void AuthNotifier::invalidate()
{
    _tasks.start(_compute(), QStringLiteral("looking up the account"));
}

OwnedTask<> AuthNotifier::_compute()
{
    const int generation = ++_generation;
    if (_demoMode && _demoMode->value()) {
        _set(Value::data(DemoData::demoAccount()));
        co_return;
    }
    std::optional<Account> account;
    QString failure;
    try {
        account = co_await ChatRepository::signedInAccount();
    } catch (const std::exception& error) {
        failure = errorText(error);
    }
    if (generation != _generation)
        co_return;
    _set(failure.isEmpty() ? Value::data(account) : Value::error(failure));
}

void AuthNotifier::_set(Value value)
{
    _value = std::move(value);
    Q_EMIT valueChanged();
}
