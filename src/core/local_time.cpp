#include "local_time.h"

#include <QByteArray>
#include <QtGlobal>

void readLocalTimeZoneOnce()
{
    // A zone the user chose stays; Qt reads ":/etc/localtime" as the system's zone as well.
    if (qEnvironmentVariableIsEmpty("TZ"))
        qputenv("TZ", QByteArrayLiteral(":/etc/localtime"));
}
