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
    QStringList arguments{QStringLiteral("--bind"),       QStringLiteral("127.0.0.1"),
                          QStringLiteral("--port"),       QString::number(_port),
                          QStringLiteral("--save"),       QString(),
                          QStringLiteral("--appendonly"), QStringLiteral("no"),
                          QStringLiteral("--daemonize"),  QStringLiteral("no")};
    if (!_password.isEmpty())
        arguments << QStringLiteral("--requirepass") << QString::fromUtf8(_password);
    _process.start(QStringLiteral("redis-server"), arguments);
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

QString RedisProcess::url() const
{
    const QString password = _password.isEmpty() ? QString() : u':' + QString::fromUtf8(_password) + u'@';
    return QStringLiteral("redis://") + password + QStringLiteral("127.0.0.1:") + QString::number(_port);
}

QByteArray RedisProcess::ask(const QByteArrayList& command, int database) const
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, _port);
    if (!socket.waitForConnected(1000))
        return {};
    QList<QByteArrayList> commands;
    if (!_password.isEmpty())
        commands.append({"AUTH", _password});
    if (database != 0)
        commands.append({"SELECT", QByteArray::number(database)});
    const qsizetype greetings = commands.size(); // each answered "+OK"
    commands.append(command);
    QByteArray request;
    for (const QByteArrayList& parts : std::as_const(commands)) {
        request += '*' + QByteArray::number(parts.size()) + "\r\n";
        for (const QByteArray& part : parts)
            request += '$' + QByteArray::number(part.size()) + "\r\n" + part + "\r\n";
    }
    socket.write(request);
    QByteArray reply;
    // Replies asked for here are short: what has come once the server pauses is all of it.
    while (socket.waitForReadyRead(reply.isEmpty() ? 2000 : 50))
        reply += socket.readAll();
    for (qsizetype i = 0; i < greetings && reply.startsWith("+OK\r\n"); ++i)
        reply.remove(0, 5);
    return reply;
}
