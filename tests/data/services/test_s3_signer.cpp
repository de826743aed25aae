// Our Signature Version 4 signer against botocore's, for a table of requests at a fixed time.
#include "data/services/s3_service.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QtTest>

namespace {

QJsonObject botocore(const QJsonObject& input)
{
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral(BOTOCORE_SIGN)});
    python.write(QJsonDocument(input).toJson(QJsonDocument::Compact));
    python.closeWriteChannel();
    python.waitForFinished(30000);
    const QByteArray out = python.readAllStandardOutput();
    if (out.isEmpty())
        qWarning("botocore: %s", python.readAllStandardError().constData());
    return QJsonDocument::fromJson(out).object();
}

} // namespace

class TestS3Signer : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void agreesWithBotocore_data()
    {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("endpoint");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("contentType");
        QTest::addColumn<QByteArray>("payload");
        const QString local = QStringLiteral("http://127.0.0.1:9000");
        QTest::newRow("PUT, endpoint with port") << "PUT" << local << "anna@x.test_bob@y.test/0b0c5a3e-1111-4222-8333-444455556666"
                                                << "application/octet-stream" << QByteArray("encrypted bytes");
        QTest::newRow("GET without content type") << "GET" << local << "a@b.c_d@e.f/x" << "" << QByteArray();
        QTest::newRow("DELETE") << "DELETE" << local << "a@b.c_d@e.f/x" << "" << QByteArray();
        QTest::newRow("default https port") << "PUT" << "https://s3.eu-central-1.amazonaws.com" << "chat/file"
                                            << "application/octet-stream" << QByteArray(1000, '\x01');
        QTest::newRow("other https port") << "GET" << "https://store.example.test:8443" << "chat/file" << "" << QByteArray();
        QTest::newRow("spaces") << "PUT" << local << "with space/file name.txt" << "text/plain" << QByteArray("x");
        QTest::newRow("non-ASCII") << "GET" << local << "ünïcödé/файл 📎" << "" << QByteArray();
        QTest::newRow("characters URI components leave alone") << "GET" << local << "(paren)!*'~/a+b=c&d" << ""
                                                               << QByteArray();
        QTest::newRow("binary payload") << "PUT" << local << "k/b" << "application/octet-stream"
                                        << QByteArray::fromHex("00ff10e3b0c442");
    }
    void agreesWithBotocore()
    {
        QFETCH(QString, method);
        QFETCH(QString, endpoint);
        QFETCH(QString, key);
        QFETCH(QString, contentType);
        QFETCH(QByteArray, payload);
        const QDateTime time(QDate(2026, 12, 16), QTime(9, 5, 7), Qt::UTC);
        const S3Service s3(endpoint, QStringLiteral("my-bucket.test"), QStringLiteral("AKIDEXAMPLE"),
                           QStringLiteral("wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY"), QStringLiteral("eu-central-1"));
        const QString hash = S3Service::payloadHash(payload);
        if (payload.isEmpty())
            QCOMPARE(hash, QLatin1String(S3Service::emptyPayloadHash));
        const S3Service::Signed ours = s3.buildHeaders(contentType, method, time, key, hash);
        const QJsonObject theirs = botocore({{"method", method},
                                             {"url", s3.objectUrl(key).toString(QUrl::FullyEncoded)},
                                             {"region", "eu-central-1"},
                                             {"access_key", "AKIDEXAMPLE"},
                                             {"secret_key", "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY"},
                                             {"time", "20261216T090507Z"},
                                             {"content_type", contentType},
                                             {"payload_hex", QString::fromLatin1(payload.toHex())}});
        QCOMPARE(ours.canonicalRequest, theirs[u"canonicalRequest"].toString());
        QCOMPARE(ours.stringToSign, theirs[u"stringToSign"].toString());
        QCOMPARE(ours.signature, theirs[u"signature"].toString());
        QCOMPARE(ours.authorization, theirs[u"authorization"].toString());
    }

    void addressing()
    {
        const S3Service s3(QStringLiteral("http://127.0.0.1:9000"), QStringLiteral("b"), QStringLiteral("a"),
                           QStringLiteral("s"), QStringLiteral("r"));
        QCOMPARE(s3.objectUrl(QStringLiteral("anna@x.test_b@y.test/k")).toString(QUrl::FullyEncoded),
                 QStringLiteral("http://127.0.0.1:9000/b/anna%40x.test_b%40y.test/k"));
        const QString key = S3Service::generateObjectKey(QStringLiteral("a@x.test:b@y.test"));
        QVERIFY(key.startsWith(QStringLiteral("a@x.test_b@y.test/")));
        QCOMPARE(key.size(), 18 + 36);
        const auto get = s3.buildHeaders(QString(), QStringLiteral("GET"), QDateTime::currentDateTimeUtc(), key,
                                         QString::fromLatin1(S3Service::emptyPayloadHash));
        QVERIFY(get.authorization.contains(QStringLiteral("SignedHeaders=host;x-amz-content-sha256;x-amz-date,")));
    }
};

QTEST_GUILESS_MAIN(TestS3Signer)
#include "test_s3_signer.moc"
