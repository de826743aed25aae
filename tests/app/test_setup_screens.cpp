// The setup screens in the real window under Xvfb, driven from the keyboard, with the system's
// secure store (a private keyring): signing in through the manual setup against the loopback mail
// server, detection from a loopback ISPDB answer, an SMTP server that never answers, the cards that
// lead nowhere, and the field messages. Each state is kept as a screenshot in build/screenshots.
#include "core/config/app_config.h"
#include "data/services/storage_service.h"
#include "l10n/app_localizations.h"
#include "http_stub.h"
#include "test_support.h"
#include "window_driver.h"

#include <QDir>
#include <QLocale>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

class TestSetupScreens : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> _home;
    WindowDriver _driver;

    QQuickWindow* window() const { return _driver.window(); }
    QObject* find(const char* name) const { return _driver.find(name); }
    bool shown(const char* name) const { return _driver.shown(name); }
    QString text(const char* field) const
    {
        return find(field) ? find(field)->property("text").toString() : QStringLiteral("(no %1)").arg(field);
    }
    QString error(const char* field) const { return find(field)->property("error").toString(); }
    void key(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) { _driver.key(key, modifiers); }
    bool tabTo(const char* name) { return _driver.tabTo(name); }
    bool type(const char* name, const QString& text) { return _driver.type(name, text); }
    void screenshot(const QString& name) { QVERIFY(_driver.screenshot(QStringLiteral("setup-") + name)); }
    void openManualSetup()
    {
        QTRY_VERIFY(shown("providerSelectionScreen"));
        QVERIFY(tabTo("manualCard"));
        key(Qt::Key_Return);
        QTRY_VERIFY(shown("manualSetupScreen"));
        QTRY_VERIFY(_driver.focusInside("email"));
    }

