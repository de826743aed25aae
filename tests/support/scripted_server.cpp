#include "scripted_server.h"

#include <QFile>
#include <QSslKey>
#include <QTimer>

ScriptedServer::ScriptedServer(bool implicitTls, QList<ScriptStep> script) :
    _implicitTls(implicitTls), _script(std::move(script))
{
    listen(QHostAddress::LocalHost, 0);
}

QString ScriptedServer::certificateFile()
{
    return QStringLiteral(BRIVOLAN_TEST_FIXTURES "/test-server.crt");
}

void ScriptedServer::incomingConnection(qintptr descriptor)
{
    // One client at a time: a later one takes over the script once the earlier one has gone
    // (a client that reconnects); one arriving meanwhile is left waiting.
    if (_socket && _socket->state() != QAbstractSocket::UnconnectedState) {
        QTcpServer::incomingConnection(descriptor);
        return;
    }
    if (_socket)
        _socket->deleteLater();
    _socket = new QSslSocket(this);
    _socket->setSocketDescriptor(descriptor);
    QFile key(QStringLiteral(BRIVOLAN_TEST_FIXTURES "/test-server.key"));
    key.open(QIODevice::ReadOnly);
    _socket->setPrivateKey(QSslKey(key.readAll(), QSsl::Rsa));
    _socket->setLocalCertificate(QSslCertificate::fromPath(certificateFile()).value(0));
    connect(_socket, &QSslSocket::readyRead, this, &ScriptedServer::_onReadyRead);
    if (_implicitTls) {
        connect(_socket, &QSslSocket::encrypted, this, &ScriptedServer::_advance);
        _socket->startServerEncryption();
    } else {
        QTimer::singleShot(0, this, &ScriptedServer::_advance);
    }
}

void ScriptedServer::_onReadyRead()
{
    _buffer += _socket->readAll();
    qsizetype end;
    while ((end = _buffer.indexOf('\n')) >= 0) {
        const QByteArray line = _buffer.left(end + 1);
        _buffer.remove(0, end + 1);
        _received.append(line);
        _unread.append(line);
    }
    _advance();
}

// Takes the next client line when the current step waits for one, then sends the step's replies
// (one by one, with the step's pause between them) and moves on.
void ScriptedServer::_advance()
{
    if (!_socket || _sending || _step >= _script.size() || !_failure.isEmpty())
        return;
    const ScriptStep step = _script[_step];
    if (!step.expect.isEmpty()) {
        while (step.skipOthers && !_unread.isEmpty() && _unread.first() != step.expect)
            _unread.removeFirst();
        if (_unread.isEmpty())
            return;
        const QByteArray line = _unread.takeFirst();
        const QByteArray first = line.split(' ').value(0).trimmed();
        if (line.contains(' '))
            _lastTag = first;
        if (!line.contains(step.expect)) {
            _failure = QStringLiteral("step %1 expected \"%2\", got \"%3\"")
                           .arg(_step)
                           .arg(QString::fromUtf8(step.expect), QString::fromUtf8(line.trimmed()));
            _socket->abort();
            return;
        }
    }
    _sending = true;
    auto send = std::make_shared<std::function<void(qsizetype)>>();
    *send = [this, step, send](qsizetype index) {
        if (!_socket)
            return;
        if (index < step.replies.size()) {
            QByteArray reply = step.replies[index];
            _socket->write(reply.replace("$TAG", _lastTag));
            _socket->flush();
            QTimer::singleShot(step.pauseMs, this, [send, index] { (*send)(index + 1); });
            return;
        }
        _sending = false;
        ++_step;
        if (step.close) {
            _socket->disconnectFromHost();
            return;
        }
        if (step.startTls)
            _socket->startServerEncryption();
        _advance();
    };
    (*send)(0);
}
