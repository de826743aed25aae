// Auto-detection: the document search, the lookup against a loopback HTTP server, the TCP probe.
#include "data/services/ispdb_service.h"
#include "http_stub.h"
#include "test_support.h"

#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

using namespace std::chrono_literals;

namespace {

// Rows of documents_data are derived from this text by exact replacement. A replacement whose
// search text no longer occurs changes nothing, so edits here, line breaks included, have to be
// matched there. The POP3 server comes first and the IMAP host name is padded with spaces, which
// checks that the parser selects by type and trims.
const QString document = QStringLiteral(R"(<?xml version="1.0"?>
<clientConfig version="1.1"><emailProvider id="x.test">
  <incomingServer type="pop3"><hostname>pop.x.test</hostname><port>995</port><socketType>SSL</socketType></incomingServer>
  <incomingServer type="imap">
    <hostname> imap.x.test </hostname><port>993</port><socketType>SSL</socketType>
  </incomingServer>
  <outgoingServer type="smtp"><hostname>smtp.x.test</hostname><port>465</port><socketType>SSL</socketType></outgoingServer>
</emailProvider></clientConfig>)");

QByteArray ok(const QString& body)
{
    return HttpStub::response(200, body.toUtf8(), "Content-Type: text/xml\r\n");
}

} // namespace

