#pragma once

#include "core/owned_task.h"
#include "data/models/chat.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <QCoroTask>

#include <optional>

class AppLocalizations;
class AppScope;

// Starting a conversation from an address: the check of the field, the chat stored and shown in
// the list, the key exchange asked for (bounded at 30 s, its failure logged and never blocking),
// and the chat to open. The window's screen and the headless installation both drive it.
class NewChatModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString email READ email WRITE setEmail NOTIFY emailChanged)
    Q_PROPERTY(QString emailError READ emailError NOTIFY stateChanged)
    Q_PROPERTY(QString errorText READ errorText NOTIFY stateChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY stateChanged)

public:
    static constexpr std::chrono::seconds keyExchangeLimit{30};

    NewChatModel(AppScope* scope, const AppLocalizations& texts, QObject* parent = nullptr);

    const QString& email() const { return _email; }
    void setEmail(const QString& email);
    const QString& emailError() const { return _emailError; }
    const QString& errorText() const { return _errorText; }
    bool busy() const { return _busy; }

    // The chat started, or nothing when the field check or storing it failed (the reason is in
    // emailError or errorText). `chatStarted` tells the screen which chat to open.
    OwnedTask<std::optional<Chat>> start();
    Q_INVOKABLE void startChat();
    const TaskOwner& taskOwner() const { return _tasks; }

Q_SIGNALS:
    void emailChanged();
    void stateChanged();
    void chatStarted(const QString& chatId, const QString& partnerEmail);

private:
    QPointer<AppScope> _scope;
    const AppLocalizations& _texts;
    QString _email;
    QString _emailError;
    QString _errorText;
    bool _busy = false;
    TaskOwner _tasks{QStringLiteral("NewChat")};
};
