// The push relay in process on loopback: registration, notify and its refusals, the limits on
// what a client may send, the newest socket per token, and pings that close silent sockets.
#include "http_head.h"
#include "relay_server.h"
#include "test_support.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QWebSocket>
#include <QtTest>

#include <memory>

namespace {

const QByteArray secret = "relay-test-secret";
const QString tokenA = QStringLiteral("0b0c5a3e-1111-4222-8333-444455556666");
const QString tokenB = QStringLiteral("9f1e2d3c-aaaa-4bbb-8ccc-dddddddddddd");

// A relay client as an installation runs it: a WebSocket with its token registered.
class Client {
public:
    QWebSocket socket;
    QStringList received;

    Client(quint16 port, const QString& token)
    {
        QObject::connect(&socket, &QWebSocket::textMessageReceived, &socket,
                         [this](const QString& text) { received << text; });
        socket.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/ws").arg(port)));
        if (!token.isEmpty()) {
            QTRY_VERIFY(socket.state() == QAbstractSocket::ConnectedState);
            socket.sendTextMessage(QStringLiteral(R"({"type":"register","token":"%1"})").arg(token));
            QTRY_COMPARE(received.value(0), QStringLiteral(R"({"type":"registered"})"));
            received.clear();
        }
    }
};

struct HttpAnswer {
    int status = 0;
    QByteArray body;
};

HttpAnswer post(quint16 port, const QByteArray& body, const QByteArray& secretHeader = secret,
                const QByteArray& path = "/push/notify")
{
    QNetworkAccessManager network;
    QNetworkRequest request(QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port) + QString::fromLatin1(path)));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    if (!secretHeader.isNull())
        request.setRawHeader("X-Push-Secret", secretHeader);
    QNetworkReply* reply = network.post(request, body);
    QSignalSpy finished(reply, &QNetworkReply::finished);
    finished.wait(5000);
    return {reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), reply->readAll()};
}

QByteArray notifyBody(const QString& token, const QString& from = QStringLiteral("anna@x.test"))
{
    return QJsonDocument(QJsonObject{{QStringLiteral("token"), token}, {QStringLiteral("from"), from}})
        .toJson(QJsonDocument::Compact);
}

// Sends raw bytes on a new connection and collects the answer until it holds `count` of `marker`
// or the connection ends; the event loop keeps running, since the relay shares this thread.
QByteArray rawAnswer(QTcpSocket& socket, quint16 port, const QByteArray& bytes, const QByteArray& marker, int count = 1)
{
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!QTest::qWaitFor([&] { return socket.state() == QAbstractSocket::ConnectedState; }, 3000))
        return "not connected";
    socket.write(bytes);
    QByteArray answer;
    [[maybe_unused]] const bool complete = QTest::qWaitFor(
        [&] {
            answer += socket.readAll();
            return answer.count(marker) >= count || socket.state() == QAbstractSocket::UnconnectedState;
        },
        3000);
    return answer;
}

// The status line a raw request gets back.
QByteArray rawExchange(quint16 port, const QByteArray& bytes)
{
    QTcpSocket socket;
    const QByteArray answer = rawAnswer(socket, port, bytes, "\r\n");
    return answer.left(answer.indexOf("\r\n"));
}

} // namespace

class TestRelayServer : public QObject {
    Q_OBJECT

    std::unique_ptr<RelayServer> _relay;

    quint16 port() const { return _relay->port(); }

private Q_SLOTS:
    void init()
    {
        RelayServer::Settings settings;
        settings.secret = secret;
        settings.pingIntervalMs = 200;
        settings.notifyBurst = 5;
        settings.notifyPerSecond = 1;
        _relay = std::make_unique<RelayServer>(settings);
        QVERIFY(_relay->listen(QHostAddress::LocalHost, 0));
    }
    void cleanup() { _relay.reset(); }

    void notifyReachesTheRegisteredSocket()
    {
        Client b(port(), tokenB);
        const HttpAnswer answer = post(port(), notifyBody(tokenB));
        QCOMPARE(answer.status, 200);
        QCOMPARE(answer.body, QByteArray(R"({"delivered":true})"));
        QTRY_COMPARE(b.received, QStringList{QStringLiteral(R"({"from":"anna@x.test","type":"new_message"})")});
    }

