// The installation's own files: names a sender gives are only shown, made fit to be shown; files
// are made new in a folder only the user may enter, and only those are ever removed.
#include "core/app_paths.h"
#include "core/own_files.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

class TestOwnFiles : public QObject {
    Q_OBJECT

    QTemporaryDir _home;

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(_home.isValid());
        qputenv("BRIVOLAN_HOME", _home.path().toUtf8());
        AppPaths::keepPrivate();
    }

    void displayNames_data()
    {
        QTest::addColumn<QString>("given");
        QTest::addColumn<QString>("shown");
        QTest::newRow("plain") << u"report.pdf"_qs << u"report.pdf"_qs;
        QTest::newRow("right-to-left override") << u"report\u202Egpj.desktop"_qs << u"reportgpj.desktop"_qs;
        QTest::newRow("isolates and marks") << u"a\u2066b\u2069\u200Fc.txt"_qs << u"abc.txt"_qs;
        QTest::newRow("control characters") << u"a\tb\nc\u0007.txt"_qs << u"a b c.txt"_qs;
        QTest::newRow("folders") << u"../../.bashrc"_qs << u".._.._.bashrc"_qs;
        QTest::newRow("blanks hiding the extension") << u"photo.jpg            .exe"_qs << u"photo.jpg .exe"_qs;
        QTest::newRow("only invisible") << u"\u202E\u200B"_qs << QString();
        QTest::newRow("cyrillic") << u"отчёт.pdf"_qs << u"отчёт.pdf"_qs;
        QTest::newRow("too long") << QString(u"x"_qs.repeated(300) + u".pdf"_qs)
                                  << QString(u"x"_qs.repeated(195) + u"….pdf"_qs);
    }
    void displayNames()
    {
        QFETCH(QString, given);
        QFETCH(QString, shown);
        QCOMPARE(OwnFiles::displayName(given), shown);
    }

    void keptFilesArePrivateAndNew()
    {
        const QString first = OwnFiles::keep(u"../report.pdf"_qs, "one");
        const QString second = OwnFiles::keep(u"../report.pdf"_qs, "two");
        QVERIFY(first != second);
        QCOMPARE(QFileInfo(first).dir(), QDir(OwnFiles::folder()));
        QCOMPARE(QFileInfo(first).suffix(), u"pdf"_qs);
        QCOMPARE(QFileInfo(OwnFiles::keep(u"run.sh;rm -rf"_qs, "x")).suffix(), QString());
        const QFile::Permissions others = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther |
                                          QFile::WriteOther | QFile::ExeOther;
        QCOMPARE(QFile::permissions(first) & others, QFile::Permissions());
        QCOMPARE(QFile::permissions(OwnFiles::folder()) & others, QFile::Permissions());
    }

    // Only a file of the folder itself is the installation's to remove: not one elsewhere, not one
    // reached through a link planted in the folder.
    void onlyOwnFilesAreRemoved()
    {
        const QString own = OwnFiles::keep(u"a.txt"_qs, "mine");
        const QString elsewhere = _home.filePath(u"tax_return.pdf"_qs);
        QFile outside(elsewhere);
        QVERIFY(outside.open(QIODevice::WriteOnly));
        outside.write("the user's");
        outside.close();
        const QString link = QDir(OwnFiles::folder()).filePath(u"link.pdf"_qs);
        QVERIFY(QFile::link(elsewhere, link));

        OwnFiles::remove(elsewhere);
        OwnFiles::remove(link);
        OwnFiles::remove(QDir(OwnFiles::folder()).filePath(u"../tax_return.pdf"_qs));
        QVERIFY(QFile::exists(elsewhere));
        QVERIFY(QFileInfo(link).isSymLink());
        OwnFiles::remove(own);
        QVERIFY(!QFile::exists(own));
    }
};

QTEST_GUILESS_MAIN(TestOwnFiles)
#include "test_own_files.moc"
