#include "crypto_commands.h"

#include "core/app_error.h"
#include "core/json_text.h"
#include "data/services/cloud_storage_service.h"
#include "data/services/crypto_service.h"

#include <QFile>

#include <nlohmann/json.hpp>

namespace {

// Runs a command body, turning its AppError into exit status 1 with the text on standard error.
template <typename Body>
int guarded(CliIo& io, Body body)
{
    try {
        return body();
    } catch (const AppError& error) {
        return io.fail(error.message());
    }
}

int keygen(const QStringList& arguments, CliIo& io)
{
    const CliOptions options(arguments, {});
    if (!options.ok())
        return io.fail(options.error());
    const CryptoService::KeyPair pair = CryptoService::generateKeyPair();
    nlohmann::ordered_json json;
    json["public"] = pair.publicKey.toStdString();
    json["private"] = pair.privateKey.toStdString();
    io.writeLine(QString::fromStdString(json.dump()));
    return 0;
}

int encrypt(const QStringList& arguments, CliIo& io)
{
    const CliOptions options(arguments, {QStringLiteral("to")});
    QString to;
    if (!options.ok())
        return io.fail(options.error());
    if (!options.required(QStringLiteral("to"), to, io))
        return 1;
    return guarded(io, [&] {
        const QString plain = JsonText::strictUtf8(io.readAllInput(), "input text");
        io.writeLine(CryptoService::encrypt(plain, to));
        return 0;
    });
}

int decrypt(const QStringList& arguments, CliIo& io)
{
    const CliOptions options(arguments, {QStringLiteral("private"), QStringLiteral("public")});
    QString privateKey, publicKey;
    if (!options.ok())
        return io.fail(options.error());
    if (!options.required(QStringLiteral("private"), privateKey, io) ||
        !options.required(QStringLiteral("public"), publicKey, io))
        return 1;
    return guarded(io, [&] {
        const QString envelope = QString::fromLatin1(io.readAllInput().trimmed());
        io.write(CryptoService::decrypt(envelope, privateKey, publicKey).toUtf8());
        return 0;
    });
}

int fileEncrypt(const QStringList& arguments, CliIo& io)
{
    const CliOptions options(arguments, {QStringLiteral("bundle-out")});
    QString bundlePath;
    if (!options.ok())
        return io.fail(options.error());
    if (!options.required(QStringLiteral("bundle-out"), bundlePath, io))
        return 1;
    return guarded(io, [&] {
        const auto encrypted = CloudStorageService::encryptBlocking(io.readAllInput());
        QFile bundle(bundlePath);
        if (!bundle.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
            bundle.write(encrypted.keyBundle.toUtf8()) < 0 || !bundle.flush())
            return io.fail(QStringLiteral("cannot write the key bundle to %1: %2").arg(bundlePath, bundle.errorString()));
        io.write(encrypted.ciphertext);
        return 0;
    });
}

int fileDecrypt(const QStringList& arguments, CliIo& io)
{
    const CliOptions options(arguments, {QStringLiteral("bundle")});
    QString bundle;
    if (!options.ok())
        return io.fail(options.error());
    if (!options.required(QStringLiteral("bundle"), bundle, io))
        return 1;
    // The bundle is given as its JSON text, or as the file that file-encrypt wrote.
    if (!bundle.trimmed().startsWith(u'{')) {
        QFile file(bundle);
        if (!file.open(QIODevice::ReadOnly))
            return io.fail(QStringLiteral("cannot read the key bundle %1: %2").arg(bundle, file.errorString()));
        bundle = QString::fromUtf8(file.readAll());
    }
    return guarded(io, [&] {
        io.write(CloudStorageService::decryptBlocking(io.readAllInput(), bundle.trimmed()));
        return 0;
    });
}

} // namespace

QList<CliCommand> cryptoCommands()
{
    return {
        {QStringLiteral("keygen"), QStringLiteral("print a new key pair as {\"public\":…,\"private\":…}"), keygen},
        {QStringLiteral("encrypt"), QStringLiteral("--to PUBLIC: seal standard input to PUBLIC, print the envelope"), encrypt},
        {QStringLiteral("decrypt"), QStringLiteral("--private PRIV --public PUB: open the envelope on standard input"),
         decrypt},
        {QStringLiteral("file-encrypt"),
         QStringLiteral("--bundle-out FILE: encrypt standard input to standard output, key bundle to FILE"), fileEncrypt},
        {QStringLiteral("file-decrypt"),
         QStringLiteral("--bundle BUNDLE: decrypt standard input with BUNDLE (its text or its file)"), fileDecrypt},
    };
}
