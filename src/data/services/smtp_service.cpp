/*
 * Sends mail over an SMTP session that is kept between sends and opened again when it is stale or
 * broken. sendMail takes its turn, so one send at a time uses _client; _ensureConnected keeps or
 * rebuilds the session, _connectionSequence signs in, and _transfer hands over the mail. The
 * object or its client may vanish during a co_await, hence the QPointer copies and the checks
 * after a wait. A successful send restarts _idle, a failed one ends the session.
 */
#include "smtp_service.h"

#include "core/app_error.h"
#include "core/completion.h"
#include "core/log/diagnostic_log.h"
#include "core/with_timeout.h"

#include <QCoroSignal>

using namespace std::chrono_literals;

namespace {

void log(const QString& message)
{
    DiagnosticLog::write(message);
}

} // namespace

SmtpService::SmtpService(QObject* parent) : QObject(parent)
{
}

SmtpService::~SmtpService()
{
    if (_client)
        _client->abort();
}

void SmtpService::configure(QString email, QString host, QString password, quint16 port, bool ssl)
{
    // Compared before the moves below overwrite the old settings; equal ones leave the session
    // alone.
    if (_client && (email != _email || host != _smtpHost || password != _password || port != _smtpPort || ssl != _ssl))
        _client->abort(); // the next send signs in with the new settings
    _email = std::move(email);
    _smtpHost = std::move(host);
    _password = std::move(password);
    _smtpPort = port;
    _ssl = ssl;
}

QCoro::Task<> SmtpService::connect(QString email, QString host, QString password, quint16 port, bool ssl)
{
    configure(email, host, password, port, ssl);
    co_await _connectionSequence();
}

void SmtpService::leave()
{
    disconnectThenDelete(this, _tasks);
}

QCoro::Task<> SmtpService::disconnect()
{
    co_await _quitQuietly();
}

void SmtpService::dropConnection()
{
    if (_client)
        _client->abort();
}

QCoro::Task<> SmtpService::_quitQuietly()
{
    // Held apart from _client, which may be replaced or deleted during the wait.
    const QPointer<SmtpClient> client = _client;
    if (!client)
        co_return;
    try {
        co_await withTimeout(client->quit(), 3s, QStringLiteral("SMTP QUIT timeout"));
    } catch (const std::exception&) {
        // A connection that will not say goodbye is dropped all the same.
    }
    if (client)
        client->abort();
}

QCoro::Task<> SmtpService::_connectionSequence()
{
    if (_client) {
        _client->abort();
        _client->deleteLater();
    }
    const QString domain = _email.section(u'@', -1);
    _client = new SmtpClient(domain, this);
    const QPointer<SmtpClient> client = _client;
    try {
        co_await withTimeout(client->connectToServer(_smtpHost, _smtpPort, _ssl), 15s,
                             QStringLiteral("SMTP connect timeout"));
        co_await withTimeout(client->ehlo(), 10s, QStringLiteral("SMTP EHLO timeout"));
        // Without TLS from the start, the connection is upgraded before the password is sent; a
        // failed upgrade throws past both sign-in attempts.
        if (!_ssl)
            co_await withTimeout(client->startTls(), 10s, QStringLiteral("SMTP STARTTLS timeout"));
        // Kept so that PLAIN can be tried outside the handler, where co_await is allowed.
        std::exception_ptr loginFailure;
        bool passwordRefused = false;
        try {
            co_await withTimeout(client->authenticate(_email, _password, SmtpClient::Mechanism::login), 10s,
                                 QStringLiteral("SMTP AUTH LOGIN timeout"));
        } catch (const std::exception& error) {
            // Whatever went wrong with LOGIN, PLAIN gets its own chance.
            loginFailure = std::current_exception();
            passwordRefused = errorKind(error) == ErrorKind::loginRejected;
        }
        if (loginFailure) {
            try {
                co_await withTimeout(client->authenticate(_email, _password, SmtpClient::Mechanism::plain), 10s,
                                     QStringLiteral("SMTP AUTH PLAIN timeout"));
            } catch (const std::exception& error) {
                // A refused password stays the answer when PLAIN only says it is not offered.
                if (passwordRefused && errorKind(error) != ErrorKind::loginRejected)
                    std::rethrow_exception(loginFailure);
                throw;
            }
        }
    } catch (...) {
        // Aborts the client this call made, not one that has since taken its place in _client.
        if (client)
            client->abort();
        throw;
    }
}

