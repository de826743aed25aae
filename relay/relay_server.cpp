/*
 * Serves HTTP and WebSocket clients on one listening port: _onReadable parses a connection's bytes
 * as HTTP and either answers request after request or hands the connection to a ServerWebSocket
 * for good. Notifies and registrations are each split into a half that checks the input and a half
 * that acts on the verdict, since with a cluster the verdict may come after the socket is gone.
 * _lastHeardMs lists the open WebSockets, while _tokens and _sockets link sockets and tokens both
 * ways. The two need not mirror each other: an outdated socket keeps its _tokens entry after
 * _sockets points to a newer one or to none.
 */
#include "relay_server.h"

#include "http_head.h"
#include "relay_log.h"
#include "server_web_socket.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>
#include <QUuid>

#include <stdexcept>

// Starts at info level, so the debug lines about registrations appear only once debug is enabled
// for this category.
Q_LOGGING_CATEGORY(relayLog, "brivolan.relay", QtInfoMsg)

namespace {

// Set on an HTTP connection while its notify waits for Redis.
constexpr char deciding[] = "brivolanDeciding";

// Doubles as the reason in a close frame, which has room for 123 bytes at most, so it must stay
// short.
const QString boundElsewhere = QStringLiteral("token is bound to another installation");

QByteArray compactJson(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// A status newly passed to _respond needs its case here, or it goes out as "Error".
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
    case 503:
        return "Service Unavailable";
    default:
        return "Error";
    }
}

} // namespace

// The other members are built from _settings, not from the parameter, which has been moved from by
// then. That relies on _settings being declared before them in the class.
RelayServer::RelayServer(Settings settings, QObject* parent) :
    QObject(parent), _settings(std::move(settings)), _limiter(_settings.notifyBurst, _settings.notifyPerSecond),
    _refusals(_settings.refusalLogIntervalMs), _bindings(_settings.bindingLifetimeMs)
{
    // A notify without the secret header is compared as an empty secret, so an empty setting would
    // let it through.
    if (_settings.secret.isEmpty())
        throw std::invalid_argument("the push secret must not be empty");
    _secretDigest = QCryptographicHash::hash(_settings.secret, QCryptographicHash::Sha256);
    // Must run before the first connection or ping, as both read elapsed times from it.
    _clock.start();
    if (_settings.tls) {
        auto* tls = new QSslServer;
        tls->setSslConfiguration(*_settings.tls);
        _server.reset(tls);
    } else {
        _server = std::make_unique<QTcpServer>();
    }
    // At this limit Qt stops accepting until waiting connections are taken, and its default of 30
    // is low for a burst of reconnects.
    _server->setMaxPendingConnections(1000);
    _server->setListenBacklogSize(1024); // many installations reconnect at once after a restart
    // Not newConnection: a QSslServer queues a connection only after its TLS handshake, and this
    // signal marks the queueing.
    connect(_server.get(), &QTcpServer::pendingConnectionAvailable, this, &RelayServer::_accept);
    connect(&_pingTimer, &QTimer::timeout, this, &RelayServer::_ping);
    _pingTimer.start(_settings.pingIntervalMs);
    if (_settings.redis) {
        // The cluster keeps a reference to _bindings, which is declared before _cluster and
        // therefore outlives it.
        _cluster = std::make_unique<RelayCluster>(*_settings.redis, _settings.notifyBurst, _settings.notifyPerSecond,
                                                  _bindings);
        connect(_cluster.get(), &RelayCluster::arrived, this, &RelayServer::_deliver);
        // A newer socket elsewhere: the one here stays open, as an older one here would.
        connect(_cluster.get(), &RelayCluster::claimedElsewhere, this,
                [this](const QString& token) { _sockets.remove(token); });
        // Started last, so that none of its signals is emitted before the slots are connected.
        _cluster->start();
    }
}

// Defined here because the header only forward-declares QTcpServer, and unique_ptr needs the
// complete type to delete it.
RelayServer::~RelayServer() = default;

