#pragma once

#include "core/config/preference_store.h"
#include "core/owned_task.h"
#include "data/services/ispdb_service.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>

#include <QCoroTask>

#include <optional>

class AuthNotifier;
class ChatListNotifier;
class ChatRepository;
class ConnectionNotifier;
class ContactNotifier;
class DirectPushClient;
class MessagesNotifier;
class NetworkWatch;
class FlagState;
class ImapService;
class PreferenceFlagNotifier;
class SmtpService;

// The application-wide providers, made with the scope in the order they depend on one another and
// owned here for the life of the application. The state holders (the chat list, a chat's messages,
// a contact, the preference switches) are made when first asked for, each loading what the store
// holds then, and follow the messaging engine's announcements.
class AppScope : public QObject {
    Q_OBJECT

public:
    explicit AppScope(QObject* parent = nullptr);
    // IMAP and SMTP leave on their own (ImapService::leave): nothing waits for them.
    ~AppScope() override;

    // What every installation, windowed or not, does once at start: the push side comes up.
    QCoro::Task<> start();
    // Leaves the mail servers (IMAP, then SMTP) and waits until both are closed.
    QCoro::Task<> disconnect();
    // Once `trial` of the servers passes, the account is stored and looked up anew. All of it runs
    // to its end even when the screen that asked is gone: the user asked to sign in.
    OwnedTask<> signIn(QCoro::Task<> trial, QString email, QString password, MailServerConfig servers);
    // The credentials go, nothing fetches the account's mail any more, the local data goes too
    // when asked, and the account is looked up anew; to its end, whoever asked.
    OwnedTask<> signOut(bool removeLocalData);

    ImapService* imapService() const { return _imap; }
    DirectPushClient* pushClient() const { return _push; }
    // The system's network changes.
    NetworkWatch* network() const { return _network; }
    SmtpService* smtpService() const { return _smtp; }
    ConnectionNotifier* connection() const { return _connection; }
    AuthNotifier* auth() const { return _auth; }
    ChatRepository* chatRepository() const { return _chatRepository; }
    // Made when first asked for, as the chat list first shows: it loads the chats of the account
    // known then, or the demo's.
    ChatListNotifier* chatList();
    // One holder per chat and per address. A chat's holder lives while its chat is shown, until
    // releaseMessages; contact holders live as long as the application.
    MessagesNotifier* messages(const QString& chatId);
    // The chat is no longer shown: its messages leave memory (the database keeps them).
    void releaseMessages(const QString& chatId);
    // The chat's holder when one exists: one made now loads what the database already holds.
    MessagesNotifier* existingMessages(const QString& chatId) const { return _messages.value(chatId); }
    ContactNotifier* contact(const QString& email);
    // Every contact left the database at once: each holder made says so.
    void forgetContacts();
    FlagState* demoMode() const { return _demoMode; }
    FlagState* manualOffline() const { return _manualOffline; }
    PreferenceFlagNotifier* sendWithEnter();
    PreferenceFlagNotifier* showLogBar();
    PreferenceFlagNotifier* bgServiceEnabled();
    PreferenceFlagNotifier* notificationsEnabled();
    PreferenceFlagNotifier* notificationText();
    const TaskOwner& taskOwner() const { return _tasks; }

private:
    PreferenceFlagNotifier* _flag(QPointer<PreferenceFlagNotifier>& holder, Preference<bool> preference, bool before);
    // The state holders follow what the engine announces.
    void _followEngine();

    // In the order they are made; each is a child of the scope. IMAP and SMTP leave on their own
    // when it ends.
    FlagState* _demoMode;
    FlagState* _manualOffline;
    DirectPushClient* _push;
    NetworkWatch* _network;
    SmtpService* _smtp;
    ImapService* _imap = nullptr;
    ChatRepository* _chatRepository = nullptr;
    ConnectionNotifier* _connection = nullptr;
    AuthNotifier* _auth = nullptr;
    QPointer<ChatListNotifier> _chatList;
    QHash<QString, MessagesNotifier*> _messages;
    QHash<QString, ContactNotifier*> _contacts;
    QPointer<PreferenceFlagNotifier> _sendWithEnter;
    QPointer<PreferenceFlagNotifier> _showLogBar;
    QPointer<PreferenceFlagNotifier> _bgServiceEnabled;
    QPointer<PreferenceFlagNotifier> _notificationsEnabled;
    QPointer<PreferenceFlagNotifier> _notificationText;
    // What the wiring starts on a signal: reconnects, sign-outs, IDLE events from the relay.
    TaskOwner _tasks{QStringLiteral("App")};
};
