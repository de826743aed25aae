/*
 * Draws fresh identifiers from QUuid, leaving off its default surrounding braces.
 */
#include "uuid.h"

#include <QUuid>

QString newUuid()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}
