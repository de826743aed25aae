// Received files: a file in the object store as its descriptor, a file attached to its mail kept
// on receipt only from an established key, and a sender's names never naming a local file.
#include "core/app_paths.h"
#include "core/own_files.h"
#include "data/services/cloud_storage_service.h"
#include "received_mail_fixture.h"

#include <QDir>
#include <QtTest>
#include <nlohmann/json.hpp>

// The fixture supplies the accounts, the storage and the receiving side. Each test composes a mail
// as the partner would, passes it to receive, and examines the stored message and the files on
// disk.
class TestReceivedFiles : public QObject, protected ReceivedMailFixture {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test looks up init and cleanup by name among the test's slots and calls them around each
    // data row, so they forward to the fixture here.
    void init() { setUp(); }
    void cleanup() { tearDown(); }

    void cloudFileDescriptorIsStored()
    {
        // The key bundle is JSON held in a JSON string, hence its escaped quotes. The two raw
        // literals join into one descriptor.
        const QString descriptor = QStringLiteral(
            R"({"url":"https://s3.x/b/k","key_bundle":"{\"k\":\"a\",\"n\":\"b\"}","file_name":"cat.jpg",)"
            R"("file_size":1234,"mime_type":"image/jpeg"})");
        receive(
            MessengerMail::compose(outgoing(anna, QStringLiteral("image"), descriptor), MessengerMail::newMessageId()));
        // On an empty list value(0) gives a default message, so a mail that was not stored fails
        // the comparisons below and does not index out of range.
        const Message message = messagesOf(MessengerMail::chatId(anna, me)).value(0);
        QCOMPARE(message.type, MessageType::image);
        // The message's text is the file's name, not the JSON that arrived as the body.
        QCOMPARE(message.text, QStringLiteral("cat.jpg"));
        QCOMPARE(message.mediaUrl, QStringLiteral("https://s3.x/b/k"));
        // mediaThumbUrl holds the key bundle here, with the escaping of the outer JSON removed.
        QCOMPARE(message.mediaThumbUrl, QStringLiteral(R"({"k":"a","n":"b"})"));
        QCOMPARE(message.mediaSizeBytes, 1234);
        QCOMPARE(message.mediaType, QStringLiteral("image/jpeg"));
        // A file in the object store is only referred to on receipt, so no local path is set yet.
        QVERIFY(!message.mediaLocalPath);
    }

