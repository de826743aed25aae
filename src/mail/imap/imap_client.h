#pragma once

#include "core/app_error.h"
#include "core/completion.h"
#include "imap_parser.h"
#include "imap_response.h"

#include "mail/mail_socket.h"
#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>

#include <QCoroTask>

#include <QElapsedTimer>

#include <memory>
#include <optional>

// One argument of an IMAP command: an atom written as it stands (checked to hold nothing that
// could end or extend the command), or a string, always quoted or sent as a literal.
struct ImapArgument {
    enum class Kind { atom, string, mailbox };
    Kind kind;
    QByteArray bytes;

    static ImapArgument atom(QByteArray text) { return {Kind::atom, std::move(text)}; }
    static ImapArgument string(QByteArray text) { return {Kind::string, std::move(text)}; }
    static ImapArgument string(const QString& text) { return {Kind::string, text.toUtf8()}; }
    // A mailbox name, encoded as modified UTF-7 and quoted.
    static ImapArgument mailbox(const QString& name);
};

// The client was deleted while a command of it still waited (its caller gave up at a time limit):
// the waiting command ends with this, and nothing of the client is touched any more.
class ImapClientGone : public AppError {
public:
    ImapClientGone() : AppError(QStringLiteral("IMAP client gone")) { }
};

// An asynchronous IMAP4rev1 client on one connection (RFC 3501, IDLE, MOVE, UIDPLUS). Commands
// are tagged and sent one at a time; a command issued while IDLE runs waits until DONE has
// completed. Failures are AppErrors carrying the server's text. Knows nothing of chats.
class ImapClient : public QObject {
    Q_OBJECT

public:
    explicit ImapClient(QObject* parent = nullptr);
    ~ImapClient() override;

    // Connects and waits for the greeting. Without implicit TLS the connection is upgraded with
    // STARTTLS before anything else; a server that refuses it is left at once.
    QCoro::Task<> connectToServer(QString host, quint16 port, bool implicitTls);
    // Refused on a connection that is not encrypted.
    QCoro::Task<> login(QString user, QString password);
    QCoro::Task<> logout();
    // Drops the connection at once (after a time limit, say); no connection-lost event follows.
    void abort();

    bool isConnected() const;
    bool isLoggedIn() const { return _loggedIn; }
    bool isIdling() const { return _idling; }
    // How long ago the server completed a response: a server that keeps a connection open without
    // saying anything whole (or drips bytes that never end a line) is not listening.
    qint64 silentMs() const { return _heard.elapsed(); }
    // How many bytes of answers a SEARCH or a LIST may send at most; past it the connection ends.
    // A SEARCH's numbers are kept as numbers (the UIDs of half a million unread mails fit), a
    // LIST's answers whole, as the few folders asked for at a time.
    static constexpr qsizetype maxSearchBytes = qsizetype(16) << 20;
    static constexpr qsizetype maxListBytes = qsizetype(1) << 20;
    bool hasCapability(QByteArrayView capability) const;
    // The hierarchy separator, once a LIST has told it (nothing when unknown or the server has none).
    std::optional<QChar> separator() const { return _separator; }
    bool separatorKnown() const { return _separatorKnown; }

    QCoro::Task<QList<ImapMailbox>> list(QString reference, QString pattern);
    // Selects the mailbox (listing first while the separator is unknown); gives its message count.
    // The mailbox the last SELECT opened; empty when none is (a failed SELECT closes the old one).
    const QString& selectedMailbox() const { return _selected; }
    QCoro::Task<qint64> select(QString path);
    // SEARCH with the given criteria; the numbers found (empty when none).
    QCoro::Task<QList<qint64>> search(QList<ImapArgument> criteria);
    // The same, giving UIDs.
    QCoro::Task<QList<qint64>> uidSearch(QList<ImapArgument> criteria);
    // The answers for the numbers asked for, one each: an answer under a number not asked for is
    // not the mail asked for and is left out, and a second one for a number only adds what the
    // first lacked.
    QCoro::Task<QList<ImapFetch>> fetch(QByteArray sequenceSet, QByteArray items);
    QCoro::Task<QList<ImapFetch>> uidFetch(QByteArray uidSet, QByteArray items);
    QCoro::Task<> store(QByteArray sequenceSet, QByteArray change, QList<QByteArray> flags);
    QCoro::Task<> uidStore(QByteArray uidSet, QByteArray change, QList<QByteArray> flags);
    QCoro::Task<> uidCopy(QByteArray uidSet, QString path);
    QCoro::Task<> uidMove(QByteArray uidSet, QString path);
    QCoro::Task<> expunge();
    // Expunges just these UIDs where the server offers UIDPLUS, otherwise everything flagged \Deleted.
    QCoro::Task<> expungeUids(QByteArray uidSet);
    // Appends to `path`, or to the selected mailbox when it is empty; gives the new UID when told.
    QCoro::Task<std::optional<qint64>> append(QString path, QList<QByteArray> flags, QByteArray message);
    QCoro::Task<> create(QString path);
    QCoro::Task<> deleteMailbox(QString path);
    // IDLE returns once the server accepted it; DONE waits for the IDLE to complete.
    QCoro::Task<> idle();
    QCoro::Task<> done();

