#pragma once

#include <QProcess>
#include <QStringList>

// The relay program itself, run on loopback for tests and benchmarks: TLS with the fixture
// certificate, or plain. It picks a free port on first start and keeps it across restarts.
class RelayProcess {
public:
    static constexpr auto secret = "relay-test-secret";

    explicit RelayProcess(bool tls = true, QStringList extraArguments = {});
    ~RelayProcess();

    // Starts the program and waits for it to listen; false with the reason in failure().
    bool start();
    void stop();
    quint16 port() const { return _port; }
    qint64 pid() const { return _process.processId(); }
    QString hostAndPort() const;
    const QString& failure() const { return _failure; }

private:
    bool _tls;
    QStringList _extraArguments;
    QProcess _process;
    quint16 _port = 0;
    QString _failure;
};
