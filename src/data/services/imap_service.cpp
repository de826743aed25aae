#include "imap_service.h"

#include "core/app_error.h"
#include "core/with_timeout.h"
#include "mail/mime/mime_message.h"
#include "messenger_mail.h"

#include <limits>
#include <memory>
#include <numeric>

using namespace std::chrono_literals;

namespace {

bool alreadyExists(const QString& error)
{
    const QString lower = error.toLower();
    return lower.contains(QStringLiteral("alreadyexists")) || lower.contains(QStringLiteral("already exists"));
}

QString uidText(const ImapFetch& mail)
{
    return mail.uid ? QString::number(*mail.uid) : QStringLiteral("null");
}

QList<qint64> uidsOf(const QList<ImapFetch>& mails)
{
    QList<qint64> uids;
    for (const ImapFetch& mail : mails) {
        if (mail.uid)
            uids.append(*mail.uid);
    }
    return uids;
}

InboxMail inboxMail(const ImapFetch& mail)
{
    return {.uid = mail.uid, .content = mail.body.value_or(mail.header.value_or(QByteArray()))};
}

// The headers a scan reads: from BODY[HEADER], or the whole body when that is what was fetched.
std::optional<MimeMessage> headersOf(const ImapFetch& mail)
{
    const QByteArray raw = mail.header ? *mail.header : mail.body.value_or(QByteArray());
    return MimeMessage::parse(raw);
}

// Only whether a mail is the messenger's and how long its subject is: any other mail of the INBOX
// (a one-time code, the bank) is none of the log's business, and ours name the correspondents.
void logScannedMail(const ImapFetch& mail, const std::optional<MimeMessage>& headers, bool ours)
{
    ImapService::_log(QStringLiteral("[IMAP] msg uid=") + uidText(mail) + QStringLiteral(" messenger=") +
                      (ours ? QStringLiteral("true") : QStringLiteral("false")) +
                      QStringLiteral(" subject=%1 chars").arg(headers ? headers->subject().size() : 0));
}

QCoro::Task<qint64> selectInbox(QPointer<ImapClient> client, std::chrono::seconds limit)
{
    co_return co_await withTimeout(client->select(QStringLiteral("INBOX")), limit,
                                   QStringLiteral("SELECT INBOX timeout"));
}

// A mail on its way up or down may take its time: 30 s, and a second more for every 50 kB.
std::chrono::seconds transferLimit(qint64 bytes)
{
    return std::chrono::seconds(30 + bytes / 50'000);
}

const QList<QByteArray> seenFlag{QByteArrayLiteral("\\Seen")};
const QList<QByteArray> deletedFlag{QByteArrayLiteral("\\Deleted")};

// Flags the mail of `uid` in the selected mailbox deleted and expunges it, and only it: other mails
// someone else flagged deleted stay until their owner expunges.
QCoro::Task<> removeUid(QPointer<ImapClient> client, qint64 uid)
{
    const QByteArray set = QByteArray::number(uid);
    co_await withTimeout(client->uidStore(set, "+FLAGS", deletedFlag), 10s, QStringLiteral("UID STORE timeout"));
    if (client)
        co_await withTimeout(client->expungeUids(set), 10s, QStringLiteral("EXPUNGE timeout"));
}

} // namespace

ImapService::ImapService(InboxSelection selection, NewMessagesHandler onNewMessages,
                         ConnectionLostHandler onConnectionLost, QObject* parent) :
    QObject(parent),
    _selection(std::move(selection)), _onNewMessages(std::move(onNewMessages)),
    _onConnectionLostHandler(std::move(onConnectionLost))
{
}

ImapService::~ImapService()
{
    _cancelSubscriptions();
    if (_client) {
        _client->abort();
        _client->deleteLater();
    }
}

QString ImapService::emailToFolderName(const QString& address)
{
    // Dots become "_" (a hierarchy separator on many servers). The other separator, the LIST
    // wildcards and control characters cannot stand in a folder's name either: each is written
    // as "=" and its code in hex, so that the name still tells the address.
    QString name;
    name.reserve(address.size());
    for (const QChar c : address.toLower()) {
        if (c == u'.')
            name += u'_';
        else if (c == u'/' || c == u'\\' || c == u'*' || c == u'%' || c.unicode() < 0x20 || c.unicode() == 0x7f)
            name += u'=' + QString::number(c.unicode(), 16).rightJustified(2, u'0');
        else
            name += c;
    }
    return name;
}

QString ImapService::pathSeparator() const
{
    if (!_client || !_client->separator())
        return QStringLiteral(".");
    return QString(*_client->separator());
}

void ImapService::setConnectTime()
{
    _connectTime = QDateTime::currentDateTime();
}

QCoro::Task<> ImapService::connect(QString email, QString host, QString password, quint16 port, bool isSecure)
{
    _log(QStringLiteral("── connect: %1:%2 ssl=%3 ──").arg(host).arg(port).arg(isSecure ? u"true" : u"false"));
    _idleTimer.reset();
    _cancelSubscriptions();
    QPointer<ImapClient> old = std::exchange(_client, nullptr);
    _isConnected = false;
    _idleState = IdleState::off;
    _eventOwed = false;
    _knownFolders.clear();
    _scannedUpTo.reset();
    _leftAlone.clear();
    const QPointer<ImapService> self(this);
    if (old) {
        try {
            co_await withTimeout(old->logout(), 3s, QStringLiteral("logout timeout"));
        } catch (const std::exception&) {
            // The old connection is dropped either way.
        }
        if (old) {
            old->abort();
            old->deleteLater();
        }
        if (!self)
            throw AppError(QStringLiteral("IMAP service closed"));
    }

    _client = new ImapClient(this);
    const QPointer<ImapClient> client = _client;
    _log(QStringLiteral("connectToServer..."));
    try {
        co_await withTimeout(client->connectToServer(host, port, isSecure), 20s,
                             QStringLiteral("connectToServer timeout"));
    } catch (...) {
        if (client)
            client->abort();
        throw;
    }
    _log(QStringLiteral("connectToServer OK"));
    _log(QStringLiteral("login..."));
    try {
        co_await withTimeout(client->login(email, password), 15s, QStringLiteral("login timeout"));
    } catch (...) {
        if (client)
            client->abort();
        throw;
    }
    _log(QStringLiteral("login OK"));
    _isConnected = true;

    _log(QStringLiteral("initPathSeparator..."));
    co_await _initPathSeparator();
    _log(QStringLiteral("initPathSeparator done. sep=") +
         (client && client->separator() ? QString(*client->separator()) : QStringLiteral("null")));
    co_await _ensureChatFolderExists();
    if (self)
        _log(QStringLiteral("[IMAP] chatFolder=") + _chatFolder);
}

QCoro::Task<> ImapService::_initPathSeparator()
{
    const QPointer<ImapService> self(this);
    const QPointer<ImapClient> client = _client;
    if (!client)
        co_return;
    if (client->separator()) {
        _log(QStringLiteral("pathSeparator already set: ") + QString(*client->separator()));
        co_return;
    }
    _log(QStringLiteral("LIST INBOX..."));
    try {
        co_await withTimeout(client->list(QStringLiteral("INBOX"), QStringLiteral("%")), 10s,
                             QStringLiteral("LIST INBOX timeout"));
        _log(QStringLiteral("LIST INBOX OK. sep=") +
             (client && client->separator() ? QString(*client->separator()) : QStringLiteral("null")));
    } catch (const std::exception& e) {
        _log(QStringLiteral("LIST INBOX failed: ") + errorText(e));
        _dropIfTimedOut(self, e);
    }
}

QCoro::Task<> ImapService::_ensureChatFolderExists()
{
    if (!_client)
        co_return;
    const QPointer<ImapService> self(this);
    co_await _initPathSeparator();
    if (!self)
        co_return;
    const QPointer<ImapClient> client = _client;
    if (!client)
        co_return;
    const QString separator = client->separator() ? QString(*client->separator()) : QStringLiteral("/");
    const QStringList candidates{QStringLiteral("INBOX") + separator + QStringLiteral("Chats"),
                                 QStringLiteral("Chats")};
    for (const QString& candidate : candidates) {
        try {
            co_await withTimeout(client->create(candidate), 20s, QStringLiteral("CREATE timeout"));
            if (!self)
                co_return;
            _chatFolder = candidate;
            _log(QStringLiteral("[IMAP] chatFolder created: ") + candidate);
            co_return;
        } catch (const std::exception& e) {
            if (!self)
                co_return;
            if (alreadyExists(errorText(e))) {
                _chatFolder = candidate;
                _log(QStringLiteral("[IMAP] chatFolder exists: ") + candidate);
                co_return;
            }
            _dropIfTimedOut(self, e);
        }
        if (!client)
            co_return;
    }
}

QString ImapService::_loggedFolder(const QString& path) const
{
    const QString chats = _chatFolder + pathSeparator();
    if (!_chatFolder.isEmpty() && path.startsWith(chats))
        return chats + addressTag(path.sliced(chats.size()));
    return addressTag(path);
}

QCoro::Task<> ImapService::_mailboxOperation(QString failurePrefix, MailboxStep step)
{
    if (!_client)
        co_return;
    auto operation = [self = QPointer<ImapService>(this), failurePrefix, step = std::move(step)]() -> QCoro::Task<> {
        const QPointer<ImapClient> client = self ? self->_client : nullptr;
        if (!client)
            co_return;
        try {
            co_await step(client);
        } catch (const std::exception& e) {
            _log(failurePrefix + errorText(e));
            _dropIfTimedOut(self, e);
        }
    };
    co_await _runWithoutIdle(std::move(operation));
}

// A folder made or found once is remembered for the session: a catch-up of many mails to one chat
// asks the server once, not once per mail.
QCoro::Task<> ImapService::ensureChatSubFolder(QString path)
{
    if (_knownFolders.contains(path))
        co_return;
    const QPointer<ImapService> self(this);
    auto step = [self, path, shown = _loggedFolder(path)](QPointer<ImapClient> client) -> QCoro::Task<> {
        _log(QStringLiteral("[IMAP] ensuring folder ") + shown + QStringLiteral("..."));
        try {
            co_await withTimeout(client->create(path), 20s, QStringLiteral("CREATE timeout"));
            _log(QStringLiteral("[IMAP] folder created OK"));
        } catch (const std::exception& e) {
            if (!alreadyExists(errorText(e)))
                throw;
        }
        if (self)
            self->_knownFolders.insert(path);
    };
    co_await _mailboxOperation(QStringLiteral("[IMAP] createMailbox error: "), std::move(step));
}

QCoro::Task<> ImapService::moveToChats(QList<qint64> uids, QString path)
{
    if (uids.isEmpty())
        co_return;
    const QPointer<ImapService> self(this);
    auto step = [self, uids, path, shown = _loggedFolder(path)](QPointer<ImapClient> client) -> QCoro::Task<> {
        if (self)
            co_await self->ensureChatSubFolder(path);
        if (!client)
            co_return;
        co_await selectInbox(client, 15s);
        try {
            co_await withTimeout(client->uidMove(ImapClient::sequenceSet(uids), path), 20s + uids.size() * 100ms,
                                 QStringLiteral("UID MOVE timeout"));
        } catch (...) {
            // Perhaps the folder went away meanwhile (another installation deleted the chat):
            // the next try makes it again.
            if (self)
                self->_knownFolders.remove(path);
            throw;
        }
        _log(QStringLiteral("[IMAP] moved %1 mail(s) → ").arg(uids.size()) + shown);
    };
    co_await _mailboxOperation(QStringLiteral("[IMAP] moveToChats error: "), std::move(step));
}

QCoro::Task<> ImapService::appendToFolder(QByteArray mail, QString path)
{
    const QPointer<ImapService> self(this);
    auto step = [self, mail, path, shown = _loggedFolder(path)](QPointer<ImapClient> client) -> QCoro::Task<> {
        if (self)
            co_await self->ensureChatSubFolder(path);
        if (!client)
            co_return;
        try {
            co_await withTimeout(client->append(path, seenFlag, mail), transferLimit(mail.size()),
                                 QStringLiteral("APPEND timeout"));
        } catch (...) {
            if (self)
                self->_knownFolders.remove(path); // perhaps gone meanwhile: made again next time
            throw;
        }
        _log(QStringLiteral("[IMAP] APPEND OK → ") + shown);
    };
    co_await _mailboxOperation(QStringLiteral("[IMAP] APPEND failed: "), std::move(step));
}

QCoro::Task<> ImapService::appendSessionPing(QString deviceId, QString email)
{
    if (!_isConnected)
        co_return;
    auto step = [this, deviceId, email](QPointer<ImapClient> client) -> QCoro::Task<> {
        setConnectTime();
        const QByteArray ping = MessengerMail::composeSessionPing(email, deviceId);
        co_await selectInbox(client, 10s);
        const QList<QByteArray> noFlags;
        co_await withTimeout(client->append(QString(), noFlags, ping), transferLimit(ping.size()),
                             QStringLiteral("APPEND timeout"));
        _log(QStringLiteral("[Session] ping appended (device=") + deviceId + QStringLiteral(", time=") +
             _connectTime->toString(Qt::ISODateWithMs) + u')');
    };
    co_await _mailboxOperation(QStringLiteral("[Session] append failed: "), std::move(step));
}

QCoro::Task<> ImapService::deleteFromInboxSafe(qint64 uid)
{
    if (!_client || _deletingUids.contains(uid))
        co_return;
    _deletingUids.insert(uid);
    auto step = [uid](QPointer<ImapClient> client) -> QCoro::Task<> {
        co_await selectInbox(client, 10s);
        co_await removeUid(client, uid);
        _log(QStringLiteral("[IMAP] deleted session ping uid=%1").arg(uid));
    };
    co_await _mailboxOperation(QStringLiteral("[IMAP] deleteFromInboxSafe error: "), std::move(step));
    _deletingUids.remove(uid);
}

QCoro::Task<> ImapService::markInboxMessagesFromSeen(QString email)
{
    auto step = [email](QPointer<ImapClient> client) -> QCoro::Task<> {
        co_await selectInbox(client, 10s);
        const QList<ImapArgument> criteria{ImapArgument::atom("UNSEEN"), ImapArgument::atom("FROM"),
                                           ImapArgument::string(email)};
        const QList<qint64> found =
            co_await withTimeout(client->search(criteria), 10s, QStringLiteral("SEARCH timeout"));
        if (found.isEmpty())
            throw AppError(QStringLiteral("no unseen messages to mark"));
        co_await withTimeout(client->store(ImapClient::sequenceSet(found), "+FLAGS", seenFlag), 10s,
                             QStringLiteral("STORE timeout"));
        _log(QStringLiteral("[IMAP] marked INBOX messages from ") + addressTag(email) + QStringLiteral(" as seen"));
    };
    co_await _mailboxOperation(QStringLiteral("[IMAP] markInboxMessagesFromSeen error: "), std::move(step));
}

QCoro::Task<> ImapService::deleteChatFolder(QString path)
{
    _knownFolders.remove(path);
    auto step = [path, shown = _loggedFolder(path)](QPointer<ImapClient> client) -> QCoro::Task<> {
        co_await withTimeout(client->select(path), 15s, QStringLiteral("SELECT timeout"));
        try {
            co_await client->store("1:*", "+FLAGS", deletedFlag);
            co_await client->expunge();
        } catch (const std::exception&) {
            // An empty folder has nothing to flag; the folder goes all the same.
        }
        co_await selectInbox(client, 10s);
        co_await withTimeout(client->deleteMailbox(path), 15s, QStringLiteral("DELETE timeout"));
        _log(QStringLiteral("[IMAP] deleteChatFolder OK: ") + shown);
    };
    co_await _mailboxOperation(QStringLiteral("[IMAP] deleteChatFolder error: "), std::move(step));
}

// Both run with IDLE paused: selecting another folder under a running IDLE loop would leave the
// loop watching that folder instead of the INBOX.
QCoro::Task<> ImapService::deleteMessageByUid(qint64 uid, QString path)
{
    auto step = [uid, path](QPointer<ImapClient> client) -> QCoro::Task<> {
        co_await withTimeout(client->select(path), 15s, QStringLiteral("SELECT timeout"));
        co_await removeUid(client, uid);
    };
    co_await _mailboxOperation(QStringLiteral("[IMAP] delete failed: "), std::move(step));
}

namespace {

// Selects `path` and gives the UID of its mail with that Message-ID. SEARCH matches a part of the
// header: only a whole "<…>" identifier, whose brackets bound the match, is looked for.
QCoro::Task<std::optional<qint64>> uidOfMessageId(QPointer<ImapClient> client, QString messageId, QString path)
{
    if (messageId.size() < 3 || !messageId.startsWith(u'<') || !messageId.endsWith(u'>'))
        co_return std::nullopt;
    co_await withTimeout(client->select(path), 15s, QStringLiteral("SELECT timeout"));
    const QList<ImapArgument> criteria{ImapArgument::atom("HEADER"), ImapArgument::string(QByteArray("Message-ID")),
                                       ImapArgument::string(messageId)};
    const QList<qint64> found = co_await withTimeout(client->search(criteria), 15s, QStringLiteral("SEARCH timeout"));
    if (found.isEmpty() || !client)
        co_return std::nullopt;
    const QList<ImapFetch> fetched = co_await withTimeout(client->fetch(QByteArray::number(found.first()), "(UID)"),
                                                          15s, QStringLiteral("FETCH timeout"));
    if (fetched.isEmpty() || !fetched.first().uid || !client)
        co_return std::nullopt;
    co_return *fetched.first().uid;
}

} // namespace

QCoro::Task<> ImapService::deleteMessageById(QString messageId, QString path)
{
    auto step = [messageId, path](QPointer<ImapClient> client) -> QCoro::Task<> {
        const std::optional<qint64> uid = co_await uidOfMessageId(client, messageId, path);
        if (uid && client)
            co_await removeUid(client, *uid);
    };
    co_await _mailboxOperation(QStringLiteral("[IMAP] delete by Message-ID failed: "), std::move(step));
}

QCoro::Task<std::optional<QByteArray>> ImapService::fetchMailById(QString messageId, QString path)
{
    auto mail = std::make_shared<std::optional<QByteArray>>();
    auto step = [messageId, path, mail](QPointer<ImapClient> client) -> QCoro::Task<> {
        const std::optional<qint64> uid = co_await uidOfMessageId(client, messageId, path);
        if (!uid || !client)
            co_return;
        const QList<ImapFetch> fetched = co_await withTimeout(
            client->uidFetch(QByteArray::number(*uid), "(UID BODY.PEEK[])"), 60s, QStringLiteral("FETCH timeout"));
        // Only the mail asked for: an answer under another UID is not it.
        for (const ImapFetch& fetch : fetched) {
            if (fetch.uid == uid && fetch.body)
                *mail = fetch.body;
        }
    };
    co_await _mailboxOperation(QStringLiteral("[IMAP] fetch by Message-ID failed: "), std::move(step));
    co_return *mail;
}

QCoro::Task<> ImapService::disconnect()
{
    _deferredIdleTimer.reset();
    co_await _stopIdle();
    const QPointer<ImapClient> client = std::exchange(_client, nullptr);
    _isConnected = false;
    _idleState = IdleState::off;
    if (client) {
        try {
            // Bounded: an IDLE still being started when DONE was due holds the line, and LOGOUT
            // would wait behind it for ever.
            co_await withTimeout(client->logout(), 3s, QStringLiteral("logout timeout"));
        } catch (const std::exception&) {
            // Leaving anyway.
        }
        if (client) {
            client->abort();
            client->deleteLater();
        }
    }
}

void ImapService::immediateDisconnect()
{
    _isConnected = false;
    _idleState = IdleState::off;
    _idleTimer.reset();
    _deferredIdleTimer.reset();
}

void ImapService::dropConnection()
{
    immediateDisconnect();
    if (_client)
        _client->abort();
}

// ── The IDLE loop ──

void ImapService::_subscribeExists()
{
    QObject::disconnect(_existsSubscription);
    if (_client)
        _existsSubscription = QObject::connect(_client, &ImapClient::newMessagesExist, this,
                                               [this] { _tasks.start(_onIdleEvent(), QStringLiteral("IDLE event")); });
}

void ImapService::_subscribeConnectionLost()
{
    QObject::disconnect(_connectionLostSubscription);
    if (_client)
        _connectionLostSubscription =
            QObject::connect(_client, &ImapClient::connectionLost, this, &ImapService::_onConnectionLost);
}

void ImapService::_cancelSubscriptions()
{
    QObject::disconnect(_existsSubscription);
    QObject::disconnect(_connectionLostSubscription);
    _existsSubscription = {};
    _connectionLostSubscription = {};
}

void ImapService::_startIdleTimer()
{
    _idlingSince.start();
    _idleTimer = std::make_unique<QTimer>();
    _idleTimer->setSingleShot(true);
    QObject::connect(_idleTimer.get(), &QTimer::timeout, this, &ImapService::_onIdleTimer);
    _armIdleTimer();
}

void ImapService::_armIdleTimer()
{
    using std::chrono::milliseconds;
    const milliseconds untilRestart = idleRestartPeriod - milliseconds(_idlingSince.elapsed());
    const milliseconds untilProbe = _idleSilenceLimit - milliseconds(_client ? _client->silentMs() : 0);
    _idleTimer->start(std::max(milliseconds(0), std::min(untilRestart, untilProbe)));
}

void ImapService::_onIdleTimer()
{
    if (_idleState != IdleState::idling)
        return; // whatever holds the loop now restarts it
    const bool restartDue = _idlingSince.elapsed() >= std::chrono::milliseconds(idleRestartPeriod).count();
    if (restartDue) {
        _log(QStringLiteral("[IMAP] periodic IDLE restart..."));
    } else if (_client && _client->silentMs() >= _idleSilenceLimit.count()) {
        // Ending the IDLE asks the server for an answer: one that gives none is gone.
        _log(QStringLiteral("[IMAP] server silent for %1 s while idling — asking it to answer")
                 .arg(_client->silentMs() / 1000));
    } else {
        _armIdleTimer();
        return;
    }
    _tasks.start(_restartIdle(restartDue), QStringLiteral("IDLE restart"));
}

void ImapService::_dropIfTimedOut(const QPointer<ImapService>& service, const std::exception& error)
{
    if (service && dynamic_cast<const TimeoutError*>(&error))
        service->_dropConnection();
}

void ImapService::_dropConnection()
{
    _idleTimer.reset();
    _deferredIdleTimer.reset();
    _cancelSubscriptions();
    if (_client)
        _client->abort();
    _idleState = IdleState::off;
    if (!std::exchange(_isConnected, false))
        return; // one report per loss
    _log(QStringLiteral("[IMAP] connection given up — triggering reconnect"));
    if (_onConnectionLostHandler)
        _onConnectionLostHandler();
}

void ImapService::_onConnectionLost()
{
    _log(QStringLiteral("[IMAP] connection lost — triggering reconnect"));
    _isConnected = false;
    _idleState = IdleState::off;
    _idleTimer.reset();
    // One report per loss: the client has nothing more to say.
    QObject::disconnect(_connectionLostSubscription);
    _connectionLostSubscription = {};
    if (_onConnectionLostHandler)
        _onConnectionLostHandler();
}

QCoro::Task<> ImapService::startIdle()
{
    const QPointer<ImapClient> client = _client;
    if (!client || !_isConnected)
        throw AppError(QStringLiteral("IDLE not started: IMAP not connected"));
    QString failure;
    try {
        _subscribeExists();
        _subscribeConnectionLost();
        co_await _reselectInbox(client);
        co_await withTimeout(client->idle(), 20s, QStringLiteral("IDLE timeout"));
    } catch (const std::exception& e) {
        failure = errorText(e);
    }
    if (!failure.isEmpty()) {
        _log(QStringLiteral("[IMAP] startIdle error: ") + failure + QStringLiteral(" — reconnecting"));
        _dropConnection();
        throw AppError(QStringLiteral("IDLE not started: ") + failure);
    }
    _idleState = IdleState::idling;
    _startIdleTimer();
    _takeOwedEvent();
}

QCoro::Task<> ImapService::_restartIdle(bool scan)
{
    if (!_client || !_isConnected)
        co_return;
    if (_idleState == IdleState::restarting) {
        _log(QStringLiteral("[IMAP] _restartIdle skipped (already running)"));
        co_return;
    }
    const bool wasIdling = _idleState == IdleState::idling;
    _idleState = IdleState::restarting;
    _idleTimer.reset();
    const QPointer<ImapService> self(this);
    const QPointer<ImapClient> client = _client;
    // Each step may outlast a reconnect; the new connection's loop is not this one's to touch.
    const auto current = [&] { return self && client && _client == client && _isConnected; };
    if (wasIdling) {
        // With a scan to follow, news that comes with the end of the IDLE is read by it; without,
        // it is owed and taken once idling again.
        if (scan) {
            QObject::disconnect(_existsSubscription);
            _existsSubscription = {};
        }
        try {
            co_await withTimeout(client->done(), 5s, QStringLiteral("DONE timeout"));
        } catch (const std::exception& e) {
            // A server that does not end the IDLE would hold every later command; another failure
            // is told by the scan and the new IDLE.
            _log(QStringLiteral("[IMAP] DONE failed: ") + errorText(e));
            _dropIfTimedOut(self, e);
        }
        if (!current())
            co_return;
    }
    _subscribeConnectionLost();
    // A mail arriving during the scan is owed as an event and taken once idling.
    if (!_existsSubscription)
        _subscribeExists();
    if (scan) {
        try {
            QList<ImapFetch> mails = co_await _fetchLastInboxMessages();
            if (!mails.isEmpty())
                _log(QStringLiteral("[IMAP] pre-IDLE scan: %1 found").arg(mails.size()));
            co_await _handOver(std::move(mails), QStringLiteral("pre-scan"));
        } catch (const std::exception& e) {
            _log(QStringLiteral("[IMAP] pre-IDLE scan error: ") + errorText(e));
            _dropIfTimedOut(self, e);
        }
        if (!current())
            co_return;
    }
    try {
        co_await _reselectInbox(client);
    } catch (const std::exception& e) {
        _log(QStringLiteral("[IMAP] _restartIdle SELECT error: ") + errorText(e) + QStringLiteral(" — reconnecting"));
        if (current())
            _dropConnection();
        co_return;
    }
    if (!current())
        co_return;
    if (!_suspension.expired()) {
        _idleState = IdleState::suspended; // the last operation to end restarts it
        co_return;
    }
    if (!_existsSubscription)
        _subscribeExists();
    try {
        co_await withTimeout(client->idle(), 20s, QStringLiteral("IDLE timeout"));
    } catch (const std::exception& e) {
        _log(QStringLiteral("[IMAP] _restartIdle IDLE error: ") + errorText(e) + QStringLiteral(" — reconnecting"));
        if (current())
            _dropConnection();
        co_return;
    }
    if (!current())
        co_return;
    _idleState = IdleState::idling;
    if (!_suspension.expired()) {
        // An operation began while IDLE was being started; its commands wait behind the IDLE.
        _idleState = IdleState::suspended;
        co_await _stopIdle();
        co_return;
    }
    _startIdleTimer();
    _takeOwedEvent();
}

QCoro::Task<> ImapService::_onIdleEvent()
{
    if (!_client || !_isConnected)
        co_return;
    if (_idleState != IdleState::idling) {
        const bool owedAlready = std::exchange(_eventOwed, true);
        if (_idleState == IdleState::off)
            co_return; // taken once IDLE starts
        // A server may tell of new mail many times a second: one owed event stands for them all.
        if (owedAlready && _deferredIdleTimer && _deferredIdleTimer->isActive())
            co_return;
        _log(_idleState == IdleState::suspended ? QStringLiteral("[IMAP] IDLE event deferred (busy)")
                                                : QStringLiteral("[IMAP] IDLE event deferred (already running)"));
        _scheduleDeferredIdleRetry();
        co_return;
    }
    _deferredIdleTimer.reset();
    _eventOwed = false;
    _idleState = IdleState::scanning;
    _idleTimer.reset();
    _log(QStringLiteral("[IMAP] IDLE event — fetching new messages..."));
    const QPointer<ImapService> self(this);
    const QPointer<ImapClient> client = _client;
    QObject::disconnect(_existsSubscription);
    _existsSubscription = {};
    try {
        co_await withTimeout(client->done(), 5s, QStringLiteral("DONE timeout"));
    } catch (const std::exception& e) {
        // As when restarting: a server that does not end the IDLE is given up.
        _log(QStringLiteral("[IMAP] DONE failed: ") + errorText(e));
        _dropIfTimedOut(self, e);
        if (!self || _client != client || !_isConnected)
            co_return;
    }
    try {
        QList<ImapFetch> mails = co_await _fetchLastInboxMessages();
        co_await _handOver(std::move(mails), QStringLiteral("IDLE"));
    } catch (const std::exception& e) {
        _log(QStringLiteral("[IMAP] IDLE fetch error: ") + errorText(e));
        _dropIfTimedOut(self, e);
    }
    // Every step of the restart has its own limit: it is awaited, never abandoned to run beside
    // the next one.
    if (self && client && _client == client && _idleState == IdleState::scanning)
        co_await _restartIdle();
}

QCoro::Task<> ImapService::_reselectInbox(QPointer<ImapClient> client)
{
    // A new SELECT reports the mails that came since the last look only as a count, silently: INBOX
    // stays open when it still is, and when another mailbox was opened meanwhile a scan is owed.
    if (client->selectedMailbox() == u"INBOX")
        co_return;
    co_await selectInbox(client, 20s);
    _eventOwed = true;
}

void ImapService::_takeOwedEvent()
{
    if (_eventOwed && _idleState == IdleState::idling) {
        _log(QStringLiteral("[IMAP] taking the IDLE event that waited"));
        _tasks.start(_onIdleEvent(), QStringLiteral("IDLE event"));
    }
}

void ImapService::_scheduleDeferredIdleRetry()
{
    _deferredIdleTimer = std::make_unique<QTimer>();
    _deferredIdleTimer->setSingleShot(true);
    QObject::connect(_deferredIdleTimer.get(), &QTimer::timeout, this, [this] {
        if (_eventOwed && _isConnected) {
            _log(QStringLiteral("[IMAP] retrying deferred IDLE event"));
            _tasks.start(_onIdleEvent(), QStringLiteral("IDLE event"));
        }
    });
    _deferredIdleTimer->start(deferredRetryDelay);
}

QCoro::Task<> ImapService::_runWithoutIdle(std::function<QCoro::Task<>()> operation)
{
    const QPointer<ImapService> self(this);
    std::shared_ptr<IdleSuspension> suspension = _suspension.lock();
    if (!suspension) {
        suspension = std::make_shared<IdleSuspension>();
        _suspension = suspension;
    }
    std::exception_ptr failure;
    try {
        if (_idleState == IdleState::idling) {
            _idleState = IdleState::suspended;
            co_await _stopIdle();
        }
        co_await operation();
    } catch (...) {
        failure = std::current_exception();
    }
    suspension.reset();
    if (self && _suspension.expired() && _idleState == IdleState::suspended)
        co_await _restartIdle();
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<> ImapService::_stopIdle()
{
    _idleTimer.reset();
    _cancelSubscriptions();
    const QPointer<ImapService> self(this);
    const QPointer<ImapClient> client = _client;
    if (!client)
        co_return;
    try {
        co_await withTimeout(client->done(), 5s, QStringLiteral("DONE timeout"));
    } catch (const std::exception& e) {
        // Not idling, or the connection is gone: nothing to stop. A server that does not end the
        // IDLE would hold every later operation.
        _dropIfTimedOut(self, e);
    }
}

QCoro::Task<QList<ImapFetch>> ImapService::_fetchLastInboxMessages()
{
    const QPointer<ImapService> self(this);
    const QPointer<ImapClient> client = _client;
    if (!client)
        co_return QList<ImapFetch>();
    const auto present = [&] {
        if (!self || !client)
            throw AppError(QStringLiteral("IMAP connection gone"));
    };
    try {
        const qint64 count = co_await selectInbox(client, 15s);
        present();
        if (count == 0) {
            _log(QStringLiteral("[IMAP] IDLE scan: inbox empty"));
            co_return QList<ImapFetch>();
        }
        const qint64 first = std::max<qint64>(1, count - (scanWindow - 1));
        QList<ImapFetch> headers = co_await _fetchHeaders(
            client, QByteArray::number(first) + ':' + QByteArray::number(count), false, count - first + 1);
        present();
        // More mail than the window came since the last scan (a burst): the rest is read too.
        const qint64 windowStart = std::accumulate(
            headers.begin(), headers.end(), std::numeric_limits<qint64>::max(),
            [](qint64 low, const ImapFetch& mail) { return mail.uid ? std::min(low, *mail.uid) : low; });
        if (_scannedUpTo && windowStart != std::numeric_limits<qint64>::max() && windowStart > *_scannedUpTo + 1) {
            const QByteArray gap = QByteArray::number(*_scannedUpTo + 1) + ':' + QByteArray::number(windowStart - 1);
            // UIDs are sparse: the mails below the window number `first - 1` at most.
            const qint64 below = std::min(windowStart - 1 - *_scannedUpTo, first - 1);
            headers = co_await _fetchHeaders(client, gap, true, below) + headers;
            present();
        }
        qint64 highest = _scannedUpTo.value_or(0);
        for (const ImapFetch& mail : std::as_const(headers))
            highest = std::max(highest, mail.uid.value_or(0));
        const QList<qint64> kept = _judge(headers);
        _log(QStringLiteral("[IMAP] IDLE scan: last %1 msgs, %2 unread messenger").arg(scanWindow).arg(kept.size()));
        QList<ImapFetch> full = co_await _fetchWhole(client, kept, std::move(headers));
        present();
        if (!kept.isEmpty())
            _log(QStringLiteral("[IMAP] IDLE full-fetch: %1 msgs").arg(full.size()));
        // Read this far only once the mails are in hand: a fetch that failed, or a mail the server
        // did not answer for, is left to the next scan.
        const QList<qint64> taken = uidsOf(full);
        const QSet<qint64> answered(taken.begin(), taken.end());
        for (const qint64 uid : kept) {
            if (!answered.contains(uid) && !_leftAlone.contains(uid))
                highest = std::min(highest, uid - 1);
        }
        _scannedUpTo = highest;
        co_await _markSeenInbox(taken);
        co_return full;
    } catch (const std::exception& e) {
        _log(QStringLiteral("[IMAP] _fetchLastInboxMessages error: ") + errorText(e));
        throw;
    }
}

QCoro::Task<QList<ImapFetch>> ImapService::_fetchHeaders(QPointer<ImapClient> client, QByteArray set, bool byUid,
                                                         qsizetype count)
{
    // The header fields judged, and at most their first 64 kB: a mail whose header is megabytes
    // long is judged by its start, and no answer of a scan grows with what a stranger wrote.
    QByteArray items = "(UID FLAGS RFC822.SIZE BODY.PEEK[HEADER";
    if (!_selection.headerFields.isEmpty())
        items += ".FIELDS (" + _selection.headerFields.join(' ') + ')';
    items += "]<0." + QByteArray::number(scannedHeaderBytes) + ">)";
    const auto limit = 15s + count * 10ms;
    co_return co_await withTimeout(byUid ? client->uidFetch(set, items) : client->fetch(set, items), limit,
                                   byUid ? QStringLiteral("UID FETCH timeout") : QStringLiteral("FETCH timeout"));
}

QList<qint64> ImapService::_judge(const QList<ImapFetch>& headers)
{
    QList<qint64> kept;
    for (const ImapFetch& mail : headers) {
        if (!mail.uid || _leftAlone.contains(*mail.uid))
            continue;
        const auto parsed = headersOf(mail);
        const bool ours = parsed && _selection.isOurs && _selection.isOurs(*parsed);
        logScannedMail(mail, parsed, ours);
        if (!ours)
            _leftAlone.insert(*mail.uid);
        else if (!mail.hasFlag("\\Seen") || (_selection.rescanWhenRead && _selection.rescanWhenRead(*parsed)))
            kept.append(*mail.uid);
    }
    return kept;
}

QCoro::Task<QList<ImapFetch>> ImapService::_fetchWhole(QPointer<ImapClient> client, QList<qint64> uids,
                                                       QList<ImapFetch> headers)
{
    // A mail larger than a response may be would end the connection at every scan, and with it
    // every later text: it stays in INBOX, for the user to see in their mail.
    const qsizetype largest = ImapParser::Limits{}.literal;
    const QSet<qint64> asked(uids.begin(), uids.end());
    QList<qint64> wanted;
    qint64 bytes = 0;
    for (const ImapFetch& mail : std::as_const(headers)) {
        if (!mail.uid || !asked.contains(*mail.uid))
            continue;
        if (mail.size.value_or(0) > largest) {
            _log(QStringLiteral("[IMAP] msg uid=%1 left in INBOX: %2 bytes, larger than a mail may be")
                     .arg(*mail.uid)
                     .arg(*mail.size));
            _leftAlone.insert(*mail.uid);
            continue;
        }
        wanted.append(*mail.uid);
        bytes += mail.size.value_or(0);
    }
    if (wanted.isEmpty())
        co_return QList<ImapFetch>();
    // The limit follows what is to come, so that a server dripping a small mail is given up in
    // half a minute and a large one has its time.
    const auto limit = transferLimit(bytes) + wanted.size() * 100ms;
    QList<ImapFetch> full = co_await withTimeout(
        client->uidFetch(ImapClient::sequenceSet(wanted), "(UID FLAGS BODY.PEEK[])"), limit,
        QStringLiteral("UID FETCH timeout"));
    // Only answers to what was asked are kept (ImapClient): a mail not answered stays for a later scan.
    if (full.size() < wanted.size())
        _log(QStringLiteral("[IMAP] %1 of %2 mails asked for were not answered").arg(wanted.size() - full.size())
                 .arg(wanted.size()));
    full.removeIf([](const ImapFetch& mail) { return !mail.body; });
    co_return full;
}

QCoro::Task<> ImapService::_handOver(QList<ImapFetch> mails, QString context)
{
    if (mails.isEmpty() || !_onNewMessages)
        co_return;
    QList<InboxMail> handed;
    handed.reserve(mails.size());
    for (const ImapFetch& mail : std::as_const(mails))
        handed.append(inboxMail(mail));
    mails.clear(); // each mail once in memory
    QString failure;
    try {
        co_await _onNewMessages(std::move(handed));
    } catch (const std::exception& e) {
        failure = errorText(e);
    }
    if (!failure.isEmpty())
        _log(QStringLiteral("[IMAP] ") + context + QStringLiteral(" onNewMessages error: ") + failure);
}

QCoro::Task<> ImapService::_markSeenInbox(QList<qint64> uids)
{
    const QPointer<ImapService> self(this);
    const QPointer<ImapClient> client = _client;
    if (uids.isEmpty() || !client)
        co_return;
    try {
        co_await withTimeout(client->uidStore(ImapClient::sequenceSet(uids), "+FLAGS", seenFlag), 5s,
                             QStringLiteral("UID STORE timeout"));
        _log(QStringLiteral("[IMAP] marked %1 msg(s) as \\Seen in INBOX").arg(uids.size()));
    } catch (const std::exception& e) {
        _log(QStringLiteral("[IMAP] _markSeenInbox error: ") + errorText(e));
        _dropIfTimedOut(self, e);
    }
}

QCoro::Task<QList<InboxMail>> ImapService::fetchInboxUnread()
{
    const QPointer<ImapClient> client = _client;
    if (!client)
        co_return QList<InboxMail>();
    // A mail arriving while these are taken in is owed as an event, taken once IDLE runs.
    _subscribeExists();
    const QPointer<ImapService> self(this);
    try {
        _log(QStringLiteral("[IMAP] scanning inbox for unread..."));
        const qint64 count = co_await selectInbox(client, 10s);
        if (count > 0 && client) {
            // Later scans read everything above the newest mail now, however many come meanwhile.
            const QList<ImapFetch> newest = co_await withTimeout(client->fetch(QByteArray::number(count), "(UID)"),
                                                                 10s, QStringLiteral("FETCH timeout"));
            if (self && !newest.isEmpty() && newest.first().uid)
                _scannedUpTo = *newest.first().uid;
        }
        if (!self || !client)
            co_return QList<InboxMail>();
        const QList<ImapArgument> criteria{ImapArgument::atom("UNSEEN")};
        const QList<qint64> unseen =
            co_await withTimeout(client->uidSearch(criteria), 15s, QStringLiteral("SEARCH timeout"));
        if (unseen.isEmpty()) {
            _log(QStringLiteral("[IMAP] inbox: nothing unread"));
            co_return QList<InboxMail>();
        }
        QList<ImapFetch> headers = co_await _fetchHeaders(client, ImapClient::sequenceSet(unseen), true, unseen.size());
        if (!self || !client)
            co_return QList<InboxMail>();
        const qsizetype total = headers.size();
        const QList<qint64> ours = _judge(headers);
        const QList<ImapFetch> fetched = co_await _fetchWhole(client, ours, std::move(headers));
        if (!self)
            co_return QList<InboxMail>();
        QList<InboxMail> kept;
        for (const ImapFetch& mail : fetched)
            kept.append(inboxMail(mail));
        _log(QStringLiteral("[IMAP] inbox: %1 total, %2 messenger").arg(total).arg(kept.size()));
        co_await _markSeenInbox(uidsOf(fetched));
        co_return kept;
    } catch (const std::exception& e) {
        _log(QStringLiteral("[IMAP] fetchInboxUnread error: ") + errorText(e));
        _dropIfTimedOut(self, e);
    }
    co_return QList<InboxMail>();
}

QCoro::Task<> ImapService::refreshIdlePrescan()
{
    if (!_isConnected || !_client)
        co_return;
    if (_idleState == IdleState::idling) {
        // Stopping IDLE and starting it again runs the scan before it.
        auto nothing = []() -> QCoro::Task<> { co_return; };
        co_await _runWithoutIdle(nothing);
    } else {
        _eventOwed = true;
    }
}

QCoro::Task<> ImapService::cleanupSeenInbox(QString email)
{
    auto step = [this, email](QPointer<ImapClient> client) -> QCoro::Task<> {
        co_await selectInbox(client, 10s);
        if (!_selection.isLeftOver)
            co_return;
        const QList<ImapArgument> criteria{ImapArgument::atom("SEEN"), ImapArgument::atom("SUBJECT"),
                                           ImapArgument::string(_selection.leftOverSubjectWord)};
        const QList<qint64> seen =
            co_await withTimeout(client->uidSearch(criteria), 15s, QStringLiteral("SEARCH timeout"));
        if (seen.isEmpty())
            co_return;
        QList<ImapFetch> headers = co_await _fetchHeaders(client, ImapClient::sequenceSet(seen), true, seen.size());
        QList<qint64> leftOver;
        for (const ImapFetch& mail : std::as_const(headers)) {
            const auto parsed = headersOf(mail);
            if (mail.uid && parsed && _selection.isLeftOver(*parsed)) {
                const QString sender = parsed->senderAddress();
                if (!sender.isEmpty() && sender != email)
                    leftOver.append(*mail.uid);
            }
        }
        if (leftOver.isEmpty() || !client)
            co_return;
        _log(QStringLiteral("[IMAP] cleanup: %1 orphaned message(s) in INBOX").arg(leftOver.size()));
        QList<ImapFetch> mails = co_await _fetchWhole(client, leftOver, std::move(headers));
        co_await _handOver(std::move(mails), QStringLiteral("cleanup"));
        _log(QStringLiteral("[IMAP] cleanup: done"));
    };
    co_await _mailboxOperation(QStringLiteral("[IMAP] cleanupSeenInbox error: "), std::move(step));
}
