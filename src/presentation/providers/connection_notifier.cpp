#include "connection_notifier.h"

#include "core/app_error.h"
#include "core/config/app_config.h"
#include "core/log/diagnostic_log.h"
#include "core/net/network_watch.h"
#include "core/precise_sleep.h"
#include "data/services/imap_service.h"
#include "data/services/smtp_service.h"
#include "messaging/session_ping.h"

#include <QDateTime>
#include <QTimer>

#include <algorithm>

using namespace std::chrono_literals;

namespace {

void log(const QString& line)
{
    DiagnosticLog::write(line);
}

QString stateText(ConnectionStatus state)
{
    return enumLogText(state);
}

} // namespace

ConnectionNotifier::ConnectionNotifier(ImapService* imap, SmtpService* smtp, Repository repository,
                                       NetworkWatch* network, QObject* parent) :
    QObject(parent),
    _imap(imap), _smtp(smtp), _repository(std::move(repository))
{
    if (network)
        _connectivitySubscription =
            QObject::connect(network, &NetworkWatch::changed, this, &ConnectionNotifier::_onConnectivity);
}

ConnectionNotifier::~ConnectionNotifier()
{
    dispose();
}

int ConnectionNotifier::nextDelaySeconds(int delay)
{
    return std::clamp(delay * 2, 2, 300);
}

void ConnectionNotifier::_setState(ConnectionStatus state)
{
    log(QStringLiteral("[State] ") + stateText(_state) + QStringLiteral(" → ") + stateText(state));
    _state = state;
    if (state == ConnectionStatus::connected)
        _connectedSince.start();
    Q_EMIT stateChanged(state);
}

OwnedTask<> ConnectionNotifier::connect()
{
    log(QStringLiteral("[App] connect() called (state=") + stateText(_state) + u')');
    if (_state == ConnectionStatus::kickedOut || _state == ConnectionStatus::connecting ||
        _state == ConnectionStatus::connected)
        co_return;
    const int session = _repository.incrementSession ? _repository.incrementSession() : 0;
    // A sign-out while this runs ends it quietly: the account it connects has left.
    const int signOuts = _signOuts;
    const auto signedOutMeanwhile = [&] { return _signOuts != signOuts; };
    _setState(ConnectionStatus::connecting);
    log(QStringLiteral("[App] Connecting... (session=%1)").arg(session));
    bool failed = false;
    QString failure;
    try {
        const auto credentials = co_await AppConfig::loadCredentials();
        if (signedOutMeanwhile())
            co_return;
        if (!credentials) {
            log(QStringLiteral("[App] No credentials saved"));
            _setState(ConnectionStatus::disconnected);
            co_return;
        }
        const QString imapHost = credentials->imapHost.value_or(QString());
        const QString imapPort = credentials->imapPort.value_or(QString());
        log(QStringLiteral("[IMAP] ") + imapHost + u':' + imapPort + QStringLiteral(" ssl=") +
            credentials->imapSsl.value_or(QString()));
        co_await _imap->connect(credentials->email, imapHost, credentials->password.value_or(QString()),
                                quint16(imapPort.toUInt()), credentials->imapSslEnabled());
        if (signedOutMeanwhile()) {
            co_await _imap->disconnect();
            co_return;
        }
        if (!_imap->isConnected()) // a step of the sequence outlived its limit and gave the line up
            throw AppError(QStringLiteral("IMAP connection lost while connecting"));
        log(QStringLiteral("[IMAP] connected OK"));
        const QString smtpHost = credentials->smtpHost.value_or(QString());
        const QString smtpPort = credentials->smtpPort.value_or(QString());
        log(QStringLiteral("[SMTP] ") + smtpHost + u':' + smtpPort + QStringLiteral(" ssl=") +
            credentials->smtpSsl.value_or(QString()) + QStringLiteral(" (lazy)"));
        _smtp->configure(credentials->email, smtpHost, credentials->password.value_or(QString()),
                         quint16(smtpPort.toUInt()), credentials->smtpSslEnabled());
        _imap->setConnectTime();
        // Connected as soon as the session is ready; the mail that waited is taken in after.
        _setState(ConnectionStatus::connected);
        _tasks.start(_catchUp(++_attempt, credentials->email), QStringLiteral("the catch-up"));
    } catch (const std::exception& error) {
        failed = true;
        failure = errorText(error);
    }
    if (!failed || signedOutMeanwhile())
        co_return;
    log(QStringLiteral("[App] ERROR: ") + failure);
    if (_state == ConnectionStatus::kickedOut)
        co_return;
    _setState(ConnectionStatus::error);
    if (!_reconnecting)
        _tasks.start(handleConnectionLost(), QStringLiteral("reconnecting"));
}

