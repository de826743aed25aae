#include "app_scope.h"

#include "auth_notifier.h"
#include "chat_list_notifier.h"
#include "connection_notifier.h"
#include "contact_notifier.h"
#include "core/config/app_config.h"
#include "core/loader_tables.h"
#include "core/log/diagnostic_log.h"
#include "core/net/network_watch.h"
#include "data/services/imap_service.h"
#include "data/services/push/direct_push_client.h"
#include "data/services/smtp_service.h"
#include "flag_state.h"
#include "messages_notifier.h"
#include "messaging/account_setup.h"
#include "messaging/chat_repository.h"
#include "messaging/inbox_selection.h"
#include "preference_flag_notifier.h"

#include <QTimer>

#include <utility>

// Made in the order they depend on one another. The IMAP service's two callbacks find the engine
// and the connection when they run: those are made after it, and the service may outlive the
// scope while it disconnects.
AppScope::AppScope(QObject* parent) :
    QObject(parent), _demoMode(new FlagState(false, this)), _manualOffline(new FlagState(false, this)),
    _push(new DirectPushClient(this)), _network(new NetworkWatch(this)), _smtp(new SmtpService(this))
{
    _network->followSystem();
    const QPointer<AppScope> scope(this);
    auto onNewMessages = [scope](QList<InboxMail> mails) -> QCoro::Task<> {
        if (scope)
            co_await scope->_chatRepository->onRawMessages(std::move(mails));
    };
    auto onConnectionLost = [scope] {
        if (scope)
            scope->_tasks.start(scope->_connection->handleConnectionLost(), QStringLiteral("reconnecting"));
    };
    _imap = new ImapService(messengerInbox(), onNewMessages, onConnectionLost, this);
    connect(_push, &DirectPushClient::newMessage, _imap, &ImapService::noticeNewMail);
    _chatRepository = new ChatRepository(_imap, _smtp, _push, this);
    _followEngine();
    _connection = new ConnectionNotifier(
        _imap, _smtp,
        {.incrementSession = [this] { return _chatRepository->incrementSession(); },
         .onRawMessages = [this](QList<InboxMail> mails) { return _chatRepository->onRawMessages(std::move(mails)); }},
        _network, this);
    _auth = new AuthNotifier(_demoMode, this);
    // Caught up, the program has loaded what it runs on: once what follows the catch-up (the
    // session announcement) is done too, the loader's tables go back. Removals from the server
    // that an earlier connection missed are made then.
    connect(_connection, &ConnectionNotifier::caughtUp, this, [this] {
        QTimer::singleShot(std::chrono::seconds(2), this, &releaseLoaderTables);
        _tasks.start(_chatRepository->removeLeftOnServer(), QStringLiteral("removing what is left on the server"));
    });
}

AppScope::~AppScope()
{
    // The connection goes first: it drives the services and the engine, which would otherwise go
    // before it, in the order they were made.
    delete _connection;
    _imap->leave();
    _smtp->leave();
}

QCoro::Task<> AppScope::start()
{
    co_await _push->initialize();
}

QCoro::Task<> AppScope::disconnect()
{
    // The scope may end while IMAP leaves, and SMTP leaves with it.
    const QPointer<SmtpService> smtp = _smtp;
    co_await _imap->disconnect();
    if (smtp)
        co_await smtp->disconnect();
}

OwnedTask<> AppScope::signIn(QCoro::Task<> trial, QString email, QString password, MailServerConfig servers)
{
    co_await std::move(trial);
    co_await AccountSetup::store(std::move(email), std::move(password), std::move(servers));
    auth()->invalidate();
}

OwnedTask<> AppScope::signOut(bool removeLocalData)
{
    co_await AppConfig::logout();
    // Without credentials nothing may keep fetching this account's mail.
    co_await connection()->signOut();
    if (removeLocalData) {
        co_await AccountSetup::forgetLocalData();
        DiagnosticLog::write(QStringLiteral("[Settings] signed out; local history, files and keys removed"));
        forgetContacts();
        co_await chatList()->refresh();
    }
    // Leaving the demo is its sign-out; it recomputes the account by itself.
    if (demoMode()->value())
        demoMode()->setValue(false);
    else
        auth()->invalidate();
}

