// The settings, account and object store screens' decisions over a real database and the loopback
// object store, and the chat list's update check against a loopback HTTPS server.
#include "core/config/preference_store.h"
#include "core/own_files.h"
#include "core/with_timeout.h"
#include "data/services/cloud_storage_service.h"
#include "data/services/crypto_service.h"
#include "data/services/s3_service.h"
#include "http_stub.h"
#include "installation_fixture.h"
#include "l10n/app_localizations.h"
#include "messaging/messenger_mail.h"
#include "presentation/desktop/gui_desktop.h"
#include "presentation/models/account_model.h"
#include "presentation/models/chat_list_screen_model.h"
#include "presentation/models/error_texts.h"
#include "presentation/models/object_store_model.h"
#include "presentation/models/settings_model.h"
#include "presentation/providers/app_scope.h"
#include "presentation/providers/auth_notifier.h"
#include "presentation/providers/preference_flag_notifier.h"
#include "scripted_server.h"
#include "stored_chats.h"

#include <QClipboard>
#include <QDir>
#include <QGuiApplication>
#include <QSettings>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

namespace {

const QString me = QStringLiteral("me@x.test");

const AppLocalizations& english()
{
    return lookupAppLocalizations(QStringLiteral("en"));
}

} // namespace

// Each test builds the screen models it needs as local objects over a scope and an installation
// made afresh in init(). Being local, they are gone before cleanup() takes away the scope they
// point to. Work that finishes later is awaited either with runTask(), when the method hands back
// a task, or with a QTRY macro on the state or signal that follows.
class TestSettingsModels : public QObject {
    Q_OBJECT

    std::unique_ptr<InstallationFixture> _installation;
    std::unique_ptr<AppScope> _scope;

    // A QTRY_VERIFY that fails returns only from this helper and not from its caller, so init()
    // calls it as its last step.
    void waitForAccount() { QTRY_VERIFY(_scope->auth()->value().hasData()); }

    // A media file of `bytes` bytes that a stored message of a chat names.
    QString storedMedia(const QString& id, qint64 bytes, int daysAgo = 0)
    {
        // The same chat with anna on each call, so several files can hang on messages of one chat.
        // The id names both the message and its file and must differ between calls of one test.
        const Chat chat = StoredChats::direct(me, QStringLiteral("anna@y.test"));
        Message message = StoredChats::message(chat, id, MessageType::file, {}, false,
                                               QDateTime::currentDateTime().addDays(-daysAgo));
        const QString path = OwnFiles::keep(id, QByteArray(bytes, 'x'));
        // This path is the link that the clean-up, the cache size and sign-out go by: the message
        // names the file. The path is returned as well, so that a test can look for the file after
        // the message has changed.
        message.mediaLocalPath = path;
        StorageService::saveMessage(message);
        return path;
    }

    // Filled by position, and all five values are text, so a swapped pair would still compile; the
    // order is endpoint, bucket, region, access key, secret key.
    CloudStorageService::Settings loopbackStore()
    {
        return {requiredEnv("OBJECTSTORE_ENDPOINT"), requiredEnv("OBJECTSTORE_BUCKET"),
                requiredEnv("OBJECTSTORE_REGION"), requiredEnv("OBJECTSTORE_ACCESS_KEY"),
                requiredEnv("OBJECTSTORE_SECRET_KEY")};
    }

private Q_SLOTS:
    // QtTest calls this once, before the first init(), so it is in place for each scope and model
    // made later.
    void initTestCase() { installGuiDesktop(); }
    void init()
    {
        _installation = std::make_unique<InstallationFixture>(me);
        _scope = std::make_unique<AppScope>();
        waitForAccount();
    }
    // The scope goes before the installation it was built on. The two variables belong to the
    // whole process and are cleared here, not in the test that sets them, because cleanup() also
    // runs after a test that failed or returned early. A leftover certificate file would make the
    // stub that the object store test expects to be refused trusted.
    void cleanup()
    {
        _scope.reset();
        _installation.reset();
        qunsetenv("BRIVOLAN_UPDATE_URL");
        qunsetenv("BRIVOLAN_EXTRA_CA_FILE");
    }