private Q_SLOTS:
    void initTestCase() { qputenv("BRIVOLAN_EXTRA_CA_FILE", qgetenv("MAIL_CA_FILE")); }

    void init()
    {
        _home = std::make_unique<QTemporaryDir>();
        qputenv("BRIVOLAN_HOME", _home->path().toUtf8());
        StorageService::setDatabasesDirectory(_home->path());
        runTask(AppConfig::logout());
        QVERIFY(_driver.open(480, 1000));
        QTRY_VERIFY(shown("setupScreen"));
    }
    void cleanup() { _driver.app.reset(); }

    // The provider choice: the Google and Outlook cards lead nowhere, by mouse or keyboard.
    void comingSoonCardsDoNothing()
    {
        QTRY_VERIFY(shown("providerSelectionScreen"));
        screenshot(QStringLiteral("providers"));
        for (const char* card : {"googleCard", "outlookCard"}) {
            auto* item = qobject_cast<QQuickItem*>(find(card));
            QVERIFY(item && !item->isEnabled());
            QTest::mouseClick(window(), Qt::LeftButton, {}, item->mapToScene(item->boundingRect().center()).toPoint());
            QTest::qWait(300);
            QVERIFY(shown("providerSelectionScreen"));
            QVERIFY(!find("manualSetupScreen") && !find("appPasswordScreen"));
        }
        // Tab passes over them: from the manual card straight to GMX's.
        QVERIFY(tabTo("manualCard"));
        key(Qt::Key_Tab);
        QVERIFY(_driver.focusInside("gmxCard"));
        key(Qt::Key_Return);
        QTRY_VERIFY(shown("appPasswordScreen"));
        screenshot(QStringLiteral("gmx"));
        key(Qt::Key_Escape);
        QTRY_VERIFY(shown("providerSelectionScreen"));
    }

    // Empty fields: each shows its message, and nothing is tried.
    void fieldMessages()
    {
        openManualSetup();
        QCOMPARE(text("imapPort"), QStringLiteral("993"));
        QCOMPARE(text("smtpPort"), QStringLiteral("587"));
        screenshot(QStringLiteral("manual-empty"));
        QVERIFY(type("imapPort", QStringLiteral("99x")));
        QVERIFY(tabTo("testConnection"));
        key(Qt::Key_Return);
        QTRY_COMPARE(error("email"), QStringLiteral("Enter your email"));
        QCOMPARE(error("password"), QStringLiteral("Enter your password"));
        QCOMPARE(error("imapHost"), QStringLiteral("Enter the IMAP server"));
        QCOMPARE(error("imapPort"), QStringLiteral("!"));
        QCOMPARE(error("smtpHost"), QStringLiteral("Enter the SMTP server"));
        QVERIFY(!shown("logBox"));
        screenshot(QStringLiteral("manual-field-messages"));
        // The universal hint until the address names a domain with a guide.
        QVERIFY(shown("universalHint") && !shown("hintSteps"));
        QVERIFY(type("email", QStringLiteral("anna@yandex.ru")));
        QTRY_VERIFY(shown("hintSteps"));
        QVERIFY(!shown("universalHint"));
    }

    // A loopback ISPDB answer fills the four server fields and both switches.
    void detectionFillsTheFields()
    {
        HttpStub ispdb;
        ispdb.replies = {{HttpStub::response(200, R"(<?xml version="1.0"?>
<clientConfig version="1.1"><emailProvider id="x.test">
  <incomingServer type="imap"><hostname>imap.x.test</hostname><port>143</port><socketType>STARTTLS</socketType></incomingServer>
  <outgoingServer type="smtp"><hostname>smtp.x.test</hostname><port>465</port><socketType>SSL</socketType></outgoingServer>
</emailProvider></clientConfig>)",
                                             "Content-Type: text/xml\r\n")}};
        qputenv("BRIVOLAN_ISPDB_URL", ispdb.baseUrl().toUtf8());
        openManualSetup();
        QVERIFY(type("email", QStringLiteral("anna@x.test")));
        QVERIFY(!find("autoDetect")->property("enabled").toBool()); // no password yet
        QVERIFY(type("password", QStringLiteral("secret")));
        QTRY_VERIFY(find("autoDetect")->property("enabled").toBool());
        QVERIFY(tabTo("autoDetect"));
        key(Qt::Key_Return);
        QTRY_VERIFY(shown("detectStatus"));
        QCOMPARE((QStringList{text("imapHost"), text("imapPort"), text("smtpHost"), text("smtpPort")}),
                 (QStringList{"imap.x.test", "143", "smtp.x.test", "465"}));
        QVERIFY(!find("imapSsl")->property("checked").toBool());
        QVERIFY(find("smtpSsl")->property("checked").toBool());
        screenshot(QStringLiteral("manual-detected"));
        qunsetenv("BRIVOLAN_ISPDB_URL");
    }

    // An SMTP server that takes the connection and never answers: busy meanwhile, then after 20
    // seconds the dialog whose log ends where the test stopped; closed, the report and the log stay.
    void silentSmtpServerShowsTheDialog()
    {
        QTcpServer silent;
        QVERIFY(silent.listen(QHostAddress::LocalHost));
        openManualSetup();
        QVERIFY(type("email", requiredEnv("MAIL_USER5")));
        QVERIFY(type("password", requiredEnv("MAIL_PASS5")));
        QVERIFY(type("imapHost", requiredEnv("MAIL_HOST")));
        QVERIFY(type("imapPort", requiredEnv("MAIL_IMAPS_PORT")));
        QVERIFY(type("smtpHost", QStringLiteral("127.0.0.1")));
        QVERIFY(type("smtpPort", QString::number(silent.serverPort())));
        key(Qt::Key_Return); // Enter in the last field tests
        QTRY_VERIFY(find("testConnection")->property("busy").toBool());
        QTest::qWait(1500);
        screenshot(QStringLiteral("manual-busy"));
        QObject* dialog = find("failureDialog");
        QTRY_VERIFY_WITH_TIMEOUT(dialog->property("opened").toBool(), 30000);
        const QString report = dialog->property("report").toString();
        const AppLocalizations& texts = lookupAppLocalizations(resolveInterfaceLanguage(QLocale::system()));
        QVERIFY2(report.startsWith(texts.errorSmtpTimedOut()),
                 qPrintable(report));
        QVERIFY(report.endsWith(QStringLiteral("testing SMTP connect()...")));
        screenshot(QStringLiteral("manual-error-dialog"));
        key(Qt::Key_Return); // the dialog's OK has the focus
        QTRY_VERIFY(!dialog->property("visible").toBool());
        QVERIFY(shown("errorBox") && shown("logBox"));
        QVERIFY(!find("testConnection")->property("busy").toBool());
        screenshot(QStringLiteral("manual-error"));
        QVERIFY(!runTask(AppConfig::loadCredentials()));
    }

    // The whole way from the first screen to the chat list against the loopback Dovecot and
    // Postfix: the account, its credentials and the key pair are stored.
    void manualSignInReachesTheChatList()
    {
        openManualSetup();
        const QString email = requiredEnv("MAIL_USER5");
        QVERIFY(type("email", email));
        QVERIFY(type("password", requiredEnv("MAIL_PASS5")));
        QVERIFY(type("imapHost", requiredEnv("MAIL_HOST")));
        QVERIFY(type("imapPort", requiredEnv("MAIL_IMAPS_PORT")));
        QVERIFY(type("smtpHost", requiredEnv("MAIL_HOST")));
        QVERIFY(type("smtpPort", requiredEnv("MAIL_SUBMISSION_PORT")));
        screenshot(QStringLiteral("manual-filled"));
        QVERIFY(tabTo("testConnection"));
        key(Qt::Key_Space);
        QTRY_VERIFY_WITH_TIMEOUT(_driver.app->shell.home() == ShellModel::Home::Chats, 60000);
        QTRY_VERIFY(shown("chatListScreen"));
        QCOMPARE(window()->title(), QStringLiteral("Brivolan — ") + email);
        const auto credentials = runTask(AppConfig::loadCredentials());
        QVERIFY(credentials);
        QCOMPARE(credentials->email, email);
        QVERIFY(credentials->imapSslEnabled() && !credentials->smtpSslEnabled());
        QVERIFY(runTask(AppConfig::getPrivateKey()));
        const std::optional<Account> account = StorageService::loadAccount(email);
        QVERIFY(account);
        QCOMPARE(account->publicKey, runTask(AppConfig::getPublicKey()));
        screenshot(QStringLiteral("signed-in"));
    }

    // After signing out the setup begins at the login screen; an address of no known provider
    // leads from there to the manual setup with what was typed.
    void loginLeadsToTheManualSetup()
    {
        _driver.app->shell.showLoginFirst();
        QTRY_VERIFY(shown("loginScreen"));
        QTRY_VERIFY(_driver.focusInside("email"));
        screenshot(QStringLiteral("login"));
        QVERIFY(type("email", QStringLiteral("anna@x.test ")));
        QVERIFY(type("password", QStringLiteral("secret")));
        key(Qt::Key_Return);
        QTRY_VERIFY(shown("manualSetupScreen"));
        QObject* manual = find("manualSetupScreen");
        QCOMPARE(WindowDriver::findNamed(manual, QStringLiteral("email"))->property("text").toString(),
                 QStringLiteral("anna@x.test"));
        QCOMPARE(WindowDriver::findNamed(manual, QStringLiteral("password"))->property("text").toString(),
                 QStringLiteral("secret"));
    }
};

QTEST_MAIN(TestSetupScreens)
#include "test_setup_screens.moc"
