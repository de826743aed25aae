#include "contact.h"

QString Contact::name() const
{
    if (displayName)
        return *displayName;
    const qsizetype at = email.indexOf(u'@');
    return at < 0 ? email : email.left(at);
}

Contact Contact::copyWith(const QString& newPublicKey) const
{
    Contact copy = *this;
    copy.publicKey = newPublicKey;
    return copy;
}

StoredMap Contact::toMap() const
{
    return {
        {QStringLiteral("email"), email},
        {QStringLiteral("display_name"), StoredMap::text(displayName)},
        {QStringLiteral("public_key"), StoredMap::text(publicKey)},
        {QStringLiteral("last_seen"), StoredMap::dateTime(lastSeen)},
        {QStringLiteral("is_blocked"), StoredMap::flagValue(isBlocked)},
    };
}

Contact Contact::fromMap(const StoredMap& map)
{
    return {
        .email = map.requiredText(QStringLiteral("email")),
        .displayName = map.optionalText(QStringLiteral("display_name")),
        .publicKey = map.optionalText(QStringLiteral("public_key")),
        .lastSeen = map.optionalDateTime(QStringLiteral("last_seen")),
        .isBlocked = map.flag(QStringLiteral("is_blocked")),
    };
}
