/*
 * Runs one IMAP connection as coroutines driven by the socket's signals. A command takes the turn
 * in _waitTurn, _send writes it and registers a Pending as _current, and _await suspends until the
 * tagged answer is there. Meanwhile _onReadyRead cuts the received bytes into whole responses, and
 * _dispatch hands them to the waiting Pending or updates shared state such as capabilities and the
 * message count. When the connection ends, _onLost wakes whatever still waits so that it fails.
 * The order of calls is connectToServer, login, then the mailbox commands.
 */
#include "imap_client.h"

#include <algorithm>

#include "core/app_error.h"
#include "imap_parser.h"
#include "mailbox_name.h"

#include <QCoroSignal>

namespace {

// Tells whether a string can go between quotes; anything else is sent as a literal. NUL, CR and LF
// cannot stand in a quoted string, and 8-bit bytes are kept out too. An empty string is quotable.
bool quotable(const QByteArray& bytes)
{
    if (bytes.size() > 1000)
        return false;
    for (const char c : bytes) {
        const auto u = uchar(c);
        if (u == 0 || u == '\r' || u == '\n' || u >= 0x80)
            return false;
    }
    return true;
}

QByteArray quote(const QByteArray& bytes)
{
    QByteArray out = "\"";
    for (const char c : bytes) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + '"';
}

// Atoms come from the program itself; they still may never end the line or start a literal.
void checkAtom(const QByteArray& atom)
{
    // A space passes, because one atom argument may hold a whole list such as (\Seen \Flagged).
    // Control bytes, DEL and 8-bit bytes are refused, and so is the brace that opens a literal.
    for (const char c : atom) {
        const auto u = uchar(c);
        if (u < 0x20 || u >= 0x7f || c == '{')
            throw AppError(QStringLiteral("IMAP: refused to send a malformed command word"));
    }
    if (atom.isEmpty())
        throw AppError(QStringLiteral("IMAP: refused to send an empty command word"));
}

QString statusText(const ImapResponse& response)
{
    QString text;
    if (!response.code.isEmpty())
        text = QStringLiteral("[%1] ").arg(QString::fromLatin1(response.code));
    return text + response.text;
}

} // namespace

// The opening bracket alone makes the size 1, so a larger size means a space is due before the
// next flag. No flags give ().
QByteArray ImapClient::_flagList(const QList<QByteArray>& flags)
{
    QByteArray out = "(";
    for (const QByteArray& flag : flags) {
        checkAtom(flag);
        out += (out.size() > 1 ? " " : "") + flag;
    }
    return out + ')';
}

ImapArgument ImapArgument::mailbox(const QString& name)
{
    return {Kind::mailbox, MailboxName::encode(name)};
}

ImapClient::ImapClient(QObject* parent) : QObject(parent), _socket(new MailSocket(this))
{
    _heard.start();
    connect(_socket, &QSslSocket::readyRead, this, &ImapClient::_onReadyRead);
    connect(_socket, &QSslSocket::disconnected, this, &ImapClient::_onLost);
    connect(_socket, &QSslSocket::errorOccurred, this, &ImapClient::_onLost);
    // The signal also comes with implicit TLS, where the greeting and not the handshake ends the
    // wait. _awaitingEncryption, set by _startTls, limits this to an upgrade.
    connect(_socket, &QSslSocket::encrypted, this, [this] {
        if (_awaitingEncryption && _connecting) {
            _awaitingEncryption = false;
            _connecting->finished.finish();
        }
    });
}

ImapClient::~ImapClient()
{
    _closing = true;
}

bool ImapClient::isConnected() const
{
    return !_lost && _socket->state() == QAbstractSocket::ConnectedState;
}

bool ImapClient::hasCapability(QByteArrayView capability) const
{
    return _capabilities.contains(capability.toByteArray().toUpper());
}

QByteArray ImapClient::sequenceSet(const QList<qint64>& numbers)
{
    // Runs become ranges: the UIDs of a catch-up are mostly consecutive, and a command line stays short.
    QList<qint64> sorted = numbers;
    // The run test below needs order and no repeats: {5, 3, 4, 4} becomes 3, 4, 5 and gives 3:5.
    // An empty list gives an empty set, which checkAtom refuses to send.
    std::sort(sorted.begin(), sorted.end());
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    QByteArray set;
    for (qsizetype i = 0; i < sorted.size();) {
        qsizetype end = i;
        while (end + 1 < sorted.size() && sorted[end + 1] == sorted[end] + 1)
            ++end;
        set += (set.isEmpty() ? "" : ",") + QByteArray::number(sorted[i]);
        if (end > i)
            set += ':' + QByteArray::number(sorted[end]);
        i = end + 1;
    }
    return set;
}

