// One running program per installation folder: in process, the claim and the request to come
// forward; with the real program, a second start of one home ends at once with status 0 and leaves
// the first running (and its log untouched), a start of another home runs beside it, and a lock
// left by a killed program is taken over.
#include "app/single_instance.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

// The real program on a home of its own.
std::unique_ptr<QProcess> startProgram(const QString& home)
{
    auto program = std::make_unique<QProcess>();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("BRIVOLAN_HOME"), home);
    environment.insert(QStringLiteral("BRIVOLAN_PUSH_HOST"), QStringLiteral("127.0.0.1:1"));
    program->setProcessEnvironment(environment);
    program->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    program->start(QStringLiteral(BRIVOLAN_PROGRAM), {});
    return program;
}

QString logOf(const QString& home)
{
    QFile log(QDir(home).filePath(QStringLiteral("brivolan_debug.log")));
    return log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll()) : QString();
}

} // namespace

class TestSingleInstance : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void claimAndComeForward()
    {
        QTemporaryDir folder;
        auto first = std::make_unique<SingleInstance>(folder.path());
        QVERIFY(first->claim());
        QSignalSpy asked(first.get(), &SingleInstance::activationRequested);
        SingleInstance second(folder.path());
        QVERIFY(!second.claim());
        QTRY_COMPARE(asked.size(), 1);

        // Another folder is another installation.
        QTemporaryDir other;
        SingleInstance beside(other.path());
        QVERIFY(beside.claim());

        // Once the first has ended, the next start is the first again.
        first.reset();
        SingleInstance next(folder.path());
        QVERIFY(next.claim());
    }

    // The socket lives in the user's runtime folder with user-only access, so that no other local
    // user can take its name first; a name that cannot be had is reported, and the program runs.
    void theSocketIsTheUsersAlone()
    {
        QTemporaryDir runtime;
        QFile::setPermissions(runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        const QByteArray before = qgetenv("XDG_RUNTIME_DIR");
        qputenv("XDG_RUNTIME_DIR", runtime.path().toUtf8());
        QTemporaryDir folder;
        QVERIFY(SingleInstance::serverName(folder.path()).startsWith(runtime.path() + u'/'));
        {
            SingleInstance instance(folder.path());
            QVERIFY(instance.claim());
            QCOMPARE(instance.listenError(), QString());
            const QFileInfo socket(SingleInstance::serverName(folder.path()));
            QVERIFY(socket.exists());
            QCOMPARE(socket.permissions() & (QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther |
                                             QFile::WriteOther | QFile::ExeOther),
                     QFile::Permissions());
        }
        // Something already stands where the socket goes, and is not a socket to replace.
        QTemporaryDir squatted;
        QVERIFY(QDir().mkpath(SingleInstance::serverName(squatted.path()) + QStringLiteral("/held")));
        SingleInstance instance(squatted.path());
        QVERIFY(instance.claim());
        QVERIFY(!instance.listenError().isEmpty());
        if (before.isEmpty())
            qunsetenv("XDG_RUNTIME_DIR");
        else
            qputenv("XDG_RUNTIME_DIR", before);
    }

    void theRealProgram()
    {
        QTemporaryDir home;
        std::unique_ptr<QProcess> first = startProgram(home.path());
        QTRY_VERIFY_WITH_TIMEOUT(logOf(home.path()).contains(u"[App] first frame"), 30000);

        std::unique_ptr<QProcess> second = startProgram(home.path());
        QVERIFY(second->waitForFinished(15000));
        QCOMPARE(second->exitStatus(), QProcess::NormalExit);
        QCOMPARE(second->exitCode(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(logOf(home.path()).contains(u"[App] another start asked for the window"), 10000);
        // The first runs on, its log kept.
        QVERIFY(logOf(home.path()).contains(u"[App] first frame"));
        QCOMPARE(first->state(), QProcess::Running);

        QTemporaryDir otherHome;
        std::unique_ptr<QProcess> beside = startProgram(otherHome.path());
        QTRY_VERIFY_WITH_TIMEOUT(logOf(otherHome.path()).contains(u"[App] first frame"), 30000);
        beside->kill();
        beside->waitForFinished();

        // Killed, it leaves its lock behind; the next start takes it over.
        first->kill();
        first->waitForFinished();
        QVERIFY(QFile::exists(QDir(home.path()).filePath(QStringLiteral("brivolan.lock"))));
        QFile::remove(QDir(home.path()).filePath(QStringLiteral("brivolan_debug.log")));
        std::unique_ptr<QProcess> again = startProgram(home.path());
        QTRY_VERIFY_WITH_TIMEOUT(logOf(home.path()).contains(u"[App] first frame"), 30000);
        QTest::qWait(500);
        QCOMPARE(again->state(), QProcess::Running);
        again->kill();
        again->waitForFinished();
    }
};

QTEST_GUILESS_MAIN(TestSingleInstance)
#include "test_single_instance.moc"
