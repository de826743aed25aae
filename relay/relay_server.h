#pragma once

#include "notify_rate_limiter.h"
#include "redis_connection.h"
#include "refusal_log.h"
#include "relay_cluster.h"
#include "token_bindings.h"

#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QSslConfiguration>
#include <QTimer>

#include <memory>
#include <optional>

class QTcpServer;
class QTcpSocket;
class ServerWebSocket;
struct HttpHead;

// The push relay: installations keep a WebSocket open on "/ws" and register their token; a sender
// POSTs to "/push/notify" with the shared secret, and the relay passes "new_message" down the
// socket registered under the recipient's token. A registration may carry the installation's own
// secret, which binds the token to it (see TokenBindings). Both endpoints share one port, with
// "/health" and the operators' "/metrics". With a Redis, every relay sharing it serves as one.
class RelayServer : public QObject {
    Q_OBJECT

public:
    struct Settings {
        QByteArray secret; // never empty
        std::optional<QSslConfiguration> tls; // none: plain, for loopback only
        int pingIntervalMs = 30000; // a socket silent for two intervals is closed
        double notifyBurst = 20;
        double notifyPerSecond = 5;
        std::optional<RedisAddress> redis; // none: this relay alone
        int refusalLogIntervalMs = 60000;
        qint64 bindingLifetimeMs = TokenBindings::defaultLifetimeMs; // after a token's last registration
    };
    static constexpr qsizetype maxHeadSize = 8192;
    static constexpr qsizetype maxBodySize = 4096;
    static constexpr qsizetype maxFrameSize = 4096;
    static constexpr int idleHttpMs = 30000;

    explicit RelayServer(Settings settings, QObject* parent = nullptr);
    ~RelayServer() override;

    bool listen(const QHostAddress& address, quint16 port);
    quint16 port() const;
    QString errorString() const;
    qsizetype registeredCount() const { return _sockets.size(); }
    // The operators' figures in the Prometheus text format; no token appears in them.
    QByteArray metrics() const;

    // True for a token in the canonical UUID text form.
    static bool isValidToken(const QString& token);
    // The first 8 characters: enough to follow a token in the log, too little to use it.
    static QString tokenPrefix(const QString& token);

private:
    using Outcome = RelayCluster::Outcome;
    struct Counters {
        quint64 accepted = 0; // right secret, well-formed body
        quint64 delivered = 0;
        quint64 rateLimited = 0;
        quint64 unknownToken = 0;
        quint64 unauthorized = 0;
        quint64 malformed = 0;
        quint64 unavailable = 0; // held elsewhere, perhaps, while Redis is out of reach
        quint64 registrationsRefused = 0; // the token is bound to another installation
    };

    void _accept();
    void _onReadable(QTcpSocket* socket);
    void _answerHttp(QTcpSocket* socket, const HttpHead& head, const QByteArray& body);
    void _notify(QTcpSocket* socket, const HttpHead& head, const QByteArray& body, bool close);
    void _finishNotify(QTcpSocket* socket, bool close, const QString& token, const QString& from, Outcome outcome);
    void _refuse(QTcpSocket* socket, int status, const QString& error, bool close, const QString& reason);
    void _respond(QTcpSocket* socket, int status, const QByteArray& json, bool close,
                  const QByteArray& type = "application/json");
    bool _deliver(const QString& token, const QString& from);
    void _hold(const QString& token, ServerWebSocket* socket);
    void _letGo(ServerWebSocket* socket);
    void _upgrade(QTcpSocket* socket, const HttpHead& head);
    void _onText(ServerWebSocket* socket, const QString& text);
    void _finishRegister(ServerWebSocket* socket, const QString& token, bool admitted);
    void _forget(ServerWebSocket* socket);
    void _ping();
    bool _secretMatches(const QByteArray& given) const;

    Settings _settings;
    QByteArray _secretDigest; // SHA-256 of the secret, made once
    std::unique_ptr<QTcpServer> _server;
    QHash<QString, ServerWebSocket*> _sockets; // token -> newest socket registered under it
    QHash<ServerWebSocket*, QString> _tokens; // socket -> its token
    QHash<ServerWebSocket*, qint64> _lastHeardMs; // socket -> last frame or pong
    NotifyRateLimiter _limiter;
    QTimer _pingTimer;
    QElapsedTimer _clock;
    RefusalLog _refusals;
    Counters _counters;
    TokenBindings _bindings;
    std::unique_ptr<RelayCluster> _cluster;
};
