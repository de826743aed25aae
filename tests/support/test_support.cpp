#include "test_support.h"

#include <QProcess>
#include <QtTest>

QString requiredEnv(const char* name)
{
    const QString value = qEnvironmentVariable(name);
    if (value.isEmpty())
        qFatal("%s is not set: run the tests through scripts/test, or eval \"$(scripts/mailserver env)\" "
               "after scripts/mailserver up",
               name);
    return value;
}

void mailserver(const char* command)
{
    QCOMPARE(QProcess::execute(QStringLiteral(BRIVOLAN_SCRIPTS "/mailserver"), {QString::fromLatin1(command)}), 0);
}

void stopProcess(QProcess& process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(5000))
        process.kill();
    process.waitForFinished(5000);
}
