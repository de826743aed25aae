// The push relay in process on loopback: registration, notify and its refusals, the limits on
// what a client may send, the newest socket per token, tokens bound to their installation's
// secret, pings that close silent sockets, the operators' figures and a log that refusals cannot
// flood.
#include "http_head.h"
#include "relay_server.h"
#include "relay_test_client.h"
#include "test_support.h"

#include <memory>

using namespace relaytest;

namespace {

// The handshake ends with its blank line, so a test can append frames to it and send both in one
// write. The relay then finds the first frames in the same bytes as the request head.
const QByteArray handshake = "GET /ws HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                             "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";

// A client frame: first byte `head`, masked unless told otherwise, with a short payload.
QByteArray frame(quint8 head, const QByteArray& payload, bool masked = true)
{
    // The length is given so that the array holds exactly the four mask bytes. Their values are
    // free, as the frame carries the mask with it.
    const QByteArray mask("\x12\x34\x56\x78", 4);
    QByteArray bytes{1, char(head)};
    // The top bit says that a mask follows and the low seven bits hold the length. The 15 bytes of
    // {"type":"ping"} give 0x8F masked and 0x0F unmasked. The payload must stay at 125 bytes or
    // fewer, since 126 and 127 announce a longer length field; rows that need one spell out their
    // bytes.
    bytes += char((masked ? 0x80 : 0) | payload.size());
    if (!masked)
        return bytes + payload;
    bytes += mask;
    // The mask repeats over the payload: "hi" (0x68 0x69) goes out as 0x7A 0x5D. The receiver
    // applies the same XOR to get the text back.
    for (qsizetype i = 0; i < payload.size(); ++i)
        bytes += char(payload[i] ^ mask[i % 4]);
    return bytes;
}

// A Qt message handler is a plain function without an object of its own, so the lines it keeps
// have to live outside the tests. Tests clear the list before they install the handler.
QStringList relayLines;

// While this handler is installed, messages of other categories are dropped, so tests put the
// previous one back when they have their lines.
void keepRelayLines(QtMsgType, const QMessageLogContext& context, const QString& message)
{
    if (qstrcmp(context.category, "brivolan.relay") == 0)
        relayLines << message;
}

} // namespace

class TestRelayServer : public QObject {
    Q_OBJECT

    std::unique_ptr<RelayServer> _relay;

    // Asked of the relay at each use, because a test may replace the relay and the new one listens
    // on another port.
    quint16 port() const { return _relay->port(); }

private Q_SLOTS:
    // Qt Test calls this before each test function and each data row, so registrations, rate
    // limits and counters start empty every time. Several tests are timed against the values set
    // here: changing one means checking the waits below.
    void init()
    {
        RelayServer::Settings settings;
        settings.secret = secret;
        settings.pingIntervalMs = 200;
        settings.notifyBurst = 5;
        settings.notifyPerSecond = 1;
        settings.refusalLogIntervalMs = 500;
        _relay = std::make_unique<RelayServer>(settings);
        // Port 0 lets the system pick a free port, so runs side by side do not collide.
        QVERIFY(_relay->listen(QHostAddress::LocalHost, 0));
    }
    void cleanup() { _relay.reset(); }

    void notifyReachesTheRegisteredSocket()
    {
        Client b(port(), tokenB);
        const HttpAnswer answer = post(port(), notifyBody(tokenB));
        QCOMPARE(answer.status, 200);
        QCOMPARE(answer.body, QByteArray(R"({"delivered":true})"));
        // The notify is answered over HTTP and delivered over another connection, so the message
        // may arrive after the answer and is polled for.
        QTRY_COMPARE(b.received, QStringList{QStringLiteral(R"({"from":"anna@x.test","type":"new_message"})")});
    }