QCoro::Task<bool> SmtpService::_ensureConnected()
{
    if (_smtpHost.isEmpty())
        throw AppError(QStringLiteral("SMTP not configured"));
    // True means a kept session, connected and within the idle limit that runs from the last
    // accepted mail; false means a new one. sendMail makes a second try only after true.
    if (_client && _client->isConnected() && _idle.isValid() &&
        !_idle.hasExpired(std::chrono::milliseconds(sessionIdleLimit).count()))
        co_return true;
    co_await _quitQuietly();
    log(QStringLiteral("[SMTP] connecting for send..."));
    co_await _connectionSequence();
    log(QStringLiteral("[SMTP] ready"));
    co_return false;
}

QCoro::Task<SmtpReply> SmtpService::_transfer(QByteArray mail, QString sender, QString recipient)
{
    const QStringList recipients{recipient};
    // A negative reply is returned, not thrown, so that sendMail can tell a 421 from other
    // refusals.
    const SmtpReply reply =
        co_await withTimeout(_client->send(mail, sender, recipients), 15s, QStringLiteral("SMTP send timeout 15s"));
    log(QStringLiteral("[SMTP] response: %1 ").arg(reply.code) + reply.text());
    co_return reply;
}

QCoro::Task<> SmtpService::sendMail(QByteArray mail, QString sender, QString recipient)
{
    const QPointer<SmtpService> self(this);
    co_await _turns.waitForTurn();
    const auto present = [&self] {
        if (!self)
            throw AppError(QStringLiteral("SMTP service gone"));
    };
    QString failure;
    std::exception_ptr passedOn;
    try {
        // The turn may come after the service is gone, so nothing of this object is touched before
        // the check.
        present();
        const bool reused = co_await _ensureConnected();
        present();
        log(QStringLiteral("[SMTP] MAIL FROM: ") + DiagnosticLog::addressTag(sender) + QStringLiteral(" → ") +
            DiagnosticLog::addressTag(recipient));
        SmtpReply reply;
        bool lost = false;
        try {
            reply = co_await _transfer(mail, sender, recipient);
        } catch (const std::exception& e) {
            // Only a kept session that turns out to be cut earns the second try; a failure on a
            // new session, or on one still connected, goes to the caller.
            if (!reused || !self || (_client && _client->isConnected()))
                throw;
            log(QStringLiteral("[SMTP] the kept session is gone: ") + errorText(e));
            lost = true;
        }
        // A kept session the server closed meanwhile (421: it is closing the channel): once more on
        // a new one. The Message-ID stays, so a mail accepted twice is stored once.
        if (lost || (reused && reply.code == 421)) {
            present();
            log(QStringLiteral("[SMTP] reconnecting for the send"));
            _client->abort();
            // Outside the inner handler, so a second loss ends the send instead of looping.
            co_await _ensureConnected();
            present();
            reply = co_await _transfer(mail, sender, recipient);
        }
        // A refusal such as 550 takes the failure path too, so the session is closed with it.
        if (!reply.positive())
            throw AppError(QStringLiteral("SMTP send failed: %1 ").arg(reply.code) + reply.text());
        present();
        _idle.start();
        // Each way out with the object still alive releases the turn once; without that, later
        // sends would keep waiting.
        _turns.release();
        co_return;
    } catch (const std::exception& e) {
        failure = errorText(e);
        passedOn = std::current_exception();
    }
    log(QStringLiteral("[SMTP] sendMail threw: ") + failure);
    if (self) {
        // A failed transaction leaves the session in a state not worth trusting: the next send
        // signs in afresh.
        co_await _quitQuietly();
        // Checked again because the quit may wait up to 3 seconds, in which the object may be
        // deleted.
        if (self)
            _turns.release();
    }
    std::rethrow_exception(passedOn);
}
