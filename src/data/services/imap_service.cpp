/*
 * Keeps one logged-in IMAP session and runs folder, move, append, delete and fetch commands on it
 * between stretches of IDLE. A mailbox task wraps its commands in a step and hands it to
 * _mailboxOperation, which pauses IDLE, waits for its turn on the shared _line, runs the step and
 * turns a failure into a log line and a bool. The service and its client can both vanish while a
 * coroutine is suspended, so the coroutines hold QPointers and test them after waiting. connect
 * resets what was remembered of the session before; disconnect and dropConnection end a session
 * with and without a LOGOUT.
 */
#include "imap_service.h"

#include "core/app_error.h"
#include "core/with_timeout.h"
#include "imap_steps.h"

#include <memory>

using namespace std::chrono_literals;
using namespace ImapSteps;

namespace {

// Finds the ALREADYEXISTS response code as well as the plain words, in any case, because servers
// differ in how they refuse a CREATE. A refusal worded otherwise counts as a real failure.
bool alreadyExists(const QString& error)
{
    const QString lower = error.toLower();
    return lower.contains(QStringLiteral("alreadyexists")) || lower.contains(QStringLiteral("already exists"));
}

const QList<QByteArray> deletedFlag{QByteArrayLiteral("\\Deleted")};

// Flags the mail of `uid` in the selected mailbox deleted and expunges it, and only it: other mails
// someone else flagged deleted stay until their owner expunges.
QCoro::Task<> removeUid(QPointer<ImapClient> client, qint64 uid)
{
    const QByteArray set = QByteArray::number(uid);
    // The flag must be set first: UID EXPUNGE removes only mails that bear \Deleted.
    co_await withTimeout(client->uidStore(set, "+FLAGS", deletedFlag), 10s, QStringLiteral("UID STORE timeout"));
    // The client may have gone during the wait; the mail then stays flagged but not expunged.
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
    // An operation let in now would resume in a service that is gone.
    _line.abandon();
    _cancelSubscriptions();
    if (_client) {
        _client->abort();
        _client->deleteLater();
    }
}

// "A.b/c" becomes "a_b=2fc", and a tab becomes "=09", padded to two digits. The name cannot be
// turned back into the address for certain, since "a.b" and "a_b" give the same folder.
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
    // Until the server has told its separator, "." is assumed.
    if (!_client || !_client->separator())
        return QStringLiteral(".");
    return QString(*_client->separator());
}

void ImapService::setConnectTime()
{
    _connectTime = QDateTime::currentDateTime();
}

// Replaces any former session with a new one. A failed connection or login is thrown to the
// caller; the folder setup after the login is best effort, and its failures are only logged.
QCoro::Task<> ImapService::connect(QString email, QString host, QString password, quint16 port, bool isSecure)
{
    DiagnosticLog::write(
        QStringLiteral("── connect: %1:%2 ssl=%3 ──").arg(host).arg(port).arg(isSecure ? u"true" : u"false"));
    _idleTimer.reset();
    _cancelSubscriptions();
    // Emptied before the first suspension, so that a mailbox operation begun during the logout
    // finds no client and gives up at once instead of using the old one.
    QPointer<ImapClient> old = std::exchange(_client, nullptr);
    _isConnected = false;
    _idleState = IdleState::off;
    _eventOwed = false;
    // Folders and UIDs known from the last session need not hold in the new one, which may even
    // belong to another account.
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
        // Thrown rather than returned, so that the caller does not take the end of this coroutine
        // for a working connection.
        if (!self)
            throw AppError(QStringLiteral("IMAP service closed"));
    }

    _client = new ImapClient(this);
    // The awaits below use this pointer, not the member, which another call may change while this
    // one is suspended.
    const QPointer<ImapClient> client = _client;
    DiagnosticLog::write(QStringLiteral("connectToServer..."));
    try {
        co_await withTimeout(client->connectToServer(host, port, isSecure), 20s,
                             QStringLiteral("connectToServer timeout"));
    } catch (...) {
        // Closes the attempt for good, also after a timeout. _client goes on pointing at the
        // aborted client, while _isConnected stays false.
        if (client)
            client->abort();
        throw;
    }
    DiagnosticLog::write(QStringLiteral("connectToServer OK"));
    DiagnosticLog::write(QStringLiteral("login..."));
    try {
        co_await withTimeout(client->login(email, password), 15s, QStringLiteral("login timeout"));
    } catch (...) {
        if (client)
            client->abort();
        throw;
    }
    DiagnosticLog::write(QStringLiteral("login OK"));
    _isConnected = true;

    DiagnosticLog::write(QStringLiteral("initPathSeparator..."));
    // Must come before the chat folder is looked for, whose name contains the separator.
    co_await _initPathSeparator();
    DiagnosticLog::write(QStringLiteral("initPathSeparator done. sep=") +
                         (client && client->separator() ? QString(*client->separator()) : QStringLiteral("null")));
    co_await _ensureChatFolderExists();
    if (self)
        DiagnosticLog::write(QStringLiteral("[IMAP] chatFolder=") + _chatFolder);
}