OwnedTask<> ConnectionNotifier::_catchUp(int attempt, QString email)
{
    const QPointer<ImapService> imap = _imap;
    const auto current = [&] { return imap && attempt == _attempt && _state == ConnectionStatus::connected; };
    QList<InboxMail> offline = co_await imap->fetchInboxUnread();
    if (!current())
        co_return;
    if (!offline.isEmpty() && _repository.onRawMessages) {
        log(QStringLiteral("[App] processing %1 offline messages...").arg(offline.size()));
        QString failure;
        try {
            co_await _repository.onRawMessages(std::move(offline));
        } catch (const std::exception& error) {
            failure = errorText(error);
        }
        if (!failure.isEmpty())
            log(QStringLiteral("[App] offline messages: ") + failure);
        if (!current())
            co_return;
    }
    log(QStringLiteral("[IMAP] starting IDLE..."));
    QString failure;
    try {
        co_await imap->startIdle();
    } catch (const std::exception& error) {
        failure = errorText(error);
    }
    if (!current())
        co_return;
    if (!failure.isEmpty()) {
        // The service gave the connection up, which as a rule has started the reconnect already.
        log(QStringLiteral("[App] ERROR: ") + failure);
        if (!_reconnecting)
            _tasks.start(handleConnectionLost(), QStringLiteral("reconnecting"));
        co_return;
    }
    log(QStringLiteral("[IMAP] IDLE started on INBOX. chatFolder=") + imap->chatFolder());
    _scheduleAnnouncement(email);
    QTimer::singleShot(30s, this, [this, attempt] {
        if (attempt == _attempt && _state == ConnectionStatus::connected && _imap)
            _tasks.start(_imap->refreshIdlePrescan(), QStringLiteral("the scan 30 s after connecting"));
    });
    Q_EMIT caughtUp();
}

// The single-active-device announcement, 200 to 499 ms after the connection is up.
void ConnectionNotifier::_scheduleAnnouncement(QString email)
{
    const qint64 delay = 200 + QDateTime::currentMSecsSinceEpoch() % 300;
    const QPointer<ImapService> imap = _imap;
    auto announce = [](QPointer<ImapService> imap, QString email) -> QCoro::Task<> {
        const QString deviceId = co_await AppConfig::getDeviceId();
        if (!imap)
            co_return;
        co_await announceSession(imap, email, deviceId);
        if (imap)
            co_await imap->cleanupSeenInbox(email);
    };
    QTimer::singleShot(std::chrono::milliseconds(delay), this, [this, imap, email, announce] {
        _tasks.start(announce(imap, email), QStringLiteral("the session announcement"));
    });
}

OwnedTask<> ConnectionNotifier::handleConnectionLost()
{
    if (_state == ConnectionStatus::kickedOut || _state == ConnectionStatus::connecting)
        co_return;
    _setState(ConnectionStatus::error);
    _reconnecting = true;
    int attempt = 0;
    const bool brokeSoon = _connectedSince.isValid() && _connectedSince.elapsed() < stableAfterMs;
    int delay = nextDelaySeconds(brokeSoon ? _lossDelay : 0);
    while (_reconnecting && _state != ConnectionStatus::kickedOut) {
        ++attempt;
        _lossDelay = delay;
        log(QStringLiteral("[App] reconnecting in %1s (attempt %2)...").arg(delay).arg(attempt));
        co_await preciseSleep(std::chrono::seconds(delay));
        if (!_reconnecting || _state == ConnectionStatus::kickedOut || _state == ConnectionStatus::connected)
            break;
        if (_state == ConnectionStatus::connecting) {
            co_await preciseSleep(3s);
            if (_state == ConnectionStatus::connected)
                break;
            continue;
        }
        co_await connect();
        if (_state == ConnectionStatus::connected)
            break;
        delay = nextDelaySeconds(delay);
    }
}

OwnedTask<> ConnectionNotifier::handleKickedOut()
{
    _reconnecting = false;
    _setState(ConnectionStatus::kickedOut);
    log(QStringLiteral("[Session] signed in on another device — disconnecting"));
    if (!_imap)
        co_return;
    _imap->immediateDisconnect();
    co_await _imap->disconnect();
}

OwnedTask<> ConnectionNotifier::reconnectAfterKick()
{
    log(QStringLiteral("[App] reconnectAfterKick() called (state=") + stateText(_state) + u')');
    if (_state != ConnectionStatus::kickedOut)
        co_return;
    _setState(ConnectionStatus::disconnected);
    co_await connect();
}

OwnedTask<> ConnectionNotifier::suspendForBackground()
{
    _reconnecting = false;
    log(QStringLiteral("[App] background — disconnecting (state=") + stateText(_state) + u')');
    if (_imap)
        co_await _imap->disconnect();
    if (_state != ConnectionStatus::kickedOut)
        _setState(ConnectionStatus::disconnected);
}

OwnedTask<> ConnectionNotifier::resumeFromBackground()
{
    if (_state == ConnectionStatus::kickedOut)
        co_return;
    log(QStringLiteral("[App] foreground — reconnecting"));
    if (_state != ConnectionStatus::connecting && _state != ConnectionStatus::connected)
        co_await connect();
}

OwnedTask<> ConnectionNotifier::signOut()
{
    _reconnecting = false;
    ++_signOuts;
    ++_attempt; // a catch-up still running belongs to the account that left
    log(QStringLiteral("[App] signed out — disconnecting"));
    if (_imap)
        co_await _imap->disconnect();
    if (_smtp)
        co_await _smtp->disconnect();
    _setState(ConnectionStatus::disconnected);
}

void ConnectionNotifier::_onConnectivity(bool hasNetwork, const QString& medium)
{
    log(QStringLiteral("[Net] connectivity event: [%1] hasNetwork=%2 state=%3")
            .arg(medium, hasNetwork ? QStringLiteral("true") : QStringLiteral("false"), stateText(_state)));
    if (hasNetwork && (_state == ConnectionStatus::error || _state == ConnectionStatus::disconnected)) {
        log(QStringLiteral("[App] network changed — reconnecting"));
        _tasks.start(connect(), QStringLiteral("reconnecting"));
    }
}

void ConnectionNotifier::dispose()
{
    QObject::disconnect(_connectivitySubscription);
}
