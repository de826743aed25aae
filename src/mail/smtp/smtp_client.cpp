/*
 * Carries on an SMTP dialogue as coroutines over one socket. A public step writes a command and
 * suspends in _reply() until _onReadyRead() has queued a complete reply; a lost connection wakes
 * it too, and it then throws. The usual order is connectToServer(), ehlo(), startTls() on a plain
 * connection, authenticate(), send() and quit(). There is one _waiting slot, so steps must not
 * overlap: a second one would replace the first one's Completion, which nothing would then finish.
 */
#include "smtp_client.h"

#include <QPointer>

#include <algorithm>

#include "core/app_error.h"

#include <QCoroSignal>

namespace {

// The address goes between angle brackets on a command line as it is, so a line break would begin
// a second command and a bracket would end the address early. An empty one is refused as well, so
// the null sender "<>" cannot be sent.
void checkEnvelopeAddress(const QString& address)
{
    if (address.isEmpty() || address.contains(u'\r') || address.contains(u'\n') || address.contains(u'<') ||
        address.contains(u'>'))
        throw AppError(QStringLiteral("SMTP: refused envelope address \"%1\"").arg(address.simplified()));
}

// CRLF line ends, and a leading "." doubled so that no line of the mail can end the data.
QByteArray dataSection(const QByteArray& mail)
{
    QByteArray out;
    // An estimate only, since `out` grows when it is exceeded: a mail of 1000 bytes reserves 1028.
    out.reserve(mail.size() + mail.size() / 50 + 8);
    qsizetype start = 0;
    // "a\n.b" becomes "a\r\n..b\r\n" and then the closing ".\r\n": a last line without a line feed
    // is ended too, so the closing dot stands on a line of its own.
    while (start < mail.size()) {
        qsizetype end = mail.indexOf('\n', start);
        if (end < 0)
            end = mail.size();
        QByteArrayView line = QByteArrayView(mail).sliced(start, end - start);
        if (line.endsWith('\r'))
            line.chop(1);
        if (line.startsWith('.'))
            out += '.';
        out += line;
        out += "\r\n";
        start = end + 1;
    }
    return out + ".\r\n";
}

QString describe(const SmtpReply& reply)
{
    return QString::number(reply.code) + u' ' + reply.text();
}

} // namespace

SmtpClient::SmtpClient(QString clientDomain, QObject* parent)
    : QObject(parent), _clientDomain(std::move(clientDomain)), _socket(new MailSocket(this))
{
    connect(_socket, &QSslSocket::readyRead, this, &SmtpClient::_onReadyRead);
    connect(_socket, &QSslSocket::disconnected, this, &SmtpClient::_onLost);
    connect(_socket, &QSslSocket::errorOccurred, this, &SmtpClient::_onLost);
    connect(_socket, &QSslSocket::encrypted, this, [this] {
        // With implicit TLS this signal comes while connectToServer() waits for its greeting; the
        // flag keeps it from waking anyone but startTls().
        if (_awaitingEncryption && _waiting) {
            _awaitingEncryption = false;
            _waiting->finish();
        }
    });
}

bool SmtpClient::isConnected() const
{
    return !_lost && _socket->state() == QAbstractSocket::ConnectedState;
}

void SmtpClient::abort()
{
    _socket->abort();
    // Aborting a socket that was not connected may emit nothing, so the waiter is woken here; if a
    // signal already did it, the second call returns at once.
    _onLost();
}

QCoro::Task<SmtpReply> SmtpClient::connectToServer(QString host, quint16 port, bool implicitTls)
{
    _host = host;
    // Reset before connecting, so that a reply left from an earlier connection is not taken for
    // the greeting and a failure during the call is not wiped out afterwards.
    _lost = false;
    _buffer.clear();
    _scanned = 0;
    _replies.clear();
    _partial = {};
    _socket->connectToMailServer(host, port, implicitTls);
    const SmtpReply greeting = co_await _reply();
    if (greeting.code != 220)
        throw AppError(QStringLiteral("SMTP server refused the connection: ") + describe(greeting));
    co_return greeting;
}

QCoro::Task<SmtpReply> SmtpClient::ehlo()
{
    const SmtpReply reply = co_await _command("EHLO " + _clientDomain.toUtf8());
    if (!reply.positive())
        throw AppError(QStringLiteral("SMTP EHLO failed: ") + describe(reply));
    co_return reply;
}

QCoro::Task<> SmtpClient::startTls()
{
    const SmtpReply reply = co_await _command("STARTTLS");
    if (reply.code != 220) {
        abort();
        throw AppError(QStringLiteral("SMTP server refused STARTTLS: ") + describe(reply));
    }
    // Nothing sent in the clear may be read as if it came after the upgrade.
    _buffer.clear();
    _scanned = 0;
    _replies.clear();
    // The Completion and the flag are in place before the handshake starts, so that its signal
    // finds them.
    _waiting = std::make_shared<Completion>();
    const auto waiting = _waiting;
    _awaitingEncryption = true;
    _socket->setPeerVerifyName(_host);
    _socket->startClientEncryption();
    const QPointer<SmtpClient> self(this);
    co_await qCoro(waiting.get(), &Completion::done);
    if (!self)
        throw AppError(QStringLiteral("SMTP client gone"));
    // Both success and loss finish the Completion; _lost tells them apart.
    if (_lost)
        throw AppError(QStringLiteral("SMTP TLS upgrade failed: ") + _socket->failureReason(), _socket->failureKind());
    co_await ehlo();
}

