// The settings and account screens in the real window under Xvfb, driven from the keyboard: a
// preference kept over a restart, the name saved and the own key copied, the object store set up
// against the loopback store, a newer build offered, and signing out and in again against the
// loopback mail server with the same key pair. Each state is kept as a screenshot.
#include "core/config/app_config.h"
#include "core/config/preference_store.h"
#include "data/services/cloud_storage_service.h"
#include "http_stub.h"
#include "installation_fixture.h"
#include "scripted_server.h"
#include "test_support.h"
#include "window_driver.h"

#include <QAccessible>
#include <QClipboard>
#include <QDesktopServices>
#include <QFile>
#include <QtTest>

#include <functional>
#include <memory>

// Where the program would send the browser.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    // In order of arrival. The test compares the whole list, so a page opened twice fails as well.
    QList<QUrl> opened;
public Q_SLOTS:
    // Has to be a slot taking a QUrl: QDesktopServices calls it by its name through the
    // meta-object.
    void open(const QUrl& url) { opened.append(url); }
};

// Each test drives the window with keys and then looks at two places: the properties of the items
// on screen, and the stores behind them, which it can read directly because the application runs
// in the same process. init() gives every test a new installation signed in to the loopback mail
// account and leaves the chat list showing; a test that needs a restart drops only the application
// and calls openWindow() again.
class TestSettingsScreen : public QObject {
    Q_OBJECT

    std::unique_ptr<InstallationFixture> _installation;
    WindowDriver _driver;
    // Lives as long as the test object, since the environment names a file inside it for every
    // window opened.
    QTemporaryDir _trust;

    QObject* find(const char* name) const { return _driver.find(name); }
    bool shown(const char* name) const { return _driver.shown(name); }
    void key(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) { _driver.key(key, modifiers); }
    bool tabTo(const char* name) { return _driver.tabTo(name); }
    bool type(const char* name, const QString& text) { return _driver.type(name, text); }
    void screenshot(const QString& name) { QVERIFY(_driver.screenshot(QStringLiteral("settings-") + name)); }
    QString email() const { return requiredEnv("MAIL_USER5"); }

    void openWindow()
    {
        QVERIFY(_driver.open(900, 1000));
        QTRY_VERIFY(shown("chatListScreen"));
    }
    // Starts from a screen where Ctrl+comma is heard, and returns only once the account tile has
    // the focus. Tests rely on that: a plain Return straight afterwards opens the account screen.
    void openSettings()
    {
        key(Qt::Key_Comma, Qt::ControlModifier);
        QTRY_VERIFY(shown("settingsScreen"));
        QTRY_VERIFY(_driver.focusInside("accountTile"));
    }
    // For controls that are in the window now; find() gives null for one whose screen has been
    // closed.
    bool checked(const char* name) const { return find(name)->property("checked").toBool(); }

    // The controls on screen whose accessible name is empty, read through Qt's accessibility
    // interfaces, which the bus bridge serves, down to what lies scrolled away.
    QStringList unnamedControls() const
    {
        // Only roles a user acts on are judged; a label or a picture without a name is not
        // reported.
        static const QSet<QAccessible::Role> controls{
            QAccessible::Button,   QAccessible::CheckBox,    QAccessible::ComboBox, QAccessible::EditableText,
            QAccessible::ListItem, QAccessible::RadioButton, QAccessible::MenuItem};
        QStringList unnamed;
        int visited = 0;
        // A std::function because the lambda calls itself for the children, which a plain auto
        // variable could not do.
        std::function<void(QAccessibleInterface*)> walk = [&](QAccessibleInterface* node) {
            // Scrolled away counts as invisible to the bus; the item's own visibility decides here.
            const auto* item = node ? qobject_cast<QQuickItem*>(node->object()) : nullptr;
            // The window itself is no QQuickItem, so the cast gives null and the walk goes on into
            // it. An invisible item ends its branch with all its children.
            if (!node || (item && !item->isVisible()))
                return;
            ++visited;
            const QAccessible::State state = node->state();
            // A password field is judged by its description, so one that has only a name is still
            // reported.
            const QString name = node->text(state.passwordEdit ? QAccessible::Description : QAccessible::Name);
            if (controls.contains(node->role()) && name.trimmed().isEmpty())
                unnamed << QStringLiteral("role %1 %2").arg(node->role()).arg(node->object()->objectName());
            for (int i = 0; i < node->childCount(); ++i)
                walk(node->child(i));
        };
        walk(QAccessible::queryAccessibleInterface(_driver.window()));
        // A missing or nearly empty tree would find nothing unnamed and pass; this entry makes it
        // fail, as with "only 0 accessible nodes" when the window has no interface.
        if (visited < 5)
            unnamed << QStringLiteral("only %1 accessible nodes").arg(visited);
        return unnamed;
    }

