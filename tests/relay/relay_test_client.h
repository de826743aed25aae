#pragma once

// What the relay tests speak to a relay with: an installation's socket, a sender's notify and
// raw bytes on a connection of their own.
#include "relay_server.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QWebSocket>
#include <QtTest>

namespace relaytest {

inline const QByteArray secret = "relay-test-secret";
inline const QString tokenA = QStringLiteral("0b0c5a3e-1111-4222-8333-444455556666");
inline const QString tokenB = QStringLiteral("9f1e2d3c-aaaa-4bbb-8ccc-dddddddddddd");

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

} // namespace relaytest