void ImapClient::abort()
{
    // Set before the socket is dropped, since its disconnected signal may run _onLost during the
    // abort. If it did, the direct call below returns at once.
    _closing = true;
    _socket->abort();
    _onLost();
}

QCoro::Task<> ImapClient::connectToServer(QString host, quint16 port, bool implicitTls)
{
    // Dropping the old connection comes first: its disconnect can run _onLost, which sets _lost,
    // and the resets below must come after that. _nextTag is not reset, so tags go on counting
    // across connections.
    _socket->abort();
    _buffer.clear();
    _framer.reset();
    _capabilities.clear();
    _separator.reset();
    _separatorKnown = false;
    _exists.reset();
    _selected.clear();
    _loggedIn = _idling = _busy = _closing = _lost = _existsChanged = false;
    _heard.start();
    _current.reset();
    _idle.reset();

    // Stands in for a command while the greeting is awaited: _dispatch stores that untagged status
    // line in its tagged field.
    _connecting = std::make_shared<Pending>();
    _socket->connectToMailServer(host, port, implicitTls);
    co_await _await(_connecting, QStringLiteral("IMAP connection failed"));
    if (_connecting->tagged->keyword == "BYE") {
        abort();
        throw AppError(QStringLiteral("IMAP server refused the connection: ") + _connecting->tagged->text);
    }
    _readCapabilities(*_connecting->tagged);
    if (!implicitTls)
        co_await _startTls(host);
}

QCoro::Task<> ImapClient::_startTls(QString host)
{
    const auto pending = co_await _command(ImapArgument::atom("STARTTLS"));
    if (pending->tagged->keyword != "OK") {
        abort();
        throw AppError(QStringLiteral("IMAP server refused STARTTLS: ") + statusText(*pending->tagged));
    }
    // Nothing the server sent in the clear may be read as if it came after the upgrade.
    _buffer.clear();
    _framer.reset();
    _capabilities.clear();
    // A fresh Pending, because the greeting's is already finished. Here the encrypted signal ends
    // the wait, not a response.
    _connecting = std::make_shared<Pending>();
    _awaitingEncryption = true;
    _socket->setPeerVerifyName(host);
    _socket->startClientEncryption();
    co_await _await(_connecting, QStringLiteral("IMAP TLS upgrade failed"));
    const auto capabilities = co_await _command(ImapArgument::atom("CAPABILITY"));
    _check(*capabilities, QStringLiteral("CAPABILITY"));
}

QCoro::Task<> ImapClient::login(QString user, QString password)
{
    if (!isConnected())
        throw AppError(QStringLiteral("IMAP not connected"));
    if (!_socket->isEncrypted())
        throw AppError(QStringLiteral("IMAP login refused: the connection is not encrypted"));
    const auto pending =
        co_await _command(ImapArgument::atom("LOGIN"), ImapArgument::string(user), ImapArgument::string(password));
    // Only a plain refusal means the address or password; an alert or another code says more.
    const ImapResponse& status = *pending->tagged;
    // NO without a code or with AUTHENTICATIONFAILED becomes loginRejected. NO with another code
    // such as UNAVAILABLE, or a BAD, becomes other.
    if (status.keyword != "OK")
        throw AppError(QStringLiteral("LOGIN failed: ") + statusText(status),
                       status.keyword == "NO" && (status.code.isEmpty() || status.code == "AUTHENTICATIONFAILED")
                           ? ErrorKind::loginRejected
                           : ErrorKind::other);
    _loggedIn = true;
    if (pending->tagged->code != "CAPABILITY") {
        const auto capabilities = co_await _command(ImapArgument::atom("CAPABILITY"));
        _check(*capabilities, QStringLiteral("CAPABILITY"));
    }
}

QCoro::Task<> ImapClient::logout()
{
    if (!isConnected())
        co_return;
    // The server closes the connection after LOGOUT, and that must not be told as a loss.
    _closing = true;
    try {
        if (_idling)
            co_await done();
        co_await _command(ImapArgument::atom("LOGOUT"));
    } catch (const ImapClientGone&) {
        throw;
    } catch (const AppError&) {
        // The connection is being closed anyway.
    }
    _loggedIn = false;
    _socket->disconnectFromHost();
}