    void expectAllNamed() const
    {
        const QStringList unnamed = unnamedControls();
        QVERIFY2(unnamed.isEmpty(), qPrintable(unnamed.join(u',')));
    }

private Q_SLOTS:
    // Runs once before all tests, so the variables are in place before init() opens the first
    // window.
    void initTestCase()
    {
        // The mail server's CA and the update stub's certificate, both trusted.
        QFile both(_trust.filePath(QStringLiteral("trust.pem")));
        QVERIFY(both.open(QIODevice::WriteOnly));
        // The variable takes one path, so both certificates are joined into one PEM file.
        for (const QString& path : {requiredEnv("MAIL_CA_FILE"), ScriptedServer::certificateFile()}) {
            QFile part(path);
            QVERIFY(part.open(QIODevice::ReadOnly));
            // The line break keeps the END line of one certificate from running into the BEGIN
            // line of the next when a file does not end in one.
            both.write(part.readAll() + '\n');
        }
        // Closing writes out what is still buffered before the path is handed on.
        both.close();
        qputenv("BRIVOLAN_EXTRA_CA_FILE", both.fileName().toUtf8());
        qputenv("BRIVOLAN_PUSH_HOST", "127.0.0.1:1");
    }
    void init()
    {
        _installation = std::make_unique<InstallationFixture>(
            email(), requiredEnv("MAIL_PASS5"), requiredEnv("MAIL_HOST"), requiredEnv("MAIL_IMAPS_PORT").toInt(), 1);
        openWindow();
    }
    void cleanup()
    {
        // The application goes before the installation whose files and account it works with.
        _driver.app.reset();
        _installation.reset();
        // Takes back the address set by aNewerBuildIsOffered(), whose stub ends with that test, so
        // that later windows do not ask a server that is gone.
        qputenv("BRIVOLAN_UPDATE_URL", "https://127.0.0.1:1");
    }

    void preferencesOutliveARestart()
    {
        openSettings();
        screenshot(QStringLiteral("top"));
        QVERIFY(checked("autoPhoto"));
        QVERIFY(tabTo("autoPhoto"));
        key(Qt::Key_Space);
        QTRY_VERIFY(!checked("autoPhoto"));
        QVERIFY(tabTo("mediaTtl"));
        key(Qt::Key_Down); // 7 days → 30 days
        // Read from the store and not from the control, which shows that the choice was written.
        // The wait is needed because the key press may be handled before the value lands.
        QTRY_COMPARE(PreferenceStore::value(Preferences::mediaTtl), 30);
        QVERIFY(!PreferenceStore::value(Preferences::autoPhoto));
        key(Qt::Key_Escape);
        QTRY_VERIFY(shown("chatListScreen"));
        // The screen is destroyed on leaving, not just hidden, so the second opening below builds
        // its controls anew from the stored values.
        QVERIFY(!find("settingsScreen"));

        // Only the application is dropped; the installation stays, which is what makes this a
        // restart and not a first start.
        _driver.app.reset();
        openWindow();
        openSettings();
        QVERIFY(!checked("autoPhoto"));
        // The inner item is looked up inside mediaTtl, so another control's item named "choice"
        // cannot answer. The stored 30 has to come back as its label.
        QCOMPARE(WindowDriver::findNamed(find("mediaTtl"), QStringLiteral("choice"))->property("currentText"),
                 QStringLiteral("30 days"));
    }

