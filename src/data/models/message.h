#pragma once

#include "date_time.h"
#include "enums.h"
#include "stored_map.h"

#include <optional>

// The words earlier builds stored where a kind is stored now: the text of a message that could not
// be decrypted, and the accepted key exchange's system message. (The other system messages were
// stored in the language of their day, in the tables' words.)
namespace StoredBefore {
inline constexpr auto undecryptableText = "[Не удалось расшифровать]";
inline constexpr auto keyExchangeAcceptedText =
    "Обмен ключами выполнен. Соединение надёжно защищено E2E-шифрованием. Приятного и безопасного общения.";
} // namespace StoredBefore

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
    // An encrypted message kept without text is one that could not be decrypted.
    bool isUndecryptable() const { return isEncrypted && !text; }
    // What a system message tells; nothing for another message, or for a system message stored
    // with its words (as earlier builds stored them).
    std::optional<SystemNotice> systemNotice() const
    {
        return type == MessageType::system && text ? findEnum<SystemNotice>(*text) : std::nullopt;
    }

    // Messages go by the second they bear, and within one second by when they arrived here: a
    // received mail's time has whole seconds only.
    qint64 orderSecond() const { return sentAt.toMicrosecondsSinceEpoch() / 1000000; }

    StoredMap toMap() const;
    static Message fromMap(const StoredMap& map);
};