    // The attachment form: the file travels in the mail itself, plain or encrypted; from a
    // correspondent whose key is established it is saved among the installation's own files under
    // a name of the installation's, and nothing half-written stays there. A stranger's waits in
    // its mail.
    void attachmentFormIsSaved_data()
    {
        QTest::addColumn<QByteArray>("mail");
        QTest::addColumn<QByteArray>("saved"); // empty: no local path
        QTest::addColumn<bool>("established");
        // 19 bytes repeated 500 times make 9500, so the attachment is spread over many encoded
        // lines of the mail.
        const QByteArray file = QByteArray("the report's bytes ").repeated(500);
        const auto sealed = runTask(CloudStorageService::encryptFile(file));
        // Builds a mail of the attachment form. An empty bundle leaves key_bundle out of the
        // descriptor, which marks the file as plain.
        const auto attachmentMail = [&](const QString& bundle, const QByteArray& attached, const QString& name) {
            QString descriptor = QStringLiteral(R"({"via":"imap",)");
            // dump() returns the bundle as a quoted and escaped JSON string, so the template has
            // no quotes of its own around %1.
            if (!bundle.isEmpty())
                descriptor += QStringLiteral(R"("key_bundle":%1,)")
                                  .arg(QString::fromStdString(nlohmann::json(bundle.toStdString()).dump()));
            // The size is that of the original file, even in the rows where the attached bytes are
            // its ciphertext.
            descriptor += QStringLiteral(R"("file_name":"report.pdf","file_size":%1})").arg(file.size());
            MessengerMail::Outgoing mail = outgoing(anna, QStringLiteral("file"), descriptor);
            mail.attachmentData = attached;
            mail.attachmentFilename = name;
            return MessengerMail::compose(mail, MessengerMail::newMessageId());
        };
        QTest::newRow("plain") << attachmentMail({}, file, QStringLiteral("report.pdf")) << file << true;
        // The mail is built like the one in the row above; the missing key alone makes the
        // difference between saving and not saving.
        QTest::newRow("a stranger's") << attachmentMail({}, file, QStringLiteral("report.pdf")) << QByteArray()
                                      << false;
        // The attachment is ciphertext named with ".enc", yet the decrypted bytes are expected on
        // disk.
        QTest::newRow("encrypted") << attachmentMail(sealed.keyBundle, sealed.ciphertext,
                                                     QStringLiteral("report.pdf.enc"))
                                   << file << true;
        // Encrypting the same file a second time gives a bundle that does not open the first
        // ciphertext. The message is still stored, but without a file.
        QTest::newRow("another file's key") << attachmentMail(runTask(CloudStorageService::encryptFile(file)).keyBundle,
                                                              sealed.ciphertext, QStringLiteral("report.pdf.enc"))
                                            << QByteArray() << true;
        // Renaming the header keeps the rest of the mail as it was, so the part has to be
        // recognised as the file without its disposition.
        QByteArray undisposed = attachmentMail({}, file, QStringLiteral("report.pdf"));
        undisposed.replace("Content-Disposition: attachment", "X-Was-Disposition: attachment");
        QTest::newRow("octet-stream without a disposition") << undisposed << file << true;
        // The descriptor promises a file in the mail, but none is attached; the message must be
        // stored all the same.
        QTest::newRow("no attachment") << MessengerMail::compose(
                                              outgoing(anna, QStringLiteral("file"),
                                                       QStringLiteral(R"({"via":"imap","file_name":"report.pdf"})")),
                                              MessengerMail::newMessageId())
                                       << QByteArray() << true;
    }
    void attachmentFormIsSaved()
    {
        QFETCH(QByteArray, mail);
        QFETCH(QByteArray, saved);
        QFETCH(bool, established);
        // Must come before receive, because whether the key is established is decided when the
        // mail arrives.
        if (established)
            storeAnnasKey(CryptoService::generateKeyPair().publicKey);
        const QDir files(OwnFiles::folder());
        // Counted first so that files already in the folder do not matter to the check at the end.
        const qsizetype before = files.entryList(QDir::Files).size();
        receive(mail);
        const Message message = messagesOf(MessengerMail::chatId(anna, me)).value(0);
        // The message shows the file's name in all rows, including those where nothing was saved.
        QCOMPARE(message.text, QStringLiteral("report.pdf"));
        QCOMPARE(bool(message.mediaLocalPath), !saved.isEmpty());
        if (message.mediaLocalPath) {
            QFile file(*message.mediaLocalPath);
            QVERIFY(file.open(QIODevice::ReadOnly));
            QVERIFY(file.readAll() == saved);
            QCOMPARE(QFileInfo(file).dir(), files);
            // The extension follows the descriptor's file_name, so "report.pdf.enc" also ends up
            // as a pdf.
            QCOMPARE(QFileInfo(file).suffix(), QStringLiteral("pdf"));
        }
        // One new file when something was saved and none otherwise; a partial file left by the
        // failed decryption would raise the count.
        QCOMPARE(files.entryList(QDir::Files).size(), before + (saved.isEmpty() ? 0 : 1));
    }

    // The sender chooses the Message-ID and the file's name; neither makes the name of a file here,
    // so a mail cannot replace or remove a file that is there ("tax" + "_" + "return.pdf").
    void aSendersNamesNeverNameALocalFile()
    {
        // Without an established key the attachment would not be saved at all, and the planted
        // files would prove nothing.
        storeAnnasKey(CryptoService::generateKeyPair().publicKey);
        // The same name is planted in the own files' folder and at the application's own path, so
        // using the sender's names in either place would hit a file.
        const QStringList planted{QDir(OwnFiles::folder()).filePath(QStringLiteral("tax_return.pdf")),
                                  AppPaths::file(QStringLiteral("tax_return.pdf"))};
        for (const QString& path : planted) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("the user's own return");
        }
        MessengerMail::Outgoing mail =
            outgoing(anna, QStringLiteral("file"),
                     QStringLiteral(R"({"via":"imap","file_name":"return.pdf\u202Efdp.desktop","file_size":5})"));
        mail.attachmentData = QByteArray("forged");
        mail.attachmentFilename = QStringLiteral("return.pdf");
        // The id is fixed here, unlike in the other tests, because together with the attachment's
        // name it has to spell the planted one.
        receive(MessengerMail::compose(mail, QStringLiteral("<tax>")));
        const Message message = messagesOf(MessengerMail::chatId(anna, me)).value(0);
        // Proves that the file really was saved, without which the next check would hold
        // trivially.
        QVERIFY(message.mediaLocalPath);
        QVERIFY(!planted.contains(*message.mediaLocalPath));
        // Shown without the override that would make it read "return.pdfpotksed.pdf".
        QCOMPARE(message.text, QStringLiteral("return.pdffdp.desktop"));
        // Opening fails if a file was removed, and the comparison fails if it was overwritten.
        for (const QString& path : planted) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(file.readAll(), QByteArray("the user's own return"));
        }
    }
};

QTEST_GUILESS_MAIN(TestReceivedFiles)
#include "test_received_files.moc"