    // Every control of the settings, account and log screens has a name.
    void everyControlIsNamed()
    {
        openSettings();
        expectAllNamed();
        key(Qt::Key_Return);
        QTRY_VERIFY(shown("accountScreen"));
        expectAllNamed();
        key(Qt::Key_Escape);
        QTRY_VERIFY(shown("settingsScreen"));
        QVERIFY(tabTo("notificationText"));
        screenshot(QStringLiteral("switches"));
        QVERIFY(tabTo("openLog"));
        key(Qt::Key_Return);
        QTRY_VERIFY(shown("logScreen"));
        expectAllNamed();
        // Keys go to the item with the focus, so Escape has to wait until the log screen holds it.
        QTRY_VERIFY(_driver.focusInside("logScreen"));
        key(Qt::Key_Escape);
        QTRY_VERIFY(shown("settingsScreen"));
    }

    void theAccountScreen()
    {
        openSettings();
        key(Qt::Key_Return);
        QTRY_VERIFY(shown("accountScreen"));
        QTRY_VERIFY(_driver.focusInside("displayName"));
        screenshot(QStringLiteral("account"));
        QVERIFY(type("displayName", QStringLiteral("Mira Lind")));
        key(Qt::Key_Return);
        // Searched below the account screen, so that a notice elsewhere in the window is not read
        // by mistake.
        QTRY_COMPARE(
            WindowDriver::findNamed(find("accountScreen"), QStringLiteral("notice"))->property("text").toString(),
            QStringLiteral("Name saved"));
        QVERIFY(tabTo("copyKey"));
        key(Qt::Key_Space);
        QCOMPARE(QGuiApplication::clipboard()->text(), _installation->keys.publicKey);
        screenshot(QStringLiteral("account-key-copied"));
        key(Qt::Key_Escape);
        QTRY_VERIFY(shown("settingsScreen"));
        // Back in the settings the tile already shows the new name without a restart, and the
        // avatar is its first letter.
        QTRY_COMPARE(find("accountTile")->property("title").toString(), QStringLiteral("Mira Lind"));
        QCOMPARE(find("accountTile")->property("avatar").toString(), QStringLiteral("M"));
    }

    void theObjectStoreFromTheWindow()
    {
        openSettings();
        QVERIFY(type("storeEndpoint", requiredEnv("OBJECTSTORE_ENDPOINT")));
        QVERIFY(type("storeBucket", requiredEnv("OBJECTSTORE_BUCKET")));
        QVERIFY(type("storeRegion", requiredEnv("OBJECTSTORE_REGION")));
        QVERIFY(type("storeAccessKey", requiredEnv("OBJECTSTORE_ACCESS_KEY")));
        // A wrong secret beside four right values, so that the refusal can only come from the
        // keys. Return in this field starts the check.
        QVERIFY(type("storeSecretKey", QStringLiteral("not-the-secret")));
        key(Qt::Key_Return);
        QTRY_COMPARE_WITH_TIMEOUT(find("storeResult")->property("text").toString(),
                                  QStringLiteral("The store refused the access key or the secret key."), 20000);
        screenshot(QStringLiteral("store-wrong-key"));
        // Settings the store refused are not kept: what is stored is still incomplete.
        QVERIFY(!runTask(CloudStorageService::storedSettings()).complete());
        // Only the secret is entered again; the other four fields keep what was typed before the
        // refusal.
        QVERIFY(type("storeSecretKey", requiredEnv("OBJECTSTORE_SECRET_KEY")));
        QVERIFY(tabTo("testStore"));
        key(Qt::Key_Space);
        // Only the start is compared, since the message goes on after these words.
        QTRY_VERIFY_WITH_TIMEOUT(find("storeResult")->property("text").toString().startsWith(u"The store works"),
                                 20000);
        screenshot(QStringLiteral("store-works"));
        // Files can be sent now.
        runTask(CloudStorageService::requireConfigured());
    }