// Port 0 lets the system pick a free port, which port() then tells. On false, errorString() has
// the cause.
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
    // Converting back and comparing admits just the plain 36-character form; braces would make it
    // 38. Upper case passes because the argument is lowered for the comparison, so callers lower a
    // token themselves before using it as a key. The all-zero UUID is refused as null.
    return token.size() == 36 && !uuid.isNull() && uuid.toString(QUuid::WithoutBraces) == token.toLower();
}

QString RelayServer::tokenPrefix(const QString& token)
{
    return token.left(8) + QStringLiteral("…");
}

void RelayServer::_accept()
{
    // Takes whatever is queued; a later signal for a connection already taken here finds nothing
    // and ends at once.
    while (QTcpSocket* socket = _server->nextPendingConnection()) {
        socket->setParent(this);
        // Messages are small, and without this they could be held back to be merged with later
        // ones.
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        // An HTTP connection that sends no complete request for a while is closed.
        auto* idle = new QTimer(socket);
        // The timer is also a marker: _onReadable looks it up among the socket's children and
        // takes its absence to mean that the connection is no longer HTTP.
        idle->setSingleShot(true);
        connect(idle, &QTimer::timeout, socket, &QTcpSocket::abort);
        idle->start(idleHttpMs);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { _onReadable(socket); });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        // Bytes that came in before readyRead was connected would raise no signal of their own.
        if (socket->bytesAvailable() > 0)
            _onReadable(socket);
    }
}

// A connection's next request waits while a notify is being decided
// with the other relays, so that its answers keep the order of the requests.
void RelayServer::_onReadable(QTcpSocket* socket)
{
    auto* idle = socket->findChild<QTimer*>(QString(), Qt::FindDirectChildrenOnly);
    if (!idle)
        return; // a WebSocket now, no longer read as HTTP
    // The state check ends the loop after an answer that closes the connection, so requests sent
    // behind it are not served.
    while (socket->state() == QAbstractSocket::ConnectedState && socket->bytesAvailable() > 0 &&
           !socket->property(deciding).toBool()) {
        std::optional<HttpHead> head;
        try {
            // One byte more than the limit is passed, so that a head too long can be told from one
            // that just fits. Peeking leaves the bytes in the buffer, so an incomplete head is
            // parsed again from its start when more arrives.
            head = parseHttpHead(socket->peek(maxHeadSize + 1), maxHeadSize);
        } catch (const std::invalid_argument&) {
            // Closes in any case: after a malformed head there is no telling where the next
            // request begins.
            _respond(socket, 400, compactJson({{QStringLiteral("error"), QStringLiteral("bad request")}}), true);
            return;
        }
        if (!head)
            return;
        if (head->path == "/ws" && head->headers.value("upgrade").toLower() == "websocket") {
            // Skips the head alone, since bytes behind it already belong to the WebSocket.
            socket->skip(head->size);
            // Ends the HTTP timeout and, by its absence, keeps _onReadable off this connection
            // from now on.
            delete idle;
            return _upgrade(socket, *head);
        }
        // Bodies come with a length, never chunked: the relay reads a bounded, known amount.
        if (head->headers.contains("transfer-encoding")) {
            _respond(socket, 411, compactJson({{QStringLiteral("error"), QStringLiteral("length required")}}), true);
            return;
        }
        // Stays 0 for a request without a length that is not a POST, such as a GET.
        qsizetype length = 0;
        if (head->headers.contains("content-length")) {
            bool ok = false;
            length = head->headers.value("content-length").toLongLong(&ok);
            // A negative number parses without error, hence the second check; text or an
            // overflowing number clears ok.
            if (!ok || length < 0) {
                _respond(socket, 400, compactJson({{QStringLiteral("error"), QStringLiteral("bad length")}}), true);
                return;
            }
        } else if (head->method == "POST") {
            _respond(socket, 411, compactJson({{QStringLiteral("error"), QStringLiteral("length required")}}), true);
            return;
        }
        // Refused before the body is awaited, so it is never collected: 4096 bytes pass, 4097 do
        // not. The connection must close, or the unread body would be taken for the next head.
        if (length > maxBodySize) {
            _respond(socket, 413, compactJson({{QStringLiteral("error"), QStringLiteral("body too large")}}), true);
            return;
        }
        // Nothing is consumed until head and body are both complete. With a head of 200 bytes and
        // a length of 80, 250 bytes wait for more and 280 go on.
        if (socket->bytesAvailable() < head->size + length)
            return;
        socket->skip(head->size);
        const QByteArray body = socket->read(length);
        // Only a complete request restarts the timer, so a trickle of bytes does not keep a
        // connection open.
        idle->start(idleHttpMs);
        _answerHttp(socket, *head, body);
    }
}