ChatListNotifier* AppScope::chatList()
{
    if (!_chatList)
        _chatList = new ChatListNotifier(this, this);
    return _chatList;
}

// Holders that exist follow each change; one made later loads what the database holds by then.
void AppScope::_followEngine()
{
    ChatRepository* repository = _chatRepository;
    connect(repository, &ChatRepository::messageAdded, this, [this](const Message& message) {
        if (MessagesNotifier* holder = existingMessages(message.chatId))
            holder->addMessage(message);
    });
    connect(repository, &ChatRepository::messageReplaced, this, [this](const Message& message) {
        if (MessagesNotifier* holder = existingMessages(message.chatId))
            holder->replaceMessage(message);
    });
    connect(repository, &ChatRepository::messageStatusChanged, this,
            [this](const QString& chatId, const QString& messageId, MessageStatus status) {
                if (MessagesNotifier* holder = existingMessages(chatId))
                    holder->updateMessage(messageId, status);
                chatList()->updateMessageStatus(chatId, messageId, status);
            });
    connect(repository, &ChatRepository::messageRemoved, this, [this](const QString& chatId, const QString& messageId) {
        if (MessagesNotifier* holder = existingMessages(chatId))
            holder->removeMessage(messageId);
        chatList()->removeMessage(chatId, messageId);
    });
    connect(repository, &ChatRepository::chatMessagesChanged, this, [this](const QString& chatId) {
        if (MessagesNotifier* holder = existingMessages(chatId))
            holder->reload();
    });
    connect(repository, &ChatRepository::chatChanged, this,
            [this](const Chat& chat) { chatList()->addOrUpdateChat(chat); });
    connect(repository, &ChatRepository::chatRead, this, [this](const QString& chatId) { chatList()->markRead(chatId); });
    connect(repository, &ChatRepository::chatRemoved, this,
            [this](const QString& chatId) { chatList()->removeChat(chatId); });
    connect(repository, &ChatRepository::contactChanged, this,
            [this](const QString& email, const std::optional<Contact>& contact) {
                if (ContactNotifier* holder = _contacts.value(email))
                    holder->setValue(contact);
            });
    connect(repository, &ChatRepository::signedOutElsewhere, this,
            [this] { _tasks.start(_connection->handleKickedOut(), QStringLiteral("signing out for another device")); });
}

MessagesNotifier* AppScope::messages(const QString& chatId)
{
    MessagesNotifier*& holder = _messages[chatId];
    if (!holder)
        holder = new MessagesNotifier(chatId, demoMode()->value(), this);
    return holder;
}

void AppScope::releaseMessages(const QString& chatId)
{
    if (MessagesNotifier* holder = _messages.take(chatId))
        holder->deleteLater();
}

ContactNotifier* AppScope::contact(const QString& email)
{
    ContactNotifier*& holder = _contacts[email];
    if (!holder)
        holder = new ContactNotifier(email, this);
    return holder;
}

void AppScope::forgetContacts()
{
    for (ContactNotifier* holder : std::as_const(_contacts))
        holder->clear();
}

PreferenceFlagNotifier* AppScope::_flag(QPointer<PreferenceFlagNotifier>& holder, Preference<bool> preference,
                                        bool before)
{
    if (!holder)
        holder = new PreferenceFlagNotifier(preference, before, this);
    return holder;
}

PreferenceFlagNotifier* AppScope::sendWithEnter()
{
    return _flag(_sendWithEnter, Preferences::sendWithEnter, false);
}

PreferenceFlagNotifier* AppScope::showLogBar()
{
    return _flag(_showLogBar, Preferences::showLogBar, true);
}

PreferenceFlagNotifier* AppScope::bgServiceEnabled()
{
    return _flag(_bgServiceEnabled, Preferences::bgServiceEnabled, true);
}

PreferenceFlagNotifier* AppScope::notificationsEnabled()
{
    return _flag(_notificationsEnabled, Preferences::notificationsEnabled, true);
}

PreferenceFlagNotifier* AppScope::notificationText()
{
    return _flag(_notificationText, Preferences::notificationText, true);
}
