#include "mail_socket.h"

#include "core/net/tls_trust.h"

MailSocket::MailSocket(QObject* parent) : QSslSocket(parent)
{
    // Commands are small and answered one by one: without this, Nagle's algorithm and delayed
    // acknowledgements hold each round trip back by tens of milliseconds.
    connect(this, &QSslSocket::connected, this, [this] { setSocketOption(QAbstractSocket::LowDelayOption, 1); });
    connect(this, &QSslSocket::sslErrors, this, [this](const QList<QSslError>& errors) {
        QStringList texts;
        for (const QSslError& error : errors)
            texts << error.errorString();
        _certificateErrors = texts.join(QStringLiteral("; "));
    });
}

void MailSocket::connectToMailServer(const QString& host, quint16 port, bool implicitTls)
{
    // Clears the reasons of an earlier attempt, which failureReason() would otherwise still
    // report.
    _certificateErrors.clear();
    _protocolFault.clear();
    // Set before connecting, because an implicit TLS handshake uses the configuration in place
    // when it starts.
    setSslConfiguration(trustedTlsConfiguration());
    if (implicitTls)
        connectToHostEncrypted(host, port);
    else
        connectToHost(host, port);
}

ErrorKind MailSocket::failureKind() const
{
    if (!_protocolFault.isEmpty())
        return ErrorKind::other;
    if (!_certificateErrors.isEmpty())
        return ErrorKind::certificateUntrusted;
    switch (error()) {
    case QAbstractSocket::HostNotFoundError:
        return ErrorKind::hostNotFound;
    case QAbstractSocket::ConnectionRefusedError:
        return ErrorKind::connectionRefused;
    case QAbstractSocket::SocketTimeoutError:
        return ErrorKind::timedOut;
    case QAbstractSocket::SslHandshakeFailedError:
        return ErrorKind::tlsFailed; // TLS spoken to a plain port, or no version both sides know
    case QAbstractSocket::RemoteHostClosedError:
    case QAbstractSocket::NetworkError:
    case QAbstractSocket::SslInternalError: // a read or write of an established TLS session failed
        return ErrorKind::connectionLost;
    default:
        return ErrorKind::other;
    }
}

void MailSocket::failWith(const QString& reason)
{
    // Stored before abort(), whose signals may lead a slot to ask for the reason.
    _protocolFault = reason;
    abort();
}

QString MailSocket::failureReason() const
{
    if (!_protocolFault.isEmpty())
        return _protocolFault;
    return _certificateErrors.isEmpty() ? errorString()
                                        : QStringLiteral("TLS certificate not trusted: ") + _certificateErrors;
}
