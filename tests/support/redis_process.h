#pragma once

#include <QByteArrayList>
#include <QProcess>
#include <QString>

// Debian's redis-server on loopback, on a free port it keeps across restarts, keeping nothing on
// disk: the Redis that relays share, for tests and benchmarks.
class RedisProcess {
public:
    // With a password, clients must give it first.
    explicit RedisProcess(QByteArray password = {}) : _password(std::move(password)) { }
    ~RedisProcess();

    // Starts the server and waits until it answers; false with the reason in failure().
    bool start();
    void stop();
    quint16 port() const { return _port; }
    qint64 pid() const { return _process.processId(); }
    // The address a relay is given, the password in it when there is one.
    QString url() const;
    const QString& failure() const { return _failure; }

    // One command on a connection of its own, in `database`, its reply in Redis's own protocol;
    // empty when there is no answer. It blocks: ask nothing of a server this thread's loop answers.
    QByteArray ask(const QByteArrayList& command, int database = 0) const;

private:
    QByteArray _password;
    QProcess _process;
    quint16 _port = 0;
    QString _failure;
};
