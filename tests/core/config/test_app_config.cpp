#include "core/config/app_config.h"
#include "core/config/memory_credential_store.h"
#include "core/config/preference_store.h"
#include "test_support.h"

#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

class TestAppConfig : public QObject {
    Q_OBJECT

    std::shared_ptr<MemoryCredentialStore> _store;
    QTemporaryDir _home;

private Q_SLOTS:
    void initTestCase()
    {
        qputenv("BRIVOLAN_HOME", _home.path().toUtf8());
    }

    void init()
    {
        _store = std::make_shared<MemoryCredentialStore>();
        AppConfig::setStore(_store);
    }

    void noAccountWithoutItsAddress()
    {
        runTask(AppConfig::saveCredentials(QStringLiteral("me@x.test"), QStringLiteral("pw"), QStringLiteral("imap"),
                                           993, QStringLiteral("smtp"), 465));
        runTask(_store->remove(QStringLiteral("account_email")));
        QCOMPARE(_store->values().size(), 7);
        QVERIFY(!runTask(AppConfig::loadCredentials()));
    }

    void savedCredentialsReadBackWithDefaultFlags()
    {
        runTask(AppConfig::saveCredentials(QStringLiteral("me@x.test"), QStringLiteral("p\"w"), QStringLiteral("imap.x"),
                                           993, QStringLiteral("smtp.x"), 587));
        QCOMPARE(_store->values().value(QStringLiteral("imap_ssl")), QStringLiteral("true"));
        QCOMPARE(_store->values().value(QStringLiteral("smtp_ssl")), QStringLiteral("false"));
        QCOMPARE(_store->values().value(QStringLiteral("imap_port")), QStringLiteral("993"));
        const auto credentials = runTask(AppConfig::loadCredentials());
        QVERIFY(credentials);
        QCOMPARE(credentials->email, QStringLiteral("me@x.test"));
        QCOMPARE(credentials->password, std::optional<QString>(QStringLiteral("p\"w")));
        QCOMPARE(credentials->smtpPort, std::optional<QString>(QStringLiteral("587")));
        QVERIFY(credentials->imapSslEnabled());
        QVERIFY(!credentials->smtpSslEnabled());
    }

