// The decisions of the manual setup and the new chat view models: field checks, the switches' port
// rule, when detection may start, the test of both servers against the loopback mail server, and
// the chat a new conversation creates (none in demo mode).
#include "core/config/app_config.h"
#include "core/config/deployment_config.h"
#include "core/config/memory_credential_store.h"
#include "core/log/diagnostic_log.h"
#include "data/services/storage_service.h"
#include "installation_fixture.h"
#include "l10n/app_localizations.h"
#include "messaging/chat_repository.h"
#include "presentation/models/app_password_hints.h"
#include "presentation/models/manual_setup_model.h"
#include "presentation/models/new_chat_model.h"
#include "presentation/models/sign_in_model.h"
#include "presentation/providers/app_scope.h"
#include "presentation/providers/auth_notifier.h"
#include "presentation/providers/flag_state.h"
#include "test_support.h"

#include <QRegularExpression>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using namespace std::chrono_literals;

namespace {

// The language is fixed, so the expected texts in the tables and the texts the models produce come
// from the same translation whatever the system locale is.
const AppLocalizations& english()
{
    return lookupAppLocalizations(QStringLiteral("en"));
}

// A scratch installation with no account and nothing stored.
struct EmptyInstallation {
    // QTemporaryDir deletes its directory when it is destroyed. The tests therefore declare the
    // installation before the scope and the models, which are then destroyed first, while the
    // directory still exists.
    QTemporaryDir home;
    // A new store for each instance, so credentials and keys saved by an earlier test or data row
    // are not found by the next one.
    std::shared_ptr<MemoryCredentialStore> store = std::make_shared<MemoryCredentialStore>();

    // Points process-wide state at this instance: the environment variable, the database directory
    // and the credential store. It has to run before a scope or a storage call, and nothing is put
    // back on destruction; the next installation simply replaces the three settings.
    EmptyInstallation()
    {
        qputenv("BRIVOLAN_HOME", home.path().toUtf8());
        StorageService::setDatabasesDirectory(home.path());
        AppConfig::setStore(store);
    }
};

// The loopback mail server as a known provider's row (SMTP on its submission port).
AppConfig::KnownProvider loopbackProvider(quint16 imapPort = 0)
{
    // With imapPort 0 the row gets the mail server's own IMAPS port; another value replaces it,
    // which lets a test direct IMAP to a server of its own while the host and the SMTP side stay
    // the same.
    return {.imapHost = requiredEnv("MAIL_HOST"),
            .imapPort = imapPort ? imapPort : int(requiredEnv("MAIL_IMAPS_PORT").toUInt()),
            .smtpHost = requiredEnv("MAIL_HOST"),
            .smtpPort = int(requiredEnv("MAIL_SUBMISSION_PORT").toUInt()),
            .oauth2 = false};
}

} // namespace

