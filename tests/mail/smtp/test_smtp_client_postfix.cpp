// The SMTP client against the loopback Postfix, read back through Dovecot.
#include "core/uuid.h"
#include "mail/imap/imap_client.h"
#include "mail/smtp/smtp_client.h"
#include "test_support.h"

#include <QtTest>

class TestSmtpClientPostfix : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // Set before any client exists, as both the SMTP and the IMAP client below open TLS
        // connections to the test server.
        qputenv("BRIVOLAN_EXTRA_CA_FILE", requiredEnv("MAIL_CA_FILE").toUtf8());
    }

    void sendsOverBothTlsModes_data()
    {
        QTest::addColumn<bool>("implicitTls");
        // The mechanism travels as an int and is cast back to the enum at authenticate(), so
        // QFETCH handles a built-in type only.
        QTest::addColumn<int>("mechanism");
        QTest::newRow("implicit TLS, LOGIN") << true << int(SmtpClient::Mechanism::login);
        QTest::newRow("STARTTLS, PLAIN") << false << int(SmtpClient::Mechanism::plain);
    }
    void sendsOverBothTlsModes()
    {
        QFETCH(bool, implicitTls);
        QFETCH(int, mechanism);
        const QString from = requiredEnv("MAIL_USER4"), to = requiredEnv("MAIL_USER2");
        // The test does not delete its mail, so a fresh UUID keeps the search below from matching
        // mails of earlier runs.
        const QString subject = QStringLiteral("smtp ") + newUuid();
        SmtpClient client(QStringLiteral("brivolan.test"));
        const quint16 port = quint16(requiredEnv(implicitTls ? "MAIL_SMTPS_PORT" : "MAIL_SUBMISSION_PORT").toUInt());
        // The captures live in the closure, not in the coroutine's frame, so the lambda must be a
        // named local that outlives the task run by runTask().
        auto send = [&]() -> QCoro::Task<SmtpReply> {
            co_await client.connectToServer(requiredEnv("MAIL_HOST"), port, implicitTls);
            co_await client.ehlo();
            if (!implicitTls)
                co_await client.startTls();
            co_await client.authenticate(from, requiredEnv("MAIL_PASS4"), SmtpClient::Mechanism(mechanism));
            // The body's first line starts with a dot, which SMTP requires the sender to double
            // and the receiver to strip again.
            const QByteArray mail = "From: <" + from.toUtf8() + ">\r\nTo: <" + to.toUtf8() + ">\r\nSubject: " +
                                    subject.toUtf8() + "\r\n\r\n.a line with a dot\r\n";
            const QStringList recipients{to};
            const SmtpReply reply = co_await client.send(mail, from, recipients);
            // The reply to the mail is kept across quit(), so the result tells of the mail and not
            // of the goodbye.
            co_await client.quit();
            co_return reply;
        };
        const SmtpReply reply = runTask(send());
        QVERIFY2(reply.positive(), qPrintable(reply.text()));

        ImapClient imap;
        runTask(imap.connectToServer(requiredEnv("MAIL_HOST"), quint16(requiredEnv("MAIL_IMAPS_PORT").toUInt()), true));
        runTask(imap.login(to, requiredEnv("MAIL_PASS2")));
        QList<ImapFetch> found;
        // Acceptance by SMTP does not mean delivery yet: up to 50 tries, 100 ms apart, give the
        // mail about five seconds plus the round trips.
        for (int attempt = 0; attempt < 50 && found.isEmpty(); ++attempt) {
            runTask(imap.select(QStringLiteral("INBOX")));
            const QList<ImapArgument> criteria{ImapArgument::atom("SUBJECT"), ImapArgument::string(subject)};
            const auto numbers = runTask(imap.search(criteria));
            // The search yields sequence numbers, which hold only for the mailbox as selected now,
            // so the fetch follows at once in the same session.
            if (!numbers.isEmpty())
                found = runTask(imap.fetch(ImapClient::sequenceSet(numbers), "(UID BODY.PEEK[])"));
            else
                QTest::qWait(100);
        }
        // A mismatch returns from the test here, so found[0] is not touched when the mail never
        // came.
        QCOMPARE(found.size(), 1);
        // The line break in front of the dot is part of the match, so a dot left doubled or one
        // stripped too many fails.
        QVERIFY(found[0].body->contains("\r\n.a line with a dot\r\n"));
    }
};

QTEST_GUILESS_MAIN(TestSmtpClientPostfix)
#include "test_smtp_client_postfix.moc"