    void notifyRefusals_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("secretHeader");
        QTest::addColumn<int>("status");
        const QByteArray good = notifyBody(tokenB);
        QTest::newRow("wrong secret") << good << QByteArray("relay-test-secreT") << 401;
        QTest::newRow("secret with a longer tail") << good << (secret + "x") << 401;
        QTest::newRow("no secret") << good << QByteArray() << 401;
        QTest::newRow("not JSON") << QByteArray("token=x") << secret << 400;
        QTest::newRow("JSON array") << QByteArray("[1,2]") << secret << 400;
        QTest::newRow("token not a UUID") << notifyBody(QStringLiteral("../../etc")) << secret << 400;
        QTest::newRow("token a number") << QByteArray(R"({"token":5,"from":"a@b.c"})") << secret << 400;
        QTest::newRow("no from") << QByteArray(R"({"token":"9f1e2d3c-aaaa-4bbb-8ccc-dddddddddddd"})") << secret << 400;
        QTest::newRow("unknown token") << notifyBody(tokenA) << secret << 404;
        QTest::newRow("body over the limit") << QByteArray(RelayServer::maxBodySize + 1, ' ') << secret << 413;
    }
    void notifyRefusals()
    {
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, secretHeader);
        QFETCH(int, status);
        Client b(port(), tokenB);
        QCOMPARE(post(port(), body, secretHeader).status, status);
        QTest::qWait(100);
        QVERIFY(b.received.isEmpty());
    }

    void malformedRequests_data()
    {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<QByteArray>("statusLine");
        QTest::newRow("unknown path") << QByteArray("GET /admin HTTP/1.1\r\nHost: x\r\n\r\n")
                                      << QByteArray("HTTP/1.1 404 Not Found");
        QTest::newRow("GET on notify") << QByteArray("GET /push/notify HTTP/1.1\r\nHost: x\r\n\r\n")
                                       << QByteArray("HTTP/1.1 405 Method Not Allowed");
        QTest::newRow("POST without length") << QByteArray("POST /push/notify HTTP/1.1\r\nHost: x\r\n\r\n")
                                             << QByteArray("HTTP/1.1 411 Length Required");
        QTest::newRow("chunked body") << QByteArray("POST /push/notify HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n")
                                      << QByteArray("HTTP/1.1 411 Length Required");
        QTest::newRow("not HTTP") << QByteArray("\x16\x03\x01 hello\r\n\r\n") << QByteArray("HTTP/1.1 400 Bad Request");
        QTest::newRow("head over the limit") << ("GET / HTTP/1.1\r\nX: " + QByteArray(RelayServer::maxHeadSize, 'a'))
                                             << QByteArray("HTTP/1.1 400 Bad Request");
        QTest::newRow("health") << QByteArray("GET /health HTTP/1.1\r\n\r\n") << QByteArray("HTTP/1.1 200 OK");
    }
    void malformedRequests()
    {
        QFETCH(QByteArray, request);
        QFETCH(QByteArray, statusLine);
        QCOMPARE(rawExchange(port(), request), statusLine);
    }

    void keepAliveAnswersEveryRequest()
    {
        QTcpSocket socket;
        const QByteArray answers =
            rawAnswer(socket, port(), "GET /health HTTP/1.1\r\n\r\nGET /health HTTP/1.1\r\n\r\n", "HTTP/1.1 200 OK", 2);
        QCOMPARE(answers.count("HTTP/1.1 200 OK"), 2);
        QCOMPARE(socket.state(), QAbstractSocket::ConnectedState);
    }

    void newestSocketWins()
    {
        Client first(port(), tokenB);
        Client second(port(), tokenB);
        QCOMPARE(post(port(), notifyBody(tokenB)).status, 200);
        QTRY_COMPARE(second.received.size(), 1);
        QTest::qWait(100);
        QVERIFY(first.received.isEmpty());
        // The older socket closing does not take the token from the newer one.
        first.socket.close();
        QTRY_COMPARE(_relay->registeredCount(), 1);
        QCOMPARE(post(port(), notifyBody(tokenB)).status, 200);
        QTRY_COMPARE(second.received.size(), 2);
    }

    void closedSocketIsForgotten()
    {
        {
            Client b(port(), tokenB);
            QCOMPARE(_relay->registeredCount(), 1);
        }
        QTRY_COMPARE(_relay->registeredCount(), 0);
        QCOMPARE(post(port(), notifyBody(tokenB)).status, 404);
    }

    void socketRefusals_data()
    {
        QTest::addColumn<QString>("frame");
        QTest::newRow("token not a UUID") << R"({"type":"register","token":"abc"})";
        QTest::newRow("frame over the limit") << QString(RelayServer::maxFrameSize + 1, u'x');
    }
    void socketRefusals()
    {
        QFETCH(QString, frame);
        Client c(port(), QString());
        QTRY_VERIFY(c.socket.state() == QAbstractSocket::ConnectedState);
        c.socket.sendTextMessage(frame);
        QTRY_VERIFY(c.socket.state() == QAbstractSocket::UnconnectedState);
        QVERIFY(c.received.isEmpty());
        QCOMPARE(_relay->registeredCount(), 0);
    }

    void ignoredFramesAndPing()
    {
        Client c(port(), tokenA);
        for (const char* frame : {"not json", "[]", R"({"type":7})", R"({"type":"unknown"})"})
            c.socket.sendTextMessage(QString::fromLatin1(frame));
        c.socket.sendTextMessage(QStringLiteral(R"({"type":"ping"})"));
        QTRY_COMPARE(c.received, QStringList{QStringLiteral(R"({"type":"pong"})")});
        QCOMPARE(c.socket.state(), QAbstractSocket::ConnectedState);
    }

    void rateLimitPerToken()
    {
        Client a(port(), tokenA);
        Client b(port(), tokenB);
        for (int i = 0; i < 5; ++i)
            QCOMPARE(post(port(), notifyBody(tokenB)).status, 200);
        QCOMPARE(post(port(), notifyBody(tokenB)).status, 429);
        QCOMPARE(post(port(), notifyBody(tokenA)).status, 200); // another token has its own bucket
        QTest::qWait(1100);
        QCOMPARE(post(port(), notifyBody(tokenB)).status, 200);
        QTRY_COMPARE(b.received.size(), 6);
    }

    // Pings keep answering sockets open and close those that stay silent.
    void pingsCloseSilentSockets()
    {
        Client alive(port(), tokenA);
        QTcpSocket silent;
        const QByteArray handshake =
            "GET /ws HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
            "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
        QVERIFY(rawAnswer(silent, port(), handshake, "\r\n\r\n").startsWith("HTTP/1.1 101"));
        QTRY_VERIFY_WITH_TIMEOUT(silent.state() == QAbstractSocket::UnconnectedState, 3000);
        QCOMPARE(alive.socket.state(), QAbstractSocket::ConnectedState);
        QCOMPARE(post(port(), notifyBody(tokenA)).status, 200);
    }

    void tokens()
    {
        QVERIFY(RelayServer::isValidToken(tokenA));
        QVERIFY(RelayServer::isValidToken(tokenA.toUpper()));
        QVERIFY(!RelayServer::isValidToken(u'{' + tokenA + u'}'));
        QVERIFY(!RelayServer::isValidToken(QStringLiteral("0b0c5a3e11114222833344445555666")));
        QVERIFY(!RelayServer::isValidToken(QString()));
        QCOMPARE(RelayServer::tokenPrefix(tokenA), QStringLiteral("0b0c5a3e…"));
    }

    void heads_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("expected"); // method path size, "incomplete" or "error"
        QTest::newRow("complete") << QByteArray("POST /push/notify HTTP/1.1\r\nA: b\r\n\r\nbody")
                                  << "POST /push/notify 36";
        QTest::newRow("incomplete") << QByteArray("POST /push/notify HTTP/1.1\r\nA: b\r\n") << "incomplete";
        QTest::newRow("no path") << QByteArray("GET  HTTP/1.1\r\n\r\n") << "error";
        QTest::newRow("relative path") << QByteArray("GET x HTTP/1.1\r\n\r\n") << "error";
        QTest::newRow("not HTTP/1") << QByteArray("GET / SPDY/3\r\n\r\n") << "error";
        QTest::newRow("header without colon") << QByteArray("GET / HTTP/1.1\r\nbroken\r\n\r\n") << "error";
        QTest::newRow("too long, unfinished") << QByteArray(100, 'a') << "error";
    }
    void heads()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, expected);
        QString got;
        try {
            const auto head = parseHttpHead(bytes, 64);
            got = head ? QStringLiteral("%1 %2 %3")
                             .arg(QString::fromLatin1(head->method), QString::fromLatin1(head->path))
                             .arg(head->size)
                       : QStringLiteral("incomplete");
        } catch (const std::invalid_argument&) {
            got = QStringLiteral("error");
        }
        QCOMPARE(got, expected);
    }
};

QTEST_GUILESS_MAIN(TestRelayServer)
#include "test_relay_server.moc"