// The answer to a LIST names the hierarchy separator, and the client has it from then on. A
// failure is logged and leaves it unset, and callers fall back to a default.
QCoro::Task<> ImapService::_initPathSeparator()
{
    const QPointer<ImapService> self(this);
    const QPointer<ImapClient> client = _client;
    if (!client)
        co_return;
    if (client->separator()) {
        DiagnosticLog::write(QStringLiteral("pathSeparator already set: ") + QString(*client->separator()));
        co_return;
    }
    DiagnosticLog::write(QStringLiteral("LIST INBOX..."));
    try {
        co_await withTimeout(client->list(QStringLiteral("INBOX"), QStringLiteral("%")), 10s,
                             QStringLiteral("LIST INBOX timeout"));
        DiagnosticLog::write(QStringLiteral("LIST INBOX OK. sep=") +
                             (client && client->separator() ? QString(*client->separator()) : QStringLiteral("null")));
    } catch (const std::exception& e) {
        DiagnosticLog::write(QStringLiteral("LIST INBOX failed: ") + errorText(e));
        _dropIfTimedOut(self, e);
    }
}

QCoro::Task<> ImapService::_ensureChatFolderExists()
{
    if (!_client)
        co_return;
    const QPointer<ImapService> self(this);
    // Returns at once when the separator is known; when the LIST in connect failed, this is a
    // second try.
    co_await _initPathSeparator();
    if (!self)
        co_return;
    const QPointer<ImapClient> client = _client;
    if (!client)
        co_return;
    const QString separator = client->separator() ? QString(*client->separator()) : QStringLiteral("/");
    // Tried in this order, since some servers allow personal folders only below INBOX. With "." as
    // separator these are "INBOX.Chats" and "Chats"; the first that can be made or already exists
    // is taken.
    const QStringList candidates{QStringLiteral("INBOX") + separator + QStringLiteral("Chats"),
                                 QStringLiteral("Chats")};
    for (const QString& candidate : candidates) {
        try {
            co_await withTimeout(client->create(candidate), 20s, QStringLiteral("CREATE timeout"));
            if (!self)
                co_return;
            _chatFolder = candidate;
            DiagnosticLog::write(QStringLiteral("[IMAP] chatFolder created: ") + candidate);
            co_return;
        } catch (const std::exception& e) {
            if (!self)
                co_return;
            // The usual case from the second session on: the folder found counts just like one
            // newly made.
            if (alreadyExists(errorText(e))) {
                _chatFolder = candidate;
                DiagnosticLog::write(QStringLiteral("[IMAP] chatFolder exists: ") + candidate);
                co_return;
            }
            _dropIfTimedOut(self, e);
        }
        // The next candidate is tried only while there is a client to ask. If both are refused,
        // _chatFolder keeps the value it had.
        if (!client)
            co_return;
    }
}

// Keeps addresses out of the log: folder names below the chat folder are made from them, so just
// the chat folder's own part is shown in clear and the rest as a tag.
QString ImapService::_loggedFolder(const QString& path) const
{
    const QString chats = _chatFolder + pathSeparator();
    // With no chat folder known, the prefix would be the bare separator and mean nothing; the
    // whole path is tagged then.
    if (!_chatFolder.isEmpty() && path.startsWith(chats))
        return chats + DiagnosticLog::addressTag(path.sliced(chats.size()));
    return DiagnosticLog::addressTag(path);
}

