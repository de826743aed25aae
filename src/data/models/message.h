#pragma once

#include "date_time.h"
#include "enums.h"
#include "stored_map.h"

#include <optional>

// One chat message.
struct Message {
    QString id;
    QString chatId;
    QString fromEmail;
    QString toEmail;
    std::optional<QString> text;
    MessageType type = MessageType::text;
    MessageStatus status = MessageStatus::sending;
    DateTime sentAt;
    bool isEncrypted = false;
    bool isOutgoing = false;
    std::optional<QString> mediaUrl;
    std::optional<QString> mediaThumbUrl;
    std::optional<QString> mediaLocalPath;
    std::optional<QString> mediaType;
    std::optional<qint64> mediaSizeBytes;
    std::optional<QString> replyToMessageId;
    std::optional<QString> replyToText;
    std::optional<qint64> imapUid;

    // Given fields replace, absent ones keep; neither can be cleared this way.
    struct Changes {
        std::optional<MessageStatus> status;
        std::optional<QString> mediaLocalPath;
    };
    Message copyWith(const Changes& changes) const;
    // A file or a photo: its content lies in the object store or here, its text is its name.
    bool hasAttachment() const { return type == MessageType::file || type == MessageType::image; }

    // Messages go by the second they bear, and within one second by when they arrived here: a
    // received mail's time has whole seconds only.
    qint64 orderSecond() const { return sentAt.toMicrosecondsSinceEpoch() / 1000000; }

    StoredMap toMap() const;
    static Message fromMap(const StoredMap& map);
};
