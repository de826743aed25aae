#include "single_instance.h"

#include "core/crypto/sha256.h"

#include <QDir>
#include <QLocalSocket>
#include <QStandardPaths>

namespace {

constexpr QByteArrayView request = "show\n";

} // namespace

SingleInstance::SingleInstance(const QString& folder, QObject* parent) :
    QObject(parent), _folder(QDir(folder).absolutePath())
{
    connect(&_server, &QLocalServer::newConnection, this, &SingleInstance::_onConnection);
}

QString SingleInstance::serverName(const QString& folder)
{
    // A path may be longer than a socket name allows: its hash names it.
    const QByteArray hash = sha256(QDir(folder).absolutePath().toUtf8()).toHex();
    // Qt's runtime folder is XDG_RUNTIME_DIR, or a 0700 folder of the user's it makes when that
    // is unset or not the user's own.
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    return QDir(runtime).filePath(QStringLiteral("brivolan-") + QString::fromLatin1(hash.left(24)));
}

bool SingleInstance::claim()
{
    QDir().mkpath(_folder);
    _lock = std::make_unique<QLockFile>(QDir(_folder).filePath(QStringLiteral("brivolan.lock")));
    // A lock left by a program that died is taken over: its process is gone.
    _lock->setStaleLockTime(0);
    if (_lock->tryLock(0)) {
        // A socket file left by a program that died would refuse the name.
        QLocalServer::removeServer(serverName(_folder));
        _server.setSocketOptions(QLocalServer::UserAccessOption);
        if (!_server.listen(serverName(_folder)))
            _listenError = _server.errorString();
        return true;
    }
    QLocalSocket socket;
    socket.connectToServer(serverName(_folder));
    if (socket.waitForConnected(2000)) {
        socket.write(request.data(), request.size());
        socket.waitForBytesWritten(2000);
        socket.disconnectFromServer();
    }
    return false;
}

void SingleInstance::_onConnection()
{
    while (QLocalSocket* socket = _server.nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            if (socket->readAll().startsWith(request.toByteArray()))
                Q_EMIT activationRequested();
        });
    }
}
