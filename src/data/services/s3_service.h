#pragma once

#include "core/app_error.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QUrl>

#include <QCoroTask>

#include <chrono>
#include <functional>
#include <utility>

// A failed request, told apart by what a person can do about it.
class S3Error : public AppError {
public:
    enum class Kind {
        Unreachable, // no answer: host unknown, connection refused or lost
        Certificate, // the store's TLS certificate did not verify
        TimedOut,
        Refused, // the store answered with an error status (and an S3 error code, when it sent one)
    };
    S3Error(const QString& message, Kind kind, int status = 0, QString code = {}) :
        AppError(message), kind(kind), status(status), code(std::move(code))
    {
    }

    Kind kind;
    int status;
    QString code;
};

// The object store client: path-style addressing, every request signed with AWS Signature
// Version 4, each request on an HTTP client of its own that ends with it.
class S3Service {
public:
    using Progress = std::function<void(double)>;

    struct TimeLimits {
        std::chrono::milliseconds uploadSending{std::chrono::seconds(180)};
        std::chrono::milliseconds uploadReceiving{std::chrono::seconds(30)};
        std::chrono::milliseconds download{std::chrono::seconds(300)};
        std::chrono::milliseconds remove{std::chrono::seconds(30)};
    };
    static constexpr int uploadAttempts = 3;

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

    // Stores the bytes under the key in up to three attempts; gives the object URL.
    QCoro::Task<QString> uploadFile(QByteArray bytes, QString objectKey, Progress onProgress);
    // An object longer than `largest` bytes (when given) is refused as it arrives.
    QCoro::Task<QByteArray> downloadFile(QString objectKey, Progress onProgress = {}, qint64 largest = -1);
    // An object already gone counts as deleted.
    QCoro::Task<> deleteFile(QString objectKey);
    // Stores a small object under `objectKey` once, reads it back and deletes it: the store and
    // these settings work. Throws S3Error.
    QCoro::Task<> probe(QString objectKey);

    // Each "/"-separated piece percent-encoded, leaving only A-Z a-z 0-9 - _ . ~ as they are.
    static QString _encodeSegments(const QString& text);
    // The prefix with ":" made "_", then "/" and a new UUID.
    static QString generateObjectKey(const QString& prefix);
    QUrl objectUrl(const QString& objectKey) const;

    Signed buildHeaders(const QString& contentType, const QString& method, const QDateTime& utcNow,
                        const QString& objectKey, const QString& payloadHash) const;
    static QByteArray _signingKey(const QString& secretKey, const QString& dateStamp, const QString& region);
    static QString payloadHash(const QByteArray& payload);

    // The table's limits; a test shortens them to show an expiry.
    TimeLimits limits;

private:
    struct Response {
        int status = 0;
        QByteArray body;
    };
    struct Exchange {
        QByteArray method;
        QString objectKey;
        QByteArray body;
        QString contentType;
        std::chrono::milliseconds sendingLimit{};
        std::chrono::milliseconds receivingLimit{};
        Progress onProgress;
        qint64 largestAnswer = -1; // none when negative
    };

    QCoro::Task<QString> _uploadOnce(QByteArray bytes, QString objectKey, Progress onProgress);
    // One signed request; any status comes back, network failures and expired limits throw.
    QCoro::Task<Response> _send(Exchange exchange);

    QString _endpoint;
    QString _bucket;
    QString _accessKey;
    QString _secretKey;
    QString _region;
};
