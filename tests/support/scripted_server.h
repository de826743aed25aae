#pragma once

#include <QByteArray>
#include <QList>
#include <QPointer>
#include <QSslSocket>
#include <QTcpServer>

// A server that follows a script, for exact protocol transcripts: each step optionally waits for a
// client line containing `expect`, then sends its replies (with "$TAG" replaced by the tag of the
// last client line), pausing `pauseMs` between them so that they arrive in separate reads. It
// listens on a port the system picks, with implicit TLS (the fixture certificate) or in the clear.
struct ScriptStep {
    QByteArray expect;
    QList<QByteArray> replies;
    int pauseMs = 0;
    bool close = false; // drop the connection after the replies
    bool startTls = false; // upgrade to TLS after the replies
    bool skipOthers = false; // pass over client lines until one equals `expect` exactly (mail data)
};

class ScriptedServer : public QTcpServer {
    Q_OBJECT

public:
    ScriptedServer(bool implicitTls, QList<ScriptStep> script);

    quint16 serverPort() const { return QTcpServer::serverPort(); }
    // Every line the client sent, in order.
    const QList<QByteArray>& received() const { return _received; }
    bool scriptDone() const { return _step >= _script.size(); }
    const QString& failure() const { return _failure; }
    // The fixture certificate, to trust through BRIVOLAN_EXTRA_CA_FILE.
    static QString certificateFile();

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    void _advance();
    void _onReadyRead();

    bool _implicitTls;
    QList<ScriptStep> _script;
    qsizetype _step = 0;
    QPointer<QSslSocket> _socket;
    QByteArray _buffer;
    QByteArray _lastTag;
    QList<QByteArray> _received;
    QList<QByteArray> _unread;
    QString _failure;
    bool _sending = false;
};
