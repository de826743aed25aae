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
        DiagnosticLog::_log(QStringLiteral("[App] one"));
        DiagnosticLog::_log(QStringLiteral("[App] zwei ü"));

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
        DiagnosticLog::_log(QStringLiteral("previous run"));
        DiagnosticLog::resetLogFile();
        QCOMPARE(fileText(), QByteArray());
        QVERIFY(DiagnosticLog::debugLog().contains(u"previous run"));
        DiagnosticLog::_log(QStringLiteral("first"));
        QVERIFY(fileText().endsWith(" first\n"));
        QVERIFY(!fileText().contains("previous run"));
    }

    void clearEmptiesMemoryOnly()
    {
        DiagnosticLog::_log(QStringLiteral("kept in file"));
        QSignalSpy changes(DiagnosticLog::logNotifier(), &LogNotifier::valueChanged);
        DiagnosticLog::clearLog();
        QCOMPARE(changes.size(), 1);
        QCOMPARE(DiagnosticLog::logNotifier()->value(), QString());
        DiagnosticLog::_log(QStringLiteral("after"));
        const QString value = DiagnosticLog::logNotifier()->value();
        QCOMPARE(value.count(u'\n'), 1);
        QVERIFY(value.endsWith(u" after\n"));
        QVERIFY(fileText().contains("kept in file"));
    }

    // The file cannot be opened at all (its path is taken by a folder): memory keeps working.
    void unwritableFileIsIgnored()
    {
        QFile::remove(DiagnosticLog::filePath());
        QVERIFY(QDir().mkdir(DiagnosticLog::filePath()));
        DiagnosticLog::resetLogFile();
        DiagnosticLog::_log(QStringLiteral("memory only"));
        QVERIFY(DiagnosticLog::logNotifier()->value().endsWith(u" memory only\n"));
        QVERIFY(QDir().rmdir(DiagnosticLog::filePath()));
        DiagnosticLog::resetLogFile();
        DiagnosticLog::_log(QStringLiteral("back on file"));
        QVERIFY(fileText().endsWith(" back on file\n"));
    }
};

QTEST_GUILESS_MAIN(TestDiagnosticLog)
#include "test_diagnostic_log.moc"