void RelayServer::_answerHttp(QTcpSocket* socket, const HttpHead& head, const QByteArray& body)
{
    // Read now and passed along, because the answer to a notify may be written after the head is
    // gone.
    const bool close = head.headers.value("connection").toLower() == "close";
    if (head.path == "/push/notify") {
        if (head.method != "POST")
            return _respond(socket, 405, compactJson({{QStringLiteral("error"), QStringLiteral("use POST")}}), close);
        return _notify(socket, head, body, close);
    }
    if (head.path == "/health" && head.method == "GET")
        return _respond(socket, 200, compactJson({{QStringLiteral("status"), QStringLiteral("ok")}}), close);
    if (head.path == "/metrics" && head.method == "GET")
        return _respond(socket, 200, metrics(), close, "text/plain; version=0.0.4");
    _respond(socket, 404, compactJson({{QStringLiteral("error"), QStringLiteral("not found")}}), close);
}

void RelayServer::_notify(QTcpSocket* socket, const HttpHead& head, const QByteArray& body, bool close)
{
    // Checked before the body is parsed, so a caller without the secret learns nothing about the
    // body's validity.
    if (!_secretMatches(head.headers.value("x-push-secret"))) {
        ++_counters.unauthorized;
        return _refuse(socket, 401, QStringLiteral("unauthorized"), close, QStringLiteral("wrong secret"));
    }
    const QJsonDocument document = QJsonDocument::fromJson(body);
    const QJsonValue token = document.object().value(QStringLiteral("token"));
    const QJsonValue from = document.object().value(QStringLiteral("from"));
    // A body that is not JSON yields an empty object, whose missing values fail isString. The size
    // counts UTF-16 units: 320 pass, 321 do not.
    if (!document.isObject() || !token.isString() || !isValidToken(token.toString()) || !from.isString() ||
        from.toString().isEmpty() || from.toString().size() > 320) {
        ++_counters.malformed;
        return _refuse(socket, 400, QStringLiteral("bad notify body"), close, QStringLiteral("bad body"));
    }
    ++_counters.accepted;
    // Registration lowers tokens as well, so both spellings share one socket and one rate.
    const QString key = token.toString().toLower();
    // Allowed says nothing about a socket here; _deliver finds that out, and without one the
    // sender gets 404.
    if (!_cluster)
        return _finishNotify(socket, close, key, from.toString(),
                             _limiter.allow(key) ? Outcome::Allowed : Outcome::Limited);
    // Set before the call, as the callback may run inside it and clear the mark again.
    socket->setProperty(deciding, true);
    // Decided at once when Redis is away: then the reading loop that called here goes on itself.
    auto waiting = std::make_shared<bool>(false);
    // Whether the token is held is asked now, but _deliver looks it up anew once the verdict is
    // in. A token let go in between therefore ends in 404 although it was Allowed.
    _cluster->notify(
        key, from.toString(), _sockets.contains(key),
        [this, socket = QPointer<QTcpSocket>(socket), close, key, from = from.toString(), waiting](Outcome outcome) {
            _finishNotify(socket, close, key, from, outcome);
            if (!socket)
                return;
            // Cleared only after the answer is written; earlier, a following request could be
            // answered first.
            socket->setProperty(deciding, false);
            // The next request may be waiting already; it is read once this call is over.
            if (*waiting)
                QMetaObject::invokeMethod(
                    this,
                    [this, socket] {
                        // The socket may also go between queueing this call and running it.
                        if (socket)
                            _onReadable(socket);
                    },
                    Qt::QueuedConnection);
        });
    *waiting = true;
}

