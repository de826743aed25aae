#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QTcpServer>

// A loopback HTTP server with canned answers, for the cases a real server cannot show on demand
// (a failure at an exact request, a server that never answers, an endless body), over HTTP or HTTPS. Each request is
// read whole (head and Content-Length body) before it is answered.
class HttpStub : public QTcpServer {
public:
    enum class Mode { Answer, Silent, Endless };
    struct Reply {
        QByteArray bytes;
        Mode mode = Mode::Answer;
    };
    struct Request {
        QByteArray head;
        QByteArray body;
        qint64 atMs = 0; // since the stub started
    };

    // One per request in order; the last one answers every request after it.
    QList<Reply> replies;
    QList<Request> requests;

    // With `tls`, it speaks HTTPS with the scripted server's certificate (for 127.0.0.1).
    explicit HttpStub(bool tls = false);
    QString baseUrl() const;
    // A whole response that closes its connection.
    static QByteArray response(int status, const QByteArray& body, const QByteArray& extraHeaders = {});

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    bool _tls;
    QElapsedTimer _clock;
};