void ImapClient::_requireSession(const char* what) const
{
    if (!isConnected())
        throw AppError(QStringLiteral("IMAP %1: not connected").arg(QLatin1String(what)));
    if (!_loggedIn)
        throw AppError(QStringLiteral("IMAP %1: not logged in").arg(QLatin1String(what)));
}

void ImapClient::_check(const Pending& pending, const QString& what)
{
    if (pending.tagged->keyword != "OK")
        throw AppError(what + QStringLiteral(" failed: ") + statusText(*pending.tagged));
}

QCoro::Task<> ImapClient::_waitTurn()
{
    // A loop, not a single test: between the wake and the resumption another command may have
    // taken the turn, and this one then queues again at the end. After a loss _onLost wakes all
    // waiters, which fail here or below the loop.
    while (_busy || _idling) {
        if (!isConnected())
            throw AppError(QStringLiteral("IMAP connection lost: ") + _socket->failureReason(), _socket->failureKind());
        const auto waiter = std::make_shared<Completion>();
        _waiters.append(waiter);
        const QPointer<ImapClient> self(this);
        co_await qCoro(waiter.get(), &Completion::done);
        if (!self)
            throw ImapClientGone();
    }
    if (!isConnected())
        throw AppError(QStringLiteral("IMAP not connected"));
    // No suspension lies between the last test and this line, so two commands cannot both take the
    // turn. The caller must give it back, also on failure.
    _busy = true;
}

void ImapClient::_releaseTurn()
{
    _busy = false;
    if (!_waiters.isEmpty())
        _waiters.takeFirst()->finish();
}

// One whole exchange, from taking the turn to giving it back. A NO or BAD is returned like an OK
// and left to the caller's _check, while a lost connection or a refused argument throws.
QCoro::Task<std::shared_ptr<ImapClient::Pending>> ImapClient::_run(QList<ImapArgument> arguments)
{
    co_await _waitTurn();
    std::shared_ptr<Pending> pending;
    try {
        pending = co_await _send(std::move(arguments));
        co_await _await(pending, QStringLiteral("IMAP connection lost"));
    } catch (const ImapClientGone&) {
        // The members are destroyed by now, so neither _current nor the turn may be touched.
        throw;
    } catch (...) {
        _current.reset();
        _releaseTurn();
        throw;
    }
    // Cleared before the turn passes on, so that this cannot wipe out the Pending of the next
    // command.
    _current.reset();
    _releaseTurn();
    co_return pending;
}

QCoro::Task<std::shared_ptr<ImapClient::Pending>> ImapClient::_send(QList<ImapArgument> arguments)
{
    auto pending = std::make_shared<Pending>();
    pending->tag = "a" + QByteArray::number(++_nextTag);
    pending->command = arguments.first().bytes.toUpper();
    if (pending->command == "UID" && arguments.size() > 1)
        pending->command += ' ' + arguments[1].bytes.toUpper();
    // The arguments of UID FETCH are UID, FETCH, set, items, so the set stands at index 2; for
    // FETCH it stands at index 1.
    if (pending->command == "FETCH" || pending->command == "UID FETCH") {
        pending->keeps = "FETCH";
        pending->askedByUid = pending->command == "UID FETCH";
        pending->asked = ImapParser::SequenceSet::parse(arguments.value(pending->askedByUid ? 2 : 1).bytes);
    } else if (pending->command == "SEARCH" || pending->command == "UID SEARCH" || pending->command == "LIST") {
        // The last word is the keyword of the answers: in UID SEARCH the last space is at 3, so
        // the slice from 4 gives SEARCH. LIST has no space, and -1 + 1 keeps it whole.
        pending->keeps = pending->command.sliced(pending->command.lastIndexOf(' ') + 1);
    }
    _current = pending;

    const bool nonSynchronizing = hasCapability("LITERAL+");
    QByteArray line = pending->tag;
    for (const ImapArgument& argument : arguments) {
        line += ' ';
        if (argument.kind == ImapArgument::Kind::atom) {
            checkAtom(argument.bytes);
            line += argument.bytes;
            continue;
        }
        if (quotable(argument.bytes)) {
            line += quote(argument.bytes);
            continue;
        }
        // A literal of 12 bytes is announced as {12}, and its bytes may follow only after the
        // server's continuation. With LITERAL+ it is {12+} and they follow at once. The size
        // counts bytes, not characters.
        line += '{' + QByteArray::number(argument.bytes.size()) + (nonSynchronizing ? "+}\r\n" : "}\r\n");
        if (!nonSynchronizing) {
            _socket->write(line);
            line.clear();
            // Clears the mark of an earlier literal in the same command, as each needs its own
            // continuation.
            pending->gotContinuation = false;
            co_await _awaitContinuation(pending);
            if (pending->tagged)
                co_return pending; // refused before the literal
        }
        line += argument.bytes;
    }
    _socket->write(line + "\r\n");
    co_return pending;
}