QCoro::Task<> SmtpClient::authenticate(QString user, QString password, Mechanism mechanism)
{
    if (!_socket->isEncrypted())
        throw AppError(QStringLiteral("SMTP authentication refused: the connection is not encrypted"));
    SmtpReply reply;
    if (mechanism == Mechanism::plain) {
        // The field before the first NUL, the identity to act as, stays empty. User "a" with
        // password "b" gives the bytes 0, a, 0, b, which encode to "AGEAYg==".
        const QByteArray token = ('\0' + user.toUtf8() + '\0' + password.toUtf8()).toBase64();
        reply = co_await _command("AUTH PLAIN " + token);
    } else {
        reply = co_await _command("AUTH LOGIN");
        // Each credential goes out only after a 334. Any other reply skips the remaining steps and
        // reaches the 235 check, so a refused user name is not followed by the password.
        if (reply.code == 334)
            reply = co_await _command(user.toUtf8().toBase64());
        if (reply.code == 334)
            reply = co_await _command(password.toUtf8().toBase64());
    }
    if (reply.code != 235)
        throw AppError(QStringLiteral("SMTP authentication failed: ") + describe(reply),
                       reply.code == 535 ? ErrorKind::loginRejected : ErrorKind::other); // 535: bad credentials
}

// A refusal by the server is returned, not thrown as in ehlo() and authenticate(), so the caller
// has to look at positive().
QCoro::Task<SmtpReply> SmtpClient::send(QByteArray mail, QString from, QStringList recipients)
{
    checkEnvelopeAddress(from);
    if (recipients.isEmpty())
        throw AppError(QStringLiteral("SMTP: a mail needs a recipient"));
    for (const QString& recipient : recipients)
        checkEnvelopeAddress(recipient);

    SmtpReply reply = co_await _command("MAIL FROM:<" + from.toUtf8() + '>');
    if (!reply.positive())
        co_return reply;
    for (const QString& recipient : recipients) {
        reply = co_await _command("RCPT TO:<" + recipient.toUtf8() + '>');
        // One refused recipient ends the send before DATA, so the mail goes to none of them.
        if (!reply.positive())
            co_return reply;
    }
    reply = co_await _command("DATA");
    if (reply.code != 354)
        co_return reply;
    // Written without _command(), which would add another line end after the closing dot.
    _socket->write(dataSection(mail));
    co_return co_await _reply();
}

QCoro::Task<> SmtpClient::quit()
{
    if (!isConnected())
        co_return;
    // Whatever code comes back is accepted, but a connection lost before the reply still throws.
    co_await _command("QUIT");
    _socket->disconnectFromHost();
}

QCoro::Task<SmtpReply> SmtpClient::_command(QByteArray line)
{
    if (!isConnected())
        throw AppError(QStringLiteral("SMTP not connected"));
    _socket->write(line + "\r\n");
    co_return co_await _reply();
}

QCoro::Task<SmtpReply> SmtpClient::_reply()
{
    // A caller that gave up at its time limit may delete the client while this still waits.
    const QPointer<SmtpClient> self(this);
    // Queued replies are handed out before _lost is looked at, so a last reply that came just
    // before the server hung up still reaches the caller.
    while (_replies.isEmpty()) {
        if (_lost)
            throw AppError(QStringLiteral("SMTP connection lost: ") + _socket->failureReason(), _socket->failureKind());
        _waiting = std::make_shared<Completion>();
        // The local copy keeps the Completion alive while _onReadyRead() or _onLost() empties the
        // member.
        const auto waiting = _waiting;
        co_await qCoro(waiting.get(), &Completion::done);
        if (!self)
            throw AppError(QStringLiteral("SMTP client gone"));
    }
    co_return _replies.takeFirst();
}

void SmtpClient::_onReadyRead()
{
    _buffer += _socket->readAll();
    bool complete = false;
    qsizetype start = 0;
    // If "250 O" was left over, _scanned is 5; when "K\r\n" arrives the search starts at 5, finds
    // the line feed at 7 and yields "250 OK".
    for (qsizetype end; (end = _buffer.indexOf('\n', std::max(start, _scanned))) >= 0; start = end + 1) {
        if (end - start > maxLineBytes)
            return _fail(QStringLiteral("the server sent a line longer than the limit"));
        const QByteArray line = _buffer.sliced(start, end - start).trimmed();
        if (line.size() < 3)
            continue;
        _partial.code = line.left(3).toInt();
        _partial.lines.append(QString::fromUtf8(line.mid(4)));
        // A hyphen after the code announces more lines: "250-SIZE" stays in _partial, while "250
        // OK" or a bare "250" completes the reply and leaves _partial empty for the next.
        if (line.size() == 3 || line[3] != '-') {
            _replies.append(std::exchange(_partial, {}));
            complete = true;
        }
        if (_partial.lines.size() > maxReplyLines || _replies.size() > maxUnreadReplies)
            return _fail(QStringLiteral("the server sent a reply longer than the limit"));
    }
    _buffer.remove(0, start);
    _scanned = _buffer.size();
    // Bounds a line whose end has not come yet, which the check in the loop does not see.
    if (_buffer.size() > maxLineBytes)
        return _fail(QStringLiteral("the server sent a line longer than the limit"));
    // _waiting is emptied before finish(), so that a coroutine resumed at once can store its next
    // Completion there.
    if (complete && _waiting)
        std::exchange(_waiting, nullptr)->finish();
}

void SmtpClient::_fail(const QString& reason)
{
    // The reason is set first, because the coroutine woken by _onLost() reads failureReason() for
    // its error.
    _socket->failWith(reason);
    _onLost();
}

void SmtpClient::_onLost()
{
    if (_lost)
        return;
    _lost = true;
    _awaitingEncryption = false;
    if (_waiting)
        std::exchange(_waiting, nullptr)->finish();
}
