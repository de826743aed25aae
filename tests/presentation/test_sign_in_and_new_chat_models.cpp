// The decisions of the manual setup and the new chat view models: field checks, the switches' port
// rule, when detection may start, the test of both servers against the loopback mail server, and
// the chat a new conversation creates.
#include "core/config/app_config.h"
#include "core/config/deployment_config.h"
#include "core/config/memory_credential_store.h"
#include "core/log/diagnostic_log.h"
#include "data/services/storage_service.h"
#include "installation_fixture.h"
#include "l10n/app_localizations.h"
#include "messaging/chat_repository.h"
#include "presentation/models/manual_setup_model.h"
#include "presentation/models/new_chat_model.h"
#include "presentation/providers/app_scope.h"
#include "test_support.h"

#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using namespace std::chrono_literals;

namespace {

const AppLocalizations& english()
{
    return lookupAppLocalizations(QStringLiteral("en"));
}

// A scratch installation with no account and nothing stored.
struct EmptyInstallation {
    QTemporaryDir home;
    std::shared_ptr<MemoryCredentialStore> store = std::make_shared<MemoryCredentialStore>();

    EmptyInstallation()
    {
        qputenv("BRIVOLAN_HOME", home.path().toUtf8());
        StorageService::setDatabasesDirectory(home.path());
        AppConfig::setStore(store);
    }
};

} // namespace

