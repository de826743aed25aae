/*
 * Renders drafts with MimeComposer and checks the bytes from three sides: by raw text search,
 * through MimeMessage::parse, and with Python's email package in a child process as an independent
 * reader. Most slots are data-driven and take their rows from the slot of the same name ending in
 * _data. draft() fills in the fixed fields, so a row varies just the subject, the text or the
 * attached file. The later slots turn to hand-written bytes and hold the static readers peekHeader
 * and peekDate against literal values or the full parse.
 */
#include "mail/mime/mime_composer.h"
#include "mail/mime/mime_message.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryFile>
#include <QtTest>

namespace {

MimeDraft draft(const QString& subject, const QString& text)
{
    // The Message-ID is given without angle brackets, which the rendered header must add. The date
    // names no zone, so Qt takes it as local time.
    return {.fromName = QStringLiteral("Анна Б."),
            .fromAddress = QStringLiteral("anna@x.test"),
            .toAddress = QStringLiteral("bob@y.test"),
            .subject = subject,
            .date = QDateTime(QDate(2026, 12, 16), QTime(9, 5, 7)),
            .messageId = QStringLiteral("0b0c5a3e-1111-4222-8333-444455556666@brivolan.test"),
            .extraHeaders = {{"X-Brivolan-App", QStringLiteral("Brivolan/1.0")}},
            .text = text};
}

QByteArray headerBlock(const QByteArray& mail)
{
    // The + 2 keeps the line break of the last header: in "A: 1\r\n\r\nx" the blank line is found
    // at 4, and left(6) gives "A: 1\r\n".
    return mail.left(mail.indexOf("\r\n\r\n") + 2);
}

// Python's email package reads the mail back: subject, from, to and the text part.
QJsonObject readWithPython(const QByteArray& mail)
{
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QStringLiteral(R"(
import sys, json, email
from email import policy
m = email.message_from_bytes(sys.stdin.buffer.read(), policy=policy.default)
body = m.get_body(preferencelist=('plain',))
atts = [{"name": a.get_filename(), "size": len(a.get_content()), "ctype": a.get_content_type()} for a in m.iter_attachments()]
print(json.dumps({"subject": str(m["subject"]), "from": str(m["from"]), "to": str(m["to"]),
                  "text": body.get_content() if body else None, "defects": len(m.defects), "attachments": atts}))
)")});
    python.write(mail);
    // The script reads its input to the end, so it would wait until the timeout if the channel
    // stayed open.
    python.closeWriteChannel();
    python.waitForFinished(20000);
    // A script that fails or runs out of time leaves no complete JSON. The object is then empty
    // and its strings read as empty, which fails the callers' comparisons with non-empty values.
    return QJsonDocument::fromJson(python.readAllStandardOutput()).object();
}

} // namespace

