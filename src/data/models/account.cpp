#include "account.h"

StoredMap Account::toMap() const
{
    return {
        {QStringLiteral("email"), email},
        {QStringLiteral("display_name"), displayName},
        {QStringLiteral("imap_host"), imapHost},
        {QStringLiteral("imap_port"), qint64(imapPort)},
        {QStringLiteral("smtp_host"), smtpHost},
        {QStringLiteral("smtp_port"), qint64(smtpPort)},
        {QStringLiteral("public_key"), StoredMap::text(publicKey)},
        {QStringLiteral("created_at"), StoredMap::dateTime(createdAt)},
    };
}

Account Account::fromMap(const StoredMap& map)
{
    return {
        .email = map.requiredText(QStringLiteral("email")),
        .displayName = map.requiredText(QStringLiteral("display_name")),
        .imapHost = map.requiredText(QStringLiteral("imap_host")),
        .imapPort = int(map.requiredInteger(QStringLiteral("imap_port"))),
        .smtpHost = map.requiredText(QStringLiteral("smtp_host")),
        .smtpPort = int(map.requiredInteger(QStringLiteral("smtp_port"))),
        .publicKey = map.optionalText(QStringLiteral("public_key")),
        .createdAt = map.requiredDateTime(QStringLiteral("created_at")),
    };
}
