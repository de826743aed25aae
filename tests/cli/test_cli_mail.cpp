#include "cli_runner.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

namespace {

QStringList composeArguments(const QString& kind, const QString& to = QStringLiteral("bob@y.test"))
{
    return {"compose", "--kind", kind, "--from", "anna@x.test", "--name", "Anna Б.", "--to", to,
            "--subject", "Brivolan [anna@x.test:bob@y.test]"};
}

QJsonObject inspect(const QByteArray& mail)
{
    const CliResult result = runCli({QStringLiteral("inspect")}, mail);
    if (result.exitCode != 0)
        return {};
    return QJsonDocument::fromJson(result.out).object();
}

} // namespace

class TestCliMail : public QObject {
    Q_OBJECT

    QTemporaryDir _dir;

private Q_SLOTS:
    void composeThenInspect_data()
    {
        QTest::addColumn<QStringList>("extra");
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("payload");
        QTest::newRow("text from standard input") << QStringList() << QByteArray("Привет 👋") << "message" << "Привет 👋";
        QTest::newRow("text argument and reply")
            << QStringList{"--text", "hi", "--reply-to", "m-7", "--push-token", "tok"} << QByteArray() << "message" << "hi";
        QTest::newRow("key exchange request")
            << QStringList{"--text", "Brivolan key exchange.", "--public-key", "PK=", "--reply-requested"} << QByteArray()
            << "key_exchange_request" << "Brivolan key exchange.";
        QTest::newRow("encrypted body") << QStringList{"--text", "ignored", "--encrypted-body", "RU5W"} << QByteArray()
                                        << "message" << "RU5W";
    }
    void composeThenInspect()
    {
        QFETCH(QStringList, extra);
        QFETCH(QByteArray, input);
        QFETCH(QString, kind);
        QFETCH(QString, payload);
        const QString mailKind = kind == u"key_exchange_request" ? QStringLiteral("key_exchange") : QStringLiteral("text");
        const CliResult composed = runCli(composeArguments(mailKind) + extra, input);
        QCOMPARE(composed.exitCode, 0);
        QVERIFY(composed.out.contains("X-Brivolan-App: Brivolan/1.0\r\n"));
        const QJsonObject read = inspect(composed.out);
        QCOMPARE(read[u"kind"].toString(), kind);
        QCOMPARE(read[u"payload"].toString(), payload);
        QVERIFY(read[u"isMessenger"].toBool());
        QCOMPARE(read[u"headers"].toObject().size(), 10);
        if (extra.contains(u"--reply-to")) {
            QCOMPARE(read[u"replyTo"].toString(), QStringLiteral("m-7"));
            QCOMPARE(read[u"pushToken"].toString(), QStringLiteral("tok"));
        }
        if (extra.contains(u"--encrypted-body"))
            QVERIFY(read[u"encrypted"].toBool());
    }

    void attachmentFormFileMessage()
    {
        const QString file = _dir.filePath(QStringLiteral("doc.pdf.enc"));
        QFile out(file);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(QByteArray(5000, 'z'));
        out.close();
        const QByteArray descriptor = R"({"via":"imap","file_name":"doc.pdf","file_size":5000,"mime_type":"application/pdf"})";
        const CliResult composed = runCli(composeArguments(QStringLiteral("file")) +
                                              QStringList{"--attachment", file, "--attachment-name", "doc.pdf.enc"},
                                          descriptor);
        QCOMPARE(composed.exitCode, 0);
        QVERIFY(composed.out.contains("filename=\"doc.pdf.enc\""));
        const QJsonObject read = inspect(composed.out);
        QCOMPARE(read[u"messageType"].toString(), QStringLiteral("file"));
        QCOMPARE(read[u"descriptor"].toObject()[u"file_name"].toString(), QStringLiteral("doc.pdf"));
        QCOMPARE(read[u"descriptor"].toObject()[u"file_size"].toInt(), 5000);
    }

    void supportMailIsPlain()
    {
        qputenv("BRIVOLAN_SUPPORT_ADDRESS", "help@brivolan.test");
        const CliResult composed = runCli(composeArguments(QStringLiteral("text"), QStringLiteral("help@brivolan.test")),
                                          "My report");
        qunsetenv("BRIVOLAN_SUPPORT_ADDRESS");
        QCOMPARE(composed.exitCode, 0);
        const QJsonObject read = inspect(composed.out);
        QVERIFY(read[u"metadata"].isNull());
        QCOMPARE(read[u"payload"].toString().trimmed(), QStringLiteral("My report"));
    }

    void refusedInput_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("unknown kind") << composeArguments(QStringLiteral("sticker"));
        QTest::newRow("address with a line break") << composeArguments(QStringLiteral("text"), "bob@y.test\r\nBcc: x@z.test");
        QTest::newRow("address with angle brackets") << composeArguments(QStringLiteral("text"), "<bob@y.test>");
        QTest::newRow("missing --to") << QStringList{"compose", "--kind", "text", "--from", "a@x.test", "--name", "A",
                                                     "--subject", "s"};
        QTest::newRow("attachment without name") << composeArguments(QStringLiteral("file")) + QStringList{"--attachment", "/etc/hostname"};
    }
    void refusedInput()
    {
        QFETCH(QStringList, arguments);
        const CliResult result = runCli(arguments, "text");
        QCOMPARE(result.exitCode, 1);
        QCOMPARE(result.out, QByteArray());
        QVERIFY(!result.err.isEmpty());
    }

    void inspectRefusesWhatIsNoMail_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::newRow("nothing") << QByteArray();
        QTest::newRow("words") << QByteArray("hello world\n");
        QTest::newRow("binary") << QByteArray("\x00\xff\xfe\x01", 4);
    }
    void inspectRefusesWhatIsNoMail()
    {
        QFETCH(QByteArray, input);
        const CliResult result = runCli({QStringLiteral("inspect")}, input);
        QCOMPARE(result.exitCode, 1);
        QVERIFY(result.err.contains("not a mail"));
    }

    void inspectOrdinaryMail()
    {
        const QJsonObject read = inspect("From: a@x.test\r\nTo: b@y.test\r\nSubject: Lunch?\r\n\r\nAt noon.\r\n");
        QVERIFY(!read[u"isMessenger"].toBool());
        QCOMPARE(read[u"kind"].toString(), QStringLiteral("none"));
        QVERIFY(read[u"metadata"].isNull());
    }
};

QTEST_GUILESS_MAIN(TestCliMail)
#include "test_cli_mail.moc"
