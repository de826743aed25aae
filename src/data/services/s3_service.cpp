#include "s3_service.h"

#include "core/uuid.h"

#include <QCryptographicHash>
#include <QMessageAuthenticationCode>

namespace {

QByteArray hmac(const QByteArray& key, const QString& message)
{
    return QMessageAuthenticationCode::hash(message.toUtf8(), key, QCryptographicHash::Sha256);
}

} // namespace

S3Service::S3Service(QString endpoint, QString bucket, QString accessKey, QString secretKey, QString region)
    : _endpoint(std::move(endpoint)), _bucket(std::move(bucket)), _accessKey(std::move(accessKey)),
      _secretKey(std::move(secretKey)), _region(std::move(region))
{
}

QString S3Service::_encodeSegments(const QString& text)
{
    // Signature Version 4 leaves only RFC 3986's unreserved characters unencoded; encoding
    // "!*'()" as well keeps the canonical URI equal to what the store computes.
    QStringList pieces;
    for (const QString& piece : text.split(u'/'))
        pieces << QString::fromLatin1(piece.toUtf8().toPercentEncoding());
    return pieces.join(u'/');
}

QString S3Service::generateObjectKey(const QString& prefix)
{
    return QString(prefix).replace(u':', u'_') + u'/' + newUuid();
}

QUrl S3Service::objectUrl(const QString& objectKey) const
{
    QUrl url(_endpoint);
    url.setPath(u'/' + _encodeSegments(_bucket) + u'/' + _encodeSegments(objectKey), QUrl::StrictMode);
    return url;
}

QString S3Service::payloadHash(const QByteArray& payload)
{
    return QString::fromLatin1(QCryptographicHash::hash(payload, QCryptographicHash::Sha256).toHex());
}

QByteArray S3Service::_signingKey(const QString& secretKey, const QString& dateStamp, const QString& region)
{
    QByteArray key = hmac((QStringLiteral("AWS4") + secretKey).toUtf8(), dateStamp);
    key = hmac(key, region);
    key = hmac(key, QStringLiteral("s3"));
    return hmac(key, QStringLiteral("aws4_request"));
}

S3Service::Signed S3Service::_buildHeaders(const QString& contentType, const QString& method, const QDateTime& utcNow,
                                           const QString& objectKey, const QString& payloadHash) const
{
    const QDateTime utc = utcNow.toUTC();
    const QString dateStamp = utc.toString(QStringLiteral("yyyyMMdd"));
    const QString requestTime = dateStamp + u'T' + utc.toString(QStringLiteral("HHmmss")) + u'Z';
    // The host as sent: with its port when that is not the scheme's own, or the store computes
    // another signature.
    const QUrl endpoint(_endpoint);
    QString host = endpoint.host();
    const int defaultPort = endpoint.scheme() == u"https" ? 443 : 80;
    if (endpoint.port() != -1 && endpoint.port() != defaultPort)
        host += u':' + QString::number(endpoint.port());

    QList<std::pair<QByteArray, QByteArray>> headers;
    if (!contentType.isEmpty())
        headers.append({"content-type", contentType.toUtf8()});
    headers.append({"host", host.toUtf8()});
    headers.append({"x-amz-content-sha256", payloadHash.toUtf8()});
    headers.append({"x-amz-date", requestTime.toUtf8()});

    QString canonicalHeaders;
    QStringList signedNames;
    for (const auto& [name, value] : headers) {
        canonicalHeaders += QString::fromUtf8(name) + u':' + QString::fromUtf8(value).trimmed() + u'\n';
        signedNames << QString::fromUtf8(name);
    }
    const QString signedHeaders = signedNames.join(u';');
    const QString canonicalUri = u'/' + _encodeSegments(_bucket) + u'/' + _encodeSegments(objectKey);

    Signed result;
    result.canonicalRequest =
        QStringList{method, canonicalUri, QString(), canonicalHeaders, signedHeaders, payloadHash}.join(u'\n');
    const QString scope = dateStamp + u'/' + _region + QStringLiteral("/s3/aws4_request");
    result.stringToSign =
        QStringList{QStringLiteral("AWS4-HMAC-SHA256"), requestTime, scope,
                    QString::fromLatin1(
                        QCryptographicHash::hash(result.canonicalRequest.toUtf8(), QCryptographicHash::Sha256).toHex())}
            .join(u'\n');
    result.signature =
        QString::fromLatin1(hmac(_signingKey(_secretKey, dateStamp, _region), result.stringToSign).toHex());
    result.authorization = QStringLiteral("AWS4-HMAC-SHA256 Credential=") + _accessKey + u'/' + scope +
                           QStringLiteral(", SignedHeaders=") + signedHeaders + QStringLiteral(", Signature=") +
                           result.signature;
    headers.append({"Authorization", result.authorization.toUtf8()});
    result.headers = headers;
    return result;
}
