/*
 * Serves scripted HTTP or HTTPS answers on loopback and records what clients ask. Each connection
 * gathers bytes until a request is whole, adds it to the shared list of requests and picks the
 * reply by its place there. Replies therefore follow the order of requests across connections, and
 * tests should set them before the client asks.
 */
#include "http_stub.h"

#include "scripted_server.h"

#include <QFile>
#include <QSslKey>
#include <QSslSocket>
#include <QTimer>

#include <memory>

HttpStub::HttpStub(bool tls) : _tls(tls)
{
    listen(QHostAddress::LocalHost, 0);
    _clock.start();
}

QString HttpStub::baseUrl() const
{
    return QStringLiteral("%1://127.0.0.1:%2").arg(_tls ? u"https" : u"http").arg(serverPort());
}

QByteArray HttpStub::response(int status, const QByteArray& body, const QByteArray& extraHeaders)
{
    // Extra headers must each end with their own line break.
    return "HTTP/1.1 " + QByteArray::number(status) + " Status\r\nContent-Length: " + QByteArray::number(body.size()) +
           "\r\n" + extraHeaders + "Connection: close\r\n\r\n" + body;
}

void HttpStub::incomingConnection(qintptr descriptor)
{
    auto* socket = new QSslSocket(this);
    socket->setSocketDescriptor(descriptor);
    if (_tls) {
        QFile key(QStringLiteral(BRIVOLAN_TEST_FIXTURES "/test-server.key"));
        key.open(QIODevice::ReadOnly);
        socket->setPrivateKey(QSslKey(key.readAll(), QSsl::Rsa));
        socket->setLocalCertificate(QSslCertificate::fromPath(ScriptedServer::certificateFile()).value(0));
        socket->startServerEncryption();
    }
    // Each connection has its own buffer, kept alive by the handler that holds it.
    auto buffer = std::make_shared<QByteArray>();
    connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
        *buffer += socket->readAll();
        const qsizetype headEnd = buffer->indexOf("\r\n\r\n");
        if (headEnd < 0)
            return;
        const QByteArray head = buffer->left(headEnd + 4);
        qsizetype length = 0;
        for (const QByteArray& line : head.split('\n')) {
            // The 15 skipped below is the length of the lowercased name with its colon. Without
            // this header the body counts as empty.
            if (line.toLower().startsWith("content-length:"))
                length = line.mid(15).trimmed().toLongLong();
        }
        if (buffer->size() < headEnd + 4 + length)
            return;
        requests.append({head, buffer->mid(headEnd + 4, length), _clock.elapsed()});
        buffer->clear();
        if (replies.isEmpty())
            return;
        // With two replies, the third request gets the second again.
        const Reply reply = replies.size() >= requests.size() ? replies[requests.size() - 1] : replies.last();
        switch (reply.mode) {
        case Mode::Silent:
            break;
        case Mode::Endless: {
            // At 64 bytes every 20 ms the promised length is not reached within a test.
            socket->write("HTTP/1.1 200 OK\r\nContent-Length: 1000000000\r\n\r\n" + reply.bytes);
            auto* drip = new QTimer(socket);
            connect(drip, &QTimer::timeout, socket, [socket] { socket->write(QByteArray(64, 'x')); });
            drip->start(20);
            break;
        }
        case Mode::Answer:
            socket->write(reply.bytes);
            // Pending bytes are still sent before the connection closes.
            socket->disconnectFromHost();
            break;
        }
    });
}