    // A stored value outside the offered ones shows the default, and any change stores that
    // default with the rest.
    void storedPreferences_data()
    {
        // The first two columns are what the store holds before the screen opens, the next two the
        // choices it should show, and the last the media age found in the store after an unrelated
        // change. From the rows, the ages at index 0, 1, 3 and 4 are 0, 7, 90 and 36500, and the
        // message limits at index 0 to 3 are 100, 500, 1000 and 999999.
        QTest::addColumn<int>("mediaTtl");
        QTest::addColumn<int>("cacheMessages");
        QTest::addColumn<int>("mediaTtlIndex");
        QTest::addColumn<int>("cacheMessagesIndex");
        QTest::addColumn<int>("savedMediaTtl");
        QTest::newRow("14 days shows 7") << 14 << 100 << 1 << 0 << 7;
        QTest::newRow("immediately") << 0 << 500 << 0 << 1 << 0;
        QTest::newRow("never") << 36500 << 999999 << 4 << 3 << 36500;
        QTest::newRow("250 messages shows 100") << 90 << 250 << 3 << 0 << 90;
        // -1 is no offered age, so the default at index 1 is shown and 7 is written back, just as
        // for 14.
        QTest::newRow("a negative age") << -1 << 1000 << 1 << 2 << 7;
    }
    void storedPreferences()
    {
        QFETCH(int, mediaTtl);
        QFETCH(int, cacheMessages);
        QFETCH(int, mediaTtlIndex);
        QFETCH(int, cacheMessagesIndex);
        QFETCH(int, savedMediaTtl);
        // Written before the model is made, as if left over from an earlier run.
        PreferenceStore::setValue(Preferences::mediaTtl, mediaTtl);
        PreferenceStore::setValue(Preferences::cacheMessages, cacheMessages);
        SettingsModel settings(_scope.get(), english());
        QCOMPARE(settings.mediaTtlIndex(), mediaTtlIndex);
        QCOMPARE(settings.cacheMessagesIndex(), cacheMessagesIndex);
        // Texts and values are matched by index, so both lists need the same length; a text
        // without a value would let the user pick an index that means nothing.
        QCOMPARE(settings.mediaTtlChoices().size(), SettingsModel::mediaTtlValues.size());
        QCOMPARE(settings.cacheMessagesChoices().last(), QStringLiteral("All"));

        // Only the video switch is touched, yet the checks below look at the other values: a
        // change writes the whole set, which replaces a stored 14 with 7 and a stored 250 with an
        // offered number.
        settings.setAutoVideo(true);
        QCOMPARE(PreferenceStore::value(Preferences::mediaTtl), savedMediaTtl);
        QVERIFY(SettingsModel::cacheMessagesValues.contains(PreferenceStore::value(Preferences::cacheMessages)));
        QVERIFY(PreferenceStore::value(Preferences::autoVideo));
        // Index 2 stands for 30 days. The photo switch is changed afterwards to show that the
        // later save keeps the 30 and does not bring the old age back.
        settings.setMediaTtlIndex(2);
        settings.setAutoPhoto(false);
        QCOMPARE(PreferenceStore::value(Preferences::mediaTtl), 30);
        QVERIFY(!PreferenceStore::value(Preferences::autoPhoto));
        // Kept for the next start: a new screen reads them back.
        SettingsModel again(_scope.get(), english());
        QCOMPARE(again.mediaTtl(), 30);
        QVERIFY(!again.autoPhoto());
        QVERIFY(again.autoVideo());
    }

    // The list's clean-up follows the retention the screen shows: a stored 14 days acts as 7.
    void theCleanUpFollowsTheShownRetention()
    {
        PreferenceStore::setValue(Preferences::mediaTtl, 14);
        // Ten days lies between the two limits: under the stored 14 this file would stay, under
        // the shown 7 it has to go. The three-day-old file is inside both and shows that the
        // clean-up does not simply remove everything.
        const QString old = storedMedia(QStringLiteral("m10"), 10, 10);
        const QString recent = storedMedia(QStringLiteral("m3"), 10, 3);
        ChatListScreenModel list(_scope.get(), QStringLiteral("en"));
        list.start();
        // start() does not wait for the clean-up, so the old file is polled for. The recent one is
        // checked only after that, when the clean-up has demonstrably run.
        QTRY_VERIFY(!QFile::exists(old));
        QVERIFY(QFile::exists(recent));
    }

