#include "shell_model.h"

#include "chat_list_model.h"
#include "l10n/app_localizations.h"
#include "manual_setup_model.h"
#include "presentation/providers/app_scope.h"
#include "presentation/providers/auth_notifier.h"
#include "presentation/providers/flag_state.h"
#include "sign_in_model.h"

ShellModel::ShellModel(AppScope* scope, QString languageCode, QObject* parent) :
    QObject(parent), _scope(scope), _languageCode(std::move(languageCode)),
    _texts(lookupAppLocalizations(_languageCode).textMap())
{
    connect(scope->auth(), &AuthNotifier::valueChanged, this, &ShellModel::homeChanged);
}

QString ShellModel::home() const
{
    const auto& value = _scope->auth()->value();
    if (value.isLoading())
        return QStringLiteral("loading");
    return value.hasData() && value.value() ? QStringLiteral("chats") : QStringLiteral("setup");
}

QString ShellModel::accountEmail() const
{
    const auto& value = _scope->auth()->value();
    return value.hasData() && value.value() ? value.value()->email : QString();
}

// The chat list names the account in the title; without one it is the program's name.
QString ShellModel::windowTitle() const
{
    const QString email = accountEmail();
    return email.isEmpty() ? QStringLiteral("Brivolan") : QStringLiteral("Brivolan — ") + email;
}

void ShellModel::tryDemo()
{
    _scope->demoMode()->setValue(true);
}

QObject* ShellModel::chatList()
{
    if (!_chatList)
        _chatList = new ChatListModel(_scope, lookupAppLocalizations(_languageCode).supportChatName(), this);
    return _chatList;
}

// Without a parent, the QML engine owns what an invokable returns: the model goes with its screen.
QObject* ShellModel::manualSetup(const QString& email, const QString& password)
{
    return new ManualSetupModel(_scope, lookupAppLocalizations(_languageCode), email, password);
}

QObject* ShellModel::loginSignIn()
{
    return SignInModel::login(_scope, lookupAppLocalizations(_languageCode));
}

QObject* ShellModel::gmxSignIn()
{
    return SignInModel::gmx(_scope, lookupAppLocalizations(_languageCode));
}

void ShellModel::showLoginFirst()
{
    _setupEntry = QStringLiteral("login");
    Q_EMIT setupEntryChanged();
}
