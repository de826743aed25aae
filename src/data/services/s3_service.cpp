/*
 * Stores, fetches and deletes objects over HTTP, signing each request on its own. The public
 * operations fill an Exchange and hand it to _send, which has buildHeaders sign it, runs it under
 * time limits and returns whatever status came; the operation then decides which statuses count as
 * success and throws S3Error through refused for the rest. The signature covers host, path, time
 * and body hash, so objectUrl and buildHeaders must encode the path alike. uploadFile alone
 * repeats a failed attempt.
 */
#include "s3_service.h"

#include "core/app_error.h"
#include "core/crypto/sha256.h"
#include "core/log/diagnostic_log.h"
#include "core/net/tls_trust.h"
#include "core/precise_sleep.h"
#include "core/uuid.h"

#include <QCoroNetworkReply>
#include <QCryptographicHash>
#include <QMessageAuthenticationCode>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QTimer>

#include <exception>
#include <memory>

namespace {

// Gives the 32 raw bytes, which _signingKey feeds on as the next key; Qt takes the message before
// the key.
QByteArray hmac(const QByteArray& key, const QString& message)
{
    return QMessageAuthenticationCode::hash(message.toUtf8(), key, QCryptographicHash::Sha256);
}

// The <Code> of an S3 error document ("NoSuchBucket"), "" when the body has none.
QString errorCode(const QByteArray& body)
{
    // For an opening tag at 7 and a closing one at 25, the 12 characters from 13 on are taken, 6
    // being the length of the opening tag. Without a closing tag there is no code.
    const qsizetype start = body.indexOf("<Code>");
    const qsizetype end = start < 0 ? -1 : body.indexOf("</Code>", start);
    return end < 0 ? QString() : QString::fromUtf8(body.mid(start + 6, end - start - 6)).trimmed();
}

S3Error refused(const QString& message, int status, const QByteArray& body)
{
    return S3Error(message, S3Error::Kind::Refused, status, errorCode(body));
}

} // namespace

S3Service::S3Service(QString endpoint, QString bucket, QString accessKey, QString secretKey, QString region) :
    _endpoint(std::move(endpoint)), _bucket(std::move(bucket)), _accessKey(std::move(accessKey)),
    _secretKey(std::move(secretKey)), _region(std::move(region))
{
}

QString S3Service::_encodeSegments(const QString& text)
{
    // Signature Version 4 leaves only RFC 3986's unreserved characters unencoded; encoding
    // "!*'()" as well keeps the canonical URI equal to what the store computes.
    QStringList pieces;
    // The slashes stay separators and empty pieces survive: "a b//c" becomes "a%20b//c".
    for (const QString& piece : text.split(u'/'))
        pieces << QString::fromLatin1(piece.toUtf8().toPercentEncoding());
    return pieces.join(u'/');
}

QString S3Service::generateObjectKey(const QString& prefix)
{
    // A prefix "chat:7" gives "chat_7/" and the UUID; slashes already in the prefix stay and
    // divide the key further.
    return QString(prefix).replace(u':', u'_') + u'/' + newUuid();
}

QUrl S3Service::objectUrl(const QString& objectKey) const
{
    QUrl url(_endpoint);
    // The path is already percent-encoded, and StrictMode takes it so; the default mode would
    // encode each "%" again, and the path sent would differ from the one signed. It replaces any
    // path the endpoint has.
    url.setPath(u'/' + _encodeSegments(_bucket) + u'/' + _encodeSegments(objectKey), QUrl::StrictMode);
    return url;
}

QString S3Service::payloadHash(const QByteArray& payload)
{
    return QString::fromLatin1(sha256(payload).toHex());
}

QByteArray S3Service::_signingKey(const QString& secretKey, const QString& dateStamp, const QString& region)
{
    // Each result keys the next step, so the order of date, region, service and closing word is
    // fixed, and the same date and region must stand in the scope of the string to sign.
    QByteArray key = hmac((QStringLiteral("AWS4") + secretKey).toUtf8(), dateStamp);
    key = hmac(key, region);
    key = hmac(key, QStringLiteral("s3"));
    return hmac(key, QStringLiteral("aws4_request"));
}

