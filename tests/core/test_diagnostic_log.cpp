#include "core/log/diagnostic_log.h"
#include "core/log/log_notifier.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTime>
#include <QtTest>

class TestDiagnosticLog : public QObject {
    Q_OBJECT

    QTemporaryDir _home;

    static QByteArray fileText()
    {
        QFile file(DiagnosticLog::filePath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(_home.isValid());
        qputenv("BRIVOLAN_HOME", _home.path().toUtf8());
        QCOMPARE(DiagnosticLog::filePath(), _home.filePath(QStringLiteral("brivolan_debug.log")));
    }

    void init()
    {
        DiagnosticLog::resetLogFile();
        DiagnosticLog::clearLog();
    }

    void formatsTheLine_data()
    {
        QTest::addColumn<QTime>("time");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("line");
        QTest::newRow("morning") << QTime(9, 5, 7) << "[IMAP] login OK" << "09:05:07 [IMAP] login OK";
        QTest::newRow("before midnight") << QTime(23, 59, 59) << "x" << "23:59:59 x";
        QTest::newRow("midnight, milliseconds dropped") << QTime(0, 0, 0, 999) << "x" << "00:00:00 x";
        QTest::newRow("empty message") << QTime(12, 0, 1) << "" << "12:00:01 ";
        QTest::newRow("message kept unchanged") << QTime(1, 2, 3) << "  ── connect: ü ──"
                                                << "01:02:03   ── connect: ü ──";
    }
    void formatsTheLine()
    {
        QFETCH(QTime, time);
        QFETCH(QString, message);
        QFETCH(QString, line);
        QCOMPARE(DiagnosticLog::formatLine(time, message), line);
    }

    void writesMemoryNotifierAndFileInOrder()
    {
        QSignalSpy lines(DiagnosticLog::logNotifier(), &LogNotifier::lineAppended);
        DiagnosticLog::write(QStringLiteral("[App] one"));
        DiagnosticLog::write(QStringLiteral("[App] zwei ü"));

        const QString text = DiagnosticLog::debugLog();
        const QStringList written = text.split(u'\n');
        QCOMPARE(written.size(), 3);
        QVERIFY(written[0].endsWith(u" [App] one"));
        QVERIFY(written[1].endsWith(u" [App] zwei ü"));
        QCOMPARE(written[2], QString());
        QCOMPARE(DiagnosticLog::logNotifier()->value(), text);
        QCOMPARE(lines.size(), 2);
        QCOMPARE(lines[1][0].toString(), written[1]);
        // Durable before _log returned: read back through another handle without closing ours.
        QCOMPARE(QString::fromUtf8(fileText()), text);
    }

    void resetEmptiesTheFileOnly()
    {
        DiagnosticLog::write(QStringLiteral("previous run"));
        DiagnosticLog::resetLogFile();
        QCOMPARE(fileText(), QByteArray());
        QVERIFY(DiagnosticLog::debugLog().contains(u"previous run"));
        DiagnosticLog::write(QStringLiteral("first"));
        QVERIFY(fileText().endsWith(" first\n"));
        QVERIFY(!fileText().contains("previous run"));
    }

    void clearEmptiesMemoryOnly()
    {
        DiagnosticLog::write(QStringLiteral("kept in file"));
        QSignalSpy changes(DiagnosticLog::logNotifier(), &LogNotifier::valueChanged);
        DiagnosticLog::clearLog();
        QCOMPARE(changes.size(), 1);
        QCOMPARE(DiagnosticLog::logNotifier()->value(), QString());
        DiagnosticLog::write(QStringLiteral("after"));
        const QString value = DiagnosticLog::logNotifier()->value();
        QCOMPARE(value.count(u'\n'), 1);
        QVERIFY(value.endsWith(u" after\n"));
        QVERIFY(fileText().contains("kept in file"));
    }

    // The same address reads as the same tag in every run, whatever its case, and so does the chat
    // folder named after it.
    void addressTag_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("tag");
        QTest::newRow("as written") << "anna@y.test" << "addr:76a91b0e";
        QTest::newRow("other case") << "Anna@Y.Test" << "addr:76a91b0e";
        QTest::newRow("its chat folder's name") << "anna@y_test" << "addr:76a91b0e";
        QTest::newRow("another address") << "Anna_Maria@Mail.Example.ORG" << "addr:9b60dc32";
    }
    void addressTag()
    {
        QFETCH(QString, address);
        QFETCH(QString, tag);
        QCOMPARE(DiagnosticLog::addressTag(address), tag);
        QVERIFY(!tag.contains(address.section(u'@', 0, 0), Qt::CaseInsensitive));
        QVERIFY(!tag.contains(u'@'));
    }

