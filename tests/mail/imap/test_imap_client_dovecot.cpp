// The IMAP client against the loopback Dovecot.
#include "core/app_error.h"
#include "core/uuid.h"
#include "mail/imap/imap_client.h"
#include "test_support.h"

#include <QSignalSpy>
#include <QtTest>

namespace {

// Connects and logs in as one of the numbered accounts from the environment: user 3 reads
// MAIL_USER3 and MAIL_PASS3. Without implicit TLS it takes the plain port, where the client
// upgrades by STARTTLS. The client is held by pointer across the waits, so it must outlive the
// task.
QCoro::Task<> signIn(ImapClient* client, int user, bool implicitTls = true)
{
    const QString port = requiredEnv(implicitTls ? "MAIL_IMAPS_PORT" : "MAIL_IMAP_PORT");
    co_await client->connectToServer(requiredEnv("MAIL_HOST"), quint16(port.toUInt()), implicitTls);
    co_await client->login(requiredEnv(qPrintable(QStringLiteral("MAIL_USER%1").arg(user))),
                           requiredEnv(qPrintable(QStringLiteral("MAIL_PASS%1").arg(user))));
}

// A minimal message: CRLF line ends, and an empty line between header and body. The subject goes
// in as raw UTF-8, not as an encoded word, and a new Message-ID keeps two mails with the same
// subject distinct.
QByteArray mail(const QString& subject)
{
    return "From: <a@brivolan.test>\r\nTo: <b@brivolan.test>\r\nSubject: " + subject.toUtf8() +
           "\r\nMessage-ID: <" + newUuid().toUtf8() + "@brivolan.test>\r\n\r\nHello there\r\n";
}

} // namespace

