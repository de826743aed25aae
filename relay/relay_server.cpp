#include "relay_server.h"

#include "http_head.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>
#include <QUuid>
#include <QWebSocket>

#include <stdexcept>

Q_LOGGING_CATEGORY(relayLog, "brivolan.relay", QtInfoMsg)

namespace {

QByteArray compactJson(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 411:
        return "Length Required";
    case 413:
        return "Payload Too Large";
    case 429:
        return "Too Many Requests";
    default:
        return "Error";
    }
}

} // namespace

RelayServer::RelayServer(Settings settings, QObject* parent) :
    QObject(parent), _settings(std::move(settings)),
    _webSockets(QStringLiteral("brivolan-relay"), QWebSocketServer::NonSecureMode),
    _limiter(_settings.notifyBurst, _settings.notifyPerSecond)
{
    if (_settings.secret.isEmpty())
        throw std::invalid_argument("the push secret must not be empty");
    _secretDigest = QCryptographicHash::hash(_settings.secret, QCryptographicHash::Sha256);
    _clock.start();
    if (_settings.tls) {
        auto* tls = new QSslServer;
        tls->setSslConfiguration(*_settings.tls);
        _server.reset(tls);
    } else {
        _server = std::make_unique<QTcpServer>();
    }
    _server->setMaxPendingConnections(1000);
    _server->setListenBacklogSize(1024); // many installations reconnect at once after a restart
    connect(_server.get(), &QTcpServer::pendingConnectionAvailable, this, &RelayServer::_accept);
    connect(&_webSockets, &QWebSocketServer::newConnection, this, &RelayServer::_onWebSocket);
    connect(&_pingTimer, &QTimer::timeout, this, &RelayServer::_ping);
    _pingTimer.start(_settings.pingIntervalMs);
}

RelayServer::~RelayServer() = default;

bool RelayServer::listen(const QHostAddress& address, quint16 port)
{
    return _server->listen(address, port);
}

quint16 RelayServer::port() const
{
    return _server->serverPort();
}

QString RelayServer::errorString() const
{
    return _server->errorString();
}

bool RelayServer::isValidToken(const QString& token)
{
    const QUuid uuid = QUuid::fromString(token);
    return token.size() == 36 && !uuid.isNull() && uuid.toString(QUuid::WithoutBraces) == token.toLower();
}

QString RelayServer::tokenPrefix(const QString& token)
{
    return token.left(8) + QStringLiteral("…");
}

void RelayServer::_accept()
{
    while (QTcpSocket* socket = _server->nextPendingConnection()) {
        socket->setParent(this);
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        // An HTTP connection that sends no complete request for a while is closed.
        auto* idle = new QTimer(socket);
        idle->setSingleShot(true);
        connect(idle, &QTimer::timeout, socket, &QTcpSocket::abort);
        idle->start(idleHttpMs);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket, idle] { _onReadable(socket, idle); });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        if (socket->bytesAvailable() > 0)
            _onReadable(socket, idle);
    }
}

// Requests are read by peeking, so that a WebSocket upgrade reaches the WebSocket server with
// its handshake still unread.
void RelayServer::_onReadable(QTcpSocket* socket, QTimer* idle)
{
    while (socket->state() == QAbstractSocket::ConnectedState && socket->bytesAvailable() > 0) {
        std::optional<HttpHead> head;
        try {
            head = parseHttpHead(socket->peek(maxHeadSize + 1), maxHeadSize);
        } catch (const std::invalid_argument&) {
            _respond(socket, 400, compactJson({{QStringLiteral("error"), QStringLiteral("bad request")}}), true);
            return;
        }
        if (!head)
            return;
        if (head->path == "/ws" && head->headers.value("upgrade").toLower() == "websocket") {
            // From here the WebSocket server owns the connection and its life.
            disconnect(socket, nullptr, this, nullptr);
            disconnect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            delete idle;
            _webSockets.handleConnection(socket);
            return;
        }
        // Bodies come with a length, never chunked: the relay reads a bounded, known amount.
        if (head->headers.contains("transfer-encoding")) {
            _respond(socket, 411, compactJson({{QStringLiteral("error"), QStringLiteral("length required")}}), true);
            return;
        }
        qsizetype length = 0;
        if (head->headers.contains("content-length")) {
            bool ok = false;
            length = head->headers.value("content-length").toLongLong(&ok);
            if (!ok || length < 0) {
                _respond(socket, 400, compactJson({{QStringLiteral("error"), QStringLiteral("bad length")}}), true);
                return;
            }
        } else if (head->method == "POST") {
            _respond(socket, 411, compactJson({{QStringLiteral("error"), QStringLiteral("length required")}}), true);
            return;
        }
        if (length > maxBodySize) {
            _respond(socket, 413, compactJson({{QStringLiteral("error"), QStringLiteral("body too large")}}), true);
            return;
        }
        if (socket->bytesAvailable() < head->size + length)
            return;
        socket->skip(head->size);
        const QByteArray body = socket->read(length);
        idle->start(idleHttpMs);
        _answerHttp(socket, *head, body);
    }
}

void RelayServer::_answerHttp(QTcpSocket* socket, const HttpHead& head, const QByteArray& body)
{
    const bool close = head.headers.value("connection").toLower() == "close";
    if (head.path == "/push/notify") {
        if (head.method != "POST")
            return _respond(socket, 405, compactJson({{QStringLiteral("error"), QStringLiteral("use POST")}}), close);
        return _notify(socket, head, body);
    }
    if (head.path == "/health" && head.method == "GET")
        return _respond(socket, 200, compactJson({{QStringLiteral("status"), QStringLiteral("ok")}}), close);
    _respond(socket, 404, compactJson({{QStringLiteral("error"), QStringLiteral("not found")}}), close);
}