    // Sizes are divided by 1048576 and given one decimal: 3670016 is exactly 3.5, and 1048000 is
    // 0.9995, which rounds to 1.0. Only zero bytes count as empty; a single byte still shows a
    // size, though it rounds to 0.0.
    void cacheSizeTexts_data()
    {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("nothing") << qint64(0) << "Cache is empty";
        QTest::newRow("one byte") << qint64(1) << "0.0 MB";
        QTest::newRow("3.5 MiB") << qint64(3670016) << "3.5 MB";
        QTest::newRow("just under 1 MiB rounds up") << qint64(1048000) << "1.0 MB";
    }
    void cacheSizeTexts()
    {
        QFETCH(qint64, bytes);
        QFETCH(QString, text);
        QCOMPARE(SettingsModel::cacheSizeText(bytes, english()), text);
    }

    void clearingTheCache()
    {
        // 2097152 bytes here and 100 in the second file make 2097252, which is 2.0 MB after
        // rounding. The small file does not show in the text, so its removal is checked on disk.
        const QString first = storedMedia(QStringLiteral("m1"), 2 * 1024 * 1024);
        const QString second = storedMedia(QStringLiteral("m2"), 100);
        SettingsModel settings(_scope.get(), english());
        QCOMPARE(settings.cacheSizeText(), QStringLiteral("2.0 MB"));
        QSignalSpy notices(&settings, &SettingsModel::notice);
        settings.clearCache();
        // The notice marks the end of the clearing, so the size and the files are looked at only
        // after it.
        QTRY_COMPARE(notices.size(), 1);
        QCOMPARE(notices[0][0].toString(), QStringLiteral("Cache cleared"));
        QCOMPARE(settings.cacheSizeText(), QStringLiteral("Cache is empty"));
        QVERIFY(!QFile::exists(first));
        QVERIFY(!QFile::exists(second));
        // The message itself stays and only loses its path; otherwise it would go on naming a file
        // that is gone.
        QVERIFY(!StorageService::getMessage(QStringLiteral("m1"))->mediaLocalPath);
    }

    void theAccountTile()
    {
        SettingsModel settings(_scope.get(), english());
        QCOMPARE(settings.accountName(), QStringLiteral("me"));
        QCOMPARE(settings.avatarLetter(), QStringLiteral("M"));
        QCOMPARE(settings.accountEmail(), me);
        QVERIFY(settings.aboutTitle().startsWith(QStringLiteral("Brivolan v")));
        QVERIFY(settings.copyrightNotice().contains(QString::number(QDate::currentDate().year())));

        // Without an account: "?" and empty texts.
        runTask(AppConfig::logout());
        // The sign-out above went straight to the configuration, past the scope, so the account
        // holder is told to load again. The settings model made before must then follow it without
        // being rebuilt.
        _scope->auth()->invalidate();
        QTRY_VERIFY(_scope->auth()->email().isEmpty());
        QCOMPARE(settings.avatarLetter(), QStringLiteral("?"));
        QCOMPARE(settings.accountName(), QString());
        QCOMPARE(settings.accountEmail(), QString());
    }

    void switchesFollowTheirHolders()
    {
        SettingsModel settings(_scope.get(), english());
        QSignalSpy changes(&settings, &SettingsModel::switchesChanged);
        // Flipped and not set to a fixed value, so there is a real change whatever the default is.
        settings.setSendWithEnter(!settings.sendWithEnter());
        QVERIFY(changes.size() >= 1);
        // The switch lives in three places that must agree: the model's getter, the scope's holder
        // shared with other screens, and the stored preference.
        QCOMPARE(_scope->sendWithEnter()->value(), settings.sendWithEnter());
        QCOMPARE(PreferenceStore::value(Preferences::sendWithEnter), settings.sendWithEnter());
        settings.setShowLogBar(false);
        QVERIFY(!PreferenceStore::value(Preferences::showLogBar));
    }

