#include "cli_runner.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

class TestCliCrypto : public QObject {
    Q_OBJECT

    QString _public;
    QString _private;
    QTemporaryDir _dir;

private Q_SLOTS:
    void initTestCase()
    {
        const CliResult keys = runCli({QStringLiteral("keygen")});
        QCOMPARE(keys.exitCode, 0);
        QVERIFY(keys.out.startsWith("{\"public\":\""));
        const QJsonObject pair = QJsonDocument::fromJson(keys.out).object();
        _public = pair[u"public"].toString();
        _private = pair[u"private"].toString();
        QCOMPARE(_public.size(), 44);
        QCOMPARE(_private.size(), 44);
    }

    void textRoundTrips_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("lines and unicode") << QByteArray("Привет\nwörld 👋\n");
    }
    void textRoundTrips()
    {
        QFETCH(QByteArray, text);
        const CliResult sealed = runCli({QStringLiteral("encrypt"), QStringLiteral("--to"), _public}, text);
        QCOMPARE(sealed.exitCode, 0);
        const CliResult opened = runCli(
            {QStringLiteral("decrypt"), QStringLiteral("--private"), _private, QStringLiteral("--public"), _public},
            sealed.out);
        QCOMPARE(opened.exitCode, 0);
        QCOMPARE(opened.out, text);
    }

    void failuresPrintNothing_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QByteArray>("input");
        const QString otherPrivate =
            QJsonDocument::fromJson(runCli({QStringLiteral("keygen")}).out).object()[u"private"].toString();
        const QByteArray envelope = runCli({QStringLiteral("encrypt"), QStringLiteral("--to"), _public}, "hi").out;
        QTest::newRow("wrong private key")
            << QStringList{"decrypt", "--private", otherPrivate, "--public", _public} << envelope;
        QTest::newRow("garbage envelope") << QStringList{"decrypt", "--private", _private, "--public", _public}
                                          << QByteArray("not an envelope");
        QTest::newRow("missing --public") << QStringList{"decrypt", "--private", _private} << envelope;
        QTest::newRow("bad recipient key") << QStringList{"encrypt", "--to", "abc"} << QByteArray("x");
        QTest::newRow("input not UTF-8") << QStringList{"encrypt", "--to", _public} << QByteArray("\xff\xfe");
        QTest::newRow("bad bundle") << QStringList{"file-decrypt", "--bundle", "{\"k\":\"x\"}"} << QByteArray(40, 'x');
    }
    void failuresPrintNothing()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QByteArray, input);
        const CliResult result = runCli(arguments, input);
        QCOMPARE(result.exitCode, 1);
        QCOMPARE(result.out, QByteArray());
        QVERIFY(result.err.startsWith("brivolan-cli: "));
    }

    void fileRoundTripsThroughTheBundleFile()
    {
        QByteArray bytes(300000, '\0');
        for (int i = 0; i < bytes.size(); ++i)
            bytes[i] = char(i * 7 + i / 251);
        const QString bundle = _dir.filePath(QStringLiteral("bundle.json"));
        const CliResult sealed = runCli({QStringLiteral("file-encrypt"), QStringLiteral("--bundle-out"), bundle}, bytes);
        QCOMPARE(sealed.exitCode, 0);
        QCOMPARE(sealed.out.size(), bytes.size() + 16);
        const CliResult opened = runCli({QStringLiteral("file-decrypt"), QStringLiteral("--bundle"), bundle}, sealed.out);
        QCOMPARE(opened.exitCode, 0);
        QVERIFY(opened.out == bytes);

        QByteArray tampered = sealed.out;
        tampered[1000] = char(tampered[1000] ^ 1);
        const CliResult refused = runCli({QStringLiteral("file-decrypt"), QStringLiteral("--bundle"), bundle}, tampered);
        QCOMPARE(refused.exitCode, 1);
        QCOMPARE(refused.out, QByteArray());
    }
};

QTEST_GUILESS_MAIN(TestCliCrypto)
#include "test_cli_crypto.moc"