S3Service::Signed S3Service::buildHeaders(const QString& contentType, const QString& method, const QDateTime& utcNow,
                                          const QString& objectKey, const QString& payloadHash) const
{
    const QDateTime utc = utcNow.toUTC();
    const QString dateStamp = utc.toString(QStringLiteral("yyyyMMdd"));
    const QString requestTime = dateStamp + u'T' + utc.toString(QStringLiteral("HHmmss")) + u'Z';
    // The host as sent: with its port when that is not the scheme's own, or the store computes
    // another signature.
    const QUrl endpoint(_endpoint);
    QString host = endpoint.host();
    // An https endpoint on 9000 signs "host:9000", one on 443 or without a port signs the bare
    // name.
    const int defaultPort = endpoint.scheme() == u"https" ? 443 : 80;
    if (endpoint.port() != -1 && endpoint.port() != defaultPort)
        host += u':' + QString::number(endpoint.port());

    // Signature Version 4 wants the signed headers in lower case and sorted by name; they are
    // appended in that order, so a new one has to go in at its alphabetical place.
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
    // The empty third entry is the query string, which these requests do not have.
    // canonicalHeaders ends in a line feed, so the join leaves the blank line the format requires
    // before the signed names.
    result.canonicalRequest =
        QStringList{method, canonicalUri, QString(), canonicalHeaders, signedHeaders, payloadHash}.join(u'\n');
    const QString scope = dateStamp + u'/' + _region + QStringLiteral("/s3/aws4_request");
    result.stringToSign = QStringList{QStringLiteral("AWS4-HMAC-SHA256"), requestTime, scope,
                                      QString::fromLatin1(sha256(result.canonicalRequest.toUtf8()).toHex())}
                              .join(u'\n');
    result.signature =
        QString::fromLatin1(hmac(_signingKey(_secretKey, dateStamp, _region), result.stringToSign).toHex());
    result.authorization = QStringLiteral("AWS4-HMAC-SHA256 Credential=") + _accessKey + u'/' + scope +
                           QStringLiteral(", SignedHeaders=") + signedHeaders + QStringLiteral(", Signature=") +
                           result.signature;
    // Added after the loop above, because the signature cannot cover the header that carries it.
    headers.append({"Authorization", result.authorization.toUtf8()});
    result.headers = headers;
    return result;
}

QCoro::Task<QString> S3Service::uploadFile(QByteArray bytes, QString objectKey, Progress onProgress)
{
    // Attempts 1 and 2 are followed by waits of 2 and 4 seconds; the third failure goes to the
    // caller. Refusals by the store are repeated like network failures. The sleep stands after the
    // handler because co_await is not allowed inside a catch block.
    for (int attempt = 1;; ++attempt) {
        try {
            co_return co_await _uploadOnce(bytes, objectKey, onProgress);
        } catch (const std::exception& error) {
            if (attempt == uploadAttempts)
                throw;
            const std::chrono::seconds wait(attempt * 2);
            DiagnosticLog::write(QStringLiteral("[S3] attempt %1 failed: %2 — retry in %3s")
                                     .arg(attempt)
                                     .arg(errorText(error))
                                     .arg(wait.count()));
        }
        if (onProgress)
            onProgress(0.0);
        co_await preciseSleep(std::chrono::seconds(attempt * 2));
    }
}

QCoro::Task<QString> S3Service::_uploadOnce(QByteArray bytes, QString objectKey, Progress onProgress)
{
    const QUrl objectAt = objectUrl(objectKey);
    const QString url = objectAt.toString(QUrl::FullyEncoded);
    // The store's host only: an object's key names its chat's correspondents.
    DiagnosticLog::write(QStringLiteral("[S3] PUT %1 (%2 bytes)").arg(objectAt.host()).arg(bytes.size()));
    // Named first: g++ 12 miscompiles a braced temporary inside a co_await expression.
    Exchange put{"PUT",
                 objectKey,
                 std::move(bytes),
                 QStringLiteral("application/octet-stream"),
                 limits.uploadSending,
                 limits.uploadReceiving,
                 std::move(onProgress)};
    const Response response = co_await _send(std::move(put));
    if (response.status != 200 && response.status != 201)
        throw refused(
            QStringLiteral("S3 upload failed: %1 %2").arg(response.status).arg(QString::fromUtf8(response.body)),
            response.status, response.body);
    DiagnosticLog::write(QStringLiteral("[S3] PUT OK"));
    co_return url;
}

QCoro::Task<QByteArray> S3Service::downloadFile(QString objectKey, Progress onProgress, qint64 largest)
{
    DiagnosticLog::write(QStringLiteral("[S3] GET ") + objectUrl(objectKey).host());
    // An empty sending limit makes _send start the receiving limit at once.
    Exchange get{"GET", objectKey, {}, {}, {}, limits.download, std::move(onProgress), largest};
    const Response response = co_await _send(std::move(get));
    if (response.status != 200)
        throw refused(QStringLiteral("S3 download failed: %1").arg(response.status), response.status, response.body);
    DiagnosticLog::write(QStringLiteral("[S3] GET OK (%1 bytes)").arg(response.body.size()));
    co_return response.body;
}

QCoro::Task<> S3Service::deleteFile(QString objectKey)
{
    DiagnosticLog::write(QStringLiteral("[S3] DELETE ") + objectUrl(objectKey).host());
    Exchange remove{"DELETE", objectKey, {}, {}, {}, limits.remove, {}};
    const Response response = co_await _send(std::move(remove));
    if (response.status != 200 && response.status != 204 && response.status != 404)
        throw refused(QStringLiteral("S3 delete failed: %1").arg(response.status), response.status, response.body);
    DiagnosticLog::write(QStringLiteral("[S3] DELETE OK"));
}