class TestSignInAndNewChatModels : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { qputenv("BRIVOLAN_EXTRA_CA_FILE", qgetenv("MAIL_CA_FILE")); }

    void fieldChecks_data()
    {
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("imapHost");
        QTest::addColumn<QString>("imapPort");
        QTest::addColumn<QString>("smtpPort");
        QTest::addColumn<QStringList>("errors"); // email, password, IMAP host, IMAP port, SMTP port
        const QString ok;
        QTest::newRow("empty address") << "" << "p" << "imap.x.test" << "993" << "587"
                                       << QStringList{english().errorEmptyEmail(), ok, ok, ok, ok};
        QTest::newRow("blank address") << "   " << "p" << "imap.x.test" << "993" << "587"
                                       << QStringList{english().errorEmptyEmail(), ok, ok, ok, ok};
        QTest::newRow("no at-sign") << "anna" << "p" << "imap.x.test" << "993" << "587"
                                    << QStringList{english().errorInvalidEmail(), ok, ok, ok, ok};
        QTest::newRow("empty password") << "a@x.test" << "" << "imap.x.test" << "993" << "587"
                                        << QStringList{ok, english().errorEmptyPassword(), ok, ok, ok};
        QTest::newRow("blank host") << "a@x.test" << "p" << "  " << "993" << "587"
                                    << QStringList{ok, ok, english().fieldImapHost() + u'?', ok, ok};
        QTest::newRow("letters in a port") << "a@x.test" << "p" << "imap.x.test" << "99a" << "587"
                                           << QStringList{ok, ok, ok, "!", ok};
        QTest::newRow("port out of range") << "a@x.test" << "p" << "imap.x.test" << "993" << "70000"
                                           << QStringList{ok, ok, ok, ok, "!"};
        QTest::newRow("port with blanks") << "a@x.test" << "p" << "imap.x.test" << " 993 " << "587"
                                          << QStringList{ok, ok, ok, ok, ok};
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
        QCOMPARE(setup.smtpHostError(), english().fieldSmtpHost() + u'?');
        QVERIFY(!setup.busy());
        QVERIFY(!runTask(AppConfig::loadCredentials()));
    }

    void switchesPutTheirStandardPort()
    {
        ManualSetupModel setup(nullptr, english());
        QCOMPARE((QStringList{setup.imapPort(), setup.smtpPort()}), (QStringList{"993", "587"}));
        QVERIFY(setup.imapSsl() && !setup.smtpSsl());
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
        QTest::newRow("address and password") << "anna@x.test" << "p" << true;
        QTest::newRow("blanks around the address") << "  anna@x.test  " << "p" << true;
        QTest::newRow("no password") << "anna@x.test" << "" << false;
        QTest::newRow("no at-sign") << "anna.x.test" << "p" << false;
        QTest::newRow("domain without a dot") << "anna@localhost" << "p" << false;
        QTest::newRow("nothing after the at-sign") << "anna@" << "p" << false;
        QTest::newRow("the last at-sign counts") << "a@b.test@host" << "p" << false;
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
        ManualSetupModel setup(&scope, english(), QStringLiteral(" ") + email.toUpper() + QStringLiteral(" "),
                               requiredEnv("MAIL_PASS5"));
        setup.setImapHost(requiredEnv("MAIL_HOST"));
        setup.setImapPort(requiredEnv("MAIL_IMAPS_PORT"));
        setup.setSmtpSsl(true);
        setup.setSmtpHost(requiredEnv("MAIL_HOST"));
        setup.setSmtpPort(requiredEnv("MAIL_SMTPS_PORT"));
        QSignalSpy signedIn(&setup, &ManualSetupModel::signedIn);
        QVERIFY2(runTask(setup.testAndSave(), 60s), qPrintable(setup.errorText()));
        QCOMPARE(signedIn.size(), 1);
        const auto credentials = runTask(AppConfig::loadCredentials());
        QVERIFY(credentials);
        QCOMPARE(credentials->email, email.toUpper());
        QVERIFY(credentials->imapSslEnabled() && credentials->smtpSslEnabled());
        const std::optional<Account> account = StorageService::loadAccount(email.toUpper());
        QVERIFY(account);
        QCOMPARE(account->displayName, email.section(u'@', 0, 0).toUpper());
        QCOMPARE(account->publicKey, runTask(AppConfig::getPublicKey()));
        QVERIFY(runTask(AppConfig::getPrivateKey()));
    }

    // A wrong password: the report is the error's first line and the log of this test, nothing is
    // stored, and the button is given back.
    void refusedSignInReportsWithTheLog()
    {
        EmptyInstallation installation;
        AppScope scope;
        ManualSetupModel setup(&scope, english(), requiredEnv("MAIL_USER5"), QStringLiteral("wrong password"));
        setup.setImapHost(requiredEnv("MAIL_HOST"));
        setup.setImapPort(requiredEnv("MAIL_IMAPS_PORT"));
        setup.setSmtpHost(requiredEnv("MAIL_HOST"));
        QSignalSpy failed(&setup, &ManualSetupModel::failed);
        QVERIFY(!runTask(setup.testAndSave(), 60s));
        QCOMPARE(failed.size(), 1);
        QCOMPARE(failed[0][0].toString(), setup.errorText());
        QVERIFY(!setup.errorText().section(u'\n', 0, 0).isEmpty());
        QVERIFY(setup.errorText().contains(QStringLiteral("\n\n--- log ---\n")));
        QVERIFY(setup.logText().contains(QStringLiteral("[START _testAndSave]")));
        QVERIFY(!setup.logText().contains(QStringLiteral("testing SMTP")));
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
        QVERIFY2(setup.errorText().startsWith(QString::fromUtf8(ManualSetupModel::smtpTimeoutText)),
                 qPrintable(setup.errorText()));
        QVERIFY(setup.logText().endsWith(QStringLiteral("testing SMTP connect()...")));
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
        QTest::newRow("mixed case, blanks around") << "  Anna@Y.test " << "" << "anna@y.test:me@x.test"
                                                   << QStringList{me, "anna@y.test"};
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
        if (!error.isEmpty()) {
            QVERIFY(!chat && started.isEmpty());
            return;
        }
        QVERIFY(chat);
        QCOMPARE(chat->id, chatId);
        QCOMPARE(started.size(), 1);
        QCOMPARE(started[0][0].toString(), chatId);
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
};

QTEST_GUILESS_MAIN(TestSignInAndNewChatModels)
#include "test_sign_in_and_new_chat_models.moc"
