#include "shell_model.h"

#include "account_model.h"
#include "chat_list_screen_model.h"
#include "chat_screen_model.h"
#include "core/config/preference_store.h"
#include "l10n/app_localizations.h"
#include "manual_setup_model.h"
#include "messaging/chat_repository.h"
#include "new_chat_model.h"
#include "object_store_model.h"
#include "presentation/providers/app_scope.h"
#include "presentation/providers/auth_notifier.h"
#include "presentation/providers/flag_state.h"
#include "settings_model.h"
#include "sign_in_model.h"

#include <QTimer>

ShellModel::ShellModel(AppScope* scope, QString languageCode, QObject* parent) :
    QObject(parent), _scope(scope), _languageCode(std::move(languageCode)),
    _texts(lookupAppLocalizations(_languageCode).textMap())
{
    connect(scope->auth(), &AuthNotifier::valueChanged, this, &ShellModel::_onAccountChanged);
    if (home() == Home::Chats)
        chatListScreen()->start();
    _shownHome = home();
}

ShellModel::Home ShellModel::home() const
{
    const auto& value = _scope->auth()->value();
    if (value.isLoading())
        return Home::Loading;
    return value.hasData() && value.value() ? Home::Chats : Home::Setup;
}

QString ShellModel::accountEmail() const
{
    return _scope->auth()->email();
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
    return chatListScreen();
}

ChatListScreenModel* ShellModel::chatListScreen()
{
    if (!_chatList)
        _chatList = new ChatListScreenModel(_scope, _languageCode, this);
    return _chatList;
}

void ShellModel::_onAccountChanged()
{
    const Home home = this->home();
    // The chat list's start steps run each time it comes to be shown: at start and after a sign-in.
    if (home == Home::Chats && _shownHome != Home::Chats)
        chatListScreen()->start();
    if (home != Home::Chats) {
        closeChat();
        if (_chatList)
            _chatList->stop();
    }
    _shownHome = home;
    Q_EMIT homeChanged();
}

// Without a parent, the QML engine owns what an invokable returns: the model goes with its screen.
QObject* ShellModel::manualSetup(const QString& email, const QString& password)
{
    return new ManualSetupModel(_scope, lookupAppLocalizations(_languageCode), email, password);
}

QObject* ShellModel::newChat()
{
    return new NewChatModel(_scope, lookupAppLocalizations(_languageCode));
}

QObject* ShellModel::settings()
{
    auto* model = new SettingsModel(_scope, lookupAppLocalizations(_languageCode));
    connect(model, &SettingsModel::signedOut, this, &ShellModel::showLoginFirst);
    return model;
}

QObject* ShellModel::account()
{
    return new AccountModel(_scope, lookupAppLocalizations(_languageCode));
}

QObject* ShellModel::objectStore()
{
    return new ObjectStoreModel(lookupAppLocalizations(_languageCode));
}

QObject* ShellModel::chat() const
{
    return _chat;
}

bool ShellModel::openChat(const QString& chatId, const QString& messageId)
{
    if (_chat && _chat->chatId() == chatId && messageId.isEmpty())
        return true;
    closeChat();
    _chat = ChatScreenModel::forChat(_scope, lookupAppLocalizations(_languageCode), chatId, this);
    if (!_chat)
        return false;
    _chat->setRevealMessageId(messageId);
    _chat->open();
    // A chat deleted (or a key exchange rejected) while open closes its screen.
    const QPointer<ChatScreenModel> opened = _chat;
    connect(_scope->chatRepository(), &ChatRepository::chatRemoved, _chat, [this, opened](const QString& removed) {
        if (opened && removed == opened->chatId())
            QTimer::singleShot(0, this, [this, opened] {
                if (opened && _chat == opened)
                    closeChat();
            });
    });
    Q_EMIT chatChanged();
    return true;
}

void ShellModel::closeChat()
{
    if (!_chat)
        return;
    // No longer the open chat from now; the model itself goes once its screen has let go of it.
    _chat->close();
    ChatScreenModel* closed = std::exchange(_chat, nullptr);
    Q_EMIT chatChanged();
    closed->deleteLater();
}

QRect ShellModel::windowGeometry() const
{
    using namespace Preferences;
    return {PreferenceStore::value(windowX), PreferenceStore::value(windowY),
            std::max(minimumWindowWidth, PreferenceStore::value(windowWidth)),
            std::max(minimumWindowHeight, PreferenceStore::value(windowHeight))};
}

void ShellModel::keepWindowGeometry(int x, int y, int width, int height)
{
    using namespace Preferences;
    PreferenceStore::setValue(windowX, x);
    PreferenceStore::setValue(windowY, y);
    PreferenceStore::setValue(windowWidth, width);
    PreferenceStore::setValue(windowHeight, height);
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
    _setupEntry = SetupEntry::Login;
    Q_EMIT setupEntryChanged();
}