// `socket` may be gone by now; the notify counts all the same.
void RelayServer::_finishNotify(QTcpSocket* socket, bool close, const QString& token, const QString& from,
                                Outcome outcome)
{
    // The local bucket is charged first, even if the token is not held here. If neither branch
    // applies, the outcome stays Unavailable.
    if (outcome == Outcome::Unavailable) {
        // Without Redis the relay decides alone: its own bucket, its own sockets.
        if (!_limiter.allow(token))
            outcome = Outcome::Limited;
        else if (_sockets.contains(token))
            outcome = Outcome::Allowed;
    }
    // Each path raises exactly one counter, so accepted equals delivered, rateLimited,
    // unknownToken and unavailable together, plus the notifies still being decided.
    switch (outcome) {
    case Outcome::Limited:
        ++_counters.rateLimited;
        return _refuse(socket, 429, QStringLiteral("too many requests"), close,
                       QStringLiteral("over the rate of ") + tokenPrefix(token));
    case Outcome::Unavailable:
        // Answered with 503 rather than 404, since another relay may well hold the token.
        ++_counters.unavailable;
        return _respond(socket, 503, compactJson({{QStringLiteral("error"), QStringLiteral("relay unavailable")}}),
                        close);
    case Outcome::Allowed:
        if (!_deliver(token, from)) {
            ++_counters.unknownToken;
            return _respond(socket, 404, compactJson({{QStringLiteral("delivered"), false}}), close);
        }
        [[fallthrough]];
    case Outcome::Delivered:
        ++_counters.delivered;
        return _respond(socket, 200, compactJson({{QStringLiteral("delivered"), true}}), close);
    case Outcome::Unknown:
        ++_counters.unknownToken;
        return _respond(socket, 404, compactJson({{QStringLiteral("delivered"), false}}), close);
    }
}

// Serves local notifies and those arriving from other relays. True means that a socket was found
// and given the message, not that the client has read it.
bool RelayServer::_deliver(const QString& token, const QString& from)
{
    ServerWebSocket* target = _sockets.value(token);
    if (!target)
        return false;
    target->sendText(QString::fromUtf8(
        compactJson({{QStringLiteral("type"), QStringLiteral("new_message")}, {QStringLiteral("from"), from}})));
    return true;
}

void RelayServer::_refuse(QTcpSocket* socket, int status, const QString& error, bool close, const QString& reason)
{
    // A socket already gone has no address to note, and _respond ignores it too.
    if (socket)
        _refusals.note(socket->peerAddress().toString(), reason);
    _respond(socket, status, compactJson({{QStringLiteral("error"), error}}), close);
}

// Accepts a null socket, so the callers that finish late need no check of their own.
void RelayServer::_respond(QTcpSocket* socket, int status, const QByteArray& body, bool close, const QByteArray& type)
{
    if (!socket)
        return;
    socket->write("HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase(status) + "\r\nContent-Type: " + type +
                  "\r\nContent-Length: " + QByteArray::number(body.size()) + (close ? "\r\nConnection: close" : "") +
                  "\r\n\r\n" + body);
    // Sends what is still buffered before closing, which abort would not. The socket is deleted
    // through deleteLater, so the loop in _onReadable can still ask for its state.
    if (close)
        socket->disconnectFromHost();
}

