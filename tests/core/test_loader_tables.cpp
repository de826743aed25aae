// Giving back the loader's tables: their pages leave the process, and what reads them again (a
// symbol looked up by name) finds what it found before.
#include "core/loader_tables.h"

#include <QFile>
#include <QtTest>

#include <dlfcn.h>

#include <stdexcept>
#include <string>

namespace {

// The resident KiB of the loader's tables of the first loaded object whose path holds `library`:
// its mapping at offset 0, read-only.
qint64 tablesResidentKiB(const QByteArray& library)
{
    QFile smaps(QStringLiteral("/proc/self/smaps"));
    if (!smaps.open(QIODevice::ReadOnly))
        return -1;
    bool inTables = false;
    for (const QByteArray& line : smaps.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() >= 6 && fields[0].contains('-')) {
            inTables = fields[1] == "r--p" && fields[2] == "00000000" && fields[5].contains(library);
            continue;
        }
        if (inTables && fields.size() >= 2 && fields[0] == "Rss:")
            return fields[1].toLongLong();
    }
    return -1;
}

} // namespace

class TestLoaderTables : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void theTablesLeaveAndAreReadAgain()
    {
        void* const before = dlsym(RTLD_DEFAULT, "qVersion");
        QVERIFY(before);
        const qint64 resident = tablesResidentKiB("libQt6Core");
        QVERIFY2(resident > 0, "Qt Core's loader tables are resident after a lookup");

        releaseLoaderTables();
        QVERIFY(tablesResidentKiB("libQt6Core") < resident);

        QVERIFY2(tablesResidentKiB("libQt6Core") > 0, "the page of the program headers stays");

        QCOMPARE(dlsym(RTLD_DEFAULT, "qVersion"), before);
        QCOMPARE(QByteArray(qVersion()), QByteArray(QT_VERSION_STR));
        // An exception thrown across libraries finds its way as before.
        QVERIFY_THROWS_EXCEPTION(std::out_of_range, (void)std::string("short").at(10));
    }
};

QTEST_GUILESS_MAIN(TestLoaderTables)
#include "test_loader_tables.moc"
