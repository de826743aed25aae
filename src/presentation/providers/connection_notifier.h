#pragma once

#include "core/owned_task.h"
#include "data/models/enums.h"
#include "data/services/imap_service.h"

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>

#include <QCoroTask>

#include <functional>

class NetworkWatch;
class SmtpService;

// Keeps the signed-in account connected: the connect sequence, the reconnect loop with back-off
// (2, 4 … 256, then 300 s), network changes, and the two exits that must not reconnect by
// themselves: being signed out by another device, and going to the background.
class ConnectionNotifier : public QObject {
    Q_OBJECT

public:
    // What the connect sequence needs of the chat repository, looked up at each call.
    struct Repository {
        std::function<int()> incrementSession;
        std::function<QCoro::Task<>(QList<InboxMail>)> onRawMessages;
    };

    // Network changes come from `network` (none: not followed).
    ConnectionNotifier(ImapService* imap, SmtpService* smtp, Repository repository, NetworkWatch* network,
                       QObject* parent = nullptr);
    ~ConnectionNotifier() override;

    ConnectionStatus state() const { return _state; }

    // Connects, and reports connected once the session is ready: the mail that waited in the
    // INBOX is taken in after, then IDLE starts (`caughtUp`).
    OwnedTask<> connect();
    OwnedTask<> handleConnectionLost();
    OwnedTask<> handleKickedOut();
    OwnedTask<> reconnectAfterKick();
    OwnedTask<> suspendForBackground();
    OwnedTask<> resumeFromBackground();
    // The account signed out here: IMAP and SMTP close and nothing reconnects by itself.
    OwnedTask<> signOut();
    void dispose();

    // The back-off after `delay`: doubled, kept within 2 and 300 seconds.
    static int nextDelaySeconds(int delay);

    const TaskOwner& taskOwner() const { return _tasks; }

Q_SIGNALS:
    void stateChanged(ConnectionStatus state);
    // The mail that waited at connecting is taken in and IDLE runs.
    void caughtUp();

private:
    void _setState(ConnectionStatus state);
    void _onConnectivity(bool hasNetwork, const QString& medium);
    OwnedTask<> _catchUp(int attempt, QString email);
    void _scheduleAnnouncement(QString email);

    QPointer<ImapService> _imap;
    QPointer<SmtpService> _smtp;
    Repository _repository;
    ConnectionStatus _state = ConnectionStatus::disconnected;
    bool _reconnecting = false;
    // Counts the connections made: a catch-up of an earlier one recognises itself as stale.
    int _attempt = 0;
    int _signOuts = 0;
    // The last wait before reconnecting, and since when the connection stood: a connection that
    // breaks soon after it was made (a server or mail that ends every session at the same step)
    // backs off from there, as a failed connect does, instead of from 2 s again.
    int _lossDelay = 0;
    QElapsedTimer _connectedSince;
    static constexpr qint64 stableAfterMs = 60'000;
    QMetaObject::Connection _connectivitySubscription;
    // The reconnects, scans and announcements started by timers and network events.
    TaskOwner _tasks{QStringLiteral("Connection")};
};
