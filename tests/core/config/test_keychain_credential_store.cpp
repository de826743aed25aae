// Against a real Secret Service (gnome-keyring in a private D-Bus session, see with-keyring).
#include "core/app_error.h"
#include "core/config/app_config.h"
#include "core/config/keychain_credential_store.h"
#include "test_support.h"

#include <QTemporaryDir>
#include <QtTest>

class TestKeychainCredentialStore : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
            QFAIL("no D-Bus session: run through tests/support/with-keyring");
    }

    void writesReadsAndRemoves()
    {
        KeychainCredentialStore store;
        QVERIFY(!runTask(store.read(QStringLiteral("absent"))));
        runTask(store.write(QStringLiteral("account_password"), QStringLiteral("pässwörd \"1\"")));
        QCOMPARE(runTask(store.read(QStringLiteral("account_password"))), std::optional<QString>("pässwörd \"1\""));
        runTask(store.write(QStringLiteral("account_password"), QStringLiteral("second")));
        QCOMPARE(runTask(store.read(QStringLiteral("account_password"))), std::optional<QString>("second"));
        // What one store keeps in memory is what the keychain holds.
        QCOMPARE(runTask(KeychainCredentialStore().read(QStringLiteral("account_password"))),
                 std::optional<QString>("second"));
        runTask(store.remove(QStringLiteral("account_password")));
        QVERIFY(!runTask(store.read(QStringLiteral("account_password"))));
        QVERIFY(!runTask(KeychainCredentialStore().read(QStringLiteral("account_password"))));
        runTask(store.remove(QStringLiteral("account_password"))); // absent: no error
    }

    // Two installations on one machine (two BRIVOLAN_HOME folders) never see each other's secrets.
    void installationsAreSeparate()
    {
        QTemporaryDir first, second;
        qputenv("BRIVOLAN_HOME", first.path().toUtf8());
        KeychainCredentialStore one;
        qputenv("BRIVOLAN_HOME", second.path().toUtf8());
        KeychainCredentialStore two;
        qunsetenv("BRIVOLAN_HOME");
        QVERIFY(one.serviceName() != two.serviceName());
        runTask(one.write(QStringLiteral("device_id"), QStringLiteral("first")));
        QVERIFY(!runTask(two.read(QStringLiteral("device_id"))));
        runTask(two.write(QStringLiteral("device_id"), QStringLiteral("second")));
        QCOMPARE(runTask(one.read(QStringLiteral("device_id"))), std::optional<QString>("first"));
    }

    void appConfigUsesTheKeychainByDefault()
    {
        runTask(AppConfig::saveCredentials(QStringLiteral("me@x.test"), QStringLiteral("pw"), QStringLiteral("imap"),
                                           993, QStringLiteral("smtp"), 465, true, true));
        const auto credentials = runTask(AppConfig::loadCredentials());
        QVERIFY(credentials);
        QCOMPARE(credentials->password, std::optional<QString>("pw"));
        QVERIFY(credentials->smtpSslEnabled());
        const QString id = runTask(AppConfig::getDeviceId());
        QCOMPARE(runTask(AppConfig::getDeviceId()), id);
    }
};

QTEST_GUILESS_MAIN(TestKeychainCredentialStore)
#include "test_keychain_credential_store.moc"