    // Sign-out forgets the credentials and, unless asked to remove what this device keeps, nothing
    // else: the key pair, the chats, the files and the preferences stay for the next sign-in.
    void signingOut_data()
    {
        QTest::addColumn<bool>("removeLocalData");
        QTest::newRow("keeping what is here") << false;
        QTest::newRow("removing what is here") << true;
    }
    void signingOut()
    {
        QFETCH(bool, removeLocalData);
        // This leaves a chat, a message and a file behind; the next lines add a contact with a key
        // and a changed preference, so each kind of data that sign-out may or may not remove is
        // present.
        const QString kept = storedMedia(QStringLiteral("m1"), 100);
        StoredChats::key(QStringLiteral("anna@y.test"), CryptoService::generateKeyPair().publicKey);
        PreferenceStore::setValue(Preferences::mediaTtl, 30);
        SettingsModel settings(_scope.get(), english());
        // Made before signOut() is called, as a signal sent before the spy exists would be missed.
        QSignalSpy signedOut(&settings, &SettingsModel::signedOut);
        settings.signOut(removeLocalData);
        QTRY_COMPARE(signedOut.size(), 1);
        // Loaded and empty: hasData() is asked first, because while the holder is still loading
        // there is no value to look at. The missing account then means signed out and not merely
        // unknown.
        QTRY_VERIFY(_scope->auth()->value().hasData() && !_scope->auth()->value().value());
        QVERIFY(!runTask(AppConfig::loadCredentials()));
        // With removal no public key is left; without it the key must be the very one the fixture
        // made, not a newly generated pair.
        QCOMPARE(runTask(AppConfig::getPublicKey()),
                 removeLocalData ? std::nullopt : std::optional<QString>(_installation->keys.publicKey));
        // The same in both rows: removing local data does not touch the preferences.
        QCOMPARE(PreferenceStore::value(Preferences::mediaTtl), 30);
        QCOMPARE(bool(StorageService::getChat(MessengerMail::chatId(me, QStringLiteral("anna@y.test")))),
                 !removeLocalData);
        QCOMPARE(bool(StorageService::getContact(QStringLiteral("anna@y.test"))), !removeLocalData);
        QCOMPARE(QFile::exists(kept), !removeLocalData);
    }

    // Up to 120 characters the key is shown whole. From 121 on it is the first 60, an ellipsis and
    // the last 40, which makes 101 however long the key is.
    void keyDisplay_data()
    {
        QTest::addColumn<int>("length");
        QTest::addColumn<int>("shownLength");
        QTest::newRow("44: whole") << 44 << 44;
        QTest::newRow("120: whole") << 120 << 120;
        QTest::newRow("121: shortened") << 121 << 101;
        QTest::newRow("200: shortened") << 200 << 101;
    }
    void keyDisplay()
    {
        QFETCH(int, length);
        QFETCH(int, shownLength);
        QString key;
        // Running through the alphabet makes a cut at the wrong place visible. For 121 characters
        // the head ends at index 59, an H, and the tail starts at index 81, a D; a key of one
        // repeated letter would hide a shift.
        for (int i = 0; i < length; ++i)
            key += QChar(u'A' + i % 26);
        const QString shown = AccountModel::keyDisplay(key);
        QCOMPARE(shown.size(), shownLength);
        if (shownLength < length)
            QCOMPARE(shown, key.left(60) + u'…' + key.right(40));

        // Copying gives the whole key, never the shortened one.
        runTask(AppConfig::savePgpKeys(QStringLiteral("private"), key));
        AccountModel account(_scope.get(), english());
        // The key was saved before the model was made, but the model loads it asynchronously, and
        // until then there is nothing to show or copy.
        QTRY_VERIFY(account.hasKey());
        QCOMPARE(account.keyText(), shown);
        QSignalSpy notices(&account, &AccountModel::notice);
        account.copyKey();
        QCOMPARE(QGuiApplication::clipboard()->text(), key);
        // value(0) gives an empty entry when no signal came, so the comparison fails with a
        // readable message where an index would be out of range.
        QCOMPARE(notices.value(0).value(0).toString(), QStringLiteral("Key copied"));
    }

