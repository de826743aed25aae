#include "chat.h"

Chat Chat::copyWith(const Changes& changes) const
{
    Chat copy = *this;
    if (changes.lastMessage)
        copy.lastMessage = changes.lastMessage;
    if (changes.unreadCount)
        copy.unreadCount = *changes.unreadCount;
    if (changes.updatedAt)
        copy.updatedAt = *changes.updatedAt;
    return copy;
}

std::optional<QString> Chat::partnerEmail(const QString& ownEmail) const
{
    if (type == ChatType::group)
        return std::nullopt;
    for (const QString& member : memberEmails) {
        if (member.compare(ownEmail, Qt::CaseInsensitive) != 0)
            return member;
    }
    if (memberEmails.isEmpty())
        return std::nullopt;
    return memberEmails.first();
}

StoredMap Chat::toMap() const
{
    return {
        {QStringLiteral("id"), id},
        {QStringLiteral("type"), enumName(type)},
        {QStringLiteral("group_name"), StoredMap::text(groupName)},
        {QStringLiteral("member_emails"), memberEmails.join(u',')},
        {QStringLiteral("unread_count"), qint64(unreadCount)},
        {QStringLiteral("imap_folder"), imapFolder},
        {QStringLiteral("is_encrypted"), StoredMap::flagValue(isEncrypted)},
        {QStringLiteral("is_system"), StoredMap::flagValue(isSystem)},
        {QStringLiteral("updated_at"), StoredMap::dateTime(updatedAt)},
    };
}

Chat Chat::fromMap(const StoredMap& map)
{
    return {
        .id = map.requiredText(QStringLiteral("id")),
        .type = enumFromName<ChatType>(map.requiredText(QStringLiteral("type"))),
        .groupName = map.optionalText(QStringLiteral("group_name")),
        .memberEmails = map.requiredText(QStringLiteral("member_emails")).split(u','),
        .lastMessage = std::nullopt,
        .unreadCount = int(map.optionalInteger(QStringLiteral("unread_count")).value_or(0)),
        .imapFolder = map.requiredText(QStringLiteral("imap_folder")),
        .isEncrypted = map.flag(QStringLiteral("is_encrypted")),
        .isSystem = map.flag(QStringLiteral("is_system")),
        .updatedAt = map.requiredDateTime(QStringLiteral("updated_at")),
    };
}
