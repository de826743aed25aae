/*
 * Encrypts files under a key of their own and moves the ciphertext to and from an object store,
 * giving the key bundle to the caller instead of the store. An upload reads the settings, encrypts
 * on a worker thread and then sends. A download turns the URL into an object key, fetches a
 * bounded number of bytes and decrypts on a worker. Nothing is kept between calls: _s3 reads the
 * settings anew, so a changed setting counts from the next transfer. The blocking cipher functions
 * throw AppError, which onWorker carries back to the awaiting coroutine as text.
 */
#include "cloud_storage_service.h"

#include "core/app_error.h"
#include "core/config/app_config.h"
#include "core/crypto/aes_gcm.h"
#include "core/crypto/base64.h"
#include "core/crypto/random_bytes.h"
#include "core/json_text.h"
#include "core/log/diagnostic_log.h"

#include <QCoroFuture>
#include <QUrl>
#include <QtConcurrent>

#include <algorithm>
#include <variant>

namespace {

// A worker's failure comes back as a value: exceptions do not cross QFuture in a form we keep.
template <typename T>
using WorkResult = std::variant<T, QString>;

// Runs `work` on Qt's global thread pool and resumes the caller with its result. Of an AppError
// only the message crosses over, so a kind set inside `work` does not reach the caller. T must not
// be QString: the two alternatives of the variant could then not be told apart.
template <typename T, typename Work>
QCoro::Task<T> onWorker(Work work)
{
    // mutable, so that `work` may move its own captures onward, as decryptFile's does.
    auto guarded = [work = std::move(work)]() mutable -> WorkResult<T> {
        try {
            return work();
        } catch (const AppError& error) {
            return error.message();
        }
    };
    const WorkResult<T> result = co_await QtConcurrent::run(std::move(guarded));
    if (const QString* error = std::get_if<QString>(&result))
        throw AppError(*error);
    // The variant is const, so this copies; the byte arrays and strings inside are implicitly
    // shared, and no file content is duplicated.
    co_return std::get<T>(result);
}

} // namespace

// The work lambdas are named before the co_await: g++ 12 destroys a capturing lambda temporary
// inside a co_await expression twice.
QCoro::Task<CloudStorageService::EncryptedFile> CloudStorageService::encryptFile(QByteArray bytes)
{
    auto work = [bytes = std::move(bytes)] { return encryptBlocking(bytes); };
    co_return co_await onWorker<EncryptedFile>(std::move(work));
}

QCoro::Task<QByteArray> CloudStorageService::decryptFile(QByteArray encrypted, QString keyBundle)
{
    // Without mutable the captured buffer would be const and the move below a copy: the worker
    // would then hold a second buffer of the file's size while decrypting.
    auto work = [encrypted = std::move(encrypted), keyBundle = std::move(keyBundle)]() mutable {
        return decryptBlocking(std::move(encrypted), keyBundle);
    };
    co_return co_await onWorker<QByteArray>(std::move(work));
}

namespace {

// Each setting with its entry in the secure store.
const std::initializer_list<std::pair<const char*, QString CloudStorageService::Settings::*>> settingEntries{
    {"cloud_endpoint", &CloudStorageService::Settings::endpoint},
    {"cloud_bucket", &CloudStorageService::Settings::bucket},
    {"cloud_region", &CloudStorageService::Settings::region},
    {"cloud_access_key", &CloudStorageService::Settings::accessKey},
    {"cloud_secret_key", &CloudStorageService::Settings::secretKey},
};

// The region goes last here though it stands third in Settings. All five are QStrings, so the
// compiler would not notice two of them swapped.
S3Service s3Of(const CloudStorageService::Settings& settings)
{
    return S3Service(settings.endpoint, settings.bucket, settings.accessKey, settings.secretKey, settings.region);
}

} // namespace

bool CloudStorageService::Settings::complete() const
{
    return !endpoint.isEmpty() && !bucket.isEmpty() && !region.isEmpty() && !accessKey.isEmpty() &&
           !secretKey.isEmpty();
}

// An entry that is absent becomes "", which complete() then reports as missing; no error is raised
// here.
QCoro::Task<CloudStorageService::Settings> CloudStorageService::storedSettings()
{
    const auto store = AppConfig::store();
    Settings settings;
    for (const auto& [key, field] : settingEntries)
        settings.*field = (co_await store->read(QString::fromLatin1(key))).value_or(QString());
    co_return settings;
}

// The entries are written one after another, not as a unit: when a write throws, those before it
// already hold the new values and those after it the old ones.
QCoro::Task<> CloudStorageService::saveSettings(Settings settings)
{
    const auto store = AppConfig::store();
    for (const auto& [key, field] : settingEntries)
        co_await store->write(QString::fromLatin1(key), settings.*field);
}

QCoro::Task<> CloudStorageService::testSettings(Settings settings)
{
    // The settings come from the argument, so they can be tried before they are saved. The fixed
    // word takes the place of a chat id in the object key.
    co_await s3Of(settings).probe(S3Service::generateObjectKey(QStringLiteral("brivolan-check")));
}

QCoro::Task<S3Service> CloudStorageService::_s3()
{
    const Settings settings = co_await storedSettings();
    if (!settings.complete())
        throw AppError(QStringLiteral("Cloud storage is not configured for this account. Cloud file transfer is "
                                      "unavailable until credentials are provisioned."),
                       ErrorKind::storageNotConfigured);
    co_return s3Of(settings);
}

QCoro::Task<> CloudStorageService::requireConfigured()
{
    // The service built is thrown away; only the error matters.
    co_await _s3();
}

