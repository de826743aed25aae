#pragma once

#include "core/task_owner.h"
#include "core/turn_queue.h"
#include "mail/smtp/smtp_client.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QString>

#include <QCoroTask>

#include <memory>
#include <optional>
#include <utility>

// Sends every mail the system writes through the account's SMTP server. One authenticated session
// serves the sends that follow each other; it is opened afresh after an idle minute, after a
// failure, and when the server closed it. Sends are held to one at a time: a send waits for the
// one before it.
class SmtpService : public QObject {
    Q_OBJECT

public:
    explicit SmtpService(QObject* parent = nullptr);
    ~SmtpService() override;

    void configure(QString email, QString host, QString password, quint16 port, bool ssl);
    // Stores the settings and runs the connection sequence at once (the setup screens' test).
    QCoro::Task<> connect(QString email, QString host, QString password, quint16 port, bool ssl);
    QCoro::Task<> disconnect();
    // Disconnects on its own and deletes itself once that is over; its owner may go meanwhile.
    void leave();
    // Drops the connection without a goodbye: a step waiting on it fails at once.
    void dropConnection();

    // A session idle this long is closed before the next send rather than trusted.
    static constexpr std::chrono::seconds sessionIdleLimit{60};

    // Hands a whole mail to the server, from `sender` to `recipient`, on the kept session (opened
    // afresh when it is gone); throws when the server does not take it.
    QCoro::Task<> sendMail(QByteArray mail, QString sender, QString recipient);

private:
    QCoro::Task<> _connectionSequence();
    // Gives whether the session was there already, or opens one.
    QCoro::Task<bool> _ensureConnected();
    QCoro::Task<> _quitQuietly();
    // Hands the mail over on the session; gives the server's reply.
    QCoro::Task<SmtpReply> _transfer(QByteArray mail, QString sender, QString recipient);

    TaskOwner _tasks{QStringLiteral("SMTP")};
    QPointer<SmtpClient> _client;
    QString _email;
    QString _password;
    QString _smtpHost;
    quint16 _smtpPort = 0;
    bool _ssl = false;
    TurnQueue _turns;
    // Since the session's last send.
    QElapsedTimer _idle;
};