QCoro::Task<> S3Service::probe(QString objectKey)
{
    const QByteArray sample = "Brivolan storage check " + objectKey.toUtf8();
    // Called directly, so a wrong setting shows after one attempt without the waits of uploadFile.
    // When it throws, nothing is read or deleted.
    co_await _uploadOnce(sample, objectKey, {});
    // The sample is deleted even when reading it back failed.
    std::exception_ptr failure;
    QByteArray back;
    try {
        back = co_await downloadFile(objectKey);
    } catch (...) {
        failure = std::current_exception();
    }
    // If this throws too, its error reaches the caller instead of the one held in failure.
    co_await deleteFile(objectKey);
    if (failure)
        std::rethrow_exception(failure);
    if (back != sample)
        throw S3Error(QStringLiteral("S3 gave back other bytes than were stored"), S3Error::Kind::Refused, 200);
}

QCoro::Task<S3Service::Response> S3Service::_send(Exchange exchange)
{
    // A GET or DELETE has no body: its hash is the empty-body constant.
    const Signed signedRequest =
        buildHeaders(exchange.contentType, QString::fromLatin1(exchange.method), QDateTime::currentDateTimeUtc(),
                     exchange.objectKey, payloadHash(exchange.body));
    QNetworkRequest request(objectUrl(exchange.objectKey));
    // A redirect is judged as its status like any other answer; nothing is followed.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setSslConfiguration(trustedTlsConfiguration());
    for (const auto& [name, value] : signedRequest.headers) {
        if (name != "host") // Qt writes the Host header from the URL, as signed
            request.setRawHeader(name, value);
    }

    // Lives as long as this coroutine; the reply is its child, and finished, declared later,
    // deletes the reply first.
    QNetworkAccessManager network;
    const QPointer<QNetworkReply> reply = network.sendCustomRequest(request, exchange.method, exchange.body);
    // Sending and receiving have limits of their own: the receiving one starts once the body is out.
    QTimer deadline;
    deadline.setSingleShot(true);
    bool expired = false;
    // abort finishes the reply, which ends the wait below; expired is what tells this end from a
    // lost connection.
    QObject::connect(&deadline, &QTimer::timeout, reply, [&expired, reply] {
        expired = true;
        reply->abort();
    });
    bool receiving = exchange.sendingLimit.count() == 0;
    deadline.start(receiving ? exchange.receivingLimit : exchange.sendingLimit);
    QObject::connect(reply, &QNetworkReply::uploadProgress, reply,
                     [&exchange, &deadline, &receiving](qint64 sent, qint64 total) {
                         if (total <= 0)
                             return;
                         if (exchange.onProgress)
                             exchange.onProgress(double(sent) / double(total));
                         // The flag lets the limit restart only once, so repeated signals for a
                         // finished body cannot keep extending it. With the defaults, a PUT has
                         // 180 seconds to send and then a fresh 30 for the answer.
                         if (!receiving && sent == total) {
                             receiving = true;
                             deadline.start(exchange.receivingLimit);
                         }
                     });
    bool tooLarge = false;
    if (exchange.method != "PUT") {
        QObject::connect(reply, &QNetworkReply::downloadProgress, reply,
                         [&exchange, &tooLarge, reply](qint64 received, qint64 total) {
                             const qint64 largest = exchange.largestAnswer;
                             // With a limit of 1000, an announced length of 5000 ends the transfer
                             // at the first signal, while an unknown length (-1) ends it once more
                             // than 1000 bytes are in; exactly 1000 passes.
                             if (largest >= 0 && (received > largest || total > largest)) {
                                 tooLarge = true;
                                 reply->abort();
                                 return;
                             }
                             if (total > 0 && exchange.onProgress)
                                 exchange.onProgress(double(received) / double(total));
                         });
    }
    co_await qCoro(reply.get()).waitForFinished();
    deadline.stop();
    std::unique_ptr<QNetworkReply> finished(reply.get());
    // Both flags are checked before the status: an aborted reply can already carry a 200, and its
    // partial body would pass for the object.
    if (tooLarge)
        throw S3Error(QStringLiteral("S3 object is larger than the file it stands for"), S3Error::Kind::Refused);
    if (expired)
        throw S3Error(QStringLiteral("S3 %1 timed out").arg(QString::fromLatin1(exchange.method)),
                      S3Error::Kind::TimedOut);
    // No status means no HTTP answer came at all; error statuses are returned for the caller to
    // judge.
    const QVariant status = finished->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid())
        throw S3Error(finished->errorString(), finished->error() == QNetworkReply::SslHandshakeFailedError
                                                   ? S3Error::Kind::Certificate
                                                   : S3Error::Kind::Unreachable);
    co_return Response{status.toInt(), finished->readAll()};
}
