#include "test_support.h"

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