class TestMime : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void subjects_data()
    {
        QTest::addColumn<QString>("subject");
        QTest::addColumn<bool>("encoded");
        QTest::newRow("ascii") << "Brivolan [a@x.test:b@y.test]" << false;
        QTest::newRow("cyrillic") << "Brivolan [анна@x.test:b@y.test]" << true;
        // Q encoding spends three characters on each non-ASCII byte, so the 30 two-byte letters
        // before the emoji alone take 180. The subject has to be split over several encoded words
        // and still come back whole.
        QTest::newRow("emoji, long") << "Brivolan [" + QString(30, u'ü') + QStringLiteral("👋") + QString(30, u'é') + "]"
                                     << true;
        QTest::newRow("line break is never raw") << "Brivolan [a\r\nBcc: evil@z.test]" << true;
    }
    void subjects()
    {
        QFETCH(QString, subject);
        QFETCH(bool, encoded);
        const QByteArray mail = MimeComposer::render(draft(subject, QStringLiteral("hi")));
        const QByteArray headers = headerBlock(mail);
        // Every draft has a Cyrillic sender name, yet the ASCII row expects no Q-encoded word at
        // all. The name must therefore go out in another form, or that row fails.
        QCOMPARE(headers.contains("=?UTF-8?Q?"), encoded);
        // For an encoded subject, the first base64 word, if there is one, must stand ahead of the
        // Subject header. The ASCII row passes here without a look at the order.
        QVERIFY(!headers.contains("=?UTF-8?B?") || !encoded ||
                headers.indexOf("=?UTF-8?B?") < headers.indexOf("Subject"));
        // The draft sets no Bcc, so such a line could come only from a subject whose line break
        // was written raw.
        QVERIFY(!headers.contains("\nBcc:"));
        // Splitting at the line feed leaves the carriage return on each line, hence 76 + 1. RFC
        // 2047 limits header lines with encoded words to 76 characters.
        for (const QByteArray& line : headers.split('\n'))
            QVERIFY2(line.size() <= 76 + 1, line.constData());
        const auto parsed = MimeMessage::parse(mail);
        QVERIFY(parsed);
        QCOMPARE(parsed->subject(), subject);
        QCOMPARE(readWithPython(mail)[u"subject"].toString(), subject);
    }

    void textEncodingAndLineBreaks_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("encoding");
        QTest::newRow("ascii json") << R"({"_mc":1,"type":"text","body":"hi"})" << QByteArray("7bit");
        // Tilde is 0x7E, the last printable ASCII character, and DEL in the next row is 0x7F, so
        // the two rows stand on either side of the boundary.
        QTest::newRow("tilde is still 7bit") << "a~b\nc" << QByteArray("7bit");
        QTest::newRow("DEL needs quoted-printable")
            << QString::fromUtf16(u"a\u007fb") << QByteArray("quoted-printable");
        QTest::newRow("non-ASCII") << "Привет\nмир" << QByteArray("quoted-printable");
    }
    void textEncodingAndLineBreaks()
    {
        QFETCH(QString, text);
        QFETCH(QByteArray, encoding);
        const QByteArray mail = MimeComposer::render(draft(QStringLiteral("s"), text));
        QVERIFY(mail.contains("Content-Transfer-Encoding: " + encoding + "\r\n"));
        QVERIFY(mail.contains("charset=utf-8"));
        // Finds a line feed that follows anything but a carriage return. Latin-1 maps each byte to
        // one character, so the search sees the mail's bytes as they are.
        QVERIFY(!QRegularExpression(QStringLiteral("[^\\r]\\n")).match(QString::fromLatin1(mail)).hasMatch());
        const auto parsed = MimeMessage::parse(mail);
        QString expected = text;
        // The mail carries CRLF where the draft had a bare line feed. Trimming both sides keeps a
        // line break at the end of the body from counting.
        expected.replace(u'\n', QStringLiteral("\r\n"));
        QCOMPARE(parsed->text().value_or(QString()).trimmed(), expected.trimmed());
        QCOMPARE(
            readWithPython(mail)[u"text"].toString().replace(QStringLiteral("\r\n"), QStringLiteral("\n")).trimmed(),
            text.trimmed());
    }

    void headersAndAddresses()
    {
        const QByteArray mail = MimeComposer::render(draft(QStringLiteral("s"), QStringLiteral("x")));
        const auto parsed = MimeMessage::parse(mail);
        QCOMPARE(parsed->senderAddress(), QStringLiteral("anna@x.test"));
        QCOMPARE(parsed->header("x-brivolan-app"), std::optional<QString>(QStringLiteral("Brivolan/1.0")));
        QCOMPARE(parsed->header("MESSAGE-ID"),
                 std::optional<QString>(QStringLiteral("<0b0c5a3e-1111-4222-8333-444455556666@brivolan.test>")));
        QCOMPARE(parsed->header("MIME-Version"), std::optional<QString>(QStringLiteral("1.0")));
        // The draft sets no such header, and an absent one must give an empty optional.
        QVERIFY(!parsed->header("X-SC-Type"));
        QVERIFY(parsed->date());
        const QJsonObject python = readWithPython(mail);
        QVERIFY(python[u"from"].toString().contains(u"Анна Б."));
        QCOMPARE(python[u"to"].toString(), QStringLiteral("bob@y.test"));
        // Python notes malformed structure in defects instead of raising an error. A missing value
        // would also read as 0, but the checks above have already shown that the script answered.
        QCOMPARE(python[u"defects"].toInt(), 0);
    }

    void attachment_data()
    {
        QTest::addColumn<QString>("fileName");
        QTest::newRow("plain name") << "photo.jpg.enc";
        // Blanks, quotes, a semicolon and an equals sign all have a meaning in header parameters,
        // so the name survives only if it is quoted and escaped.
        QTest::newRow("name with blanks and quotes") << "my \"best\" file;x=1.pdf";
        QTest::newRow("non-ASCII name") << "отчёт 2026.txt";
    }
    void attachment()
    {
        QFETCH(QString, fileName);
        MimeDraft withFile = draft(QStringLiteral("s"), QStringLiteral("{}"));
        QByteArray data(70000, '\0');
        // 31 is odd, so i * 31 modulo 256 runs through all byte values in every 256 steps, NUL, CR
        // and LF among them. Any byte changed on the way shows up in the comparison.
        for (int i = 0; i < data.size(); ++i)
            data[i] = char(i * 31);
        withFile.attachment = MimeDraft::Attachment{fileName, data};
        const QByteArray mail = MimeComposer::render(withFile);
        QVERIFY(mail.contains("multipart/mixed"));
        QVERIFY(mail.contains("Content-Transfer-Encoding: base64"));
        // The size counts the decoded bytes; as base64 they take 93336 characters before line
        // breaks.
        QVERIFY(mail.contains("size=70000"));
        const auto parsed = MimeMessage::parse(mail);
        const auto parts = parsed->parts();
        QCOMPARE(parts.size(), 2);
        QCOMPARE(parts[0].mediaType, QStringLiteral("text/plain"));
        // The type does not follow the file name: the .pdf and .txt rows expect the same one.
        QCOMPARE(parts[1].mediaType, QStringLiteral("application/octet-stream"));
        QCOMPARE(parts[1].disposition, QStringLiteral("attachment"));
        QCOMPARE(parts[1].fileName, fileName);
        QVERIFY(parsed->content(1) == data);
        QTemporaryFile file; // the way a large attachment is saved: decoded straight into its file
        QVERIFY(file.open());
        QCOMPARE(parsed->writeContent(1, file.handle()), data.size());
        // The bytes went in through the descriptor, so the file has to be wound back before it is
        // read.
        QVERIFY(file.seek(0));
        QVERIFY(file.readAll() == data);
        // The mail has parts 0 and 1, so index 2 is out of range and must give -1.
        QCOMPARE(parsed->writeContent(2, file.handle()), -1);
        const QJsonArray attachments = readWithPython(mail)[u"attachments"].toArray();
        QCOMPARE(attachments.size(), 1);
        QCOMPARE(attachments[0][u"name"].toString(), fileName);
        QCOMPARE(attachments[0][u"size"].toInt(), data.size());
    }

    // A header read from the bytes alone: the first of its name in any letter case, unfolded,
    // never from the body, a bare CR no line break.
    void peekedHeaders_data()
    {
        QTest::addColumn<QByteArray>("raw");
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<QByteArray>("value"); // null: absent
        // The block ends without its blank line; each row adds "\r\n" to close it, and what
        // follows that is body.
        const QByteArray head = "From: a@x.test\r\nDate: Thu, 17 Dec 2026 10:00:00 +0000\r\n";
        QTest::newRow("plain") << head + "\r\nbody" << QByteArray("Date")
                               << QByteArray("Thu, 17 Dec 2026 10:00:00 +0000");
        QTest::newRow("any letter case") << head + "\r\n"
                                         << QByteArray("DATE") << QByteArray("Thu, 17 Dec 2026 10:00:00 +0000");
        // Unfolding drops the line break and keeps the blank after it, which gives "2026
        // 10:00:00".
        QTest::newRow("folded") << QByteArray("Date: Thu, 17 Dec 2026\r\n 10:00:00 +0000\r\nTo: b@x.test\r\n\r\n")
                                << QByteArray("Date") << QByteArray("Thu, 17 Dec 2026 10:00:00 +0000");
        // Here "\n\n" ends the headers, the blanks around the value are dropped, and the second
        // X-B lies in the body.
        QTest::newRow("line feeds only") << QByteArray("X-A: 1\nX-B:  two \n\nX-B: body") << QByteArray("X-B")
                                         << QByteArray("two");
        QTest::newRow("the first of two")
            << QByteArray("X-A: 1\r\nX-A: 2\r\n\r\n") << QByteArray("X-A") << QByteArray("1");
        QTest::newRow("only in the body") << head + "\r\nX-A: 1\r\n" << QByteArray("X-A") << QByteArray();
        // X-AB begins with X-A, so the name has to match right up to the colon.
        QTest::newRow("a longer name") << QByteArray("X-AB: 1\r\n\r\n") << QByteArray("X-A") << QByteArray();
        QTest::newRow("behind a bare CR") << QByteArray("X-B: 2\rX-A: 1\r\n\r\n") << QByteArray("X-A") << QByteArray();
        QTest::newRow("no header block") << QByteArray() << QByteArray("Date") << QByteArray();
    }
    void peekedHeaders()
    {
        QFETCH(QByteArray, raw);
        QFETCH(QByteArray, name);
        QFETCH(QByteArray, value);
        const std::optional<QByteArray> peeked = MimeMessage::peekHeader(raw, name);
        // QByteArray() is null, while a header present with an empty value would be empty but not
        // null, so isNull tells the two apart.
        QCOMPARE(peeked.has_value(), !value.isNull());
        if (peeked)
            QCOMPARE(*peeked, value);
    }

    // The date read from the bytes is the parsed mail's: of its last Date header.
    void aPeekedDateIsTheParsedMailsDate_data()
    {
        QTest::addColumn<QByteArray>("head");
        QTest::newRow("one") << QByteArray("Date: Thu, 17 Dec 2026 10:00:00 +0000\r\n");
        // With two Date headers the last one counts, unlike peekHeader, which takes the first.
        QTest::newRow("two") << QByteArray("Date: Thu, 17 Dec 2026 10:00:00 +0000\r\n"
                                           "Date: Fri, 18 Dec 2026 11:00:00 +0100\r\n");
        QTest::newRow("the last unreadable") << QByteArray("Date: Thu, 17 Dec 2026 10:00:00 +0000\r\nDate: never\r\n");
        QTest::newRow("folded") << QByteArray("Date: Thu, 17 Dec 2026\r\n\t10:00:00 +0000\r\n");
        QTest::newRow("none") << QByteArray();
    }
    void aPeekedDateIsTheParsedMailsDate()
    {
        QFETCH(QByteArray, head);
        const QByteArray mail = "From: a@x.test\r\nTo: b@x.test\r\nSubject: s\r\n" + head + "\r\nbody\r\n";
        // No expected date is written down: each row demands only that the two readings agree,
        // also where the last header is unreadable or there is none.
        QCOMPARE(MimeMessage::peekDate(mail), MimeMessage::parse(mail)->date());
    }

    // Empty input may either fail to parse or give a mail without text; both are accepted. The
    // second parse is looked into only when the first gave a mail.
    void notAMail() { QVERIFY(!MimeMessage::parse(QByteArray()) || !MimeMessage::parse(QByteArray())->text()); }
};

// Runs on a QCoreApplication, so no display is needed. The moc include has to follow because the
// Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestMime)
#include "test_mime.moc"
