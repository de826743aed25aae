// Encrypted file transfer against the loopback object store, whose proxy checks every request's
// signature with botocore: round trips, removal, credentials read per operation, and object
// references confined to their chat.
#include "core/app_error.h"
#include "core/config/app_config.h"
#include "core/config/memory_credential_store.h"
#include "core/crypto/random_bytes.h"
#include "core/log/diagnostic_log.h"
#include "data/services/cloud_storage_service.h"
#include "test_support.h"

#include <QtTest>

using namespace std::chrono_literals;

namespace {

// Compared whole, both with the thrown message and with the end of the log line that a failed
// removal leaves, so a change of wording has to be made here too.
const QString notConfigured = QStringLiteral(
    "Cloud storage is not configured for this account. Cloud file transfer is unavailable until credentials are "
    "provisioned.");

} // namespace

// The tests run one after another on a shared object store and a shared diagnostic log. The
// credential store is replaced before each run, but the log is not cleared, so a test notes the
// log's length first and then reads only what was added after it. Objects stay in the store until
// a test removes them, which is why the tests end with a removal.
class TestCloudStorageStore : public QObject {
    Q_OBJECT

    std::shared_ptr<MemoryCredentialStore> _store;

    // Copies the store's five settings from the environment into the credential store. It runs
    // before each test, and once more inside the test that removes a setting, to put the removed
    // entry back.
    void provision()
    {
        // Waits for each write to end, so the entries are in place when provision returns.
        auto write = [this](const char* key, const char* variable) {
            runTask(_store->write(QString::fromLatin1(key), requiredEnv(variable)));
        };
        write("cloud_endpoint", "OBJECTSTORE_ENDPOINT");
        write("cloud_bucket", "OBJECTSTORE_BUCKET");
        write("cloud_access_key", "OBJECTSTORE_ACCESS_KEY");
        write("cloud_secret_key", "OBJECTSTORE_SECRET_KEY");
        write("cloud_region", "OBJECTSTORE_REGION");
    }

    // Turns a thrown AppError into its message, so an empty return means success. `bytes` is
    // assigned only once the download has succeeded; after a failure it still holds what the
    // caller had in it. A `statedSize` of -1 states no size.
    QString download(const CloudStorageService::UploadedFile& file, const QString& chatId, QByteArray* bytes,
                     QStringList* statuses = nullptr, qint64 statedSize = -1)
    {
        auto onStatus = [statuses](const QString& text) {
            if (statuses)
                *statuses << text;
        };
        try {
            *bytes =
                runTask(CloudStorageService::downloadFile(file.keyBundle, {}, onStatus, QStringLiteral("decrypting"),
                                                          QStringLiteral("downloading"), file.url, chatId, statedSize),
                        60s);
        } catch (const AppError& error) {
            return error.message();
        }
        return {};
    }

private Q_SLOTS:
    // Qt Test calls this before each test function and each data row, so a setting removed in one
    // row is back for the next. `_store` has to be made before provision, which writes through it.
    void init()
    {
        _store = std::make_shared<MemoryCredentialStore>();
        AppConfig::setStore(_store);
        provision();
    }

