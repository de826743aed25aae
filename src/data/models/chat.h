#pragma once

#include "date_time.h"
#include "enums.h"
#include "message.h"
#include "stored_map.h"

#include <QStringList>

#include <optional>

// One conversation.
struct Chat {
    QString id;
    ChatType type = ChatType::direct;
    std::optional<QString> groupName;
    QStringList memberEmails;
    std::optional<Message> lastMessage; // this run only; never stored
    int unreadCount = 0;
    QString imapFolder;
    bool isEncrypted = false;
    bool isSystem = false;
    DateTime updatedAt;

    // Given fields replace, absent ones keep; none can be cleared this way.
    struct Changes {
        std::optional<Message> lastMessage;
        std::optional<int> unreadCount;
        std::optional<DateTime> updatedAt;
    };
    Chat copyWith(const Changes& changes) const;

    // The first member other than ownEmail (compared without case), or the first member when
    // there is none; nothing for a group.
    std::optional<QString> partnerEmail(const QString& ownEmail) const;

    StoredMap toMap() const;
    static Chat fromMap(const StoredMap& map);
};
