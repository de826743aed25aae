/*
 * Builds the answers and checks the arguments that the headless commands share; a missing argument
 * is thrown as an error, not returned.
 */
#include "headless_command.h"

#include "core/app_error.h"
#include "data/models/stored_map.h"

QJsonObject ok(QJsonObject fields)
{
    // Inserted last, so it replaces an "ok" among the given fields.
    fields.insert(QStringLiteral("ok"), true);
    return fields;
}

QJsonObject jsonOf(const StoredMap& map)
{
    QJsonObject object;
    for (const auto& [key, value] : map.entries())
        object.insert(key, QJsonValue::fromVariant(value));
    return object;
}

QString requiredText(const QJsonObject& command, const char* name)
{
    const QJsonValue value = command.value(QString::fromLatin1(name));
    if (!value.isString() || value.toString().isEmpty())
        throw AppError(QStringLiteral("\"%1\" is required").arg(QLatin1String(name)));
    return value.toString();
}
