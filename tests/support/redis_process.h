#pragma once

#include <QByteArrayList>
#include <QProcess>
#include <QString>

// Debian's redis-server on loopback, on a free port it keeps across restarts, keeping nothing on
// disk: the Redis that relays share, for tests and benchmarks.
class RedisProcess {
public:
    RedisProcess() = default;
    ~RedisProcess();

    // Starts the server and waits until it answers; false with the reason in failure().
    bool start();
    void stop();
    quint16 port() const { return _port; }
    qint64 pid() const { return _process.processId(); }
    QString url() const { return QStringLiteral("redis://127.0.0.1:%1").arg(_port); }
    const QString& failure() const { return _failure; }

    // One command on a connection of its own, its reply in Redis's own protocol; empty when
    // there is no answer. It blocks: ask nothing of a server this thread's loop must answer.
    QByteArray ask(const QByteArrayList& command) const;

private:
    QProcess _process;
    quint16 _port = 0;
    QString _failure;
};