// A lookup goes to the address in BRIVOLAN_ISPDB_URL. The variable stays set for the whole
// process, so each lookup test points it at its own stub before calling.
class TestIspdbService : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void documents_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected"); // imapHost:port:ssl smtpHost:port:ssl, or empty
        QTest::newRow("POP3 first, IMAP second") << document << "imap.x.test:993:1 smtp.x.test:465:1";
        QString starttls = document;
        // Only the start of the element is replaced, so its closing tag still fits. The last
        // number is 1 for SSL and 0 for STARTTLS.
        starttls.replace(QStringLiteral("<port>993</port><socketType>SSL"),
                         QStringLiteral("<port>143</port><socketType>STARTTLS"));
        QTest::newRow("IMAP with STARTTLS") << starttls << "imap.x.test:143:0 smtp.x.test:465:1";
        QString noSocket = document;
        // The line break in the search text singles out the IMAP entry; in the other two a closing
        // tag follows directly. Without a socket type, 993 is expected to give 1 and 587 to give
        // 0.
        noSocket.remove(QStringLiteral("<socketType>SSL</socketType>\n"));
        noSocket.replace(QStringLiteral("<port>465</port><socketType>SSL</socketType>"),
                         QStringLiteral("<port>587</port>"));
        QTest::newRow("no socket types") << noSocket << "imap.x.test:993:1 smtp.x.test:587:0";
        QString badPort = document;
        // An unreadable port falls back to 587, while the flag still follows the socket type,
        // hence 587:1.
        badPort.replace(QStringLiteral("<port>465</port>"), QStringLiteral("<port>twenty-five</port>"));
        QTest::newRow("SMTP port not a number") << badPort << "imap.x.test:993:1 smtp.x.test:587:1";
        QString noHost = document;
        // One missing host rejects the whole document, although its IMAP half is complete.
        noHost.replace(QStringLiteral("<hostname>smtp.x.test</hostname>"), QString());
        QTest::newRow("SMTP host missing") << noHost << "";
        // The cut comes after the last value needed, so this row fails if values are returned
        // before the XML has proved well formed.
        QTest::newRow("cut short") << document.left(document.indexOf(QStringLiteral("</outgoingServer>"))) << "";
        QTest::newRow("not XML at all") << "404 page not found"
                                        << "";
        QTest::newRow("empty") << ""
                               << "";
    }
    void documents()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        const auto found = IspdbService::_parseIspdbXml(text);
        QString got;
        // For a rejected document got stays null, and a null QString compares equal to the empty
        // expected one.
        if (found)
            got = QStringLiteral("%1:%2:%3 %4:%5:%6")
                      .arg(found->imapHost)
                      .arg(found->imapPort)
                      .arg(int(found->imapSsl))
                      .arg(found->smtpHost)
                      .arg(found->smtpPort)
                      .arg(int(found->smtpSsl));
        QCOMPARE(got, expected);
    }

    void lookupAgainstLoopback_data()
    {
        QTest::addColumn<QByteArray>("response");
        QTest::addColumn<bool>("found");
        QTest::newRow("200 with a document") << ok(document) << true;
        QTest::newRow("404") << QByteArray("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
                             << false;
        QTest::newRow("redirect")
            << QByteArray("HTTP/1.1 301 Moved\r\nLocation: http://127.0.0.1:1/\r\nContent-Length: 0\r\n\r\n") << false;
        // The length is given because the first byte is zero: without it the array would end there
        // and be empty.
        QTest::newRow("garbage") << QByteArray("\x00\x01 not http at all", 19) << false;
    }
    void lookupAgainstLoopback()
    {
        QFETCH(QByteArray, response);
        QFETCH(bool, found);
        HttpStub server;
        server.replies = {{response}};
        qputenv("BRIVOLAN_ISPDB_URL", server.baseUrl().toUtf8());
        QCOMPARE(bool(runTask(IspdbService::_lookupIspdb(QStringLiteral("x.test")))), found);
        // Checked for the failing rows too, so that "not found" cannot simply mean that no request
        // was made.
        QVERIFY(server.requests.last().head.startsWith("GET /v1.1/x.test HTTP/1.1\r\n"));
    }

    // A domain cannot change the request: it is one encoded path segment.
    void domainIsEncoded()
    {
        HttpStub server;
        server.replies = {{ok(document)}};
        qputenv("BRIVOLAN_ISPDB_URL", server.baseUrl().toUtf8());
        // Each slash becomes %2F, the question mark %3F, the equals sign %3D and the hash %23.
        // Dots need no encoding, so "../" is harmless only because its slash is encoded.
        runTask(IspdbService::_lookupIspdb(QStringLiteral("x.test/../../admin?a=b#c")));
        QVERIFY2(server.requests.last().head.startsWith("GET /v1.1/x.test%2F..%2F..%2Fadmin%3Fa%3Db%23c HTTP/1.1\r\n"),
                 server.requests.last().head.left(80).constData());
    }

    void endlessAnswerEndsAtTheLimit()
    {
        HttpStub server;
        server.replies = {{"<clientConfig>", HttpStub::Mode::Endless}};
        qputenv("BRIVOLAN_ISPDB_URL", server.baseUrl().toUtf8());
        QElapsedTimer clock;
        clock.start();
        QVERIFY(!runTask(IspdbService::_lookupIspdb(QStringLiteral("x.test"))));
        // The lower bound fails if the lookup gives up early for another reason, the upper one if
        // arriving data keeps extending the wait.
        QVERIFY(clock.elapsed() >= 7500 && clock.elapsed() < 12000);
    }

    // Only the bare domain listens: it is found for both sides after three failed probes each.
    void probeFindsTheBareDomain()
    {
        QTcpServer imap, smtp;
        QVERIFY(imap.listen(QHostAddress::LocalHost, 0));
        QVERIFY(smtp.listen(QHostAddress::LocalHost, 0));
        const auto found = runTask(
            IspdbService::_tryCommonPatterns(QStringLiteral("localhost"), imap.serverPort(), smtp.serverPort()), 60s);
        QVERIFY(found);
        QCOMPARE(found->imapHost, QStringLiteral("localhost"));
        QCOMPARE(found->smtpHost, QStringLiteral("localhost"));
        // The listeners send nothing, so these flags cannot come from a TLS handshake.
        QVERIFY(found->imapSsl);
        QVERIFY(!found->smtpSsl);
        QCOMPARE(found->imapPort, int(imap.serverPort()));
    }

    void probeWithNothingListening()
    {
        // Listening on port 0 makes the system pick a free port; closing the server again leaves a
        // number on which nothing answers.
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost, 0));
        const quint16 port = closed.serverPort();
        closed.close();
        QVERIFY(!runTask(IspdbService::_tryCommonPatterns(QStringLiteral("localhost"), port, port), 60s));
    }
};

// The sockets need an event loop but no GUI. The moc file is included below because the Q_OBJECT
// class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestIspdbService)
#include "test_ispdb_service.moc"