    void onlyExactlyTrueIsSet_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<bool>("set");
        QTest::newRow("true") << "true" << true;
        QTest::newRow("TRUE") << "TRUE" << false;
        QTest::newRow("True") << "True" << false;
        QTest::newRow("1") << "1" << false;
    }
    void onlyExactlyTrueIsSet()
    {
        QFETCH(QString, stored);
        QFETCH(bool, set);
        runTask(_store->write(QStringLiteral("account_email"), QStringLiteral("me@x.test")));
        runTask(_store->write(QStringLiteral("imap_ssl"), stored));
        QCOMPARE(runTask(AppConfig::loadCredentials())->imapSslEnabled(), set);
    }

    void logoutKeepsIdentityAndKeys()
    {
        runTask(AppConfig::saveCredentials(QStringLiteral("me@x.test"), QStringLiteral("pw"), QStringLiteral("imap"),
                                           993, QStringLiteral("smtp"), 465, false, true));
        runTask(AppConfig::savePgpKeys(QStringLiteral("PRIV"), QStringLiteral("PUB")));
        const QString device = runTask(AppConfig::getDeviceId());
        runTask(_store->write(QStringLiteral("cloud_bucket"), QStringLiteral("b")));
        runTask(AppConfig::logout());
        QVERIFY(!runTask(AppConfig::loadCredentials()));
        QCOMPARE(runTask(AppConfig::getDeviceId()), device);
        QCOMPARE(runTask(AppConfig::getPrivateKey()), std::optional<QString>(QStringLiteral("PRIV")));
        QCOMPARE(runTask(AppConfig::getPublicKey()), std::optional<QString>(QStringLiteral("PUB")));
        QCOMPARE(_store->values().size(), 4);
    }

    void deviceIdIsAVersion4UuidMadeOnce()
    {
        const QString id = runTask(AppConfig::getDeviceId());
        QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"))
                    .match(id)
                    .hasMatch());
        QCOMPARE(runTask(AppConfig::getDeviceId()), id);
        QCOMPARE(_store->values().value(QStringLiteral("device_id")), id);
    }

    // Overlapping first calls must not each make and store an identifier of their own.
    void overlappingFirstCallsShareOneIdentifier()
    {
        QStringList seen;
        auto call = [&seen]() -> QCoro::Task<> { seen << co_await AppConfig::getDeviceId(); };
        auto all = [&call]() -> QCoro::Task<> {
            auto a = call();
            auto b = call();
            auto c = call();
            co_await std::move(a);
            co_await std::move(b);
            co_await std::move(c);
        };
        runTask(all());
        QCOMPARE(seen.size(), 3);
        QCOMPARE(seen.count(seen[0]), 3);
        QCOMPARE(_store->values().value(QStringLiteral("device_id")), seen[0]);
    }

    void knownProviders_data()
    {
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("imapHost");
        QTest::addColumn<int>("smtpPort");
        QTest::newRow("gmail in capitals") << "Anna@GMail.COM" << "imap.gmail.com" << 587;
        QTest::newRow("last at-sign counts") << "a@b@ya.ru" << "imap.yandex.ru" << 587;
        QTest::newRow("German GMX uses the .net hosts") << "x@gmx.de" << "imap.gmx.net" << 587;
        QTest::newRow("own domain on 465") << "me@brivolan.app" << "imap.migadu.com" << 465;
        QTest::newRow("no at-sign: the whole text") << "icloud.com" << "imap.mail.me.com" << 587;
        QTest::newRow("unknown") << "a@example.test" << "" << 0;
    }
    void knownProviders()
    {
        QFETCH(QString, email);
        QFETCH(QString, imapHost);
        QFETCH(int, smtpPort);
        const auto provider = AppConfig::detectProvider(email);
        QCOMPARE(provider ? provider->imapHost : QString(), imapHost);
        QCOMPARE(provider ? provider->smtpPort : 0, smtpPort);
        if (provider)
            QCOMPARE(provider->imapPort, 993);
    }

    void freshPreferencesHaveTheirDefaults()
    {
        QVERIFY(PreferenceStore::value(Preferences::bgServiceEnabled));
        QVERIFY(!PreferenceStore::value(Preferences::sendWithEnter));
        QVERIFY(PreferenceStore::value(Preferences::showLogBar));
        QVERIFY(PreferenceStore::value(Preferences::autoPhoto));
        QVERIFY(!PreferenceStore::value(Preferences::autoVideo));
        QVERIFY(PreferenceStore::value(Preferences::wifiOnly));
        QCOMPARE(PreferenceStore::value(Preferences::mediaTtl), 7);
        QVERIFY(!PreferenceStore::value(Preferences::deleteMediaFromServer));
        QCOMPARE(PreferenceStore::value(Preferences::cacheMessages), 100);
        QVERIFY(!PreferenceStore::contactPushToken(QStringLiteral("a@x.test")));
    }

    void preferencesPersistUnderTheInstallationHome()
    {
        PreferenceStore::setValue(Preferences::showLogBar, false);
        PreferenceStore::setValue(Preferences::mediaTtl, 30);
        PreferenceStore::setContactPushToken(QStringLiteral("a@x.test"), QStringLiteral("token-1"));
        QSettings file(_home.filePath(QStringLiteral("preferences.ini")), QSettings::IniFormat);
        QCOMPARE(file.value(QStringLiteral("show_log_bar")).toString(), QStringLiteral("false"));
        QCOMPARE(file.value(QStringLiteral("media_ttl")).toInt(), 30);
        QVERIFY(!PreferenceStore::value(Preferences::showLogBar));
        QCOMPARE(PreferenceStore::value(Preferences::mediaTtl), 30);
        QCOMPARE(PreferenceStore::contactPushToken(QStringLiteral("a@x.test")), std::optional<QString>("token-1"));
    }

    // A write replaces the file; one that changes nothing must leave it alone, and a change or a
    // removal must still reach it.
    void onlyChangesRewriteThePreferencesFile()
    {
        const QString path = _home.filePath(QStringLiteral("preferences.ini"));
        // Held open, the file's inode cannot be taken by the next file written: a rewrite shows as a
        // path that names another inode than the held one.
        QFile held(path);
        const auto rewritten = [&] {
            struct stat named { };
            struct stat open { };
            return ::stat(QFile::encodeName(path).constData(), &named) != 0 || ::fstat(held.handle(), &open) != 0 ||
                   named.st_ino != open.st_ino;
        };
        const auto hold = [&] {
            held.close();
            QVERIFY(held.open(QIODevice::ReadOnly));
        };
        const auto stored = [&](const QString& key) {
            return QSettings(path, QSettings::IniFormat).value(key).toString();
        };
        const QString peer = QStringLiteral("peer@x.test");
        const QString markKey = QStringLiteral("key_exchange_requested_peer@x.test");
        PreferenceStore::setContactPushToken(peer, QStringLiteral("token-1"));
        PreferenceStore::setValue(Preferences::mediaTtl, 14);

        hold();
        PreferenceStore::setContactPushToken(peer, QStringLiteral("token-1"));
        PreferenceStore::setValue(Preferences::mediaTtl, 14);
        PreferenceStore::setKeyExchangeRequested(peer, false);
        QVERIFY(!rewritten());

        PreferenceStore::setContactPushToken(peer, QStringLiteral("token-2"));
        QCOMPARE(stored(QStringLiteral("direct_push_contact_peer@x.test")), QStringLiteral("token-2"));
        PreferenceStore::setKeyExchangeRequested(peer, true);
        QVERIFY(!stored(markKey).isEmpty());
        hold();
        PreferenceStore::setKeyExchangeRequested(peer, false);
        QVERIFY(rewritten());
        QVERIFY(stored(markKey).isEmpty());
        QVERIFY(!PreferenceStore::keyExchangeRequested(peer));
    }
};

QTEST_GUILESS_MAIN(TestAppConfig)
#include "test_app_config.moc"
