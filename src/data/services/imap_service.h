#pragma once

#include "core/log/diagnostic_log.h"
#include "core/task_owner.h"
#include "core/turn_queue.h"
#include "mail/imap/imap_client.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QScopeGuard>
#include <QSet>
#include <QString>
#include <QTimer>

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>

// A mail of the INBOX as the messaging core takes it: where it is and the whole message.
struct InboxMail {
    std::optional<qint64> uid;
    QByteArray content;
};

class MimeMessage;

// Which INBOX mails are the messaging core's, judged from their headers: the service itself knows
// mailbox mechanics only. Without a selection nothing is anyone's.
struct InboxSelection {
    // A mail for the messaging core: handed over when unread.
    std::function<bool(const MimeMessage& headers)> isOurs;
    // One of ours handed over by every scan even when read.
    std::function<bool(const MimeMessage& headers)> rescanWhenRead;
    // A read mail of ours left behind in INBOX, which the clean-up at start hands over again. The
    // server-side search narrows the read mails to subjects holding `leftOverSubjectWord`.
    std::function<bool(const MimeMessage& headers)> isLeftOver;
    QByteArray leftOverSubjectWord;
    // The header fields the judgements read; a scan asks the server for these alone (all of the
    // header when none are named).
    QList<QByteArray> headerFields;
};

// The account's IMAP side: one connection, the chats folder, the mailbox operations of the
// messaging core, and the IDLE loop that hands the new INBOX mails the selection takes to
// `onNewMessages`, a pass at a time. Mailbox operations never raise to their callers; only
// `connect` does.
class ImapService : public QObject {
    Q_OBJECT

public:
    // Takes the mails of one pass, in server order.
    using NewMessagesHandler = std::function<QCoro::Task<>(QList<InboxMail> mails)>;
    using ConnectionLostHandler = std::function<void()>;

    explicit ImapService(InboxSelection selection = {}, NewMessagesHandler onNewMessages = {},
                         ConnectionLostHandler onConnectionLost = {}, QObject* parent = nullptr);
    ~ImapService() override;

    static QString emailToFolderName(const QString& address);
    // The hierarchy separator, "." without a client or when the server has none.
    QString pathSeparator() const;
    void setConnectTime();

    // Where the IDLE loop stands. Only in `idling` does an IDLE command run on the connection
    // (later commands would wait behind it).
    enum class IdleState {
        off, // not connected, or IDLE not started yet
        idling,
        suspended, // stopped for mailbox operations: the last of them to end restarts it
        scanning, // an IDLE event: the new mails are fetched and handed over
        restarting, // the scan before IDLE, then SELECT and IDLE again
    };

    bool isConnected() const { return _isConnected; }
    IdleState idleState() const { return _idleState; }
    const QString& chatFolder() const { return _chatFolder; }
    const std::optional<QDateTime>& connectTime() const { return _connectTime; }

    QCoro::Task<> connect(QString email, QString host, QString password, quint16 port, bool isSecure = true);
    QCoro::Task<> disconnect();
    // Disconnects on its own and deletes itself once that is over; its owner may go meanwhile.
    void leave();
    void immediateDisconnect();
    // Drops the connection without a goodbye: a step waiting on it fails at once.
    void dropConnection();

    QCoro::Task<> ensureChatSubFolder(QString path);
    // Files the INBOX mails of `uids` into the chat folder `path` (made when missing), all with one
    // command.
    QCoro::Task<> moveToChats(QList<qint64> uids, QString path);
    QCoro::Task<> appendToFolder(QByteArray mail, QString path);
    // Appends the mail `compose` makes to INBOX unflagged, made once INBOX is ready for it (a time it
    // carries is the append's); false when it did not go (logged).
    QCoro::Task<bool> appendToInbox(std::function<QByteArray()> compose);
    QCoro::Task<> deleteFromInboxSafe(qint64 uid);
    QCoro::Task<> markInboxMessagesFromSeen(QString email);
    QCoro::Task<> deleteChatFolder(QString path);
    QCoro::Task<> deleteMessageByUid(qint64 uid, QString path);
    // Removes the mail of `path` whose Message-ID is `messageId` (that mail only): how a received
    // message, stored under its INBOX UID, is found again after it was filed.
    // True when the server was asked: the mail is gone, was not there, or the server refused;
    // false without a connection, or when it was lost on the way.
    QCoro::Task<bool> deleteMessageById(QString messageId, QString path);
    // The whole mail of `path` whose Message-ID is `messageId`; nothing when it is not there or
    // the mailbox could not be read (logged).
    QCoro::Task<std::optional<QByteArray>> fetchMailById(QString messageId, QString path);

    // Selects INBOX and starts IDLE; fails (after giving the connection up) unless the server
    // confirmed the IDLE.
    QCoro::Task<> startIdle();
    QCoro::Task<QList<InboxMail>> fetchInboxUnread();
    QCoro::Task<> refreshIdlePrescan();
    QCoro::Task<> cleanupSeenInbox(QString email);
    // New mail is said to be there (the server's EXISTS, the relay's wake-up): the IDLE loop takes
    // it as an event on its own task, or owes it while it is busy.
    void noticeNewMail();

