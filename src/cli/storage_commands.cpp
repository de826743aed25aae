#include "storage_commands.h"

#include "core/app_error.h"
#include "core/json_text.h"
#include "core/run_task.h"
#include "data/services/cloud_storage_service.h"
#include "data/services/s3_service.h"

#include <QDateTime>
#include <QFile>

#include <nlohmann/json.hpp>

namespace {

int s3Sign(const QStringList& arguments, CliIo& io)
{
    const QStringList known{"method",     "endpoint", "bucket", "key",          "access-key",
                            "secret-key", "region",   "time",   "content-type", "payload-file"};
    const CliOptions options(arguments, known);
    if (!options.ok())
        return io.fail(options.error());
    QString method, endpoint, bucket, key, accessKey, secretKey, region, time;
    for (const auto& [name, value] : {std::pair{"method", &method},
                                      {"endpoint", &endpoint},
                                      {"bucket", &bucket},
                                      {"key", &key},
                                      {"access-key", &accessKey},
                                      {"secret-key", &secretKey},
                                      {"region", &region},
                                      {"time", &time}}) {
        if (!options.required(QString::fromLatin1(name), *value, io))
            return 1;
    }
    const QDateTime when = QDateTime::fromString(time, QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
    if (!when.isValid())
        return io.fail(QStringLiteral("--time must look like 20261216T090507Z"));
    QByteArray payload;
    if (const auto file = options.optional(QStringLiteral("payload-file"))) {
        QFile in(*file);
        if (!in.open(QIODevice::ReadOnly))
            return io.fail(QStringLiteral("cannot read %1: %2").arg(*file, in.errorString()));
        payload = in.readAll();
    }
    const S3Service s3(endpoint, bucket, accessKey, secretKey, region);
    const S3Service::Signed signedRequest =
        s3.buildHeaders(options.value(QStringLiteral("content-type")), method,
                        QDateTime(when.date(), when.time(), Qt::UTC), key, S3Service::payloadHash(payload));
    nlohmann::ordered_json json;
    json["canonicalRequest"] = signedRequest.canonicalRequest.toStdString();
    json["stringToSign"] = signedRequest.stringToSign.toStdString();
    json["signature"] = signedRequest.signature.toStdString();
    json["authorization"] = signedRequest.authorization.toStdString();
    io.writeLine(QString::fromStdString(json.dump()));
    return 0;
}

// The outside provisioning of the object store: the five "cloud_" entries of this installation's
// secure store (BRIVOLAN_HOME names the installation).
int provisionCloud(const QStringList& arguments, CliIo& io)
{
    const CliOptions options(arguments, {"endpoint", "bucket", "access-key", "secret-key", "region"});
    if (!options.ok())
        return io.fail(options.error());
    QString endpoint, bucket, accessKey, secretKey, region;
    for (const auto& [name, value] : {std::pair{"endpoint", &endpoint},
                                      {"bucket", &bucket},
                                      {"access-key", &accessKey},
                                      {"secret-key", &secretKey},
                                      {"region", &region}}) {
        if (!options.required(QString::fromLatin1(name), *value, io))
            return 1;
    }
    try {
        // "-" keeps the secret out of the process list: it comes on standard input.
        if (secretKey == u"-")
            secretKey = JsonText::strictUtf8(io.readAllInput(), "secret key").trimmed();
        if (secretKey.isEmpty())
            return io.fail(QStringLiteral("the secret key is empty"));
        runTask(CloudStorageService::saveSettings({endpoint, bucket, region, accessKey, secretKey}));
    } catch (const AppError& error) {
        return io.fail(error.message());
    }
    io.writeLine(QStringLiteral("object store credentials provisioned"));
    return 0;
}

} // namespace

QList<CliCommand> storageCommands()
{
    return {
        {QStringLiteral("s3-sign"),
         QStringLiteral("--method M --endpoint URL --bucket B --key K --access-key A --secret-key S --region R "
                        "--time YYYYMMDDTHHMMSSZ [--content-type T] [--payload-file F]: print the request's signature"),
         s3Sign},
        {QStringLiteral("provision-cloud"),
         QStringLiteral("--endpoint URL --bucket B --access-key A --secret-key S|- --region R: store the object "
                        "store credentials of this installation (\"-\": the secret from standard input)"),
         provisionCloud}};
}