QByteArray RelayServer::metrics() const
{
    QByteArray text;
    // Writes three lines per figure: help, type and sample. With 3 sockets open the sample reads
    // "brivolan_relay_open_sockets 3".
    auto add = [&text](const char* name, const char* type, const char* help, quint64 value) {
        text += QByteArray("# HELP brivolan_relay_") + name + ' ' + help + "\n# TYPE brivolan_relay_" + name + ' ' +
                type + "\nbrivolan_relay_" + name + ' ' + QByteArray::number(value) + '\n';
    };
    // Counted from _lastHeardMs, which also has sockets that are unregistered or replaced by a
    // newer one; _sockets would miss them.
    add("open_sockets", "gauge", "WebSockets open on this relay.", quint64(_lastHeardMs.size()));
    add("registered_tokens", "gauge", "Tokens whose newest socket is on this relay.", quint64(_sockets.size()));
    add("registrations_refused_total", "counter", "Registrations refused for a token bound to another installation.",
        _counters.registrationsRefused);
    add("notifies_accepted_total", "counter", "Notifies with the right secret and a well-formed body.",
        _counters.accepted);
    add("notifies_delivered_total", "counter", "Notifies passed to a socket, here or on another relay.",
        _counters.delivered);
    add("notifies_rate_limited_total", "counter", "Notifies refused over their token's rate.", _counters.rateLimited);
    add("notifies_unknown_token_total", "counter", "Notifies for a token no relay holds.", _counters.unknownToken);
    add("notifies_unauthorized_total", "counter", "Notifies refused for a wrong secret.", _counters.unauthorized);
    add("notifies_malformed_total", "counter", "Notifies refused for a malformed body.", _counters.malformed);
    if (_cluster) {
        add("notifies_unavailable_total", "counter", "Notifies for a token not held here while Redis was away.",
            _counters.unavailable);
        add("redis_up", "gauge", "1 while both connections to Redis are up.", _cluster->isUp() ? 1 : 0);
    }
    return text;
}

bool RelayServer::_secretMatches(const QByteArray& given) const
{
    // Digests of equal length, compared without an early exit: the time tells nothing of the secret.
    const QByteArray a = QCryptographicHash::hash(given, QCryptographicHash::Sha256);
    // Collects differing bits over all 32 bytes: 0x41 against 0x43 leaves 0x02, which no later
    // byte can clear.
    unsigned char difference = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        difference |= static_cast<unsigned char>(a[i] ^ _secretDigest[i]);
    return difference == 0;
}

void RelayServer::_upgrade(QTcpSocket* socket, const HttpHead& head)
{
    const QByteArray answer = ServerWebSocket::handshakeAnswer(head);
    socket->write(answer);
    if (!answer.startsWith("HTTP/1.1 101")) {
        // The idle timer is deleted by now and will not end this connection, so it has to be
        // closed here.
        socket->disconnectFromHost();
        return;
    }
    // From here the WebSocket owns the connection and its life.
    disconnect(socket, nullptr, this, nullptr);
    // The receiver here is the socket itself, so the disconnect from `this` above does not cover
    // it. Left in place, it would delete a socket that the WebSocket owns.
    disconnect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    auto* webSocket = new ServerWebSocket(socket, maxFrameSize, this);
    // Entered at once, so that a client that never sends a frame still falls under the silence
    // limit in _ping.
    _lastHeardMs.insert(webSocket, _clock.elapsed());
    connect(webSocket, &ServerWebSocket::textReceived, this,
            [this, webSocket](const QString& text) { _onText(webSocket, text); });
    // A socket forgotten while its last frames are still being read is never taken back in: it
    // is on its way to deletion.
    connect(webSocket, &ServerWebSocket::heard, this, [this, webSocket] {
        if (const auto heard = _lastHeardMs.find(webSocket); heard != _lastHeardMs.end())
            *heard = _clock.elapsed();
    });
    connect(webSocket, &ServerWebSocket::disconnected, this, [this, webSocket] { _forget(webSocket); });
}

