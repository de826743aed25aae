/*
 * Starts from a copy of Qt's default configuration, so its changes reach only connections that are
 * given the returned value.
 */
#include "tls_configuration.h"

#include <QSslCertificate>

QSslConfiguration mailTlsConfiguration()
{
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setPeerVerifyMode(QSslSocket::VerifyPeer);
    const QString extra = qEnvironmentVariable("BRIVOLAN_EXTRA_CA_FILE");
    if (!extra.isEmpty())
        configuration.addCaCertificates(QSslCertificate::fromPath(extra));
    return configuration;
}
