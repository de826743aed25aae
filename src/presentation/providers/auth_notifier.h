#pragma once

#include "async_value.h"
#include "core/owned_task.h"
#include "data/models/account.h"

#include <QObject>
#include <QPointer>

#include <QCoroTask>

#include <optional>

class FlagState;

// The current account: the demo account while demo mode is on, otherwise the stored row of the
// address in the stored credentials (none without credentials or without a row). It computes on
// creation, when demo mode changes, and when invalidated after a sign-in or sign-out.
class AuthNotifier : public QObject {
    Q_OBJECT

public:
    using Value = AsyncValue<std::optional<Account>>;

    explicit AuthNotifier(FlagState* demoMode, QObject* parent = nullptr);

    const Value& value() const { return _value; }
    // The signed-in account; none while loading, on an error, or without an account.
    std::optional<Account> account() const { return _value.hasData() ? _value.value() : std::nullopt; }
    // The signed-in address; "" while loading, on an error, or without an account.
    QString email() const { return account() ? account()->email : QString(); }
    void invalidate();

    const TaskOwner& taskOwner() const { return _tasks; }

Q_SIGNALS:
    void valueChanged();

private:
    OwnedTask<> _compute();
    void _set(Value value);

    QPointer<FlagState> _demoMode;
    Value _value = Value::loading();
    int _generation = 0; // a newer computation wins over one still running
    TaskOwner _tasks{QStringLiteral("Account")};
};
