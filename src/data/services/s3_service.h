#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QUrl>

#include <utility>

// The object store client: path-style addressing, every request signed with AWS Signature
// Version 4. This part holds the addressing and the signing; the requests build on it.
class S3Service {
public:
    // The empty body's SHA-256, the payload hash of GET and DELETE.
    static constexpr auto emptyPayloadHash = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

    struct Signed {
        QString canonicalRequest;
        QString stringToSign;
        QString signature;
        QString authorization;
        QList<std::pair<QByteArray, QByteArray>> headers; // in signed order, Authorization last
    };

    S3Service(QString endpoint, QString bucket, QString accessKey, QString secretKey, QString region);

    // Each "/"-separated piece percent-encoded, leaving only A-Z a-z 0-9 - _ . ~ as they are.
    static QString _encodeSegments(const QString& text);
    // The prefix with ":" made "_", then "/" and a new UUID.
    static QString generateObjectKey(const QString& prefix);
    QUrl objectUrl(const QString& objectKey) const;

    Signed _buildHeaders(const QString& contentType, const QString& method, const QDateTime& utcNow,
                         const QString& objectKey, const QString& payloadHash) const;
    static QByteArray _signingKey(const QString& secretKey, const QString& dateStamp, const QString& region);
    static QString payloadHash(const QByteArray& payload);

private:
    QString _endpoint;
    QString _bucket;
    QString _accessKey;
    QString _secretKey;
    QString _region;
};
