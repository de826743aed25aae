#include "app_scope.h"

#include "auth_notifier.h"
#include "chat_list_notifier.h"
#include "chat_repository.h"
#include "connection_notifier.h"
#include "contact_notifier.h"
#include "data/services/imap_service.h"
#include "data/services/push/direct_push_client.h"
#include "data/services/smtp_service.h"
#include "flag_state.h"
#include "messages_notifier.h"
#include "preference_flag_notifier.h"

AppScope::AppScope(QObject* parent) : QObject(parent)
{
}

AppScope::~AppScope()
{
    if (_imap) {
        DirectPushClient::onNewMessage = {};
        _imap->disconnect();
    }
    if (_smtp)
        _smtp->disconnect();
}

ImapService* AppScope::imapService()
{
    if (!_imap) {
        // Both callbacks find their target when they run, so the IMAP service may exist first.
        auto onNewMessage = [this](ImapFetch mail) { return chatRepository()->onRawMessage(std::move(mail)); };
        auto onConnectionLost = [this] { connection()->handleConnectionLost(); };
        _imap = new ImapService(onNewMessage, onConnectionLost, this);
        const QPointer<ImapService> imap = _imap;
        DirectPushClient::onNewMessage = [imap] {
            if (imap)
                imap->_onIdleEvent();
        };
    }
    return _imap;
}

SmtpService* AppScope::smtpService()
{
    if (!_smtp)
        _smtp = new SmtpService(this);
    return _smtp;
}

ConnectionNotifier* AppScope::connection()
{
    if (!_connection)
        _connection = new ConnectionNotifier(
            imapService(), smtpService(),
            {.incrementSession = [this] { return chatRepository()->incrementSession(); },
             .onRawMessage = [this](ImapFetch mail) { return chatRepository()->onRawMessage(std::move(mail)); }},
            this);
    return _connection;
}

AuthNotifier* AppScope::auth()
{
    if (!_auth)
        _auth = new AuthNotifier(demoMode(), this);
    return _auth;
}

ChatListNotifier* AppScope::chatList()
{
    if (!_chatList)
        _chatList = new ChatListNotifier(this, this);
    return _chatList;
}

ChatRepository* AppScope::chatRepository()
{
    if (!_chatRepository)
        _chatRepository = new ChatRepository(this, this);
    return _chatRepository;
}

MessagesNotifier* AppScope::messages(const QString& chatId)
{
    MessagesNotifier*& holder = _messages[chatId];
    if (!holder)
        holder = new MessagesNotifier(chatId, demoMode()->value(), this);
    return holder;
}

ContactNotifier* AppScope::contact(const QString& email)
{
    ContactNotifier*& holder = _contacts[email];
    if (!holder)
        holder = new ContactNotifier(email, this);
    return holder;
}

FlagState* AppScope::demoMode()
{
    if (!_demoMode)
        _demoMode = new FlagState(false, this);
    return _demoMode;
}

FlagState* AppScope::manualOffline()
{
    if (!_manualOffline)
        _manualOffline = new FlagState(false, this);
    return _manualOffline;
}

PreferenceFlagNotifier* AppScope::sendWithEnter()
{
    if (!_sendWithEnter)
        _sendWithEnter = new PreferenceFlagNotifier(Preferences::sendWithEnter, false, this);
    return _sendWithEnter;
}

PreferenceFlagNotifier* AppScope::showLogBar()
{
    if (!_showLogBar)
        _showLogBar = new PreferenceFlagNotifier(Preferences::showLogBar, true, this);
    return _showLogBar;
}

PreferenceFlagNotifier* AppScope::bgServiceEnabled()
{
    if (!_bgServiceEnabled)
        _bgServiceEnabled = new PreferenceFlagNotifier(Preferences::bgServiceEnabled, true, this);
    return _bgServiceEnabled;
}
