#pragma once

#include <QSslSocket>
#include <QString>

#include "core/app_error.h"

// The connection a mail protocol client talks over: TLS verified against the system's trust
// anchors plus BRIVOLAN_EXTRA_CA_FILE (never switched off), no Nagle delay for the small
// request-and-answer exchanges, and a readable reason when it fails.
class MailSocket : public QSslSocket {
    Q_OBJECT

public:
    explicit MailSocket(QObject* parent = nullptr);

    // Connects in the clear or with TLS from the first byte.
    void connectToMailServer(const QString& host, quint16 port, bool implicitTls);
    // Why the connection failed or ended: the protocol fault or certificate problem when there was one.
    QString failureReason() const;
    // The same failure as a kind the screens can word.
    ErrorKind failureKind() const;
    // Drops the connection because the peer broke the protocol; `reason` becomes the failure reason.
    void failWith(const QString& reason);

private:
    QString _certificateErrors;
    QString _protocolFault;
};