QCoro::Task<CloudStorageService::UploadedFile> CloudStorageService::uploadFile(QString chatId, QByteArray bytes,
                                                                               S3Service::Progress onProgress,
                                                                               std::function<void()> onUploadStart)
{
    // Comes before the encryption, so that an account without storage fails before any cipher work
    // is spent on the file.
    S3Service s3 = co_await _s3();
    const EncryptedFile encrypted = co_await encryptFile(std::move(bytes));
    const QString objectKey = S3Service::generateObjectKey(chatId);
    DiagnosticLog::write(QStringLiteral("[Cloud] uploading %1 bytes").arg(encrypted.ciphertext.size()));
    // Called once the ciphertext is ready: it marks the start of the transfer, not of the whole
    // operation.
    if (onUploadStart)
        onUploadStart();
    const QString url = co_await s3.uploadFile(encrypted.ciphertext, objectKey, std::move(onProgress));
    co_return UploadedFile{encrypted.keyBundle, url};
}

QCoro::Task<QByteArray> CloudStorageService::downloadFile(QString keyBundle, S3Service::Progress onProgress,
                                                          Status onStatus, QString decryptingText,
                                                          QString downloadingText, QString url, QString chatId,
                                                          qint64 fileSize)
{
    S3Service s3 = co_await _s3();
    // A URL that belongs to another chat throws here, before anything is requested from the store.
    const QString objectKey = objectKeyFromUrl(url, chatId);
    DiagnosticLog::write(QStringLiteral("[Cloud] downloading"));
    if (onStatus)
        onStatus(downloadingText);
    // The limit is for the plain size, and the tag is added to it below. A stated 5000 bytes allow
    // 5016 to arrive; -1 allows 104857600 + 16; a stated size above largestFile is cut to
    // largestFile.
    const qint64 largestPlain = fileSize >= 0 ? std::min(fileSize, largestFile) : largestFile;
    QByteArray encrypted = co_await s3.downloadFile(objectKey, std::move(onProgress), largestPlain + AesGcm::tagSize);
    if (onStatus)
        onStatus(decryptingText);
    co_return co_await decryptFile(std::move(encrypted), std::move(keyBundle));
}

QCoro::Task<> CloudStorageService::deleteFile(QString url, QString chatId)
{
    // The settings and the URL are read inside the try as well, so missing storage or a bad
    // reference is also just logged.
    try {
        S3Service s3 = co_await _s3();
        co_await s3.deleteFile(objectKeyFromUrl(url, chatId));
    } catch (const std::exception& error) {
        DiagnosticLog::write(QStringLiteral("[Cloud] delete error (non-critical): ") + errorText(error));
    }
}

QString CloudStorageService::objectKeyFromUrl(const QString& url, const QString& chatId)
{
    const QUrl parsed(url, QUrl::StrictMode);
    // Split while still percent-encoded, so that an encoded slash stays within its segment and
    // cannot pass for a separator. Empty parts, such as the one before the leading slash, are
    // dropped.
    QStringList segments = parsed.path(QUrl::FullyEncoded).split(u'/', Qt::SkipEmptyParts);
    if (!parsed.isValid() || segments.size() < 2)
        throw AppError(QStringLiteral("Invalid file reference"));
    segments.removeFirst();
    QStringList decoded;
    for (const QString& segment : segments) {
        const QString piece = QUrl::fromPercentEncoding(segment.toUtf8());
        // Tested after decoding, since "%2F" shows itself as a slash only then.
        if (piece == u"." || piece == u".." || piece.contains(u'/'))
            throw AppError(QStringLiteral("Invalid file reference"));
        decoded << piece;
    }
    const QString key = decoded.join(u'/');
    // Works on a copy because replace() changes the string in place. For chat "a:b" the prefix is
    // "a_b/", so "/bucket/a_b/x" gives the key "a_b/x" and passes, while "/bucket/a_bc/x" is
    // refused thanks to the closing slash.
    const QString prefix = QString(chatId).replace(u':', u'_') + u'/';
    if (!key.startsWith(prefix) || key.size() == prefix.size())
        throw AppError(QStringLiteral("File reference outside its chat refused"));
    return key;
}

CloudStorageService::EncryptedFile CloudStorageService::encryptBlocking(const QByteArray& bytes)
{
    // The key is drawn anew for each file and used for one seal, so no nonce can meet the same key
    // twice by way of a second file.
    const QByteArray key = randomBytes(AesGcm::keySize);
    const QByteArray nonce = randomBytes(AesGcm::nonceSize);
    nlohmann::ordered_json bundle;
    bundle["k"] = Base64::encode(key).toStdString();
    bundle["n"] = Base64::encode(nonce).toStdString();
    return {AesGcm::seal(key, nonce, bytes), QString::fromStdString(bundle.dump())};
}

QByteArray CloudStorageService::decryptBlocking(QByteArray encrypted, const QString& keyBundle)
{
    // Exactly 16 bytes pass: that is the sealed form of an empty file.
    if (encrypted.size() < AesGcm::tagSize)
        throw AppError(QStringLiteral("Encrypted file is shorter than its 16-byte tag"));
    const JsonText::Object bundle = JsonText::parseObject(keyBundle.toUtf8(), "key bundle");
    // Checks the length after decoding, so the cipher gets a key and a nonce of exactly the sizes
    // it works with.
    auto member = [&bundle](const char* name, qsizetype size) {
        const auto bytes = Base64::decode(JsonText::requiredString(bundle, name, "key bundle"));
        if (!bytes || bytes->size() != size)
            throw AppError(QStringLiteral("Invalid key bundle: \"%1\" is not base64 of %2 bytes")
                               .arg(QLatin1String(name))
                               .arg(size));
        return *bytes;
    };
    return AesGcm::open(member("k", AesGcm::keySize), member("n", AesGcm::nonceSize), std::move(encrypted));
}