// Needs a running server described by the MAIL_ variables. Each test opens its own connections,
// and runTask() drives each coroutine to its end before the next statement, so the steps happen in
// the order written.
class TestImapClientDovecot : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // Has to be set before the first connection, since the server's certificate is checked
        // against this file; QtTest calls initTestCase() ahead of the tests.
        qputenv("BRIVOLAN_EXTRA_CA_FILE", requiredEnv("MAIL_CA_FILE").toUtf8());
    }

    void loginWithAwkwardPassword_data()
    {
        QTest::addColumn<bool>("implicitTls");
        QTest::newRow("implicit TLS") << true;
        QTest::newRow("STARTTLS") << false;
    }
    void loginWithAwkwardPassword()
    {
        QFETCH(bool, implicitTls);
        ImapClient client;
        runTask(signIn(&client, 4, implicitTls));
        QVERIFY(client.isLoggedIn());
        QVERIFY(client.hasCapability("IDLE"));
        runTask(client.logout());
    }

    void wrongPasswordFails()
    {
        ImapClient client;
        // Connecting stands outside the exception check, so only the refused login can satisfy it.
        runTask(client.connectToServer(requiredEnv("MAIL_HOST"), quint16(requiredEnv("MAIL_IMAPS_PORT").toUInt()), true));
        QVERIFY_THROWS_EXCEPTION(AppError, runTask(client.login(requiredEnv("MAIL_USER1"), QStringLiteral("nope"))));
        QVERIFY(!client.isLoggedIn());
    }

    // One chain of steps in which each relies on the state left by those before it. The message
    // numbers 1 and 2 are right only because both folders are new and empty.
    void mailboxOperations()
    {
        ImapClient client;
        runTask(signIn(&client, 1));
        // The separator is learned from a LIST answer, so this has to come before it is used in a
        // folder name.
        runTask(client.list(QStringLiteral("INBOX"), QStringLiteral("%")));
        QVERIFY(client.separatorKnown());
        // A server may report that it has no hierarchy; the slash then stands in.
        const QChar separator = client.separator().value_or(u'/');
        // The Cyrillic part takes the name through the encoding of mailbox names, and the random
        // part keeps a folder left by an aborted run from colliding with this one.
        const QString folder = QStringLiteral("INBOX") + separator + QStringLiteral("Чаты ") + newUuid().left(8);
        const QString other = folder + QStringLiteral("-other");
        runTask(client.create(folder));
        runTask(client.create(other));
        try {
            runTask(client.create(folder));
            QFAIL("creating it twice must fail");
        } catch (const AppError& error) {
            // Either the wording or the response code will do, as servers differ in which they
            // send.
            QVERIFY2(error.message().contains(u"already exists", Qt::CaseInsensitive) ||
                         error.message().contains(u"alreadyexists", Qt::CaseInsensitive),
                     qPrintable(error.message()));
        }

        const QString subject = QStringLiteral("Brivolan [") + newUuid() + u']';
        // The UID comes back as an optional, because a server without UIDPLUS does not report it;
        // the steps below need it.
        const auto uid = runTask(client.append(folder, {QByteArrayLiteral("\\Seen")}, mail(subject)));
        QVERIFY(uid);
        QCOMPARE(runTask(client.select(folder)), 1);
        const QList<ImapArgument> criteria{ImapArgument::atom("SEEN"), ImapArgument::atom("SUBJECT"),
                                           ImapArgument::string(QByteArrayLiteral("Brivolan"))};
        const auto found = runTask(client.search(criteria));
        // SEARCH answers with message numbers, not UIDs, and the only message in the folder has
        // number 1.
        QCOMPARE(found, QList<qint64>({1}));
        // PEEK reads the body without setting \Seen, so the flag checked below can only be the one
        // given to append().
        const auto fetched = runTask(client.uidFetch(QByteArray::number(*uid), "(UID FLAGS ENVELOPE BODY.PEEK[])"));
        QCOMPARE(fetched.size(), 1);
        QCOMPARE(fetched[0].uid, uid);
        QVERIFY(fetched[0].hasFlag("\\Seen"));
        QCOMPARE(QString::fromUtf8(fetched[0].envelope->subject), subject);
        QVERIFY(fetched[0].body->contains("Hello there"));
        const auto headers = runTask(client.fetch("1", "(UID FLAGS ENVELOPE BODY.PEEK[HEADER])"));
        QVERIFY(headers[0].header->contains(subject.toUtf8()));

        // Flagged before the move, so that finding the flag in the other folder shows that flags
        // travel with the message.
        runTask(client.uidStore(QByteArray::number(*uid), "+FLAGS", {QByteArrayLiteral("\\Flagged")}));
        runTask(client.uidMove(QByteArray::number(*uid), other));
        QCOMPARE(runTask(client.select(other)), 1);
        const auto moved = runTask(client.fetch("1", "(UID FLAGS)"));
        QVERIFY(moved[0].hasFlag("\\Flagged"));

        // Deleting one UID must leave another message flagged deleted by someone else in place.
        const auto second = runTask(client.append(other, {}, mail(QStringLiteral("second"))));
        // Selected anew so that the appended mail is counted and "1:2" covers both messages.
        runTask(client.select(other));
        runTask(client.store("1:2", "+FLAGS", {QByteArrayLiteral("\\Deleted")}));
        // Both messages now carry \Deleted, yet only this UID may go; a plain EXPUNGE would leave
        // 0 instead of 1.
        runTask(client.expungeUids(QByteArray::number(*second)));
        QCOMPARE(runTask(client.select(other)), 1);

        // Leaves the folder before it is deleted, so that the session does not have a vanishing
        // mailbox selected.
        runTask(client.select(QStringLiteral("INBOX")));
        runTask(client.deleteMailbox(other));
        runTask(client.deleteMailbox(folder));
        runTask(client.logout());
    }

    // Two sessions of the same account: one idles on INBOX while the other appends to it.
    void idleSeesANewMail()
    {
        ImapClient watcher, writer;
        runTask(signIn(&watcher, 3));
        runTask(signIn(&writer, 3));
        runTask(watcher.select(QStringLiteral("INBOX")));
        // Attached before IDLE starts, so that no signal can be missed.
        QSignalSpy exists(&watcher, &ImapClient::newMessagesExist);
        runTask(watcher.idle());
        QVERIFY(watcher.isIdling());
        runTask(writer.append(QStringLiteral("INBOX"), {}, mail(QStringLiteral("while idling"))));
        QTRY_VERIFY_WITH_TIMEOUT(exists.size() >= 1, 10000);
        // IDLE has to end before the SEARCH below, since a command waits for as long as it runs.
        runTask(watcher.done());
        QVERIFY(!watcher.isIdling());
        // Only a non-empty result is asked for: the mails stay in INBOX, so earlier runs may have
        // left more of them.
        const QList<ImapArgument> criteria{ImapArgument::atom("SUBJECT"), ImapArgument::string(QByteArrayLiteral("while idling"))};
        QVERIFY(!runTask(watcher.search(criteria)).isEmpty());
        runTask(watcher.logout());
        runTask(writer.logout());
    }
};

QTEST_GUILESS_MAIN(TestImapClientDovecot)
#include "test_imap_client_dovecot.moc"