    // Chat identifiers whose object keys need encoding: at-signs, full stops, non-ASCII, blanks.
    void roundTripThenRemoval_data()
    {
        QTest::addColumn<QString>("chatId");
        QTest::addColumn<int>("size");
        QTest::newRow("plain addresses, 1 MiB") << "anna@x.test:bob@y.test" << (1 << 20);
        QTest::newRow("non-ASCII and blanks") << "jörg müller@ü.test:zoë@y.test" << 1000;
        QTest::newRow("empty file") << "a@b.c:d@e.f" << 0;
    }
    void roundTripThenRemoval()
    {
        QFETCH(QString, chatId);
        QFETCH(int, size);
        // Random content makes it practically impossible for a piece of the plain bytes to turn up
        // in the encrypted object by chance.
        const QByteArray plain = randomBytes(size);
        QList<double> progress;
        bool startedBeforeProgress = false;
        bool started = false;
        const qsizetype start = DiagnosticLog::debugLog().size();
        const auto uploaded = runTask(CloudStorageService::uploadFile(
                                          chatId, plain, [&](double f) { progress << f; },
                                          [&] {
                                              started = true;
                                              // Records whether any progress had been reported by
                                              // the time the start callback ran. `started` is kept
                                              // apart from it, so a callback that never ran is
                                              // noticed as well.
                                              startedBeforeProgress = progress.isEmpty();
                                          }),
                                      60s);
        QVERIFY(started && startedBeforeProgress);
        QVERIFY(!progress.isEmpty());
        // The last report is exactly 1.0, for the empty file too.
        QCOMPARE(progress.last(), 1.0);
        // The address is made of endpoint, bucket and object key, in that order.
        const QString prefix = requiredEnv("OBJECTSTORE_ENDPOINT") + u'/' + requiredEnv("OBJECTSTORE_BUCKET") + u'/';
        QVERIFY2(uploaded.url.startsWith(prefix), qPrintable(uploaded.url));
        const QString objectKey = CloudStorageService::objectKeyFromUrl(uploaded.url, chatId);
        QVERIFY(objectKey.startsWith(QString(chatId).replace(u':', u'_') + u'/'));
        const QString log = DiagnosticLog::debugLog().mid(start);
        // Encryption adds 16 bytes: 1000 bytes are sent as 1016, and the empty file as 16.
        QVERIFY2(log.contains(QStringLiteral("[Cloud] uploading %1 bytes\n").arg(size + 16)), qPrintable(log));
        QVERIFY(!log.contains(objectKey.section(u'/', -1))); // no object key, not even its own part
        QVERIFY(log.contains(QStringLiteral("[S3] PUT OK")));

        // The object is stored encrypted, not as the plain bytes.
        QFile stored(requiredEnv("OBJECTSTORE_DATA_DIR") + u'/' + requiredEnv("OBJECTSTORE_BUCKET") + u'/' + objectKey +
                     QStringLiteral("._S3rver_object"));
        QVERIFY2(stored.open(QIODevice::ReadOnly), qPrintable(stored.fileName()));
        const QByteArray onDisk = stored.readAll();
        QCOMPARE(onDisk.size(), size + 16);
        // The empty file is left out because its first 64 bytes are an empty array, which any
        // array contains.
        QVERIFY(size == 0 || !onDisk.contains(plain.left(64)));

        QByteArray got;
        QStringList statuses;
        QCOMPARE(download(uploaded, chatId, &got, &statuses), QString());
        QCOMPARE(got, plain);
        // The order counts: the text for downloading is reported before the one for decrypting,
        // and each comes once.
        QCOMPARE(statuses, (QStringList{QStringLiteral("downloading"), QStringLiteral("decrypting")}));

        runTask(CloudStorageService::deleteFile(uploaded.url, chatId));
        // The 404 comes from the store itself and shows that the object is gone, not merely that
        // the removal reported no error.
        QCOMPARE(download(uploaded, chatId, &got), QStringLiteral("S3 download failed: 404"));
        // Removing it again still counts as removed.
        const qsizetype beforeSecond = DiagnosticLog::debugLog().size();
        runTask(CloudStorageService::deleteFile(uploaded.url, chatId));
        // Only the part of the log after the first removal is searched, as that one may have left
        // the same line.
        QVERIFY(DiagnosticLog::debugLog().mid(beforeSecond).contains(QStringLiteral("[S3] DELETE OK")));
    }

    // The sender states the file's size; a store that sends more (a swapped object, an endless
    // answer) is cut off there, not read to its end.
    void aDownloadStopsAtTheStatedSize_data()
    {
        QTest::addColumn<qint64>("statedSize");
        QTest::addColumn<bool>("refused");
        // The stated size is that of the plain file. The stored object is 16 bytes longer, 5016
        // for these 5000, so the limit has to leave room for them or this row would fail.
        QTest::newRow("as stated") << qint64(5000) << false;
        QTest::newRow("stated smaller") << qint64(100) << true;
        // With no size stated there is nothing to hold the object against, and it is read whole.
        QTest::newRow("stated nothing") << qint64(-1) << false;
    }
    void aDownloadStopsAtTheStatedSize()
    {
        QFETCH(qint64, statedSize);
        QFETCH(bool, refused);
        const QString chatId = QStringLiteral("a@b.c:d@e.f");
        const QByteArray plain = randomBytes(5000);
        const auto uploaded = runTask(CloudStorageService::uploadFile(chatId, plain, {}, {}), 60s);
        QByteArray got;
        const QString failure = download(uploaded, chatId, &got, nullptr, statedSize);
        QCOMPARE(failure, refused ? QStringLiteral("S3 object is larger than the file it stands for") : QString());
        // A refused download hands out nothing, not even the part that had arrived before the
        // limit.
        QCOMPARE(got, refused ? QByteArray() : plain);
        runTask(CloudStorageService::deleteFile(uploaded.url, chatId));
    }

