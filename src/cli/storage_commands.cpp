#include "storage_commands.h"

#include "data/services/s3_service.h"

#include <QDateTime>
#include <QFile>

#include <nlohmann/json.hpp>

namespace {

int s3Sign(const QStringList& arguments, CliIo& io)
{
    const QStringList known{"method", "endpoint", "bucket", "key", "access-key", "secret-key", "region", "time",
                            "content-type", "payload-file"};
    const CliOptions options(arguments, known);
    if (!options.ok())
        return io.fail(options.error());
    QString method, endpoint, bucket, key, accessKey, secretKey, region, time;
    for (const auto& [name, value] :
         {std::pair{"method", &method}, {"endpoint", &endpoint}, {"bucket", &bucket}, {"key", &key},
          {"access-key", &accessKey}, {"secret-key", &secretKey}, {"region", &region}, {"time", &time}}) {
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
        s3._buildHeaders(options.value(QStringLiteral("content-type")), method,
                         QDateTime(when.date(), when.time(), Qt::UTC), key, S3Service::payloadHash(payload));
    nlohmann::ordered_json json;
    json["canonicalRequest"] = signedRequest.canonicalRequest.toStdString();
    json["stringToSign"] = signedRequest.stringToSign.toStdString();
    json["signature"] = signedRequest.signature.toStdString();
    json["authorization"] = signedRequest.authorization.toStdString();
    io.writeLine(QString::fromStdString(json.dump()));
    return 0;
}

} // namespace

QList<CliCommand> storageCommands()
{
    return {{QStringLiteral("s3-sign"),
             QStringLiteral("--method M --endpoint URL --bucket B --key K --access-key A --secret-key S --region R "
                            "--time YYYYMMDDTHHMMSSZ [--content-type T] [--payload-file F]: print the request's signature"),
             s3Sign}};
}