    // Ends the IDLE, scans INBOX and starts IDLE again; without `scan`, only ends and starts it
    // (asking a quiet server to show it is there).
    QCoro::Task<> restartIdle(bool scan = true);
    // One IDLE event taken now: DONE, the scan and IDLE again (tests drive it directly).
    QCoro::Task<> onIdleEvent();
    void _scheduleDeferredIdleRetry();
    // Opens INBOX for IDLE unless it is open already.
    QCoro::Task<> _reselectInbox(QPointer<ImapClient> client);
    // Once idling again: the event that had to wait.
    void _takeOwedEvent();
    QCoro::Task<> runWithoutIdle(std::function<QCoro::Task<>()> operation);
    QCoro::Task<> _stopIdle();
    QCoro::Task<QList<ImapFetch>> fetchLastInboxMessages();
    // The flags, size and judged header fields of the INBOX mails of `set` (UIDs when `byUid`).
    QCoro::Task<QList<ImapFetch>> _fetchHeaders(QPointer<ImapClient> client, QByteArray set, bool byUid,
                                                qsizetype count);
    // Judges scanned mails: the messenger's that are unread, or handed over even when read.
    QList<qint64> _judge(const QList<ImapFetch>& headers);
    // The whole mails of `uids` among `headers`; one too large to take is left in INBOX (told once).
    QCoro::Task<QList<ImapFetch>> _fetchWhole(QPointer<ImapClient> client, QList<qint64> uids,
                                              QList<ImapFetch> headers);
    QCoro::Task<> _markSeenInbox(QList<qint64> uids);
    // Hands the mails to `onNewMessages` as one pass; a failure is logged as `context`.
    QCoro::Task<> _handOver(QList<ImapFetch> mails, QString context);

    // How many of the newest INBOX mails the IDLE scan reads at least.
    static constexpr int scanWindow = 50;
    // How much of a mail's header a scan reads at most.
    static constexpr qsizetype scannedHeaderBytes = 64 * 1024;
    static constexpr std::chrono::seconds idleRestartPeriod{480};
    static constexpr std::chrono::seconds deferredRetryDelay{5};
    // While idling, a server that has completed no response for this long is asked to end the
    // IDLE; one that does not within DONE's limit is taken as lost. Dovecot says "still here"
    // every two minutes.
    static constexpr std::chrono::seconds defaultIdleSilenceLimit{150};
    void setIdleSilenceLimit(std::chrono::milliseconds limit) { _idleSilenceLimit = limit; }

private:
    using MailboxStep = std::function<QCoro::Task<>(QPointer<ImapClient> client)>;
    // Runs `step` on the current client inside the IDLE suspension; nothing without a client, and a
    // failure becomes the log line `failurePrefix` + its text. True when the server answered
    // throughout: the step ran through, or failed with the connection still up.
    QCoro::Task<bool> _mailboxOperation(QString failurePrefix, MailboxStep step);
    // Creates the folder unless it is known to exist, inside an operation that holds the line.
    QCoro::Task<> _ensureFolder(QPointer<ImapClient> client, QString path);
    // A chat folder as the log names it: its name is its peer's address, so the address's tag
    // stands in its place.
    QString _loggedFolder(const QString& path) const;
    QCoro::Task<> _initPathSeparator();
    QCoro::Task<> _ensureChatFolderExists();
    void _subscribeExists();
    void _subscribeConnectionLost();
    void _cancelSubscriptions();
    // Arms the one timer of an IDLE: the periodic restart, or the probe of a silent server,
    // whichever is due first.
    void _startIdleTimer();
    void _armIdleTimer();
    void _onIdleTimer();
    // IMAP cannot take a command back: after one outlived its limit every later command would
    // wait behind it. The connection is given up and its loss reported, which reconnects. Called
    // after a failed step, when the service may have gone meanwhile.
    static void _dropIfTimedOut(const QPointer<ImapService>& service, const std::exception& error);
    // Aborts the connection and reports the loss once.
    void _dropConnection();
    void _onConnectionLost();

    // The IDLE events and periodic restarts, started by signals and timers.
    // The line: one sequence of commands that rests on the selected mailbox at a time (an
    // operation's step, a scan, the SELECT and IDLE that end a restart). Another's SELECT between
    // an operation's SELECT and its UID STORE would flag a mail of the wrong mailbox. Nothing that
    // holds it waits for anything that takes it: hand-overs come after. Declared before the
    // tasks, so that it outlives the frames they drop, whose holds give it back.
    TurnQueue _line;
    TaskOwner _tasks{QStringLiteral("IMAP")};
    InboxSelection _selection;
    NewMessagesHandler _onNewMessages;
    ConnectionLostHandler _onConnectionLostHandler;
    QPointer<ImapClient> _client;
    bool _isConnected = false;
    QString _chatFolder = QStringLiteral("Chats");
    std::optional<QDateTime> _connectTime;
    QSet<qint64> _deletingUids;
    QMetaObject::Connection _existsSubscription;
    QMetaObject::Connection _connectionLostSubscription;
    std::unique_ptr<QTimer> _idleTimer;
    QElapsedTimer _idlingSince;
    std::chrono::milliseconds _idleSilenceLimit = defaultIdleSilenceLimit;
    std::unique_ptr<QTimer> _deferredIdleTimer;
    IdleState _idleState = IdleState::off;
    // Shared by the mailbox operations running at once; IDLE is not entered while one lives, and
    // the last to end restarts it when they stopped it.
    struct IdleSuspension { };
    std::weak_ptr<IdleSuspension> _suspension;
    // An IDLE event came while the loop could not take it: taken once it idles again.
    bool _eventOwed = false;
    // Chat folders made or found in this session.
    QSet<QString> _knownFolders;
    // Gives the line back when it goes.
    static auto _lineHeldBy(const QPointer<ImapService>& self)
    {
        return qScopeGuard([self] {
            if (self)
                self->_line.release();
        });
    }
    // The highest INBOX UID a scan of this session has read: a later scan reads every mail above
    // it, however many came.
    std::optional<qint64> _scannedUpTo;
    // INBOX mails of this session judged none of the messenger's, or too large to take: a mail
    // never changes, so a later scan does not parse their headers again (megabytes of them cost a
    // second each time) nor tell of them again.
    QSet<qint64> _leftAlone;
};