void RelayServer::_onText(ServerWebSocket* socket, const QString& text)
{
    // Text that is not a JSON object becomes an empty one, has no type and is ignored below.
    const QJsonObject message = QJsonDocument::fromJson(text.toUtf8()).object();
    const QString type = message.value(QStringLiteral("type")).toString();
    if (type == u"ping") {
        socket->sendText(QStringLiteral("{\"type\":\"pong\"}"));
        return;
    }
    if (type != u"register")
        return;
    const QString token = message.value(QStringLiteral("token")).toString().toLower();
    if (!isValidToken(token)) {
        socket->close(ServerWebSocket::PolicyViolated, QStringLiteral("token must be a UUID"));
        return;
    }
    // Older installations send no secret at all; one that is sent is text.
    const QJsonValue secret = message.value(QStringLiteral("secret"));
    // An absent secret passes. Null, a number or "" all read as empty text and are refused, as
    // they would otherwise look like no secret.
    if (!secret.isUndefined() && secret.toString().isEmpty()) {
        socket->close(ServerWebSocket::PolicyViolated, QStringLiteral("secret must be text"));
        return;
    }
    const QByteArray digest = TokenBindings::digestOf(secret.toString());
    // The callback may run after the socket is deleted, so it holds a QPointer and its own copy of
    // the token.
    auto decided = [this, socket = QPointer<ServerWebSocket>(socket), token](bool admitted) {
        _finishRegister(socket, token, admitted);
    };
    if (_cluster)
        _cluster->bind(token, digest, decided);
    else
        decided(_bindings.admit(token, digest));
}

// `socket` may have closed while Redis was asked.
void RelayServer::_finishRegister(ServerWebSocket* socket, const QString& token, bool admitted)
{
    // A forgotten socket lives on until deleteLater takes effect, so the pointer alone is not
    // enough. Holding a token for it would leave a dangling pointer in _sockets.
    if (!socket || !_lastHeardMs.contains(socket))
        return;
    if (!admitted) {
        // The socket holding the token keeps it; this one goes, so that it learns at once.
        ++_counters.registrationsRefused;
        qCDebug(relayLog) << "refused to register" << tokenPrefix(token) << "-" << boundElsewhere;
        socket->sendText(QString::fromUtf8(compactJson(
            {{QStringLiteral("type"), QStringLiteral("error")}, {QStringLiteral("error"), boundElsewhere}})));
        // Comes after the error message, since no data frame may follow a close frame.
        socket->close(ServerWebSocket::PolicyViolated, boundElsewhere);
        return;
    }
    _hold(token, socket);
    qCDebug(relayLog) << "registered" << tokenPrefix(token);
    socket->sendText(QStringLiteral("{\"type\":\"registered\"}"));
}

// One token per socket, and the newest socket per token.
void RelayServer::_hold(const QString& token, ServerWebSocket* socket)
{
    // Registering the same token again skips the release, so the token is not given up in between.
    // A first registration gets through _letGo without effect, having no token yet.
    if (_tokens.value(socket) != token)
        _letGo(socket);
    _tokens.insert(socket, token);
    // Replaces an older socket of the token, which stays open and keeps its _tokens entry.
    _sockets.insert(token, socket);
    if (_cluster)
        _cluster->hold(token);
}

void RelayServer::_letGo(ServerWebSocket* socket)
{
    const QString token = _tokens.take(socket);
    // If A and then B registered the same token, _sockets names B, and A's closing must not take
    // the token from B. After a claim by another relay there is no entry at all, and nothing is
    // released either.
    if (token.isEmpty() || _sockets.value(token) != socket)
        return;
    _sockets.remove(token);
    if (_cluster)
        _cluster->release(token);
}

void RelayServer::_forget(ServerWebSocket* socket)
{
    _letGo(socket);
    // From here on, late frames and pending registrations of this socket are ignored.
    _lastHeardMs.remove(socket);
    // Deferred because this runs inside the socket's own disconnected signal.
    socket->deleteLater();
}

void RelayServer::_ping()
{
    const qint64 now = _clock.elapsed();
    // Collected first, because abort can lead straight to _forget, which removes from _lastHeardMs
    // and would upset the iteration.
    QList<ServerWebSocket*> silent;
    for (auto it = _lastHeardMs.cbegin(); it != _lastHeardMs.cend(); ++it) {
        // Judged only when the timer fires: with 30000 ms, a silence of 60000 still gets a ping,
        // and a dead socket goes after some 60 to 90 seconds. The cast keeps the doubling from
        // overflowing an int.
        if (now - it.value() > 2 * qint64(_settings.pingIntervalMs))
            silent << it.key();
        else
            it.key()->ping();
    }
    for (ServerWebSocket* socket : silent)
        socket->abort(); // its disconnected signal forgets it
}
