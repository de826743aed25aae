#include "app_version.h"

QString AppVersion::version()
{
    return QStringLiteral(BRIVOLAN_VERSION);
}

QString AppVersion::buildNumber()
{
    return QStringLiteral(BRIVOLAN_BUILD_NUMBER);
}