    void notifyRefusals_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("secretHeader");
        QTest::addColumn<int>("status");
        const QByteArray good = notifyBody(tokenB);
        // The rows with a bad secret carry a good body for a registered token, so nothing but the
        // secret can cause the 401. The longer tail catches a comparison that stops at the end of
        // the right secret.
        QTest::newRow("wrong secret") << good << QByteArray("relay-test-secreT") << 401;
        QTest::newRow("secret with a longer tail") << good << (secret + "x") << 401;
        QTest::newRow("no secret") << good << QByteArray() << 401;
        QTest::newRow("not JSON") << QByteArray("token=x") << secret << 400;
        QTest::newRow("JSON array") << QByteArray("[1,2]") << secret << 400;
        QTest::newRow("token not a UUID") << notifyBody(QStringLiteral("../../etc")) << secret << 400;
        QTest::newRow("token a number") << QByteArray(R"({"token":5,"from":"a@b.c"})") << secret << 400;
        QTest::newRow("no from") << QByteArray(R"({"token":"9f1e2d3c-aaaa-4bbb-8ccc-dddddddddddd"})") << secret << 400;
        // notifyRefusals() registers tokenB alone, so tokenA is well formed yet has no socket.
        QTest::newRow("unknown token") << notifyBody(tokenA) << secret << 404;
        QTest::newRow("body over the limit") << QByteArray(RelayServer::maxBodySize + 1, ' ') << secret << 413;
    }
    void notifyRefusals()
    {
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, secretHeader);
        QFETCH(int, status);
        // This client holds the token that most bodies name, so a notify that is refused over HTTP
        // but passed on all the same would show up here.
        Client b(port(), tokenB);
        QCOMPARE(post(port(), body, secretHeader).status, status);
        // Polling cannot prove that nothing arrives; the wait gives a wrongly delivered message
        // time to come.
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
        // The filler alone is as long as the limit and the request line comes on top. No blank
        // line follows, so the relay has to refuse the head before it is complete.
        QTest::newRow("head over the limit") << ("GET / HTTP/1.1\r\nX: " + QByteArray(RelayServer::maxHeadSize, 'a'))
                                             << QByteArray("HTTP/1.1 400 Bad Request");
        QTest::newRow("health") << QByteArray("GET /health HTTP/1.1\r\n\r\n") << QByteArray("HTTP/1.1 200 OK");
        QTest::newRow("WebSocket without a key")
            << QByteArray("GET /ws HTTP/1.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                          "Sec-WebSocket-Version: 13\r\n\r\n")
            << QByteArray("HTTP/1.1 400 Bad Request");
        // The row works on a copy, since replace() changes the array it is called on.
        QTest::newRow("WebSocket of another version") << QByteArray(handshake).replace("Version: 13", "Version: 8")
                                                      << QByteArray("HTTP/1.1 426 Upgrade Required");
    }
    void malformedRequests()
    {
        QFETCH(QByteArray, request);
        QFETCH(QByteArray, statusLine);
        QCOMPARE(rawExchange(port(), request), statusLine);
    }

    void keepAliveAnswersEveryRequest()
    {
        // Both requests arrive in one write. The relay must go on to the second, already buffered,
        // after answering the first, because no further bytes will come to wake it.
        QTcpSocket socket;
        const QByteArray answers =
            rawAnswer(socket, port(), "GET /health HTTP/1.1\r\n\r\nGET /health HTTP/1.1\r\n\r\n", "HTTP/1.1 200 OK", 2);
        QCOMPARE(answers.count("HTTP/1.1 200 OK"), 2);
        QCOMPARE(socket.state(), QAbstractSocket::ConnectedState);
    }

    void newestSocketWins()
    {
        // Both clients register the same token, and the relay must move it to the second without
        // an error for either.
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

    void registeringATokenAgain_data() { secondRegistrationRows(); }
    // The shared helper takes two relays; here one relay plays both parts, so both registrations
    // meet in the same process.
    void registeringATokenAgain() { secondRegistration(*_relay, *_relay); }

    // A binding lasts from the owner's last registration; after that anyone may take the token.
    void bindingsLastFromTheLastRegistration()
    {
        RelayServer::Settings settings;
        settings.secret = secret;
        // With a lifetime of 2000 ms, the owner registers at about 0 and renews at 1200. The
        // stranger is refused at 2400, when the renewal is 1200 old, and accepted at 4500, when it
        // is 3300 old. Each wait must stay clearly on its side of the lifetime.
        settings.bindingLifetimeMs = 2000;
        // This replaces the relay that init() made. Clients connect after the new one listens, as
        // port() then gives the new port.
        _relay = std::make_unique<RelayServer>(settings);
        QVERIFY(_relay->listen(QHostAddress::LocalHost, 0));
        const QString owner = QStringLiteral("owner");
        const QString stranger = QStringLiteral("stranger");
        Client first(port(), tokenA, owner);
        QTest::qWait(1200);
        Client renewed(port(), tokenA, owner);
        QTest::qWait(1200); // past the first registration's lifetime, within the second's
        Client refused(port(), tokenA, stranger, refusedAsBound);
        QTest::qWait(2100);
        Client taker(port(), tokenA, stranger);
        QCOMPARE(post(port(), notifyBody(tokenA)).status, 200);
        QTRY_COMPARE(taker.received.size(), 1);
        QVERIFY(renewed.received.isEmpty());
    }

    void closedSocketIsForgotten()
    {
        {
            Client b(port(), tokenB);
            // The count is read without polling, so this relies on a Client being registered by
            // the time its constructor returns.
            QCOMPARE(_relay->registeredCount(), 1);
        }
        // The client's socket closes at the end of the block, but the relay hears of it only
        // later, hence the polling.
        QTRY_COMPARE(_relay->registeredCount(), 0);
        QCOMPARE(post(port(), notifyBody(tokenB)).status, 404);
    }

    void socketRefusals_data()
    {
        QTest::addColumn<QString>("frame");
        QTest::newRow("token not a UUID") << R"({"type":"register","token":"abc"})";
        QTest::newRow("secret not text")
            << QStringLiteral(R"({"type":"register","token":"%1","secret":5})").arg(tokenA);
        QTest::newRow("empty secret") << QStringLiteral(R"({"type":"register","token":"%1","secret":""})").arg(tokenA);
        // Each x is one byte in UTF-8, so the text is exactly one byte over the limit.
        QTest::newRow("frame over the limit") << QString(RelayServer::maxFrameSize + 1, u'x');
    }
    void socketRefusals()
    {
        QFETCH(QString, frame);
        Client c(port(), QString());
        // A frame can go out only after the handshake, so the test waits for the connection first.
        // It also makes the later wait for the unconnected state mean that the relay closed it.
        QTRY_VERIFY(c.socket.state() == QAbstractSocket::ConnectedState);
        c.socket.sendTextMessage(frame);
        QTRY_VERIFY(c.socket.state() == QAbstractSocket::UnconnectedState);
        QVERIFY(c.received.isEmpty());
        QCOMPARE(_relay->registeredCount(), 0);
    }

    // Frames that break the protocol close the connection with the status the protocol names; a
    // client's close is answered with its own code.
    void framesThatBreakTheProtocol_data()
    {
        QTest::addColumn<QByteArray>("frames");
        QTest::addColumn<int>("closeCode");
        const QByteArray ping = R"({"type":"ping"})";
        // In the first byte 0x80 marks the last piece of a message, 0x40 is a reserved bit and the
        // low four bits are the opcode. So 0x81 is a whole text, 0xC1 the same with a reserved bit
        // set, 0x83 an opcode without a meaning and 0x09 a ping that claims more pieces will
        // follow.
        QTest::newRow("not masked") << frame(0x81, ping, false) << 1002;
        QTest::newRow("reserved bit") << frame(0xC1, ping) << 1002;
        QTest::newRow("unknown opcode") << frame(0x83, ping) << 1002;
        QTest::newRow("control frame in pieces") << frame(0x09, "x") << 1002;
        // 0xFE is the mask bit with 126, which says that the length is in the next two bytes:
        // 0x007E is 126, one more than a control frame may carry. In the next row the same form
        // holds 5, which would have fitted in the seven bits.
        QTest::newRow("control frame too long") << QByteArray("\x89\xFE\x00\x7E", 4) << 1002;
        QTest::newRow("length not in its shortest form") << QByteArray("\x81\xFE\x00\x05", 4) << 1002;
        QTest::newRow("continuation without a message") << frame(0x80, ping) << 1002;
        QTest::newRow("message inside a message") << frame(0x01, "{") + frame(0x81, ping) << 1002;
        QTest::newRow("text not UTF-8") << frame(0x81, "\xFF\xFE") << 1007;
        // The header announces 0x1388, or 5000 bytes, and none of them follow. The relay must
        // refuse on the announced length instead of waiting for the payload.
        QTest::newRow("frame over the limit") << QByteArray("\x81\xFE\x13\x88", 4) << 1009;
        // 0x03E7 is 999, below the lowest close code of 1000. The 0x0FA0 of the next row is 4000,
        // from the range left to applications, and comes back unchanged.
        QTest::newRow("close code not allowed") << frame(0x88, QByteArray("\x03\xE7", 2)) << 1002;
        QTest::newRow("client closes") << frame(0x88, QByteArray("\x0F\xA0", 2)) << 4000;
    }
    void framesThatBreakTheProtocol()
    {
        QFETCH(QByteArray, frames);
        QFETCH(int, closeCode);
        QTcpSocket socket;
        // The awaited text does not occur in any answer, so the exchange has to end with the relay
        // closing the connection, which is checked below.
        const QByteArray answer = rawAnswer(socket, port(), handshake + frames, "never sent");
        QVERIFY2(answer.startsWith("HTTP/1.1 101"), answer.constData());
        // The frames start after the four bytes of the blank line. A server's frames are unmasked,
        // so the close code is in bytes 2 and 3, high byte first: 0x03 0xEA is 1002.
        const QByteArray close = answer.mid(answer.indexOf("\r\n\r\n") + 4);
        QVERIFY2(close.size() >= 4 && quint8(close[0]) == 0x88, close.toHex().constData());
        QCOMPARE(int(qFromBigEndian<quint16>(close.constData() + 2)), closeCode);
        QCOMPARE(socket.state(), QAbstractSocket::UnconnectedState);
        QCOMPARE(_relay->registeredCount(), 0);
    }

    // A message may come in pieces, with a ping between them.
    void aMessageInPieces()
    {
        QTcpSocket socket;
        // 0x01 opens a text that is not finished, 0x89 is a complete ping and 0x80 is the last
        // continuation. The pieces join to {"type":"ping"}, and the ping between them must not
        // disturb the text gathered so far.
        const QByteArray frames = frame(0x01, R"({"type":)") + frame(0x89, "hi") + frame(0x80, R"("ping"})");
        const QByteArray answer = rawAnswer(socket, port(), handshake + frames, "pong");
        // The pong to the control frame is 0x8A, the length 2 and the ping's own payload. It is
        // separate from the JSON pong, which answers the joined message.
        QVERIFY2(answer.contains(QByteArray("\x8A\x02hi", 4)), answer.toHex().constData());
        QVERIFY2(answer.endsWith(R"({"type":"pong"})"), answer.toHex().constData());
        QCOMPARE(socket.state(), QAbstractSocket::ConnectedState);
    }

    void ignoredFramesAndPing()
    {
        Client c(port(), tokenA);
        // None of these may be answered or close the socket. The JSON ping sent after them gets
        // the one reply, which shows that the relay has read past all four.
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
        // The burst of 5 set in init() is used up here and the sixth notify gets 429. At one more
        // per second, these posts must finish within a second, or a refill would let the sixth
        // through.
        for (int i = 0; i < 5; ++i)
            QCOMPARE(post(port(), notifyBody(tokenB)).status, 200);
        QCOMPARE(post(port(), notifyBody(tokenB)).status, 429);
        QCOMPARE(post(port(), notifyBody(tokenA)).status, 200); // another token has its own bucket
        // After 1100 ms the bucket holds one notify again. That makes 5 + 1 = 6 deliveries in all;
        // the refused one must not be among them.
        QTest::qWait(1100);
        QCOMPARE(post(port(), notifyBody(tokenB)).status, 200);
        QTRY_COMPARE(b.received.size(), 6);
    }

    // A flood of pings costs a pong per read, not one each; a socket that floods and goes is
    // forgotten for good, and the pings that follow touch only sockets that are there.
    void aPingFloodThenGone()
    {
        QByteArray flood = handshake;
        // A ping without payload is 6 bytes: head, length and mask. The flood is thus about 120000
        // bytes, which reach the relay over many reads.
        for (int i = 0; i < 20000; ++i)
            flood += frame(0x89, {});
        {
            QTcpSocket socket;
            const QByteArray answer = rawAnswer(socket, port(), flood + frame(0x88, QByteArray("\x03\xE8", 2)),
                                                "never sent");
            QVERIFY2(answer.startsWith("HTTP/1.1 101"), answer.left(200).constData());
            const qsizetype pongs = answer.count(QByteArray("\x8A\x00", 2));
            // A pong for each ping would make 20000. The bound of 200 leaves ample room for the
            // number of reads, which varies from run to run.
            QVERIFY2(pongs < 200, qPrintable(QString::number(pongs)));
        }
        QTcpSocket abandoned; // floods and is dropped without a close
        abandoned.connectToHost(QHostAddress::LocalHost, port());
        QVERIFY(abandoned.waitForConnected(3000));
        abandoned.write(flood);
        QTest::qWait(100);
        // abort() drops the connection at once along with whatever is still unsent, so the relay
        // may be in the middle of the flood when the socket goes.
        abandoned.abort();
        QTest::qWait(3 * 200); // past the silent socket's two ping intervals
        Client alive(port(), tokenA);
        QCOMPARE(post(port(), notifyBody(tokenA)).status, 200);
        QTRY_COMPARE(alive.received.size(), 1);
        // One open socket is the one of alive, so both flooding sockets must be gone from the
        // figures.
        QTRY_COMPARE(_relay->metrics().count("brivolan_relay_open_sockets 1\n"), 1);
    }

    // Pings keep answering sockets open and close those that stay silent.
    void pingsCloseSilentSockets()
    {
        Client alive(port(), tokenA);
        QTcpSocket silent;
        // A bare TCP socket completes the handshake but never answers a ping, whereas the
        // WebSocket of alive replies to pings by itself.
        QVERIFY(rawAnswer(silent, port(), handshake, "\r\n\r\n").startsWith("HTTP/1.1 101"));
        QTRY_VERIFY_WITH_TIMEOUT(silent.state() == QAbstractSocket::UnconnectedState, 3000);
        QCOMPARE(alive.socket.state(), QAbstractSocket::ConnectedState);
        QCOMPARE(post(port(), notifyBody(tokenA)).status, 200);
    }

    void metrics()
    {
        Client b(port(), tokenB);
        // The four posts add up as follows: the first two pass the secret and the format and count
        // as accepted, one of them delivered and one for an unknown token. The third is
        // unauthorized and the fourth malformed.
        QCOMPARE(post(port(), notifyBody(tokenB)).status, 200);
        QCOMPARE(post(port(), notifyBody(tokenA)).status, 404);
        QCOMPARE(post(port(), notifyBody(tokenB), "wrong").status, 401);
        QCOMPARE(post(port(), "{}").status, 400);
        const QByteArray answer = rawExchange(port(), "GET /metrics HTTP/1.1\r\n\r\n");
        QCOMPARE(answer, QByteArray("HTTP/1.1 200 OK"));
        const QByteArray text = _relay->metrics();
        for (const char* line :
             {"brivolan_relay_open_sockets 1\n", "brivolan_relay_registered_tokens 1\n",
              "brivolan_relay_notifies_accepted_total 2\n", "brivolan_relay_notifies_delivered_total 1\n",
              "brivolan_relay_notifies_unknown_token_total 1\n", "brivolan_relay_notifies_unauthorized_total 1\n",
              "brivolan_relay_notifies_malformed_total 1\n", "brivolan_relay_notifies_rate_limited_total 0\n",
              "# TYPE brivolan_relay_notifies_delivered_total counter\n"})
            QVERIFY2(text.contains(line), line);
        QVERIFY(!text.contains("redis")); // alone, there is no Redis to speak of
        // Not even the first eight characters of a token, the part tokenPrefix() keeps, may appear
        // in the figures.
        QVERIFY(!text.contains(tokenA.left(8).toLatin1()) && !text.contains(tokenB.left(8).toLatin1()));
    }

    // A flood of refused notifies writes one line per source and interval, and then a count.
    void refusalsDoNotFloodTheLog()
    {
        relayLines.clear();
        const QtMessageHandler previous = qInstallMessageHandler(keepRelayLines);
        const QByteArray body = notifyBody(tokenB);
        // The request is written by hand so that thirty of them can go over one connection in a
        // single write, close enough together to count as a flood.
        const QByteArray request =
            "POST /push/notify HTTP/1.1\r\nX-Push-Secret: wrong\r\nContent-Length: " + QByteArray::number(body.size()) +
            "\r\n\r\n" + body;
        QTcpSocket socket;
        QCOMPARE(rawAnswer(socket, port(), request.repeated(30), "HTTP/1.1 401", 30).count("HTTP/1.1 401"), 30);
        const QStringList during = relayLines;
        QTest::qWait(1200); // the interval ends, then a quiet one writes nothing
        qInstallMessageHandler(previous);
        // The first refusal at once; the rest as counts, one line per interval (the interval may
        // have ended while the refusals came in).
        QVERIFY(!during.isEmpty());
        QVERIFY2(during[0].contains(u"127.0.0.1") && during[0].contains(u"wrong secret"), qPrintable(during[0]));
        // The first refusal is one line, and the rest fit into the counts of at most two
        // intervals.
        QVERIFY2(relayLines.size() <= 3, qPrintable(relayLines.join(u'\n')));
        int counted = 0;
        const QRegularExpression more(QStringLiteral("(\\d+) more times"));
        // A line without a count has no match, so its capture is empty and adds 0. The first
        // refusal is written out by itself, which leaves 30 - 1 = 29 for the counts.
        for (const QString& line : std::as_const(relayLines))
            counted += more.match(line).captured(1).toInt();
        QCOMPARE(counted, 29);
    }

    // Past its limit of sources in an interval, the log counts the others together.
    void refusalsFromManySources()
    {
        relayLines.clear();
        const QtMessageHandler previous = qInstallMessageHandler(keepRelayLines);
        {
            RefusalLog log(200);
            for (int i = 0; i < RefusalLog::maxSources + 50; ++i)
                log.note(QStringLiteral("10.0.%1.%2").arg(i / 256).arg(i % 256), QStringLiteral("wrong secret"));
            QCOMPARE(relayLines.size(), RefusalLog::maxSources);
            QTRY_COMPARE(relayLines.size(), RefusalLog::maxSources + 1);
        }
        qInstallMessageHandler(previous);
        QVERIFY2(relayLines.last().contains(u"50 times from more than 100 sources"), qPrintable(relayLines.last()));
    }

    void tokens()
    {
        QVERIFY(RelayServer::isValidToken(tokenA));
        QVERIFY(RelayServer::isValidToken(tokenA.toUpper()));
        // QUuid also reads a UUID in braces, so a check that relied on it alone would accept this
        // one.
        QVERIFY(!RelayServer::isValidToken(u'{' + tokenA + u'}'));
        QVERIFY(!RelayServer::isValidToken(QStringLiteral("0b0c5a3e11114222833344445555666")));
        QVERIFY(!RelayServer::isValidToken(QString()));
        QCOMPARE(RelayServer::tokenPrefix(tokenA), QStringLiteral("0b0c5a3e…"));
    }

    void heads_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("expected"); // method path size, "incomplete" or "error"
        // The size covers the head with its blank line and not the body: 28 bytes of request line,
        // 6 of header and 2 of blank line make 36.
        QTest::newRow("complete") << QByteArray("POST /push/notify HTTP/1.1\r\nA: b\r\n\r\nbody")
                                  << "POST /push/notify 36";
        QTest::newRow("incomplete") << QByteArray("POST /push/notify HTTP/1.1\r\nA: b\r\n") << "incomplete";
        QTest::newRow("no path") << QByteArray("GET  HTTP/1.1\r\n\r\n") << "error";
        QTest::newRow("relative path") << QByteArray("GET x HTTP/1.1\r\n\r\n") << "error";
        QTest::newRow("not HTTP/1") << QByteArray("GET / SPDY/3\r\n\r\n") << "error";
        QTest::newRow("header without colon") << QByteArray("GET / HTTP/1.1\r\nbroken\r\n\r\n") << "error";
        // These 100 bytes are over the limit of 64 that heads() passes. Without an end in sight
        // that is an error, not "incomplete", or a caller would go on buffering.
        QTest::newRow("too long, unfinished") << QByteArray(100, 'a') << "error";
    }
    void heads()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, expected);
        QString got;
        try {
            // An empty result means that more bytes are needed, while a malformed or oversized
            // head throws. The test turns the three outcomes into one string to compare.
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

// The test runs on a core application and needs no display. The moc include below is needed
// because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestRelayServer)
#include "test_relay_server.moc"
