// The IDLE loop of the IMAP service: entering, restarting and probing IDLE, taking its events and
// running mailbox operations while it is held.
#include "imap_service.h"

#include "core/app_error.h"
#include "core/with_timeout.h"
#include "imap_steps.h"

#include <memory>
#include <optional>

using namespace std::chrono_literals;
using namespace ImapSteps;

void ImapService::_subscribeExists()
{
    QObject::disconnect(_existsSubscription);
    if (_client)
        _existsSubscription =
            QObject::connect(_client, &ImapClient::newMessagesExist, this, [this] { noticeNewMail(); });
}

void ImapService::noticeNewMail()
{
    _tasks.start(onIdleEvent(), QStringLiteral("IDLE event"));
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
        DiagnosticLog::write(QStringLiteral("[IMAP] periodic IDLE restart..."));
    } else if (_client && _client->silentMs() >= _idleSilenceLimit.count()) {
        // Ending the IDLE asks the server for an answer: one that gives none is gone.
        DiagnosticLog::write(QStringLiteral("[IMAP] server silent for %1 s while idling — asking it to answer")
                                 .arg(_client->silentMs() / 1000));
    } else {
        _armIdleTimer();
        return;
    }
    _tasks.start(restartIdle(restartDue), QStringLiteral("IDLE restart"));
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
    DiagnosticLog::write(QStringLiteral("[IMAP] connection given up — triggering reconnect"));
    if (_onConnectionLostHandler)
        _onConnectionLostHandler();
}

void ImapService::_onConnectionLost()
{
    DiagnosticLog::write(QStringLiteral("[IMAP] connection lost — triggering reconnect"));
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
    const QPointer<ImapService> self(this);
    co_await _line.waitForTurn();
    std::optional held(_lineHeldBy(self));
    // A new connection came while this waited: it starts its own IDLE, and is not this one's to drop.
    if (!self || _client != client)
        throw AppError(QStringLiteral("IDLE not started: the connection was replaced"));
    try {
        _subscribeExists();
        _subscribeConnectionLost();
        co_await _reselectInbox(client);
        co_await withTimeout(client->idle(), 20s, QStringLiteral("IDLE timeout"));
    } catch (const std::exception& e) {
        failure = errorText(e);
    }
    held.reset();
    if (!self)
        throw AppError(QStringLiteral("IDLE not started: the service is gone"));
    if (!failure.isEmpty()) {
        DiagnosticLog::write(QStringLiteral("[IMAP] startIdle error: ") + failure + QStringLiteral(" — reconnecting"));
        _dropConnection();
        throw AppError(QStringLiteral("IDLE not started: ") + failure);
    }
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

QCoro::Task<> ImapService::restartIdle(bool scan)
{
    if (!_client || !_isConnected)
        co_return;
    if (_idleState == IdleState::restarting) {
        DiagnosticLog::write(QStringLiteral("[IMAP] restartIdle skipped (already running)"));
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
            DiagnosticLog::write(QStringLiteral("[IMAP] DONE failed: ") + errorText(e));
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
            QList<ImapFetch> mails = co_await fetchLastInboxMessages();
            if (!mails.isEmpty())
                DiagnosticLog::write(QStringLiteral("[IMAP] pre-IDLE scan: %1 found").arg(mails.size()));
            co_await _handOver(std::move(mails), QStringLiteral("pre-scan"));
        } catch (const std::exception& e) {
            DiagnosticLog::write(QStringLiteral("[IMAP] pre-IDLE scan error: ") + errorText(e));
            _dropIfTimedOut(self, e);
        }
        if (!current())
            co_return;
    }
    // The SELECT and the IDLE hold the line, so that no operation's SELECT comes between them.
    co_await _line.waitForTurn();
    std::optional held(_lineHeldBy(self));
    if (!current())
        co_return;
    try {
        co_await _reselectInbox(client);
    } catch (const std::exception& e) {
        DiagnosticLog::write(QStringLiteral("[IMAP] restartIdle SELECT error: ") + errorText(e) +
                             QStringLiteral(" — reconnecting"));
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
        DiagnosticLog::write(QStringLiteral("[IMAP] restartIdle IDLE error: ") + errorText(e) +
                             QStringLiteral(" — reconnecting"));
        if (current())
            _dropConnection();
        co_return;
    }
    held.reset();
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

QCoro::Task<> ImapService::onIdleEvent()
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
        DiagnosticLog::write(_idleState == IdleState::suspended
                                 ? QStringLiteral("[IMAP] IDLE event deferred (busy)")
                                 : QStringLiteral("[IMAP] IDLE event deferred (already running)"));
        _scheduleDeferredIdleRetry();
        co_return;
    }
    _deferredIdleTimer.reset();
    _eventOwed = false;
    _idleState = IdleState::scanning;
    _idleTimer.reset();
    DiagnosticLog::write(QStringLiteral("[IMAP] IDLE event — fetching new messages..."));
    const QPointer<ImapService> self(this);
    const QPointer<ImapClient> client = _client;
    QObject::disconnect(_existsSubscription);
    _existsSubscription = {};
    try {
        co_await withTimeout(client->done(), 5s, QStringLiteral("DONE timeout"));
    } catch (const std::exception& e) {
        // As when restarting: a server that does not end the IDLE is given up.
        DiagnosticLog::write(QStringLiteral("[IMAP] DONE failed: ") + errorText(e));
        _dropIfTimedOut(self, e);
        if (!self || _client != client || !_isConnected)
            co_return;
    }
    try {
        QList<ImapFetch> mails = co_await fetchLastInboxMessages();
        co_await _handOver(std::move(mails), QStringLiteral("IDLE"));
    } catch (const std::exception& e) {
        DiagnosticLog::write(QStringLiteral("[IMAP] IDLE fetch error: ") + errorText(e));
        _dropIfTimedOut(self, e);
    }
    // Every step of the restart has its own limit: it is awaited, never abandoned to run beside
    // the next one.
    if (self && client && _client == client && _idleState == IdleState::scanning)
        co_await restartIdle();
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
        DiagnosticLog::write(QStringLiteral("[IMAP] taking the IDLE event that waited"));
        noticeNewMail();
    }
}

void ImapService::_scheduleDeferredIdleRetry()
{
    _deferredIdleTimer = std::make_unique<QTimer>();
    _deferredIdleTimer->setSingleShot(true);
    QObject::connect(_deferredIdleTimer.get(), &QTimer::timeout, this, [this] {
        if (_eventOwed && _isConnected) {
            DiagnosticLog::write(QStringLiteral("[IMAP] retrying deferred IDLE event"));
            noticeNewMail();
        }
    });
    _deferredIdleTimer->start(deferredRetryDelay);
}

QCoro::Task<> ImapService::runWithoutIdle(std::function<QCoro::Task<>()> operation)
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
    // Started, not awaited: its scan hands mails to the pipeline, whose pass may be the one that
    // asked for this operation and waits for it to end.
    if (self && _suspension.expired() && _idleState == IdleState::suspended)
        _tasks.start(restartIdle(), QStringLiteral("IDLE restart"));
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
