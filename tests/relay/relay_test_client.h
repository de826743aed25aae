#pragma once

// What the relay tests speak to a relay with: an installation's socket, a sender's notify and
// raw bytes on a connection of their own; and the cases of a token registered a second time, which
// a relay alone and two relays on one Redis answer alike.
#include "relay_server.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QWebSocket>
#include <QtTest>

#include <functional>

namespace relaytest {

inline const QByteArray secret = "relay-test-secret";
inline const QString tokenA = QStringLiteral("0b0c5a3e-1111-4222-8333-444455556666");
inline const QString tokenB = QStringLiteral("9f1e2d3c-aaaa-4bbb-8ccc-dddddddddddd");

inline const QString registered = QStringLiteral(R"({"type":"registered"})");
inline const QString refusedAsBound =
    QStringLiteral(R"({"error":"token is bound to another installation","type":"error"})");

// The register message, with the installation's own secret for its token; without one, as older
// installations send it.
inline QString registration(const QString& token, const QString& tokenSecret = QString())
{
    QJsonObject message{{QStringLiteral("type"), QStringLiteral("register")}, {QStringLiteral("token"), token}};
    if (!tokenSecret.isEmpty())
        message.insert(QStringLiteral("secret"), tokenSecret);
    return QString::fromUtf8(QJsonDocument(message).toJson(QJsonDocument::Compact));
}

// A relay client as an installation runs it: a WebSocket with its token registered (with
// `tokenSecret` unless it is empty), which waits for the relay's `answer` and takes it off `received`.
class Client {
public:
    QWebSocket socket;
    QStringList received;

    Client(quint16 port, const QString& token, const QString& tokenSecret = QString(),
           const QString& answer = registered)
    {
        QObject::connect(&socket, &QWebSocket::textMessageReceived, &socket,
                         [this](const QString& text) { received << text; });
        socket.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/ws").arg(port)));
        if (!token.isEmpty()) {
            QTRY_VERIFY(socket.state() == QAbstractSocket::ConnectedState);
            socket.sendTextMessage(registration(token, tokenSecret));
            QTRY_COMPARE(received.value(0), answer);
            received.clear();
        }
    }
};

struct HttpAnswer {
    int status = 0;
    QByteArray body;
};

inline HttpAnswer post(quint16 port, const QByteArray& body, const QByteArray& secretHeader = secret,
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

inline QByteArray notifyBody(const QString& token, const QString& from = QStringLiteral("anna@x.test"))
{
    return QJsonDocument(QJsonObject{{QStringLiteral("token"), token}, {QStringLiteral("from"), from}})
        .toJson(QJsonDocument::Compact);
}

// Sends raw bytes on a new connection and collects the answer until it holds `count` of `marker`
// or the connection ends; the event loop keeps running, since the relay shares this thread.
inline QByteArray rawAnswer(QTcpSocket& socket, quint16 port, const QByteArray& bytes, const QByteArray& marker,
                            int count = 1)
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
inline QByteArray rawExchange(quint16 port, const QByteArray& bytes)
{
    QTcpSocket socket;
    const QByteArray answer = rawAnswer(socket, port, bytes, "\r\n");
    return answer.left(answer.indexOf("\r\n"));
}

// A token registered by one socket, then by another: the owner from a new socket, a stranger,
// or an older installation without a secret. `takenOver`: the second socket holds it after.
inline void secondRegistrationRows()
{
    QTest::addColumn<QString>("firstSecret");
    QTest::addColumn<QString>("secondSecret");
    QTest::addColumn<bool>("takenOver");
    QTest::newRow("the owner from a new socket") << "owner"
                                                 << "owner" << true;
    QTest::newRow("another secret") << "owner"
                                    << "stranger" << false;
    QTest::newRow("no secret on a bound token") << "owner"
                                                << "" << false;
    QTest::newRow("no secret on an unbound token") << ""
                                                   << "" << true;
    QTest::newRow("a secret on an unbound token") << ""
                                                  << "new owner" << true;
}

// One row: the first socket registers on `first` and, once `settled` holds, the second on
// `second` (the same relay, or another on the same Redis). A refused socket is told why and
// closed; notifies through either relay reach only the socket that holds the token.
inline void secondRegistration(RelayServer& first, RelayServer& second, const std::function<bool()>& settled = {})
{
    QFETCH(QString, firstSecret);
    QFETCH(QString, secondSecret);
    QFETCH(bool, takenOver);
    Client older(first.port(), tokenA, firstSecret);
    if (settled)
        QTRY_VERIFY(settled());
    Client newer(second.port(), tokenA, secondSecret, takenOver ? registered : refusedAsBound);
    if (!takenOver) {
        QTRY_COMPARE(newer.socket.state(), QAbstractSocket::UnconnectedState);
        QCOMPARE(newer.socket.closeCode(), QWebSocketProtocol::CloseCodePolicyViolated);
    }
    // One socket holds the token over both relays: the older lets go of it only when taken over.
    QTRY_COMPARE(first.registeredCount() + (&first == &second ? 0 : second.registeredCount()), 1);
    for (RelayServer* relay : {&first, &second})
        QCOMPARE(post(relay->port(), notifyBody(tokenA)).status, 200);
    const Client& holder = takenOver ? newer : older;
    const Client& other = takenOver ? older : newer;
    QTRY_COMPARE(holder.received.size(), 2);
    QTest::qWait(100);
    QVERIFY(other.received.isEmpty());
    const QByteArray refusals =
        "brivolan_relay_registrations_refused_total " + QByteArray(takenOver ? "0" : "1") + '\n';
    QVERIFY2(second.metrics().contains(refusals), refusals.constData());
}

} // namespace relaytest
