// provision-cloud writes the five object store entries into the installation's real keyring.
#include "cli_runner.h"

#include "core/config/keychain_credential_store.h"
#include "core/run_task.h"

#include <QTemporaryDir>
#include <QtTest>

class TestCliProvision : public QObject {
    Q_OBJECT

    QTemporaryDir _home;

private Q_SLOTS:
    void initTestCase()
    {
        if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
            QFAIL("no D-Bus session: run through tests/support/with-keyring");
        qputenv("BRIVOLAN_HOME", _home.path().toUtf8());
    }

    void secretFromStandardInput()
    {
        const CliResult result = runCli({"provision-cloud", "--endpoint", "http://127.0.0.1:9000", "--bucket", "files",
                                         "--access-key", "AK", "--secret-key", "-", "--region", "eu-west-1"},
                                        "s3cr3t/with+chars\n");
        QCOMPARE(result.exitCode, 0);
        KeychainCredentialStore store;
        QCOMPARE(runTask(store.read(QStringLiteral("cloud_secret_key"))), std::optional<QString>("s3cr3t/with+chars"));
        QCOMPARE(runTask(store.read(QStringLiteral("cloud_endpoint"))), std::optional<QString>("http://127.0.0.1:9000"));
        QCOMPARE(runTask(store.read(QStringLiteral("cloud_bucket"))), std::optional<QString>("files"));
        QCOMPARE(runTask(store.read(QStringLiteral("cloud_access_key"))), std::optional<QString>("AK"));
        QCOMPARE(runTask(store.read(QStringLiteral("cloud_region"))), std::optional<QString>("eu-west-1"));
        QVERIFY(!result.out.contains("s3cr3t"));
    }

    void missingPartsAreRefused_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QByteArray>("input");
        QTest::newRow("no region") << QStringList{"provision-cloud", "--endpoint", "e", "--bucket", "b", "--access-key",
                                                  "a", "--secret-key", "s"}
                                   << QByteArray();
        QTest::newRow("empty secret on standard input")
            << QStringList{"provision-cloud", "--endpoint", "e", "--bucket", "b", "--access-key", "a", "--secret-key",
                           "-", "--region", "r"}
            << QByteArray("\n");
    }
    void missingPartsAreRefused()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QByteArray, input);
        QCOMPARE(runCli(arguments, input).exitCode, 1);
    }
};

QTEST_GUILESS_MAIN(TestCliProvision)
#include "test_cli_provision.moc"
