/*
 * Copies messages with a few fields changed and converts them to and from the stored record. toMap
 * and fromMap mirror each other over the same keys, so a field added to one has to be added to the
 * other or it is lost on the way through storage. Enumerations travel as their names, times as ISO
 * text and booleans as the integers 0 and 1.
 */
#include "message.h"

Message Message::copyWith(const Changes& changes) const
{
    Message copy = *this;
    if (changes.status)
        copy.status = *changes.status;
    if (changes.mediaLocalPath)
        copy.mediaLocalPath = changes.mediaLocalPath;
    return copy;
}

// An absent optional field is written as a null value under its key, not left out. Every record
// therefore has the same keys in the same order, which matters because StoredMap compares its
// entries in order.
StoredMap Message::toMap() const
{
    // The variant holds a qint64, one of the integer kinds that optionalInteger accepts when the
    // record is read back.
    auto integer = [](const std::optional<qint64>& v) { return v ? QVariant(*v) : QVariant(); };
    return {
        {QStringLiteral("id"), id},
        {QStringLiteral("chat_id"), chatId},
        {QStringLiteral("from_email"), fromEmail},
        {QStringLiteral("to_email"), toEmail},
        {QStringLiteral("text"), StoredMap::text(text)},
        {QStringLiteral("type"), enumName(type)},
        {QStringLiteral("status"), enumName(status)},
        {QStringLiteral("sent_at"), StoredMap::dateTime(sentAt)},
        {QStringLiteral("is_encrypted"), StoredMap::flagValue(isEncrypted)},
        {QStringLiteral("is_outgoing"), StoredMap::flagValue(isOutgoing)},
        {QStringLiteral("media_url"), StoredMap::text(mediaUrl)},
        {QStringLiteral("media_thumb_url"), StoredMap::text(mediaThumbUrl)},
        {QStringLiteral("media_local_path"), StoredMap::text(mediaLocalPath)},
        {QStringLiteral("media_type"), StoredMap::text(mediaType)},
        {QStringLiteral("media_size_bytes"), integer(mediaSizeBytes)},
        {QStringLiteral("reply_to_message_id"), StoredMap::text(replyToMessageId)},
        {QStringLiteral("reply_to_text"), StoredMap::text(replyToText)},
        {QStringLiteral("imap_uid"), integer(imapUid)},
    };
}

// Throws AppError when a required key is missing or null, a value has the wrong kind, or a type or
// status name is unknown. The two flags are the exception: anything but the integer 1 reads as
// false. An empty string counts as present, so an empty id passes.
Message Message::fromMap(const StoredMap& map)
{
    // Designated initialisers must stay in the order in which Message declares its fields, or this
    // does not compile.
    return {
        .id = map.requiredText(QStringLiteral("id")),
        .chatId = map.requiredText(QStringLiteral("chat_id")),
        .fromEmail = map.requiredText(QStringLiteral("from_email")),
        .toEmail = map.requiredText(QStringLiteral("to_email")),
        .text = map.optionalText(QStringLiteral("text")),
        .type = enumFromName<MessageType>(map.requiredText(QStringLiteral("type"))),
        .status = enumFromName<MessageStatus>(map.requiredText(QStringLiteral("status"))),
        .sentAt = map.requiredDateTime(QStringLiteral("sent_at")),
        .isEncrypted = map.flag(QStringLiteral("is_encrypted")),
        .isOutgoing = map.flag(QStringLiteral("is_outgoing")),
        .mediaUrl = map.optionalText(QStringLiteral("media_url")),
        .mediaThumbUrl = map.optionalText(QStringLiteral("media_thumb_url")),
        .mediaLocalPath = map.optionalText(QStringLiteral("media_local_path")),
        .mediaType = map.optionalText(QStringLiteral("media_type")),
        .mediaSizeBytes = map.optionalInteger(QStringLiteral("media_size_bytes")),
        .replyToMessageId = map.optionalText(QStringLiteral("reply_to_message_id")),
        .replyToText = map.optionalText(QStringLiteral("reply_to_text")),
        .imapUid = map.optionalInteger(QStringLiteral("imap_uid")),
    };
}
