#pragma once

#include "notify_rate_limiter.h"

#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QSslConfiguration>
#include <QTimer>
#include <QWebSocketServer>

#include <memory>
#include <optional>

class QTcpServer;
class QTcpSocket;
class QWebSocket;
struct HttpHead;

// The push relay: installations keep a WebSocket open on "/ws" and register their token; a sender
// POSTs to "/push/notify" with the shared secret, and the relay passes "new_message" down the
// socket registered under the recipient's token. Both endpoints share one port.
class RelayServer : public QObject {
    Q_OBJECT

public:
    struct Settings {
        QByteArray secret; // never empty
        std::optional<QSslConfiguration> tls; // none: plain, for loopback only
        int pingIntervalMs = 30000; // a socket silent for two intervals is closed
        double notifyBurst = 20;
        double notifyPerSecond = 5;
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

    // True for a token in the canonical UUID text form.
    static bool isValidToken(const QString& token);
    // The first 8 characters: enough to follow a token in the log, too little to use it.
    static QString tokenPrefix(const QString& token);

private:
    void _accept();
    void _onReadable(QTcpSocket* socket, QTimer* idle);
    void _answerHttp(QTcpSocket* socket, const HttpHead& head, const QByteArray& body);
    void _notify(QTcpSocket* socket, const HttpHead& head, const QByteArray& body);
    void _respond(QTcpSocket* socket, int status, const QByteArray& json, bool close);
    void _onWebSocket();
    void _onText(QWebSocket* socket, const QString& text);
    void _forget(QWebSocket* socket);
    void _ping();
    bool _secretMatches(const QByteArray& given) const;

    Settings _settings;
    QByteArray _secretDigest; // SHA-256 of the secret, made once
    std::unique_ptr<QTcpServer> _server;
    QWebSocketServer _webSockets;
    QHash<QString, QWebSocket*> _sockets; // token -> newest socket registered under it
    QHash<QWebSocket*, QString> _tokens; // socket -> its token
    QHash<QWebSocket*, qint64> _lastHeardMs; // socket -> last frame or pong
    NotifyRateLimiter _limiter;
    QTimer _pingTimer;
    QElapsedTimer _clock;
};