void RelayServer::_notify(QTcpSocket* socket, const HttpHead& head, const QByteArray& body)
{
    const bool close = head.headers.value("connection").toLower() == "close";
    if (!_secretMatches(head.headers.value("x-push-secret"))) {
        qCInfo(relayLog) << "notify refused: wrong secret";
        return _respond(socket, 401, compactJson({{QStringLiteral("error"), QStringLiteral("unauthorized")}}), close);
    }
    const QJsonDocument document = QJsonDocument::fromJson(body);
    const QJsonValue token = document.object().value(QStringLiteral("token"));
    const QJsonValue from = document.object().value(QStringLiteral("from"));
    if (!document.isObject() || !token.isString() || !isValidToken(token.toString()) || !from.isString() ||
        from.toString().isEmpty() || from.toString().size() > 320)
        return _respond(socket, 400, compactJson({{QStringLiteral("error"), QStringLiteral("bad notify body")}}),
                        close);
    const QString key = token.toString().toLower();
    if (!_limiter.allow(key)) {
        qCInfo(relayLog) << "notify rate-limited for" << tokenPrefix(key);
        return _respond(socket, 429, compactJson({{QStringLiteral("error"), QStringLiteral("too many requests")}}),
                        close);
    }
    QWebSocket* target = _sockets.value(key);
    if (!target)
        return _respond(socket, 404, compactJson({{QStringLiteral("delivered"), false}}), close);
    target->sendTextMessage(QString::fromUtf8(compactJson(
        {{QStringLiteral("type"), QStringLiteral("new_message")}, {QStringLiteral("from"), from.toString()}})));
    target->flush();
    _respond(socket, 200, compactJson({{QStringLiteral("delivered"), true}}), close);
}

void RelayServer::_respond(QTcpSocket* socket, int status, const QByteArray& json, bool close)
{
    socket->write("HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase(status) +
                  "\r\nContent-Type: application/json\r\nContent-Length: " + QByteArray::number(json.size()) +
                  (close ? "\r\nConnection: close" : "") + "\r\n\r\n" + json);
    if (close)
        socket->disconnectFromHost();
}

bool RelayServer::_secretMatches(const QByteArray& given) const
{
    // Digests of equal length, compared without an early exit: the time tells nothing of the secret.
    const QByteArray a = QCryptographicHash::hash(given, QCryptographicHash::Sha256);
    unsigned char difference = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        difference |= static_cast<unsigned char>(a[i] ^ _secretDigest[i]);
    return difference == 0;
}

void RelayServer::_onWebSocket()
{
    while (QWebSocket* socket = _webSockets.nextPendingConnection()) {
        socket->setParent(this);
        socket->setMaxAllowedIncomingFrameSize(maxFrameSize);
        socket->setMaxAllowedIncomingMessageSize(maxFrameSize);
        _lastHeardMs.insert(socket, _clock.elapsed());
        connect(socket, &QWebSocket::textMessageReceived, this,
                [this, socket](const QString& text) { _onText(socket, text); });
        connect(socket, &QWebSocket::binaryMessageReceived, this,
                [this, socket] { _lastHeardMs.insert(socket, _clock.elapsed()); });
        connect(socket, &QWebSocket::pong, this, [this, socket] { _lastHeardMs.insert(socket, _clock.elapsed()); });
        connect(socket, &QWebSocket::disconnected, this, [this, socket] { _forget(socket); });
    }
}

void RelayServer::_onText(QWebSocket* socket, const QString& text)
{
    _lastHeardMs.insert(socket, _clock.elapsed());
    const QJsonObject message = QJsonDocument::fromJson(text.toUtf8()).object();
    const QString type = message.value(QStringLiteral("type")).toString();
    if (type == u"ping") {
        socket->sendTextMessage(QStringLiteral("{\"type\":\"pong\"}"));
        return;
    }
    if (type != u"register")
        return;
    const QString token = message.value(QStringLiteral("token")).toString().toLower();
    if (!isValidToken(token)) {
        socket->close(QWebSocketProtocol::CloseCodePolicyViolated, QStringLiteral("token must be a UUID"));
        return;
    }
    // One token per socket, and the newest socket per token.
    const QString previous = _tokens.value(socket);
    if (!previous.isEmpty() && _sockets.value(previous) == socket)
        _sockets.remove(previous);
    _tokens.insert(socket, token);
    _sockets.insert(token, socket);
    qCDebug(relayLog) << "registered" << tokenPrefix(token);
    socket->sendTextMessage(QStringLiteral("{\"type\":\"registered\"}"));
}

void RelayServer::_forget(QWebSocket* socket)
{
    const QString token = _tokens.take(socket);
    if (!token.isEmpty() && _sockets.value(token) == socket)
        _sockets.remove(token);
    _lastHeardMs.remove(socket);
    socket->deleteLater();
}

void RelayServer::_ping()
{
    const qint64 now = _clock.elapsed();
    QList<QWebSocket*> silent;
    for (auto it = _lastHeardMs.cbegin(); it != _lastHeardMs.cend(); ++it) {
        if (now - it.value() > 2 * qint64(_settings.pingIntervalMs))
            silent << it.key();
        else
            it.key()->ping();
    }
    for (QWebSocket* socket : silent)
        socket->abort(); // its disconnected signal forgets it
}