QCoro::Task<> ImapClient::_awaitContinuation(std::shared_ptr<Pending> pending)
{
    const QPointer<ImapClient> self(this);
    // The answer may already be there, and the signal would then be waited for in vain, so the
    // flags are tested first. A normal return does not promise a continuation: the caller tests
    // tagged for a refusal.
    if (!pending->gotContinuation && !pending->tagged && !pending->lost)
        co_await qCoro(&pending->continued, &Completion::done);
    if (!self)
        throw ImapClientGone();
    if (pending->lost)
        throw AppError(QStringLiteral("IMAP connection lost: ") + _socket->failureReason(), _socket->failureKind());
}

QCoro::Task<> ImapClient::_await(std::shared_ptr<Pending> pending, QString failurePrefix)
{
    const QPointer<ImapClient> self(this);
    if (!pending->tagged && !pending->lost)
        co_await qCoro(&pending->finished, &Completion::done);
    if (!self)
        throw ImapClientGone();
    if (pending->lost)
        throw AppError(failurePrefix + QStringLiteral(": ") + _socket->failureReason(), _socket->failureKind());
}

void ImapClient::_onReadyRead()
{
    _buffer += _socket->readAll();
    qsizetype consumed = 0;
    while (!_lost) {
        const QByteArrayView rest = QByteArrayView(_buffer).sliced(consumed);
        const auto status = _framer.scan(rest);
        if (status == ImapParser::ResponseFramer::Status::incomplete) {
            // A literal announces its size: room for it once, instead of growing step by step.
            if (_framer.position() > rest.size())
                _buffer.reserve(consumed + _framer.position());
            break;
        }
        if (status != ImapParser::ResponseFramer::Status::complete) {
            _fail(status == ImapParser::ResponseFramer::Status::lineTooLong
                      ? QStringLiteral("the server sent a line longer than the limit")
                      : QStringLiteral("the server announced a response larger than the limit"));
            return;
        }
        const qsizetype length = _framer.position();
        _framer.reset();
        const auto response = ImapParser::parse(rest.first(length));
        consumed += length;
        if (response)
            _dispatch(*response, length);
    }
    if (_lost)
        return;
    // A server may send EXISTS after EXISTS: the news is told once a read.
    if (std::exchange(_existsChanged, false))
        Q_EMIT newMessagesExist(*_exists);
    if (consumed > 0)
        _buffer.remove(0, consumed);
    // The room of a large response (a mail) goes back at once instead of staying with the
    // connection; not the room just made for a literal still arriving.
    constexpr qsizetype largeRoom = qsizetype(1) << 20;
    // After a mail of 5 MiB with 100 bytes left over, the capacity is above 1 MiB and the content
    // below 256 KiB, so the room is released. While an announced literal is incomplete, the
    // position lies beyond the size and the room stays.
    if (_buffer.capacity() > largeRoom && _buffer.size() < largeRoom / 4 && _framer.position() <= _buffer.size())
        _buffer.squeeze();
}

void ImapClient::_fail(const QString& reason)
{
    // The reason goes to the socket first, because the commands that _onLost wakes read it from
    // there.
    _socket->failWith(reason);
    _onLost();
}

