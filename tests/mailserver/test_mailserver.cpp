/*
 * Checks the test mail server itself with raw IMAP and SMTP lines, without the program's own mail
 * clients. LineClient is a blocking socket that sends a line and gathers the answer up to a known
 * ending; the tests build on it and compare the text they get. The main path submits a mail as
 * user 1, over STARTTLS or over TLS from the start, and then polls the INBOX of user 2 until its
 * subject is found. The other tests cover logins that must succeed or be refused, and a handshake
 * that must fail. Host and CA file are read once in initTestCase() and shared by all tests.
 */
#include "core/uuid.h"
#include "test_support.h"

#include <QSslConfiguration>
#include <QSslSocket>
#include <QtTest>

// Talks to the loopback mail server line by line, as little as the checks need. Blocking waits
// are fine here: this is a test, not the program.
class LineClient {
public:
    explicit LineClient(const QString& caFile)
    {
        QSslConfiguration config = QSslConfiguration::defaultConfiguration();
        // This replaces the default CA list instead of adding to it, so only certificates issued
        // under `caFile` pass the handshake.
        config.setCaCertificates(QSslCertificate::fromPath(caFile));
        _socket.setSslConfiguration(config);
    }

    bool connectTls(const QString& host, quint16 port)
    {
        _socket.connectToHostEncrypted(host, port);
        // False means a failed handshake as well as ten seconds without a result.
        return _socket.waitForEncrypted(10000);
    }
    bool connectPlain(const QString& host, quint16 port)
    {
        _socket.connectToHost(host, port);
        return _socket.waitForConnected(10000);
    }
    bool startTls(const QString& host)
    {
        // The name the certificate is checked against has to be set before the handshake starts.
        _socket.setPeerVerifyName(host);
        _socket.startClientEncryption();
        return _socket.waitForEncrypted(10000);
    }

    // Reads lines until one starts with `end`; returns everything read.
    QByteArray readUntil(const QByteArray& end)
    {
        QByteArray all;
        while (true) {
            while (!_socket.canReadLine()) {
                // The ten seconds count anew for each wait, not for the whole answer. On a timeout
                // or a closed connection the text so far comes back with a marker, so the failed
                // check can show what did arrive.
                if (!_socket.waitForReadyRead(10000))
                    return all + "<no answer>";
            }
            const QByteArray line = _socket.readLine();
            all += line;
            if (line.startsWith(end))
                return all;
        }
    }
    // SMTP replies end with a line whose code is followed by a blank.
    QByteArray readSmtpReply()
    {
        QByteArray all;
        while (true) {
            // Every line starts with the empty string, so this reads exactly one line.
            const QByteArray line = readUntil("");
            all += line;
            // "250-test" has a hyphen at index 3 and goes on; "250 8BITMIME" ends the reply. The
            // size check guards the index, and the "<no answer>" marker has a blank at index 3, so
            // a timeout ends the loop too.
            if (line.size() < 4 || line[3] != '-')
                return all;
        }
    }
    // For IMAP, `end` is the command's tag with a blank, such as "a1 ". The result also holds the
    // untagged lines that came before the tagged one.
    QByteArray command(const QByteArray& line, const QByteArray& end)
    {
        _socket.write(line + "\r\n");
        return readUntil(end);
    }
    QByteArray smtp(const QByteArray& line)
    {
        _socket.write(line + "\r\n");
        return readSmtpReply();
    }

    QSslSocket& socket() { return _socket; }

private:
    QSslSocket _socket;
};

class TestMailServer : public QObject {
    Q_OBJECT

    QString _host;
    QString _ca;

    // Nothing is escaped, so the text must hold no quote and no backslash.
    static QByteArray quoted(const QString& text) { return '"' + text.toUtf8() + '"'; }

