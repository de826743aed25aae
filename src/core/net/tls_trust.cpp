#include "tls_trust.h"

#include <QSslCertificate>

QSslConfiguration trustedTlsConfiguration()
{
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setPeerVerifyMode(QSslSocket::VerifyPeer);
    const QString extra = qEnvironmentVariable("BRIVOLAN_EXTRA_CA_FILE");
    if (!extra.isEmpty())
        configuration.addCaCertificates(QSslCertificate::fromPath(extra));
    return configuration;
}