// Runs `step` on the client while it holds the line, with IDLE paused. True means that the server
// was reached and answered, be it with a refusal; false means that the step did not run or the
// connection was lost under it. A caller that must know whether the step succeeded keeps a flag of
// its own, as appendToInbox does.
QCoro::Task<bool> ImapService::_mailboxOperation(QString failurePrefix, MailboxStep step)
{
    if (!_client)
        co_return false;
    // Shared, so that the flag outlives whichever of the two coroutines ends first.
    auto answered = std::make_shared<bool>(false);
    // The line is held inside the suspension: the IDLE restart that follows it takes the line too.
    auto operation = [self = QPointer<ImapService>(this), failurePrefix, step = std::move(step),
                      answered]() -> QCoro::Task<> {
        if (!self)
            co_return;
        co_await self->_line.waitForTurn();
        const auto held = _lineHeldBy(self);
        // Read after the wait for the line, not before: a reconnect may have put another client in
        // place meanwhile.
        const QPointer<ImapClient> client = self ? self->_client : nullptr;
        if (!client)
            co_return;
        try {
            co_await step(client);
            *answered = true;
        } catch (const std::exception& e) {
            DiagnosticLog::write(failurePrefix + errorText(e));
            _dropIfTimedOut(self, e);
            // Still connected, and the session ready: the server itself refused.
            *answered = self && self->_isConnected && client && client->isConnected();
        }
    };
    // The closure is handed over whole because a coroutine lambda reads its captures from the
    // closure object, which must live until the coroutine ends. For the same reason `step` was
    // moved into it.
    co_await runWithoutIdle(std::move(operation));
    co_return *answered;
}

// A folder made or found once is remembered for the session: a catch-up of many mails to one chat
// asks the server once, not once per mail.
QCoro::Task<> ImapService::ensureChatSubFolder(QString path)
{
    // Asked before the operation starts, so that a known folder costs no pause of IDLE.
    if (_knownFolders.contains(path))
        co_return;
    const QPointer<ImapService> self(this);
    auto step = [self, path](QPointer<ImapClient> client) -> QCoro::Task<> {
        if (self)
            co_await self->_ensureFolder(client, path);
    };
    co_await _mailboxOperation(QStringLiteral("[IMAP] createMailbox error: "), std::move(step));
}

// Sends on the client without taking the line, so it may be called only from within a step, which
// holds it already.
QCoro::Task<> ImapService::_ensureFolder(QPointer<ImapClient> client, QString path)
{
    // Asked again because another operation may have made the folder while this one waited for the
    // line.
    if (_knownFolders.contains(path) || !client)
        co_return;
    const QPointer<ImapService> self(this);
    DiagnosticLog::write(QStringLiteral("[IMAP] ensuring folder ") + _loggedFolder(path) + QStringLiteral("..."));
    try {
        co_await withTimeout(client->create(path), 20s, QStringLiteral("CREATE timeout"));
        DiagnosticLog::write(QStringLiteral("[IMAP] folder created OK"));
    } catch (const std::exception& e) {
        // Any other failure goes on to the step, so that no mail is moved or appended to a folder
        // that may not be there, and the path is not remembered.
        if (!alreadyExists(errorText(e)))
            throw;
    }
    if (self)
        _knownFolders.insert(path);
}

QCoro::Task<> ImapService::moveToChats(QList<qint64> uids, QString path)
{
    // An IMAP command cannot name an empty set of mails.
    if (uids.isEmpty())
        co_return;
    const QPointer<ImapService> self(this);
    // The log form of the path is worked out now, since the service may be gone when the line is
    // written.
    auto step = [self, uids, path, shown = _loggedFolder(path)](QPointer<ImapClient> client) -> QCoro::Task<> {
        if (self)
            co_await self->_ensureFolder(client, path);
        if (!client)
            co_return;
        // The UIDs were given by the INBOX and mean nothing in another folder, so it must be the
        // selected one.
        co_await selectInbox(client, 15s);
        try {
            // The limit grows with the number of mails: 50 of them get 25 seconds.
            co_await withTimeout(client->uidMove(ImapClient::sequenceSet(uids), path), 20s + uids.size() * 100ms,
                                 QStringLiteral("UID MOVE timeout"));
        } catch (...) {
            // Perhaps the folder went away meanwhile (another installation deleted the chat):
            // the next try makes it again.
            if (self)
                self->_knownFolders.remove(path);
            throw;
        }
        DiagnosticLog::write(QStringLiteral("[IMAP] moved %1 mail(s) → ").arg(uids.size()) + shown);
    };
    co_await _mailboxOperation(QStringLiteral("[IMAP] moveToChats error: "), std::move(step));
}