    // The tag is fixed, so callers wait for "a1 ". The number picks the account: 2 reads
    // MAIL_USER2 and MAIL_PASS2.
    QByteArray imapLoginLine(int user)
    {
        return "a1 LOGIN " + quoted(requiredEnv(qPrintable(QStringLiteral("MAIL_USER%1").arg(user)))) + ' ' +
               quoted(requiredEnv(qPrintable(QStringLiteral("MAIL_PASS%1").arg(user))));
    }

    void submit(quint16 port, bool implicitTls, const QByteArray& mechanism, const QString& subject)
    {
        const QByteArray from = requiredEnv("MAIL_USER1").toUtf8();
        const QByteArray to = requiredEnv("MAIL_USER2").toUtf8();
        const QByteArray password = requiredEnv("MAIL_PASS1").toUtf8();
        LineClient smtp(_ca);
        if (implicitTls) {
            QVERIFY(smtp.connectTls(_host, port));
            QVERIFY(smtp.readSmtpReply().startsWith("220"));
        } else {
            QVERIFY(smtp.connectPlain(_host, port));
            QVERIFY(smtp.readSmtpReply().startsWith("220"));
            const QByteArray plainEhlo = smtp.smtp("EHLO client.test");
            QVERIFY2(!plainEhlo.contains("AUTH"), "no authentication may be offered before TLS");
            QVERIFY(smtp.smtp("STARTTLS").startsWith("220"));
            QVERIFY(smtp.startTls(_host));
        }
        // After STARTTLS the client has to say EHLO again, as what the server offered before TLS
        // no longer counts.
        QVERIFY(smtp.smtp("EHLO client.test").contains("AUTH PLAIN LOGIN"));
        if (mechanism == "PLAIN") {
            // PLAIN wants an empty identity, the user and the password, parted by NUL bytes. They
            // are added as single characters because a string literal would end at the first NUL.
            QVERIFY(smtp.smtp("AUTH PLAIN " + ('\0' + from + '\0' + password).toBase64()).startsWith("235"));
        } else {
            QVERIFY(smtp.smtp("AUTH LOGIN").startsWith("334"));
            QVERIFY(smtp.smtp(from.toBase64()).startsWith("334"));
            QVERIFY(smtp.smtp(password.toBase64()).startsWith("235"));
        }
        QVERIFY(smtp.smtp("MAIL FROM:<" + from + ">").startsWith("250"));
        QVERIFY(smtp.smtp("RCPT TO:<" + to + ">").startsWith("250"));
        QVERIFY(smtp.smtp("DATA").startsWith("354"));
        // The text ends in a line break and a dot; smtp() adds the final CRLF, which completes the
        // end-of-data mark.
        const QByteArray mail = "From: <" + from + ">\r\nTo: <" + to + ">\r\nSubject: " + subject.toUtf8() +
                                "\r\n\r\nhello\r\n.";
        QVERIFY(smtp.smtp(mail).startsWith("250"));
        smtp.smtp("QUIT");
    }

    // Searches the recipient's INBOX for the subject, waiting for delivery.
    bool inboxHas(const QString& subject)
    {
        LineClient imap(_ca);
        if (!imap.connectTls(_host, quint16(requiredEnv("MAIL_IMAPS_PORT").toUInt())))
            return false;
        imap.readUntil("* OK");
        if (!imap.command(imapLoginLine(2), "a1 ").startsWith("a1 OK"))
            return false;
        for (int attempt = 0; attempt < 50; ++attempt) {
            // Selecting again on each try gives the search a current view of the mailbox.
            imap.command("a2 SELECT INBOX", "a2 ");
            const QByteArray found = imap.command("a3 SEARCH HEADER Subject " + quoted(subject), "a3 ");
            // "* SEARCH " is nine characters long, so a line end beyond index 9 means at least one
            // number: in "* SEARCH 7" it comes at index 10. An empty result without the trailing
            // blank already fails the first test.
            if (found.startsWith("* SEARCH ") && found.indexOf("\r\n") > 9)
                return true;
            QTest::qWait(100);
        }
        return false;
    }

private Q_SLOTS:
    void initTestCase()
    {
        _host = requiredEnv("MAIL_HOST");
        _ca = requiredEnv("MAIL_CA_FILE");
    }