    // The bundle swapped in comes from a real encryption of other content, so it is well formed
    // and the failure has to come from decrypting. The test asks for some error and no bytes, and
    // leaves the wording open.
    void wrongKeyBundleFailsOnTheTag()
    {
        const QString chatId = QStringLiteral("a@b.c:d@e.f");
        auto uploaded = runTask(CloudStorageService::uploadFile(chatId, "secret file", {}, {}), 60s);
        uploaded.keyBundle = runTask(CloudStorageService::encryptFile("other")).keyBundle;
        QByteArray got;
        QVERIFY(!download(uploaded, chatId, &got).isEmpty());
        QVERIFY(got.isEmpty());
        runTask(CloudStorageService::deleteFile(uploaded.url, chatId));
    }

    // The verifying proxy refuses a request signed with another secret, as a real store does.
    void wrongSecretIsRefusedByTheStore()
    {
        // Built directly instead of from the stored settings, so that the secret alone is wrong
        // while endpoint, bucket, access key and region are right.
        S3Service s3(requiredEnv("OBJECTSTORE_ENDPOINT"), requiredEnv("OBJECTSTORE_BUCKET"),
                     requiredEnv("OBJECTSTORE_ACCESS_KEY"), QStringLiteral("not-the-secret"),
                     requiredEnv("OBJECTSTORE_REGION"));
        // This test uploads nothing under that key, yet the answer is 403 and not 404: the
        // signature is checked before the object is looked up.
        QCOMPARE(errorOf(s3.downloadFile(QStringLiteral("c/k"))), QStringLiteral("S3 download failed: 403"));
    }

    // Settings are read for every operation: one removed entry makes the next one fail.
    void missingSettingFailsEveryOperation_data()
    {
        QTest::addColumn<QString>("missing");
        for (const char* key :
             {"cloud_endpoint", "cloud_bucket", "cloud_access_key", "cloud_secret_key", "cloud_region"})
            QTest::newRow(key) << QString::fromLatin1(key);
    }
    void missingSettingFailsEveryOperation()
    {
        QFETCH(QString, missing);
        const QString chatId = QStringLiteral("a@b.c:d@e.f");
        // Uploaded while the settings are still complete, so the download and the removal below
        // name an object that exists and fail for the missing setting alone.
        const auto uploaded = runTask(CloudStorageService::uploadFile(chatId, "bytes", {}, {}), 60s);
        runTask(_store->remove(missing));
        QCOMPARE(errorOf(CloudStorageService::uploadFile(chatId, "bytes", {}, {})), notConfigured);
        QByteArray got;
        QCOMPARE(download(uploaded, chatId, &got), notConfigured);
        // A removal reports its failure in the log instead of throwing, so the log is the place to
        // look for it.
        const qsizetype start = DiagnosticLog::debugLog().size();
        runTask(CloudStorageService::deleteFile(uploaded.url, chatId)); // never fails
        QVERIFY(DiagnosticLog::debugLog().mid(start).contains(QStringLiteral("[Cloud] delete error (non-critical): ") +
                                                              notConfigured));
        // The removal above did not reach the store. With the setting back, the next one can take
        // the object away.
        provision();
        runTask(CloudStorageService::deleteFile(uploaded.url, chatId));
    }

    // A descriptor naming another chat's object is refused before any request is made.
    void foreignObjectRefusedBeforeAnyRequest()
    {
        const QString chatId = QStringLiteral("a@b.c:d@e.f");
        const auto uploaded = runTask(CloudStorageService::uploadFile(chatId, "theirs", {}, {}), 60s);
        const qsizetype start = DiagnosticLog::debugLog().size();
        QByteArray got;
        QCOMPARE(download(uploaded, QStringLiteral("mallory@x.test:d@e.f"), &got),
                 QStringLiteral("File reference outside its chat refused"));
        runTask(CloudStorageService::deleteFile(uploaded.url, QStringLiteral("mallory@x.test:d@e.f")));
        const QString log = DiagnosticLog::debugLog().mid(start);
        // Transfers and removals that reach the store log under [S3], as the round trip above
        // shows, so the absence of that mark tells that neither call got so far.
        QVERIFY(!log.contains(QStringLiteral("[S3]")));
        QVERIFY(log.contains(
            QStringLiteral("[Cloud] delete error (non-critical): File reference outside its chat refused")));
        // Also proves that the refused removal took nothing away.
        QCOMPARE(download(uploaded, chatId, &got), QString()); // still there for its own chat
        runTask(CloudStorageService::deleteFile(uploaded.url, chatId));
    }
};

QTEST_GUILESS_MAIN(TestCloudStorageStore)
#include "test_cloud_storage_store.moc"
