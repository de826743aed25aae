#include "redis_process.h"

#include "test_support.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

RedisProcess::~RedisProcess()
{
    stop();
}

bool RedisProcess::start()
{
    if (_port == 0) {
        QTcpServer probe;
        if (!probe.listen(QHostAddress::LocalHost, 0)) {
            _failure = QStringLiteral("no free port: ") + probe.errorString();
            return false;
        }
        _port = probe.serverPort();
    }
    _process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    _process.setStandardOutputFile(QProcess::nullDevice());
    _process.start(QStringLiteral("redis-server"),
                   {QStringLiteral("--bind"), QStringLiteral("127.0.0.1"), QStringLiteral("--port"),
                    QString::number(_port), QStringLiteral("--save"), QString(), QStringLiteral("--appendonly"),
                    QStringLiteral("no"), QStringLiteral("--daemonize"), QStringLiteral("no")});
    if (!_process.waitForStarted(5000)) {
        _failure = QStringLiteral("redis-server did not start: ") + _process.errorString();
        return false;
    }
    for (int attempt = 0; attempt < 100; ++attempt) {
        if (ask({"PING"}) == "+PONG\r\n")
            return true;
        QThread::msleep(50);
    }
    _failure = QStringLiteral("redis-server does not answer on port %1").arg(_port);
    return false;
}

void RedisProcess::stop()
{
    stopProcess(_process);
}

QByteArray RedisProcess::ask(const QByteArrayList& command) const
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, _port);
    if (!socket.waitForConnected(1000))
        return {};
    QByteArray request = '*' + QByteArray::number(command.size()) + "\r\n";
    for (const QByteArray& part : command)
        request += '$' + QByteArray::number(part.size()) + "\r\n" + part + "\r\n";
    socket.write(request);
    QByteArray reply;
    // Replies asked for here are short: what has come once the server pauses is all of it.
    while (socket.waitForReadyRead(reply.isEmpty() ? 2000 : 50))
        reply += socket.readAll();
    return reply;
}
