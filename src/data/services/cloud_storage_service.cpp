#include "cloud_storage_service.h"

#include "core/app_error.h"
#include "core/crypto/aes_gcm.h"
#include "core/crypto/base64.h"
#include "core/crypto/random_bytes.h"
#include "core/json_text.h"

#include <QCoroFuture>
#include <QUrl>
#include <QtConcurrent>

#include <variant>

namespace {

// A worker's failure comes back as a value: exceptions do not cross QFuture in a form we keep.
template <typename T>
using WorkResult = std::variant<T, QString>;

template <typename T, typename Work>
QCoro::Task<T> onWorker(Work work)
{
    auto guarded = [work = std::move(work)]() -> WorkResult<T> {
        try {
            return work();
        } catch (const AppError& error) {
            return error.message();
        }
    };
    const WorkResult<T> result = co_await QtConcurrent::run(std::move(guarded));
    if (const QString* error = std::get_if<QString>(&result))
        throw AppError(*error);
    co_return std::get<T>(result);
}

} // namespace

// The work lambdas are named before the co_await: g++ 12 destroys a capturing lambda temporary
// inside a co_await expression twice.
QCoro::Task<CloudStorageService::EncryptedFile> CloudStorageService::encryptFile(QByteArray bytes)
{
    auto work = [bytes = std::move(bytes)] { return _encryptWork(bytes); };
    co_return co_await onWorker<EncryptedFile>(std::move(work));
}

QCoro::Task<QByteArray> CloudStorageService::decryptFile(QByteArray encrypted, QString keyBundle)
{
    auto work = [encrypted = std::move(encrypted), keyBundle = std::move(keyBundle)] {
        return _decryptWork(encrypted, keyBundle);
    };
    co_return co_await onWorker<QByteArray>(std::move(work));
}

QString CloudStorageService::_objectKeyFromUrl(const QString& url, const QString& chatId)
{
    const QUrl parsed(url, QUrl::StrictMode);
    QStringList segments = parsed.path(QUrl::FullyEncoded).split(u'/', Qt::SkipEmptyParts);
    if (!parsed.isValid() || segments.size() < 2)
        throw AppError(QStringLiteral("Invalid file reference"));
    segments.removeFirst();
    QStringList decoded;
    for (const QString& segment : segments) {
        const QString piece = QUrl::fromPercentEncoding(segment.toUtf8());
        if (piece == u"." || piece == u".." || piece.contains(u'/'))
            throw AppError(QStringLiteral("Invalid file reference"));
        decoded << piece;
    }
    const QString key = decoded.join(u'/');
    const QString prefix = QString(chatId).replace(u':', u'_') + u'/';
    if (!key.startsWith(prefix) || key.size() == prefix.size())
        throw AppError(QStringLiteral("File reference outside its chat refused"));
    return key;
}

CloudStorageService::EncryptedFile CloudStorageService::_encryptWork(const QByteArray& bytes)
{
    const QByteArray key = randomBytes(AesGcm::keySize);
    const QByteArray nonce = randomBytes(AesGcm::nonceSize);
    nlohmann::ordered_json bundle;
    bundle["k"] = Base64::encode(key).toStdString();
    bundle["n"] = Base64::encode(nonce).toStdString();
    return {AesGcm::seal(key, nonce, bytes), QString::fromStdString(bundle.dump())};
}

QByteArray CloudStorageService::_decryptWork(const QByteArray& encrypted, const QString& keyBundle)
{
    if (encrypted.size() < AesGcm::tagSize)
        throw AppError(QStringLiteral("Encrypted file is shorter than its 16-byte tag"));
    const JsonText::Object bundle = JsonText::parseObject(keyBundle.toUtf8(), "key bundle");
    auto member = [&bundle](const char* name, qsizetype size) {
        const auto bytes = Base64::decode(JsonText::requiredString(bundle, name, "key bundle"));
        if (!bytes || bytes->size() != size)
            throw AppError(QStringLiteral("Invalid key bundle: \"%1\" is not base64 of %2 bytes")
                               .arg(QLatin1String(name))
                               .arg(size));
        return *bytes;
    };
    return AesGcm::open(member("k", AesGcm::keySize), member("n", AesGcm::nonceSize), encrypted);
}