void ImapClient::_dispatch(ImapResponse response, qsizetype length)
{
    _heard.start();
    switch (response.kind) {
    case ImapResponse::Kind::continuation: {
        const auto target = _current ? _current : _idle;
        if (target && !target->gotContinuation) {
            target->gotContinuation = true;
            target->continued.finish();
        }
        return;
    }
    case ImapResponse::Kind::tagged: {
        // An IDLE's final answer comes after DONE, when its Pending is in _idle and no longer in
        // _current, so both are matched by tag.
        for (const auto& target : {_current, _idle}) {
            if (target && target->tag == response.tag && !target->tagged) {
                _readCapabilities(response);
                target->tagged = std::move(response);
                target->continued.finish();
                target->finished.finish();
                return;
            }
        }
        return;
    }
    case ImapResponse::Kind::untagged:
        break;
    }

    if (_connecting && !_connecting->tagged && !_awaitingEncryption && response.isStatus()) {
        _connecting->tagged = std::move(response);
        _connecting->finished.finish();
        return;
    }
    _readCapabilities(response);
    if (response.keyword == "EXISTS" && response.number) {
        const std::optional<qint64> before = _exists;
        _exists = response.number;
        // The count a SELECT brings is its result, not news, and an unchanged count is not news
        // either.
        const bool selecting = _current && _current->command == "SELECT";
        if (!selecting && before != _exists)
            _existsChanged = true;
    } else if (response.keyword == "EXPUNGE" && _exists && *_exists > 0) {
        // Keeps the count in step so that a later arrival is noticed: from 10 an EXPUNGE gives 9,
        // and an EXISTS of 10 then differs and counts as a change.
        _exists = *_exists - 1;
    }
    if (_current)
        _keep(*_current, std::move(response), length);
}

void ImapClient::_keep(Pending& pending, ImapResponse response, qsizetype length)
{
    if (pending.keeps.isEmpty() || response.keyword != pending.keeps)
        return;
    if (pending.keeps == "FETCH") {
        // Unsolicited FETCH data (another client's flag change) and answers under numbers never
        // asked for are no result; a FETCH answer is as large as what was asked for.
        std::optional<ImapFetch> fetched = ImapParser::fetch(response);
        // UID FETCH matches on the UID, so an answer without one is left out; plain FETCH matches
        // on the sequence number.
        const std::optional<qint64> number =
            !fetched ? std::nullopt : pending.askedByUid ? fetched->uid : std::optional<qint64>(fetched->sequence);
        if (!number || !pending.asked || !pending.asked->contains(*number))
            return;
        const auto answered = pending.answered.constFind(*number);
        if (answered == pending.answered.cend()) {
            pending.answered.insert(*number, pending.fetched.size());
            pending.fetched.append(std::move(*fetched));
            return;
        }
        // A server may tell of a flag change before the data asked for, or split an answer: a
        // later answer for the same number adds what the first lacked and replaces nothing.
        ImapFetch& first = pending.fetched[*answered];
        if (first.flags.isEmpty())
            first.flags = fetched->flags;
        if (!first.body)
            first.body = std::move(fetched->body);
        if (!first.header)
            first.header = std::move(fetched->header);
        if (!first.size)
            first.size = fetched->size;
        if (!first.uid)
            first.uid = fetched->uid;
        return;
    }
    const bool search = pending.keeps == "SEARCH";
    // Summed over all answers of the command, since one result may be split over many lines.
    // Passing the limit ends the connection, so the caller gets an error instead of part of a
    // result.
    pending.keptBytes += length;
    if (pending.keptBytes > (search ? maxSearchBytes : maxListBytes)) {
        _fail(QStringLiteral("the server sent more than a command's answer may hold"));
        return;
    }
    if (search)
        pending.found += ImapParser::searchResults(response);
    else
        pending.listed.append(std::move(response));
}

// Reads both the untagged CAPABILITY answer and the code in a status line; other responses leave
// the set alone. A new list replaces the old one whole.
void ImapClient::_readCapabilities(const ImapResponse& response)
{
    QList<QByteArray> words;
    if (response.keyword == "CAPABILITY") {
        for (const ImapValue& value : response.values)
            words.append(value.bytes());
    } else if (response.code == "CAPABILITY") {
        words = response.codeArguments.split(' ');
    } else {
        return;
    }
    _capabilities.clear();
    for (const QByteArray& word : words)
        _capabilities.insert(word.toUpper());
}

void ImapClient::_onLost()
{
    // An error and the disconnect that follows it both end here; only the first call counts.
    if (_lost)
        return;
    _lost = true;
    _loggedIn = false;
    _idling = false;
    _awaitingEncryption = false;
    // Copies, because a woken command may reset _current or _idle, or join the queue, while the
    // loops below still run.
    const auto waiting = {_connecting, _current, _idle};
    const auto waiters = std::exchange(_waiters, {});
    for (const auto& pending : waiting) {
        if (pending && !pending->tagged) {
            pending->lost = true;
            pending->continued.finish();
            pending->finished.finish();
        }
    }
    for (const auto& waiter : waiters)
        waiter->finish();
    if (!_closing)
        Q_EMIT connectionLost();
}