    // The servers shown are the ones the connection uses: the stored mail settings, whatever
    // copy the account record holds (none for an account set up by an earlier version).
    void theAccountScreen_data()
    {
        QTest::addColumn<QString>("recordImap");
        QTest::addColumn<QString>("recordSmtp");
        QTest::newRow("the record names no servers") << QString() << QString();
        QTest::newRow("the record names others") << "old.x.test" << "old.x.test";
        QTest::newRow("the record names the same") << "imap.x.test" << "smtp.x.test";
    }
    void theAccountScreen()
    {
        QFETCH(QString, recordImap);
        QFETCH(QString, recordSmtp);
        // These are the settings that must be shown. The ports matter as much as the names: the
        // account record gets 143 and 587 below, so even in the row where the host names agree, a
        // screen reading the record would not show 993 and 465.
        runTask(AppConfig::saveCredentials(me, QStringLiteral("p"), QStringLiteral("imap.x.test"), 993,
                                           QStringLiteral("smtp.x.test"), 465, true, true));
        Account stored = *StorageService::loadAccount(me);
        stored.imapHost = recordImap;
        stored.imapPort = 143;
        stored.smtpHost = recordSmtp;
        stored.smtpPort = 587;
        StorageService::saveAccount(stored);
        // The record was changed behind the holder's back; without a reload the screen would be
        // tested against the old one.
        _scope->auth()->invalidate();
        AccountModel account(_scope.get(), english());
        QTRY_COMPARE(account.imapServer(), QStringLiteral("imap.x.test:993"));
        QCOMPARE(account.email(), me);
        QCOMPARE(account.smtpServer(), QStringLiteral("smtp.x.test:465"));
        QSignalSpy notices(&account, &AccountModel::notice);
        account.copyAddress();
        QCOMPARE(QGuiApplication::clipboard()->text(), me);
        QCOMPARE(notices.value(0).value(0).toString(), QStringLiteral("Copied"));
    }