    // Whatever a caller hands in (a server's answer, an error), no address reaches memory or file.
    void addressesInALineBecomeTags_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("logged");
        QTest::newRow("SMTP refusal naming the recipient")
            << "[SMTP] response: 550 5.1.1 <bob@x.test>: Recipient address rejected"
            << "[SMTP] response: 550 5.1.1 <addr:a8580ce5>: Recipient address rejected";
        QTest::newRow("chat folder in a server's answer")
            << "[IMAP] APPEND failed: NO [TRYCREATE] Mailbox doesn't exist: INBOX/Chats/bob@x_test"
            << "[IMAP] APPEND failed: NO [TRYCREATE] Mailbox doesn't exist: INBOX/Chats/addr:a8580ce5";
        QTest::newRow("a chat's two members") << "chat anna@y.test:Bob@X.test"
                                              << "chat addr:76a91b0e:addr:a8580ce5";
        QTest::newRow("address at the start and the end") << "bob@x.test says hi to anna@y.test"
                                                          << "addr:a8580ce5 says hi to addr:76a91b0e";
        QTest::newRow("no address") << "[IMAP] login OK" << "[IMAP] login OK";
    }
    void addressesInALineBecomeTags()
    {
        QFETCH(QString, message);
        QFETCH(QString, logged);
        DiagnosticLog::write(message);
        QCOMPARE(DiagnosticLog::debugLog().mid(9), logged + u'\n');
        QCOMPARE(QString::fromUtf8(fileText()).mid(9), logged + u'\n');
    }

    // One line cannot take the room of thousands.
    void longMessageIsCut()
    {
        const QString message = QString(DiagnosticLog::maxMessageLength, u'a') + QString(20000, u'b');
        DiagnosticLog::write(message);
        const QString logged = DiagnosticLog::debugLog().mid(9).chopped(1);
        QVERIFY(logged.startsWith(message.left(DiagnosticLog::maxMessageLength)));
        QVERIFY(!logged.contains(u'b'));
        QVERIFY(logged.contains(u"20000"));
        QVERIFY(logged.size() < DiagnosticLog::maxMessageLength + 40);
    }

    // Memory keeps the newest lines, whole and in order, within both bounds; dropping goes in
    // chunks, but never far below them. Every line is announced all the same, and the text's
    // change with it (the log screen shows the text anew on each).
    void memoryKeepsTheNewestLines_data()
    {
        QTest::addColumn<int>("lineLength");
        QTest::addColumn<int>("count");
        QTest::addColumn<bool>("allKept");
        QTest::newRow("within both bounds") << 100 << int(LogNotifier::maxLines) << true;
        QTest::newRow("many short lines") << 20 << 3 * int(LogNotifier::maxLines) << false;
        QTest::newRow("long lines, about 8 MB") << 10000 << 400 << false;
    }
    void memoryKeepsTheNewestLines()
    {
        QFETCH(int, lineLength);
        QFETCH(int, count);
        QFETCH(bool, allKept);
        const auto line = [lineLength](int i) {
            return QStringLiteral("%1 ").arg(i, 6, 10, QChar(u'0')) + QString(lineLength - 7, u'x');
        };
        LogNotifier notifier;
        QSignalSpy appended(&notifier, &LogNotifier::lineAppended);
        QSignalSpy changes(&notifier, &LogNotifier::valueChanged);
        for (int i = 0; i < count; ++i)
            notifier.append(line(i));

        const qsizetype bytes = notifier.value().size() * qsizetype(sizeof(QChar));
        QStringList kept = notifier.value().split(u'\n');
        QCOMPARE(kept.takeLast(), QString());
        QVERIFY(kept.size() <= LogNotifier::maxLines);
        QVERIFY(bytes <= LogNotifier::maxBytes);
        if (allKept)
            QCOMPARE(kept.size(), qsizetype(count));
        else
            QVERIFY(kept.size() * 2 > LogNotifier::maxLines || bytes * 2 > LogNotifier::maxBytes);
        const int first = count - int(kept.size());
        for (int i = 0; i < kept.size(); ++i)
            QCOMPARE(kept[i], line(first + i));
        QCOMPARE(appended.size(), qsizetype(count));
        QCOMPARE(appended.last().at(0).toString(), line(count - 1));
        QCOMPARE(changes.size(), qsizetype(count));
    }

    // Past its bound the file goes on with its newest lines, whole and in order, after a line that
    // says earlier ones were dropped.
    void fileKeepsItsNewestLines()
    {
        const auto message = [](int i) {
            return QStringLiteral("%1 ").arg(i, 6, 10, QChar(u'0')) + QString(993, u'f');
        };
        const int count = int(3 * DiagnosticLog::maxFileBytes / 2 / 1000);
        for (int i = 0; i < count; ++i)
            DiagnosticLog::write(message(i));

        const QByteArray text = fileText();
        QVERIFY(text.size() <= DiagnosticLog::maxFileBytes);
        QVERIFY(text.size() >= DiagnosticLog::maxFileBytes / 2);
        QList<QByteArray> lines = text.split('\n');
        QCOMPARE(lines.takeLast(), QByteArray());
        const QByteArray notice = lines.takeFirst();
        QVERIFY2(notice.endsWith(" [Log] earlier lines dropped"), notice.constData());
        const int first = count - int(lines.size());
        for (int i = 0; i < lines.size(); ++i)
            QCOMPARE(lines[i].mid(9), message(first + i).toLatin1());
    }

    // The file cannot be opened at all (its path is taken by a folder): memory keeps working.
    void unwritableFileIsIgnored()
    {
        QFile::remove(DiagnosticLog::filePath());
        QVERIFY(QDir().mkdir(DiagnosticLog::filePath()));
        DiagnosticLog::resetLogFile();
        DiagnosticLog::write(QStringLiteral("memory only"));
        QVERIFY(DiagnosticLog::logNotifier()->value().endsWith(u" memory only\n"));
        QVERIFY(QDir().rmdir(DiagnosticLog::filePath()));
        DiagnosticLog::resetLogFile();
        DiagnosticLog::write(QStringLiteral("back on file"));
        QVERIFY(fileText().endsWith(" back on file\n"));
    }
};

QTEST_GUILESS_MAIN(TestDiagnosticLog)
#include "test_diagnostic_log.moc"