    // A sequence set from numbers, in order and with runs as ranges: {9, 3, 4, 5} gives "3:5,9".
    static QByteArray sequenceSet(const QList<qint64>& numbers);

Q_SIGNALS:
    // An untagged EXISTS changed the selected mailbox's message count; told once per read, however
    // many EXISTS the read brought.
    void newMessagesExist(qint64 count);
    // The connection broke (socket error or close) without this side closing it.
    void connectionLost();

private:
    // "(flag flag …)", each flag checked as an atom.
    static QByteArray _flagList(const QList<QByteArray>& flags);

    struct Pending {
        QByteArray tag;
        QByteArray command; // its name, upper case
        Completion finished;
        Completion continued;
        bool gotContinuation = false;
        bool lost = false;
        std::optional<ImapResponse> tagged;
        // The untagged answers the command's caller reads (`keeps`: "FETCH", "SEARCH" or "LIST");
        // anything else the server says meanwhile is not kept.
        QByteArray keeps;
        qsizetype keptBytes = 0;
        QList<ImapResponse> listed;
        QList<qint64> found;
        // FETCH: the numbers asked for (UIDs for UID FETCH), and the answers taken for them, with
        // where each number's answer stands.
        std::optional<ImapParser::SequenceSet> asked;
        bool askedByUid = false;
        QHash<qint64, qsizetype> answered;
        QList<ImapFetch> fetched;
    };

    QCoro::Task<std::shared_ptr<Pending>> _run(QList<ImapArgument> arguments);
    // g++ 12 cannot keep a braced list inside a co_await; the list is built here instead.
    template <typename... Arguments>
    QCoro::Task<std::shared_ptr<Pending>> _command(Arguments... arguments)
    {
        return _run(QList<ImapArgument>{std::move(arguments)...});
    }
    QCoro::Task<std::shared_ptr<Pending>> _send(QList<ImapArgument> arguments);
    QCoro::Task<> _await(std::shared_ptr<Pending> pending, QString failurePrefix);
    QCoro::Task<> _awaitContinuation(std::shared_ptr<Pending> pending);
    QCoro::Task<> _waitTurn();
    void _releaseTurn();
    QCoro::Task<> _startTls(QString host);
    void _requireSession(const char* what) const;
    static void _check(const Pending& pending, const QString& what);

    void _onReadyRead();
    // Ends a connection whose server broke the protocol's limits; pending commands fail with `reason`.
    void _fail(const QString& reason);
    void _dispatch(ImapResponse response, qsizetype length);
    // Keeps an untagged answer for the running command when it asked for it.
    void _keep(Pending& pending, ImapResponse response, qsizetype length);
    QCoro::Task<QList<ImapFetch>> _fetch(QList<ImapArgument> arguments, const char* what);
    QCoro::Task<QList<qint64>> _search(QList<ImapArgument> command, const char* what);
    void _onLost();
    void _readCapabilities(const ImapResponse& response);

    MailSocket* _socket;
    QByteArray _buffer;
    ImapParser::ResponseFramer _framer;
    std::shared_ptr<Pending> _connecting; // the greeting, then the TLS upgrade
    std::shared_ptr<Pending> _current;
    std::shared_ptr<Pending> _idle;
    QList<std::shared_ptr<Completion>> _waiters;
    QSet<QByteArray> _capabilities;
    QString _selected;
    std::optional<QChar> _separator;
    bool _separatorKnown = false;
    std::optional<qint64> _exists;
    bool _existsChanged = false;
    QElapsedTimer _heard;
    bool _busy = false;
    bool _idling = false;
    bool _awaitingEncryption = false;
    bool _loggedIn = false;
    bool _closing = false;
    bool _lost = false;
    quint32 _nextTag = 0;
};