    void imapLoginOverImplicitTls()
    {
        LineClient imap(_ca);
        QVERIFY(imap.connectTls(_host, quint16(requiredEnv("MAIL_IMAPS_PORT").toUInt())));
        QVERIFY(imap.readUntil("* OK").startsWith("* OK"));
        QVERIFY(imap.command(imapLoginLine(1), "a1 ").contains("a1 OK"));
        const QByteArray capabilities = imap.command("a2 CAPABILITY", "a2 ");
        // Passing the name as the message tells which capability is missing.
        for (const char* needed : {"IDLE", "MOVE", "UIDPLUS"})
            QVERIFY2(capabilities.contains(needed), needed);
    }

    void imapLoginOnlyAfterStartTls()
    {
        LineClient imap(_ca);
        QVERIFY(imap.connectPlain(_host, quint16(requiredEnv("MAIL_IMAP_PORT").toUInt())));
        QVERIFY(imap.readUntil("* OK").contains("LOGINDISABLED"));
        // The credentials are the right ones, so the refusal can only be due to the missing TLS;
        // the same line is accepted below once TLS is up.
        const QByteArray refused = imap.command(imapLoginLine(1), "a1 ");
        QVERIFY2(refused.contains("a1 NO"), refused.constData());
        QVERIFY(imap.command("a2 STARTTLS", "a2 ").startsWith("a2 OK"));
        QVERIFY(imap.startTls(_host));
        QVERIFY(imap.command(imapLoginLine(1), "a1 ").contains("a1 OK"));
    }

    void wrongPasswordIsRefused()
    {
        LineClient imap(_ca);
        QVERIFY(imap.connectTls(_host, quint16(requiredEnv("MAIL_IMAPS_PORT").toUInt())));
        imap.readUntil("* OK");
        // The user exists, so only the password can be the reason for the refusal.
        QVERIFY(imap.command("a1 LOGIN " + quoted(requiredEnv("MAIL_USER1")) + " \"wrong\"", "a1 ").startsWith("a1 NO"));
    }

    void submittedMailArrives_data()
    {
        // Holds the name of the environment variable and not the port, which is looked up when the
        // row runs.
        QTest::addColumn<QString>("portVariable");
        QTest::addColumn<bool>("implicitTls");
        QTest::addColumn<QByteArray>("mechanism");
        QTest::newRow("submission, STARTTLS, PLAIN") << "MAIL_SUBMISSION_PORT" << false << QByteArray("PLAIN");
        QTest::newRow("smtps, LOGIN") << "MAIL_SMTPS_PORT" << true << QByteArray("LOGIN");
    }
    void submittedMailArrives()
    {
        QFETCH(QString, portVariable);
        QFETCH(bool, implicitTls);
        QFETCH(QByteArray, mechanism);
        const QString subject = QStringLiteral("check ") + newUuid();
        submit(quint16(requiredEnv(qPrintable(portVariable)).toUInt()), implicitTls, mechanism, subject);
        // A failed QVERIFY inside submit() returns from submit() only, so without this check the
        // test would go on to wait for a mail that was never sent.
        if (QTest::currentTestFailed())
            return;
        QVERIFY2(inboxHas(subject), "the submitted mail never reached the recipient's INBOX");
    }

    void certificateOfAnotherCaFailsTheHandshake()
    {
        LineClient imap(requiredEnv("MAIL_OTHER_CA_FILE"));
        QVERIFY(!imap.connectTls(_host, quint16(requiredEnv("MAIL_IMAPS_PORT").toUInt())));
        // Tells a rejected certificate from a server that could not be reached, which would also
        // make connectTls() return false.
        QVERIFY(!imap.socket().sslHandshakeErrors().isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestMailServer)
#include "test_mailserver.moc"