    // Blanks around the name are cut off first and the rest is compared with the stored "me". So "
    // me " is no change, and a name of blanks only counts as empty; neither is saved, and the old
    // name stays.
    void savingTheName_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<bool>("saved");
        QTest::newRow("a new name, blanks around it") << "  Mira Lind "
                                                      << "Mira Lind" << true;
        QTest::newRow("the same name with blanks") << " me "
                                                   << "me" << false;
        QTest::newRow("empty") << ""
                               << "me" << false;
        QTest::newRow("blanks only") << "   "
                                     << "me" << false;
    }
    void savingTheName()
    {
        QFETCH(QString, typed);
        QFETCH(QString, stored);
        QFETCH(bool, saved);
        AccountModel account(_scope.get(), english());
        // Made before the name is stored, so its tile has to pick up the change by itself and
        // cannot pass by reading the new name at the start.
        SettingsModel settings(_scope.get(), english());
        QSignalSpy notices(&account, &AccountModel::notice);
        runTask(account.storeName(typed));
        // The notice tells the user that something was saved, so an unchanged or empty name must
        // stay silent.
        QCOMPARE(notices.size(), saved ? 1 : 0);
        QCOMPARE(StorageService::loadAccount(me)->displayName, stored);
        // The settings screen's tile follows.
        QTRY_COMPARE(settings.accountName(), stored);
        QCOMPARE(settings.avatarLetter(), stored.left(1).toUpper());
        // The busy flag has to be down again in all rows, including those where nothing was saved.
        QVERIFY(!account.saving());
    }

    // A failure reaches the screen in the reader's words; one the program has no words for keeps
    // its technical text after a sentence.
    void failuresInTheReadersWords_data()
    {
        QTest::addColumn<QString>("language");
        // Held through a pointer to the base class: test data is copied, and an exception copied
        // as std::exception would lose its own type, which the choice of words depends on. QtTest
        // also wants the exact column type, hence the explicit conversions in the rows.
        QTest::addColumn<std::shared_ptr<std::exception>>("error");
        QTest::addColumn<QString>("shown");
        const AppLocalizations& en = english();
        const AppLocalizations& de = lookupAppLocalizations(QStringLiteral("de"));
        // The text "technical" may show up only where the kind has no words of its own, as in the
        // row "no words"; for a rejected login it must not appear.
        auto app = [](ErrorKind kind) -> std::shared_ptr<std::exception> {
            return std::make_shared<AppError>(QStringLiteral("technical"), kind);
        };
        QTest::newRow("login") << "en" << app(ErrorKind::loginRejected) << en.errorLoginRejected();
        QTest::newRow("login, German") << "de" << app(ErrorKind::loginRejected) << de.errorLoginRejected();
        QTest::newRow("time-out") << "en" << std::shared_ptr<std::exception>(std::make_shared<TimeoutError>(
                                                 QStringLiteral("SEARCH timeout")))
                                  << en.errorTimedOut();
        QTest::newRow("no file storage") << "en" << app(ErrorKind::storageNotConfigured)
                                         << en.errorStorageNotConfigured();
        QTest::newRow("store refused the key")
            << "de"
            << std::shared_ptr<std::exception>(std::make_shared<S3Error>(
                   QStringLiteral("403"), S3Error::Kind::Refused, 403, QStringLiteral("SignatureDoesNotMatch")))
            << de.storageWrongKey();
        // The text is put together from the status and the store's error code, "HTTP 500
        // InternalError", and not from the exception's own message, which is just "500". The
        // refusal with 403 above is recognised by its code and gets a sentence of its own.
        QTest::newRow("store fault without words")
            << "en"
            << std::shared_ptr<std::exception>(std::make_shared<S3Error>(
                   QStringLiteral("500"), S3Error::Kind::Refused, 500, QStringLiteral("InternalError")))
            << en.errorUnexpected(QStringLiteral("HTTP 500 InternalError"));
        QTest::newRow("no words") << "de" << app(ErrorKind::other) << de.errorUnexpected(QStringLiteral("technical"));
        QTest::newRow("not ours") << "en"
                                  << std::shared_ptr<std::exception>(std::make_shared<std::runtime_error>("boom"))
                                  << en.errorUnexpected(QStringLiteral("boom"));
    }
    void failuresInTheReadersWords()
    {
        QFETCH(QString, language);
        QFETCH(std::shared_ptr<std::exception>, error);
        QFETCH(QString, shown);
        // Passed by reference, so the function still sees the real type behind the base class.
        QCOMPARE(ErrorTexts::describe(*error, lookupAppLocalizations(language)), shown);
    }

    // The store test says plainly what is wrong, and keeps the settings only once it passed.
    void testingTheObjectStore_data()
    {
        // The first column names the one setting that is spoiled; an empty string leaves the
        // loopback store's settings as they are. The last column says both whether the test passes
        // and whether the settings are stored, since the two must go together.
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("result");
        QTest::addColumn<bool>("kept");
        const AppLocalizations& t = english();
        QTest::newRow("the loopback store") << "" << t.storageWorks() << true;
        QTest::newRow("a wrong secret key") << "secret" << t.storageWrongKey() << false;
        QTest::newRow("a wrong access key") << "access" << t.storageWrongKey() << false;
        QTest::newRow("a bucket that does not exist") << "bucket" << t.storageWrongBucket() << false;
        QTest::newRow("nothing listening") << "port" << t.storageUnreachable() << false;
        QTest::newRow("an untrusted certificate") << "certificate" << t.storageCertificate() << false;
        QTest::newRow("a field left empty") << "empty" << t.storageFieldsMissing() << false;
        QTest::newRow("not a web address") << "address" << t.storageUnreachable() << false;
    }
    void testingTheObjectStore()
    {
        QFETCH(QString, change);
        QFETCH(QString, result);
        QFETCH(bool, kept);
        CloudStorageService::Settings settings = loopbackStore();
        // Started for each row but used by "certificate" alone. It speaks HTTPS with a certificate
        // that is refused here because BRIVOLAN_EXTRA_CA_FILE is not set in this test.
        HttpStub untrusted(true);
        if (change == u"secret")
            settings.secretKey = QStringLiteral("not-the-secret");
        else if (change == u"access")
            settings.accessKey = QStringLiteral("NOBODY");
        else if (change == u"bucket")
            settings.bucket = QStringLiteral("no-such-bucket");
        else if (change == u"port")
            settings.endpoint = QStringLiteral("http://127.0.0.1:1");
        else if (change == u"certificate")
            settings.endpoint = untrusted.baseUrl();
        else if (change == u"empty")
            settings.region = QStringLiteral("  ");
        else if (change == u"address")
            settings.endpoint = QStringLiteral("s3 store");

        ObjectStoreModel store(english());
        // The blanks around the endpoint imitate a careless paste. They must not spoil the test,
        // and the comparison further down shows that the address is stored without them. The
        // region of two blanks is treated as a field left empty.
        runTask(store.probeAndKeep(u' ' + settings.endpoint + u' ', settings.bucket, settings.region,
                                   settings.accessKey, settings.secretKey));
        QCOMPARE(store.resultText(), result);
        QCOMPARE(store.resultOk(), kept);
        QVERIFY(!store.testing());
        const CloudStorageService::Settings stored = runTask(CloudStorageService::storedSettings());
        // init() made a new installation for this row, so complete settings can only come from
        // this probe, and a failed one must leave them incomplete.
        QCOMPARE(stored.complete(), kept);
        if (kept) {
            QCOMPARE(stored.endpoint, settings.endpoint);
            QVERIFY(store.secretStored());
            // The test object is gone again.
            const QDir checks(requiredEnv("OBJECTSTORE_DATA_DIR") + u'/' + settings.bucket +
                              QStringLiteral("/brivolan-check"));
            // Either state is fine: the store may drop the directory along with its last object or
            // leave it empty.
            QVERIFY(!checks.exists() || checks.isEmpty());
        }
    }

    // An empty secret field keeps the stored secret.
    void theStoredSecretIsKept()
    {
        runTask(CloudStorageService::saveSettings(loopbackStore()));
        ObjectStoreModel store(english());
        // The fields are loaded asynchronously, and the call below hands them straight back, so
        // they have to be there first.
        QTRY_VERIFY(store.secretStored());
        QCOMPARE(store.endpoint(), requiredEnv("OBJECTSTORE_ENDPOINT"));
        // The passed result shows that the stored secret was really used for the test, as the
        // loopback store refuses a wrong one. The check after it makes sure that the empty field
        // did not overwrite the secret when the settings were saved.
        runTask(store.probeAndKeep(store.endpoint(), store.bucket(), store.region(), store.accessKey(), {}));
        QVERIFY(store.resultOk());
        QCOMPARE(runTask(CloudStorageService::storedSettings()).secretKey, requiredEnv("OBJECTSTORE_SECRET_KEY"));
    }

    // The chat list offers a newer build 3 s after its first frame, in the interface's language
    // (German reads the English notes); its own build is not offered.
    void theUpdateCheck_data()
    {
        // The program's own build is 1 here, so "2" is newer and "1" is not. The decision rests on
        // the build: the version is 9.9 in both rows, yet only one of them is offered.
        QTest::addColumn<QString>("build");
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("expected"); // the version line and notes, "" for no offer
        QTest::newRow("one higher, German") << "2"
                                            << "de"
                                            << "Version 9.9 ist bereit zur Installation.|Fixes";
        QTest::newRow("the program's own build") << "1"
                                                 << "en"
                                                 << "";
    }
    void theUpdateCheck()
    {
        QFETCH(QString, build);
        QFETCH(QString, language);
        QFETCH(QString, expected);
        HttpStub server(true);
        // One answer is prepared, with the row's build put in as text. It carries Russian and
        // English notes but no German ones, which is why the German row expects "Fixes".
        server.replies = {{HttpStub::response(
            200, QStringLiteral(R"({"version":"9.9","build":"%1","url":"https://brivolan.test/get",)"
                                R"("notes_ru":"Исправления","notes_en":"Fixes"})")
                     .arg(build)
                     .toUtf8())}};
        qputenv("BRIVOLAN_UPDATE_URL", server.baseUrl().toUtf8());
        // The same kind of HTTPS stub is refused in the object store test; naming its certificate
        // file here lets the check reach it.
        qputenv("BRIVOLAN_EXTRA_CA_FILE", ScriptedServer::certificateFile().toUtf8());
        ChatListScreenModel list(_scope.get(), language);
        QSignalSpy offers(&list, &ChatListScreenModel::updateAvailable);
        list.start();
        list.firstFrameShown();
        list.firstFrameShown(); // drawn again: still one check
        // The limit of 8 s leaves room for the 3 s delay and the connection after it.
        QTRY_COMPARE_WITH_TIMEOUT(server.requests.size(), 1, 8000);
        if (expected.isEmpty()) {
            // An offer that must not come cannot be waited for. The request has already arrived at
            // this point, so the pause only gives the answer time to be read and turned down.
            QTest::qWait(200);
            QCOMPARE(offers.size(), 0);
            return;
        }
        QTRY_COMPARE(offers.size(), 1);
        // The first two arguments are the finished version line and the notes, joined so that one
        // column can hold both; the third is the address from the answer, passed on unchanged.
        QCOMPARE(offers[0][0].toString() + u'|' + offers[0][1].toString(), expected);
        QCOMPARE(offers[0][2].toString(), QStringLiteral("https://brivolan.test/get"));
    }
};

// Starts a GUI application, which the tests that read the clipboard need; the guiless variant
// would not give them one.
QTEST_MAIN(TestSettingsModels)
#include "test_settings_models.moc"