    // A newer build is offered 3 s after the list shows; Update sends the browser to its page.
    void aNewerBuildIsOffered()
    {
        // The window from init() started without the stub's address, so it is closed and another
        // is opened once the address is set.
        _driver.app.reset();
        HttpStub server(true);
        // The build number is far above the running one, which makes the offer appear; the url in
        // the reply is what the browser must be sent to at the end.
        server.replies = {{HttpStub::response(200, "{\"version\":\"9.9\",\"build\":\"999999\",\"url\":\"https://"
                                                   "brivolan.test/get\",\"notes_en\":\"Faster sign-in.\"}")}};
        qputenv("BRIVOLAN_UPDATE_URL", server.baseUrl().toUtf8());
        UrlCatcher browser;
        // From here every https address the program opens lands in the catcher, and no real
        // browser starts.
        QDesktopServices::setUrlHandler(QStringLiteral("https"), &browser, "open");
        openWindow();
        // The wait of Qt Test is 5 s by default, which leaves little room after the delay of 3 s
        // and the request itself.
        QTRY_VERIFY_WITH_TIMEOUT(_driver.opened("updateDialog"), 10000);
        QCOMPARE(find("updateVersion")->property("text").toString(),
                 QStringLiteral("Version 9.9 is ready to install."));
        QCOMPARE(find("updateNotes")->property("text").toString(), QStringLiteral("Faster sign-in."));
        screenshot(QStringLiteral("update"));
        QVERIFY(tabTo("updateNow"));
        key(Qt::Key_Space);
        QTRY_VERIFY(!_driver.opened("updateDialog"));
        // The handler holds for the whole process, so it is removed while the catcher still exists
        // and before the next test.
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
        QCOMPARE(browser.opened, QList<QUrl>{QUrl(QStringLiteral("https://brivolan.test/get"))});
    }

    // Signing out lands on the login screen with the title reset; signing in again keeps the key
    // pair, the chats and the preferences.
    void signOutAndInAgain()
    {
        // This local hides the method key(), which is why the presses below are written
        // this->key().
        const std::optional<QString> key = runTask(AppConfig::getPublicKey());
        // Differs from the 7 days a new installation starts with, so a preference reset by signing
        // out would be noticed.
        PreferenceStore::setValue(Preferences::mediaTtl, 90);
        openSettings();
        QVERIFY(tabTo("signOut"));
        this->key(Qt::Key_Return);
        QTRY_VERIFY(_driver.opened("signOutDialog"));
        screenshot(QStringLiteral("sign-out-question"));
        QVERIFY(tabTo("confirmSignOut"));
        this->key(Qt::Key_Space);
        QTRY_VERIFY_WITH_TIMEOUT(shown("loginScreen"), 10000);
        QCOMPARE(_driver.window()->title(), QStringLiteral("Brivolan"));
        QVERIFY(!find("settingsScreen"));
        // Signing out removes the credentials, while the key pair has to stay; the last
        // comparisons of this test depend on that.
        QVERIFY(!runTask(AppConfig::loadCredentials()));
        screenshot(QStringLiteral("signed-out"));

        QTRY_VERIFY(_driver.focusInside("email"));
        QVERIFY(type("email", email()));
        QVERIFY(type("password", requiredEnv("MAIL_PASS5")));
        this->key(Qt::Key_Return);
        QTRY_VERIFY(shown("manualSetupScreen"));
        // The sign-in goes on by hand: IMAP and SMTP share one host here and differ in their
        // ports, and both have to be right for the connection test.
        QVERIFY(type("imapHost", requiredEnv("MAIL_HOST")));
        QVERIFY(type("imapPort", requiredEnv("MAIL_IMAPS_PORT")));
        QVERIFY(type("smtpHost", requiredEnv("MAIL_HOST")));
        QVERIFY(type("smtpPort", requiredEnv("MAIL_SUBMISSION_PORT")));
        QVERIFY(tabTo("testConnection"));
        this->key(Qt::Key_Space);
        // The model is asked and not a screen, because it changes only when the account is
        // accepted; the long limit covers the talk with both servers.
        QTRY_VERIFY_WITH_TIMEOUT(_driver.app->shell.home() == ShellModel::Home::Chats, 60000);
        QTRY_VERIFY(shown("chatListScreen"));
        // A pair generated at sign-in would differ from the one read at the start, so equality
        // shows the old one was taken up again.
        QCOMPARE(runTask(AppConfig::getPublicKey()), key);
        QCOMPARE(PreferenceStore::value(Preferences::mediaTtl), 90);
    }
};

// Supplies main(). The moc output is included after it because the classes with Q_OBJECT are
// declared in this source and not in a header.
QTEST_MAIN(TestSettingsScreen)
#include "test_settings_screen.moc"
