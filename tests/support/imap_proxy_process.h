#pragma once

#include <QByteArray>
#include <QProcess>
#include <QStringList>

// imap_idle_filter.py in front of the loopback mail server's IMAPS port: a proxy that hides the
// notices given during IDLE, or (with "--stall-after-idle") falls silent once an IDLE ends.
class ImapProxyProcess {
public:
    explicit ImapProxyProcess(QStringList extraArguments = {});
    ~ImapProxyProcess();

    // Starts the proxy and waits for it to listen; false with the reason in failure().
    bool start();
    quint16 port() const { return _port; }
    const QString& failure() const { return _failure; }
    // Everything the proxy printed so far ("hidden …", "stalled").
    const QByteArray& output();

private:
    QStringList _extraArguments;
    QProcess _process;
    quint16 _port = 0;
    QByteArray _output;
    QString _failure;
};