// Stores `mail` in the folder with the seen flag, so it does not show up there as unread. A
// failure ends as a log line and the caller is not told.
QCoro::Task<> ImapService::appendToFolder(QByteArray mail, QString path)
{
    const QPointer<ImapService> self(this);
    auto step = [self, mail, path, shown = _loggedFolder(path)](QPointer<ImapClient> client) -> QCoro::Task<> {
        if (self)
            co_await self->_ensureFolder(client, path);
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
        DiagnosticLog::write(QStringLiteral("[IMAP] APPEND OK → ") + shown);
    };
    co_await _mailboxOperation(QStringLiteral("[IMAP] APPEND failed: "), std::move(step));
}

QCoro::Task<bool> ImapService::appendToInbox(std::function<QByteArray()> compose)
{
    // Tests the flag and not the client, because dropConnection leaves the aborted client in
    // place.
    if (!_isConnected)
        co_return false;
    auto appended = std::make_shared<bool>(false);
    auto step = [compose, appended](QPointer<ImapClient> client) -> QCoro::Task<> {
        // Composed only when its turn has come, so nothing is built for a step that does not run,
        // and the mail reflects that moment rather than the time of the call.
        const QByteArray mail = compose();
        co_await selectInbox(client, 10s);
        const QList<QByteArray> noFlags;
        co_await withTimeout(client->append(QString(), noFlags, mail), transferLimit(mail.size()),
                             QStringLiteral("APPEND timeout"));
        *appended = true;
    };
    co_await _mailboxOperation(QStringLiteral("[IMAP] APPEND to INBOX failed: "), std::move(step));
    // Not _mailboxOperation's own result, which is true after a refusal too.
    co_return *appended;
}

QCoro::Task<> ImapService::deleteFromInboxSafe(qint64 uid)
{
    // A second call for a mail already being deleted returns at once, without waiting for the
    // first to finish.
    if (!_client || _deletingUids.contains(uid))
        co_return;
    _deletingUids.insert(uid);
    const QPointer<ImapService> self(this);
    auto step = [uid](QPointer<ImapClient> client) -> QCoro::Task<> {
        co_await selectInbox(client, 10s);
        co_await removeUid(client, uid);
        DiagnosticLog::write(QStringLiteral("[IMAP] deleted session ping uid=%1").arg(uid));
    };
    co_await _mailboxOperation(QStringLiteral("[IMAP] deleteFromInboxSafe error: "), std::move(step));
    // Taken out after a failure as well, so that a later call can try again.
    if (self)
        _deletingUids.remove(uid);
}

QCoro::Task<> ImapService::markInboxMessagesFromSeen(QString email)
{
    auto step = [email](QPointer<ImapClient> client) -> QCoro::Task<> {
        co_await selectInbox(client, 10s);
        const QList<ImapArgument> criteria{ImapArgument::atom("UNSEEN"), ImapArgument::atom("FROM"),
                                           ImapArgument::string(email)};
        // SEARCH without UID gives sequence numbers, so the plain STORE below must go with it.
        // They stay right only while no mail is expunged in between, which is why both commands
        // belong in one step.
        const QList<qint64> found =
            co_await withTimeout(client->search(criteria), 10s, QStringLiteral("SEARCH timeout"));
        // Ends the step early; _mailboxOperation logs the text and the caller sees no error.
        if (found.isEmpty())
            throw AppError(QStringLiteral("no unseen messages to mark"));
        co_await withTimeout(client->store(ImapClient::sequenceSet(found), "+FLAGS", seenFlag), 10s,
                             QStringLiteral("STORE timeout"));
        DiagnosticLog::write(QStringLiteral("[IMAP] marked INBOX messages from ") + DiagnosticLog::addressTag(email) +
                             QStringLiteral(" as seen"));
    };
    co_await _mailboxOperation(QStringLiteral("[IMAP] markInboxMessagesFromSeen error: "), std::move(step));
}

