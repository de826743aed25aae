#include "cli_runner.h"

#include "data/services/s3_service.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryFile>
#include <QtTest>

class TestCliStorage : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void s3SignPrintsWhatTheServiceSigns()
    {
        QTemporaryFile payload;
        QVERIFY(payload.open());
        payload.write("encrypted bytes");
        payload.flush();
        const CliResult result = runCli({"s3-sign", "--method", "PUT", "--endpoint", "http://127.0.0.1:9000", "--bucket",
                                         "b", "--key", "a@x.test_b@y.test/k", "--access-key", "AK", "--secret-key", "SK",
                                         "--region", "eu-west-1", "--time", "20261216T090507Z", "--content-type",
                                         "application/octet-stream", "--payload-file", payload.fileName()});
        QCOMPARE(result.exitCode, 0);
        const QJsonObject printed = QJsonDocument::fromJson(result.out).object();
        const S3Service s3(QStringLiteral("http://127.0.0.1:9000"), QStringLiteral("b"), QStringLiteral("AK"),
                           QStringLiteral("SK"), QStringLiteral("eu-west-1"));
        const auto expected =
            s3.buildHeaders(QStringLiteral("application/octet-stream"), QStringLiteral("PUT"),
                            QDateTime(QDate(2026, 12, 16), QTime(9, 5, 7), Qt::UTC),
                            QStringLiteral("a@x.test_b@y.test/k"), S3Service::payloadHash("encrypted bytes"));
        QCOMPARE(printed[u"canonicalRequest"].toString(), expected.canonicalRequest);
        QCOMPARE(printed[u"authorization"].toString(), expected.authorization);
    }

    void s3SignRefusesABadTime()
    {
        const CliResult result = runCli({"s3-sign", "--method", "GET", "--endpoint", "http://h", "--bucket", "b", "--key",
                                         "k", "--access-key", "a", "--secret-key", "s", "--region", "r", "--time", "today"});
        QCOMPARE(result.exitCode, 1);
        QCOMPARE(result.out, QByteArray());
    }
};

QTEST_GUILESS_MAIN(TestCliStorage)
#include "test_cli_storage.moc"
