#pragma once

#include <QMetaEnum>
#include <QString>

// A screen state as the headless installation answers and the log writes it: the key of its
// Q_ENUM with a small first letter ("supportForm").
template <typename State>
QString stateName(State state)
{
    QString key = QString::fromLatin1(QMetaEnum::fromType<State>().valueToKey(int(state)));
    if (!key.isEmpty())
        key[0] = key[0].toLower();
    return key;
}
