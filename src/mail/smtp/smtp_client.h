#pragma once

#include "core/completion.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include "mail/mail_socket.h"
#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <memory>
#include <optional>

// One server reply: its code and the text of every line.
struct SmtpReply {
    int code = 0;
    QStringList lines;

    bool positive() const { return code >= 200 && code < 300; }
    QString text() const { return lines.isEmpty() ? QString() : lines.last(); }
};

// An asynchronous SMTP client on one connection (RFC 5321, STARTTLS, AUTH LOGIN and PLAIN).
// Failures are AppErrors; authentication never runs over an unencrypted connection.
class SmtpClient : public QObject {
    Q_OBJECT

public:
    enum class Mechanism { login, plain };

    // `clientDomain` is the name given in EHLO.
    explicit SmtpClient(QString clientDomain, QObject* parent = nullptr);

    QCoro::Task<SmtpReply> connectToServer(QString host, quint16 port, bool implicitTls);
    QCoro::Task<SmtpReply> ehlo();
    // STARTTLS, the TLS upgrade and a fresh EHLO; a refusal ends the connection with an error.
    QCoro::Task<> startTls();
    QCoro::Task<> authenticate(QString user, QString password, Mechanism mechanism);
    // Sends the mail to the recipients with `from` as the envelope sender; gives the server's
    // reply to the mail (or to the step that refused it). Addresses holding a line break or an
    // angle bracket are refused before anything is sent.
    QCoro::Task<SmtpReply> send(QByteArray mail, QString from, QStringList recipients);
    QCoro::Task<> quit();
    void abort();

    bool isConnected() const;

    // What a server's reply may be: RFC 5321 allows 512 bytes a line; EHLO lists run to a few
    // dozen lines. Past these, or with replies piling up that nothing asked for, the server is
    // not speaking SMTP and the connection ends.
    static constexpr qsizetype maxLineBytes = 8 * 1024;
    static constexpr qsizetype maxReplyLines = 1000;
    static constexpr qsizetype maxUnreadReplies = 100;

private:
    QCoro::Task<SmtpReply> _command(QByteArray line);
    QCoro::Task<SmtpReply> _reply();
    void _onReadyRead();
    void _fail(const QString& reason);
    void _onLost();

    QString _clientDomain;
    QString _host;
    MailSocket* _socket;
    QByteArray _buffer;
    // How much of `_buffer` holds no line end: each byte is looked at once.
    qsizetype _scanned = 0;
    SmtpReply _partial;
    QList<SmtpReply> _replies;
    std::shared_ptr<Completion> _waiting;
    bool _lost = false;
    bool _awaitingEncryption = false;
};