class TestSignInAndNewChatModels : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test runs this before each test function and before each data row. That also restores the
    // right authority after refusedSignInReportsWithTheLog has put another one into the variable.
    void init() { qputenv("BRIVOLAN_EXTRA_CA_FILE", qgetenv("MAIL_CA_FILE")); }

    void fieldChecks_data()
    {
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("imapHost");
        QTest::addColumn<QString>("imapPort");
        QTest::addColumn<QString>("smtpPort");
        QTest::addColumn<QStringList>("errors"); // email, password, IMAP host, IMAP port, SMTP port
        const QString ok;
        QTest::newRow("empty address") << ""
                                       << "p"
                                       << "imap.x.test"
                                       << "993"
                                       << "587" << QStringList{english().errorEmptyEmail(), ok, ok, ok, ok};
        QTest::newRow("blank address") << "   "
                                       << "p"
                                       << "imap.x.test"
                                       << "993"
                                       << "587" << QStringList{english().errorEmptyEmail(), ok, ok, ok, ok};
        QTest::newRow("no at-sign") << "anna"
                                    << "p"
                                    << "imap.x.test"
                                    << "993"
                                    << "587" << QStringList{english().errorInvalidEmail(), ok, ok, ok, ok};
        QTest::newRow("empty password") << "a@x.test"
                                        << ""
                                        << "imap.x.test"
                                        << "993"
                                        << "587" << QStringList{ok, english().errorEmptyPassword(), ok, ok, ok};
        QTest::newRow("blank host") << "a@x.test"
                                    << "p"
                                    << "  "
                                    << "993"
                                    << "587" << QStringList{ok, ok, english().errorEmptyImapHost(), ok, ok};
        QTest::newRow("letters in a port") << "a@x.test"
                                           << "p"
                                           << "imap.x.test"
                                           << "99a"
                                           << "587" << QStringList{ok, ok, ok, "!", ok};
        QTest::newRow("port out of range") << "a@x.test"
                                           << "p"
                                           << "imap.x.test"
                                           << "993"
                                           << "70000" << QStringList{ok, ok, ok, ok, "!"};
        QTest::newRow("port with blanks") << "a@x.test"
                                          << "p"
                                          << "imap.x.test"
                                          << " 993 "
                                          << "587" << QStringList{ok, ok, ok, ok, ok};
    }

    // Failing checks show under their fields and nothing is tried; passing ones would go on to the
    // servers, which is not asked here (the SMTP host is left empty so that the test stops).
    void fieldChecks()
    {
        QFETCH(QString, email);
        QFETCH(QString, password);
        QFETCH(QString, imapHost);
        QFETCH(QString, imapPort);
        QFETCH(QString, smtpPort);
        QFETCH(QStringList, errors);
        EmptyInstallation installation;
        AppScope scope;
        ManualSetupModel setup(&scope, english(), email, password);
        setup.setImapHost(imapHost);
        setup.setImapPort(imapPort);
        setup.setSmtpPort(smtpPort);
        QVERIFY(!runTask(setup.testAndSave()));
        QCOMPARE((QStringList{setup.emailError(), setup.passwordError(), setup.imapHostError(), setup.imapPortError(),
                              setup.smtpPortError()}),
                 errors);
        QCOMPARE(setup.smtpHostError(), english().errorEmptySmtpHost());
        QVERIFY(!setup.busy());
        QVERIFY(!runTask(AppConfig::loadCredentials()));
    }

    // The model starts with implicit TLS for IMAP (993) and without it for SMTP (587). Flipping a
    // switch writes the standard port of the new state: 143 or 993 for IMAP, 587 or 465 for SMTP.
    // No task is run, so a null scope is enough.
    void switchesPutTheirStandardPort()
    {
        ManualSetupModel setup(nullptr, english());
        QCOMPARE((QStringList{setup.imapPort(), setup.smtpPort()}), (QStringList{"993", "587"}));
        QVERIFY(setup.imapSsl() && !setup.smtpSsl());
        // A port typed by hand does not survive the switch: 1993 becomes 143 when SSL goes off,
        // and switching back gives 993, not 1993.
        setup.setImapPort(QStringLiteral("1993"));
        setup.setImapSsl(false);
        QCOMPARE(setup.imapPort(), QStringLiteral("143"));
        setup.setImapSsl(true);
        QCOMPARE(setup.imapPort(), QStringLiteral("993"));
        setup.setSmtpSsl(true);
        QCOMPARE(setup.smtpPort(), QStringLiteral("465"));
        setup.setSmtpSsl(false);
        QCOMPARE(setup.smtpPort(), QStringLiteral("587"));
    }

    void detectionMayStart_data()
    {
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("address and password") << "anna@x.test"
                                              << "p" << true;
        // The address is judged without its surrounding blanks, unlike detection on the login
        // screen, which takes it as typed.
        QTest::newRow("blanks around the address") << "  anna@x.test  "
                                                   << "p" << true;
        QTest::newRow("no password") << "anna@x.test"
                                     << "" << false;
        QTest::newRow("no at-sign") << "anna.x.test"
                                    << "p" << false;
        // The domain needs a dot, so a bare host name such as localhost leaves detection disabled.
        QTest::newRow("domain without a dot") << "anna@localhost"
                                              << "p" << false;
        QTest::newRow("nothing after the at-sign") << "anna@"
                                                   << "p" << false;
        // The domain is what follows the last at-sign, here "host", which has no dot. Splitting at
        // the first one would give "b.test@host", whose dot would wrongly enable detection.
        QTest::newRow("the last at-sign counts") << "a@b.test@host"
                                                 << "p" << false;
    }

    void detectionMayStart()
    {
        QFETCH(QString, email);
        QFETCH(QString, password);
        QFETCH(bool, enabled);
        ManualSetupModel setup(nullptr, english(), email, password);
        QCOMPARE(setup.canAutoDetect(), enabled);
    }

    // Both servers of the loopback mail server accept: the account, its credentials with the SSL
    // choices and a key pair are stored, and the address is kept as typed apart from the blanks.
    void testAndSaveStoresTheAccount()
    {
        EmptyInstallation installation;
        AppScope scope;
        const QString email = requiredEnv("MAIL_USER5");
        // Upper case and a blank on both sides show in one go that the blanks are removed and the
        // case is kept.
        ManualSetupModel setup(&scope, english(), QStringLiteral(" ") + email.toUpper() + QStringLiteral(" "),
                               requiredEnv("MAIL_PASS5"));
        setup.setImapHost(requiredEnv("MAIL_HOST"));
        setup.setImapPort(requiredEnv("MAIL_IMAPS_PORT"));
        // The switch has to come before the port: it writes 465 into the field, which setSmtpPort
        // then replaces with the test server's port. In the reverse order the test would connect
        // to 465.
        setup.setSmtpSsl(true);
        setup.setSmtpHost(requiredEnv("MAIL_HOST"));
        setup.setSmtpPort(requiredEnv("MAIL_SMTPS_PORT"));
        // The spy records only what is emitted after its creation, so it has to exist before the
        // task runs.
        QSignalSpy signedIn(&setup, &ManualSetupModel::signedIn);
        QVERIFY2(runTask(setup.testAndSave(), 60s), qPrintable(setup.errorText()));
        QCOMPARE(signedIn.size(), 1);
        const auto credentials = runTask(AppConfig::loadCredentials());
        QVERIFY(credentials);
        QCOMPARE(credentials->email, email.toUpper());
        QVERIFY(credentials->imapSslEnabled() && credentials->smtpSslEnabled());
        // The account is looked up under the upper-case address, the same spelling the credentials
        // were stored with.
        const std::optional<Account> account = StorageService::loadAccount(email.toUpper());
        QVERIFY(account);
        // The display name is the part before the at-sign, in the case it was typed.
        QCOMPARE(account->displayName, email.section(u'@', 0, 0).toUpper());
        // The public key is held in two places, the account row and the configuration, and both
        // must hold the same key.
        QCOMPARE(account->publicKey, runTask(AppConfig::getPublicKey()));
        QVERIFY(runTask(AppConfig::getPrivateKey()));
    }

    // The user asked to sign in and left the screen while the servers were tried: the sign-in
    // still ends with the account stored and looked up, with nothing left of the screen to touch.
    void aSignInGoesOnWhenItsScreenIsLeft()
    {
        EmptyInstallation installation;
        AppScope scope;
        const QString email = requiredEnv("MAIL_USER5");
        auto* setup = new ManualSetupModel(&scope, english(), email, requiredEnv("MAIL_PASS5"));
        setup->setImapHost(requiredEnv("MAIL_HOST"));
        setup->setImapPort(requiredEnv("MAIL_IMAPS_PORT"));
        setup->setSmtpSsl(true);
        setup->setSmtpHost(requiredEnv("MAIL_HOST"));
        setup->setSmtpPort(requiredEnv("MAIL_SMTPS_PORT"));
        setup->startTestAndSave();
        QVERIFY(setup->busy());
        delete setup;
        QTRY_COMPARE_WITH_TIMEOUT(scope.auth()->email(), email, 60000);
        QVERIFY(runTask(AppConfig::loadCredentials()));
    }

    // A wrong password, a certificate of another authority, TLS spoken to the plain port: the
    // report is the error's first line and the log of this test, nothing is stored, and the button
    // is given back.
    void refusedSignInReportsWithTheLog_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("caFile");
        QTest::addColumn<QString>("imapPort");
        QTest::addColumn<QString>("worded"); // the report's first line, in the reader's words
        QTest::newRow("wrong password") << "wrong password" << requiredEnv("MAIL_CA_FILE")
                                        << requiredEnv("MAIL_IMAPS_PORT") << english().errorLoginRejected();
        QTest::newRow("certificate of another authority")
            << requiredEnv("MAIL_PASS5") << requiredEnv("MAIL_OTHER_CA_FILE") << requiredEnv("MAIL_IMAPS_PORT")
            << english().errorCertificateUntrusted();
        QTest::newRow("TLS to the plain port") << requiredEnv("MAIL_PASS5") << requiredEnv("MAIL_CA_FILE")
                                               << requiredEnv("MAIL_IMAP_PORT") << english().errorTlsFailed();
        QTcpServer closed; // a port nobody listens on any more
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        const QString closedPort = QString::number(closed.serverPort());
        closed.close();
        QTest::newRow("nobody listening") << requiredEnv("MAIL_PASS5") << requiredEnv("MAIL_CA_FILE") << closedPort
                                          << english().errorConnectionRefused();
    }
    void refusedSignInReportsWithTheLog()
    {
        QFETCH(QString, password);
        QFETCH(QString, caFile);
        QFETCH(QString, imapPort);
        QFETCH(QString, worded);
        qputenv("BRIVOLAN_EXTRA_CA_FILE", caFile.toUtf8());
        EmptyInstallation installation;
        AppScope scope;
        ManualSetupModel setup(&scope, english(), requiredEnv("MAIL_USER5"), password);
        setup.setImapHost(requiredEnv("MAIL_HOST"));
        setup.setImapPort(imapPort);
        setup.setSmtpHost(requiredEnv("MAIL_HOST"));
        QSignalSpy failed(&setup, &ManualSetupModel::failed);
        QVERIFY(!runTask(setup.testAndSave(), 60s));
        QCOMPARE(failed.size(), 1);
        QCOMPARE(failed[0][0].toString(), setup.errorText());
        QCOMPARE(setup.errorText().section(u'\n', 0, 0), worded);
        QVERIFY(setup.errorText().contains(QStringLiteral("\n\n--- log ---\n")));
        QVERIFY(setup.logText().contains(QStringLiteral("[START _testAndSave]")));
        QVERIFY(!setup.logText().contains(QStringLiteral("testing SMTP")));
        // The server's own words end the log, and the report names no address in the clear.
        QVERIFY2(setup.logText().section(u'\n', -1).contains(QStringLiteral("failed: ")), qPrintable(setup.logText()));
        QVERIFY(!setup.errorText().contains(requiredEnv("MAIL_USER5"), Qt::CaseInsensitive));
        QVERIFY(!setup.busy());
        QVERIFY(!runTask(AppConfig::loadCredentials()));
    }

    // An SMTP server that takes the connection and never says a word: the written time-out after
    // 20 seconds, with the log ending where the test stopped.
    void silentSmtpServerTimesOut()
    {
        EmptyInstallation installation;
        AppScope scope;
        QTcpServer silent;
        QVERIFY(silent.listen(QHostAddress::LocalHost));
        ManualSetupModel setup(&scope, english(), requiredEnv("MAIL_USER5"), requiredEnv("MAIL_PASS5"));
        setup.setImapHost(requiredEnv("MAIL_HOST"));
        setup.setImapPort(requiredEnv("MAIL_IMAPS_PORT"));
        setup.setSmtpHost(QStringLiteral("127.0.0.1"));
        setup.setSmtpPort(QString::number(silent.serverPort()));
        QVERIFY(!runTask(setup.testAndSave(), 60s));
        QVERIFY2(setup.errorText().startsWith(english().errorSmtpTimedOut()),
                 qPrintable(setup.errorText()));
        QVERIFY(setup.logText().endsWith(QStringLiteral("testing SMTP connect()...")));
    }

    // The login and app-password screens' checks and their way to the manual setup: detection
    // reads the address as typed, so a trailing blank sends a known provider's address there too.
    void signInChecksAndDetection_data()
    {
        // Each row ends without contacting a server: either a field has an error, or no provider
        // is detected and the manual setup is requested.
        QTest::addColumn<bool>("login");
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("detected");
        QTest::addColumn<QStringList>("errors"); // address, password
        QTest::addColumn<QString>("manualWith"); // the address the manual setup is opened with
        const QString ok;
        // Both fields report at once; the empty address does not hide the missing password.
        QTest::newRow("login: empty") << true << ""
                                      << "" << false
                                      << QStringList{english().errorEmptyEmail(), english().errorEmptyPassword()} << ok;
        QTest::newRow("login: no at-sign") << true << "anna"
                                           << "p" << false << QStringList{english().errorInvalidEmail(), ok} << ok;
        QTest::newRow("login: unknown domain") << true << " anna@x.test "
                                               << "p" << false << QStringList{ok, ok} << "anna@x.test";
        // Detection sees the domain "gmail.com " with its blank and finds no row, yet the manual
        // setup is opened with the trimmed address.
        QTest::newRow("login: known provider, trailing blank")
            << true << "anna@gmail.com "
            << "p" << false << QStringList{ok, ok} << "anna@gmail.com";
        // The domain is matched without regard to case. The missing password stops the sign-in
        // even though the provider was detected.
        QTest::newRow("login: known provider, any case, no password")
            << true << "Anna@GMail.com"
            << "" << true << QStringList{ok, english().errorEmptyPassword()} << ok;
        // The GMX screen has its own wording for a missing password, hence the different message
        // from the login screen.
        QTest::newRow("app password: empty password")
            << false << "anna@gmx.com"
            << "" << true << QStringList{ok, english().errorEmptyAppPassword()} << ok;
    }
    void signInChecksAndDetection()
    {
        QFETCH(bool, login);
        QFETCH(QString, email);
        QFETCH(QString, password);
        QFETCH(bool, detected);
        QFETCH(QStringList, errors);
        QFETCH(QString, manualWith);
        EmptyInstallation installation;
        AppScope scope;
        std::unique_ptr<SignInModel> model(login ? SignInModel::login(&scope, english())
                                                 : SignInModel::gmx(&scope, english()));
        model->setEmail(email);
        model->setPassword(password);
        QCOMPARE(model->providerDetected(), detected);
        QSignalSpy manual(model.get(), &SignInModel::manualSetupRequested);
        QVERIFY(!runTask(model->signIn()));
        QCOMPARE((QStringList{model->emailError(), model->passwordError()}), errors);
        QCOMPARE(manual.size(), manualWith.isEmpty() ? 0 : 1);
        // The signal carries the trimmed address and the password, so the user need not type them
        // again in the manual setup.
        if (!manualWith.isEmpty())
            QCOMPARE(manual[0], (QVariantList{manualWith, password}));
        QVERIFY(!model->busy());
        QVERIFY(!runTask(AppConfig::loadCredentials()));
    }

    void gmailNeedsAnAppPassword()
    {
        std::unique_ptr<SignInModel> model(SignInModel::login(nullptr, english()));
        // The signal counts changes of the provider, not of the text: nothing to Gmail is one,
        // gmail.com to googlemail.com is none, and Gmail to Yandex is the second.
        QSignalSpy changed(model.get(), &SignInModel::providerChanged);
        model->setEmail(QStringLiteral("anna@gmail.com"));
        QVERIFY(model->needsAppPassword());
        model->setEmail(QStringLiteral("anna@googlemail.com")); // the same row: no change
        model->setEmail(QStringLiteral("anna@yandex.ru"));
        QVERIFY(model->providerDetected() && !model->needsAppPassword());
        QCOMPARE(changed.size(), 2);
    }

    void hintsByDomain_data()
    {
        QTest::addColumn<QString>("email");
        QTest::addColumn<int>("steps");
        QTest::addColumn<int>("warning"); // the step shown as a warning, from 1; 0: none
        QTest::newRow("Yandex") << "anna@yandex.ru" << 6 << 5;
        QTest::newRow("Yandex's other domain, any case") << "anna@YA.RU" << 6 << 5;
        QTest::newRow("Mail.ru") << "anna@mail.ru" << 7 << 6;
        QTest::newRow("iCloud") << "anna@icloud.com" << 6 << 5;
        QTest::newRow("Yahoo") << "anna@yahoo.com" << 5 << 5;
        QTest::newRow("no entry: the universal hint") << "anna@example.com" << 0 << 0;
        QTest::newRow("no at-sign") << "yandex.ru" << 0 << 0;
    }
    void hintsByDomain()
    {
        QFETCH(QString, email);
        QFETCH(int, steps);
        QFETCH(int, warning);
        ManualSetupModel setup(nullptr, english(), email);
        QCOMPARE(setup.hintSteps().size(), steps);
        const QList<ProviderStep> found = AppPasswordHints::forAddress(email, english());
        for (int i = 0; i < found.size(); ++i)
            QCOMPARE(found[i].isWarning, i + 1 == warning);
    }

    // Every guide is worded in the reader's language: Russian keeps its wording, no other language
    // meets a Cyrillic letter, and the AOL steps name AOL's sign-in page.
    void guidesSpeakTheReadersLanguage()
    {
        static const QRegularExpression cyrillic(QStringLiteral("[\\x{0400}-\\x{04FF}]"));
        for (const QString& language : supportedLanguageCodes) {
            const AppLocalizations& texts = lookupAppLocalizations(language);
            QList<ProviderStep> steps = AppPasswordHints::gmxSteps(QStringLiteral("gmx.net"), texts);
            for (const char* address :
                 {"a@yandex.ru", "a@mail.ru", "a@icloud.com", "a@yahoo.com", "a@aol.com", "a@zoho.com"})
                steps += AppPasswordHints::forAddress(QString::fromLatin1(address), texts);
            QCOMPARE(steps.size(), 3 + 6 + 7 + 6 + 5 + 5 + 5);
            for (const ProviderStep& step : steps) {
                QVERIFY2(!step.text.trimmed().isEmpty(), qPrintable(language));
                QVERIFY2(language == u"ru" || !step.text.contains(cyrillic), qPrintable(language + u' ' + step.text));
            }
            QCOMPARE(AppPasswordHints::forAddress(QStringLiteral("a@aol.com"), texts).first().text,
                     texts.guideSignInAt(QStringLiteral("login.aol.com")));
        }
        const AppLocalizations& ru = lookupAppLocalizations(QStringLiteral("ru"));
        QCOMPARE(AppPasswordHints::gmxSteps(QStringLiteral("gmx.net"), ru).last().text,
                 QStringLiteral("Входи с адресом вида имя@gmx.net"));
    }

    // The GMX screen with an address of a domain it does not know signs in on GMX's row (here the
    // loopback server's): IMAP is tried, the stored key pair is kept, and the account is stored
    // with SMTP's flag following its port.
    void appPasswordSignInUsesTheProvidersRow()
    {
        EmptyInstallation installation;
        // The keys go into the store that the installation has just set, so this cannot come
        // earlier. The marker texts make a newly generated pair easy to tell from the kept one.
        runTask(AppConfig::savePgpKeys(QStringLiteral("PRIVATE"), QStringLiteral("PUBLIC")));
        AppScope scope;
        // Answers for "gmx.com" alone. The test account's own domain gets no row, so a successful
        // sign-in shows that the screen fell back to GMX's entry.
        const auto detect = [](const QString& text) -> std::optional<AppConfig::KnownProvider> {
            return text == u"gmx.com" ? std::optional(loopbackProvider()) : std::nullopt;
        };
        std::unique_ptr<SignInModel> model(SignInModel::gmx(&scope, english(), detect));
        const QString email = requiredEnv("MAIL_USER5");
        model->setEmail(email + u' ');
        model->setPassword(u' ' + requiredEnv("MAIL_PASS5") + u' '); // an app password is trimmed
        QSignalSpy signedIn(model.get(), &SignInModel::signedIn);
        QVERIFY2(runTask(model->signIn(), 60s), qPrintable(model->errorText()));
        QCOMPARE(signedIn.size(), 1);
        const auto credentials = runTask(AppConfig::loadCredentials());
        QVERIFY(credentials);
        QCOMPARE(credentials->email, email);
        // The flags are stored as text. IMAP's port gives "true", while the submission port gives
        // "false" because TLS does not start with the connection there.
        QCOMPARE(credentials->imapSsl, std::optional<QString>(QStringLiteral("true")));
        QCOMPARE(credentials->smtpSsl, std::optional<QString>(QStringLiteral("false")));
        QCOMPARE(runTask(AppConfig::getPublicKey()), std::optional<QString>(QStringLiteral("PUBLIC")));
        const std::optional<Account> account = StorageService::loadAccount(email);
        QVERIFY(account);
        QCOMPARE(account->publicKey, std::optional<QString>(QStringLiteral("PUBLIC")));
        QCOMPARE(account->smtpPort, loopbackProvider().smtpPort);
    }

    // A server that takes the connection and never answers, and a wrong password: the error box
    // says so, nothing is stored, and the button is given back.
    void failedSignInIsShown_data()
    {
        QTest::addColumn<bool>("silent");
        QTest::addColumn<QString>("start");
        QTest::newRow("silent server") << true
                                       << english().errorConnection(english().errorLoginTimedOut());
        QTest::newRow("wrong password") << false << english().errorConnection(english().errorLoginRejected());
    }
    void failedSignInIsShown()
    {
        QFETCH(bool, silent);
        QFETCH(QString, start);
        EmptyInstallation installation;
        AppScope scope;
        QTcpServer mute;
        QVERIFY(mute.listen(QHostAddress(requiredEnv("MAIL_HOST"))));
        const auto detect = [&](const QString&) -> std::optional<AppConfig::KnownProvider> {
            return loopbackProvider(silent ? mute.serverPort() : 0);
        };
        std::unique_ptr<SignInModel> model(SignInModel::login(&scope, english(), detect));
        model->setEmail(requiredEnv("MAIL_USER5"));
        model->setPassword(silent ? requiredEnv("MAIL_PASS5") : QStringLiteral("wrong"));
        QVERIFY(!runTask(model->signIn(), 60s));
        QVERIFY2(model->errorText().startsWith(start), qPrintable(model->errorText()));
        QVERIFY(!model->errorText().contains(u'\n'));
        QVERIFY(!model->busy());
        QVERIFY(!runTask(AppConfig::loadCredentials()));
    }

    void newChat_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("chatId");
        QTest::addColumn<QStringList>("members");
        const QString me = QStringLiteral("me@x.test");
        QTest::newRow("empty") << "" << english().errorEmptyEmail() << "" << QStringList();
        QTest::newRow("no at-sign") << "anna" << english().errorInvalidEmail() << "" << QStringList();
        // The id is built from both addresses in lower case with a colon between them, here the
        // other person's first, while the member list starts with the user's own address.
        QTest::newRow("mixed case, blanks around") << "  Anna@Y.test "
                                                   << ""
                                                   << "anna@y.test:me@x.test" << QStringList{me, "anna@y.test"};
        // The support address leads to the support chat, where its answers arrive.
        QTest::newRow("support address") << DeploymentConfig::supportAddress().toUpper() << ""
                                         << QString::fromLatin1(ChatRepository::supportChatId) << QStringList();
    }

    void newChat()
    {
        QFETCH(QString, typed);
        QFETCH(QString, error);
        QFETCH(QString, chatId);
        QFETCH(QStringList, members);
        InstallationFixture installation(QStringLiteral("Me@X.test"));
        AppScope scope;
        // The support chat exists as the chat list keeps it.
        StorageService::saveChat(Chat{.id = QString::fromLatin1(ChatRepository::supportChatId),
                                      .memberEmails = {DeploymentConfig::supportAddress()},
                                      .isSystem = true,
                                      .updatedAt = DateTime::now()});
        NewChatModel newChat(&scope, english());
        newChat.setEmail(typed);
        QSignalSpy started(&newChat, &NewChatModel::chatStarted);
        const std::optional<Chat> chat = runTask(newChat.start(), 60s);
        QCOMPARE(newChat.emailError(), error);
        QVERIFY(!newChat.busy());
        QCOMPARE(newChat.email(), typed); // the text stays in the field
        // A refused address must neither return a chat nor emit the signal. The rows with an error
        // end here, as they have no chat to look up.
        if (!error.isEmpty()) {
            QVERIFY(!chat && started.isEmpty());
            return;
        }
        QVERIFY(chat);
        QCOMPARE(chat->id, chatId);
        QCOMPARE(started.size(), 1);
        QCOMPARE(started[0][0].toString(), chatId);
        // Reads the chat back from storage, because a returned chat alone would not show that it
        // was saved.
        const std::optional<Chat> stored = StorageService::getChat(chatId);
        QVERIFY(stored);
        if (!members.isEmpty()) {
            QCOMPARE(stored->memberEmails, members);
            QVERIFY(!stored->isSystem && !stored->isEncrypted);
            QVERIFY(stored->imapFolder.endsWith(QStringLiteral("anna@y_test")));
        } else {
            QVERIFY(stored->isSystem);
        }
    }

    // The screen closes while the chat is being started: the start stops at its next await and
    // touches nothing of the gone model (ASan reports it otherwise), and whoever awaited it is
    // told it was cancelled.
    void newChatClosedMidStartEndsQuietly()
    {
        InstallationFixture installation(QStringLiteral("me@x.test"));
        AppScope scope;
        auto* newChat = new NewChatModel(&scope, english());
        newChat->setEmail(QStringLiteral("anna@y.test"));
        OwnedTask<std::optional<Chat>> starting = newChat->start();
        QVERIFY(newChat->busy());
        delete newChat;
        bool cancelled = false;
        auto awaitIt = [&]() -> QCoro::Task<> {
            try {
                co_await std::move(starting);
            } catch (const TaskCancelled&) {
                cancelled = true;
            }
        };
        runTask(awaitIt(), 60s);
        QVERIFY(cancelled);
    }

    // The demo has no account to send from, and keeps nothing: the user is asked to sign in.
    void newChatInDemoAsksToSignIn()
    {
        EmptyInstallation installation;
        AppScope scope;
        // The flag belongs to the scope and has to be set before start(), which takes its decision
        // from it.
        scope.demoMode()->setValue(true);
        NewChatModel newChat(&scope, english());
        newChat.setEmail(QStringLiteral("anna@y.test"));
        QSignalSpy started(&newChat, &NewChatModel::chatStarted);
        QVERIFY(!runTask(newChat.start()));
        // The address itself is valid, so the request to sign in appears as the general error and
        // the field's own error stays empty.
        QCOMPARE(newChat.errorText(), english().demoSignInToChat());
        QVERIFY(newChat.emailError().isEmpty() && !newChat.busy() && started.isEmpty());
        QVERIFY(StorageService::getAllChats().isEmpty());
    }
};

// Creates a QCoreApplication, whose event loop the sockets and timers need, without requiring a
// display. The moc include below is needed because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(TestSignInAndNewChatModels)
#include "test_sign_in_and_new_chat_models.moc"