QCoro::Task<> ImapService::deleteChatFolder(QString path)
{
    // Forgotten first, so that the next mail to this chat makes the folder again. Should the
    // deletion fail, that attempt just meets an existing folder.
    _knownFolders.remove(path);
    auto step = [path, shown = _loggedFolder(path)](QPointer<ImapClient> client) -> QCoro::Task<> {
        // STORE and EXPUNGE work on the selected mailbox. If the folder cannot be selected, the
        // step ends here and no DELETE is sent.
        co_await withTimeout(client->select(path), 15s, QStringLiteral("SELECT timeout"));
        try {
            co_await withTimeout(client->store("1:*", "+FLAGS", deletedFlag), 15s, QStringLiteral("STORE timeout"));
            co_await withTimeout(client->expunge(), 15s, QStringLiteral("EXPUNGE timeout"));
        } catch (const std::exception&) {
            // An empty folder has nothing to flag; the folder goes all the same.
        }
        // Leaves the folder before deleting it, so that the session does not stand in a mailbox
        // that no longer exists.
        co_await selectInbox(client, 10s);
        co_await withTimeout(client->deleteMailbox(path), 15s, QStringLiteral("DELETE timeout"));
        DiagnosticLog::write(QStringLiteral("[IMAP] deleteChatFolder OK: ") + shown);
    };
    co_await _mailboxOperation(QStringLiteral("[IMAP] deleteChatFolder error: "), std::move(step));
}

// Both run with IDLE paused: selecting another folder under a running IDLE loop would leave the
// loop watching that folder instead of the INBOX.
QCoro::Task<> ImapService::deleteMessageByUid(qint64 uid, QString path)
{
    auto step = [uid, path](QPointer<ImapClient> client) -> QCoro::Task<> {
        // A UID counts only within its own folder: `path` must be the folder in which `uid` was
        // read.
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
    // Three characters are the least, as "<>" names no mail. Such an identifier counts as not
    // found, without asking the server.
    if (messageId.size() < 3 || !messageId.startsWith(u'<') || !messageId.endsWith(u'>'))
        co_return std::nullopt;
    co_await withTimeout(client->select(path), 15s, QStringLiteral("SELECT timeout"));
    const QList<ImapArgument> criteria{ImapArgument::atom("HEADER"), ImapArgument::string(QByteArray("Message-ID")),
                                       ImapArgument::string(messageId)};
    const QList<qint64> found =
        co_await withTimeout(client->uidSearch(criteria), 15s, QStringLiteral("UID SEARCH timeout"));
    if (found.isEmpty() || !client)
        co_return std::nullopt;
    // Several mails may bear the same Message-ID; the first one found stands for them.
    co_return found.first();
}

} // namespace

// True also when no mail bears the identifier, since the step then ends normally; false leaves
// open whether the mail is still there.
QCoro::Task<bool> ImapService::deleteMessageById(QString messageId, QString path)
{
    auto step = [messageId, path](QPointer<ImapClient> client) -> QCoro::Task<> {
        const std::optional<qint64> uid = co_await uidOfMessageId(client, messageId, path);
        if (uid && client)
            co_await removeUid(client, *uid);
    };
    co_return co_await _mailboxOperation(QStringLiteral("[IMAP] delete by Message-ID failed: "), std::move(step));
}

// Nothing is returned alike for a mail not found, a refusal and a lost connection; only the log
// tells the last two from the first.
QCoro::Task<std::optional<QByteArray>> ImapService::fetchMailById(QString messageId, QString path)
{
    auto mail = std::make_shared<std::optional<QByteArray>>();
    auto step = [messageId, path, mail](QPointer<ImapClient> client) -> QCoro::Task<> {
        const std::optional<qint64> uid = co_await uidOfMessageId(client, messageId, path);
        if (!uid || !client)
            co_return;
        // PEEK leaves the mail's seen flag as it was. The UID is requested along with the body
        // because the loop below compares it.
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

void ImapService::leave()
{
    disconnectThenDelete(this, _tasks);
}

QCoro::Task<> ImapService::disconnect()
{
    _deferredIdleTimer.reset();
    // Comes before the logout because a server in IDLE expects DONE before any other command.
    co_await _stopIdle();
    // Taken out of the member before the logout is awaited, so that new operations find no client
    // and return at once.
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

// Clears the local state without suspending. The server is told nothing and the socket is not
// touched, so _client is still there afterwards.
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
    // Closes the socket without a LOGOUT. The client object stays in _client; connect and
    // disconnect take it out and delete it.
    if (_client)
        _client->abort();
}

// ── The IDLE loop ──
