/*
 * Writes chat actions as mails and reads them back into one resolved record. Outgoing data becomes
 * a JSON object in the body, marked with "_mc", except for invites and mails to the support
 * address, which stay plain text. On the way in, read() recognises the mail, collects its headers,
 * looks for that object in the text, and settles each field from the body first and the headers
 * second before it derives the kind. What compose() writes and what read() and writtenAt() look
 * for must therefore change together.
 */
#include "messenger_mail.h"

#include "core/config/deployment_config.h"
#include "core/json_text.h"
#include "core/uuid.h"
#include "mail/mime/mime_composer.h"
#include "mail/mime/mime_message.h"

#include <QDateTime>

#include <algorithm>

namespace {

// The left name is the key read() looks a value up by, the right one the header in the mail. A
// lookup under a key that is not in this table finds nothing.
const QList<std::pair<QString, QByteArray>> headerKeys = {
    {QStringLiteral("type"), "X-SC-Type"},
    {QStringLiteral("group_id"), "X-SC-Group-Id"},
    {QStringLiteral("group_name"), "X-SC-Group-Name"},
    {QStringLiteral("public_key"), "X-SC-Public-Key"},
    {QStringLiteral("encrypted"), "X-SC-Encrypted"},
    {QStringLiteral("media_url"), "X-SC-Media-Url"},
    {QStringLiteral("media_thumb"), "X-SC-Media-Thumb"},
    {QStringLiteral("media_type"), "X-SC-Media-Type"},
    {QStringLiteral("media_size"), "X-SC-Media-Size"},
    {QStringLiteral("reply_to"), "X-SC-Reply-To"},
};

const QString metadataMarker = QStringLiteral("\"_mc\"");

std::optional<nlohmann::ordered_json> metadataObject(const QString& candidate)
{
    // A cheap text test first, so that ordinary lines of a mail do not reach the JSON parser.
    if (!candidate.startsWith(u'{') || !candidate.contains(metadataMarker))
        return std::nullopt;
    auto json = JsonText::parseBounded<nlohmann::ordered_json>(candidate.toUtf8());
    if (json.is_discarded() || !json.is_object())
        return std::nullopt;
    return json;
}

// A missing member and one of another type both give nothing, which lets read() fall back to the
// header instead of failing on a malformed mail.
std::optional<QString> stringMember(const std::optional<nlohmann::ordered_json>& object, const char* key)
{
    if (!object)
        return std::nullopt;
    const auto found = object->find(key);
    if (found == object->end() || !found->is_string())
        return std::nullopt;
    return QString::fromStdString(found->get<std::string>());
}

bool trueMember(const std::optional<nlohmann::ordered_json>& object, const char* key)
{
    if (!object)
        return false;
    // Only the JSON value true counts; the text "true" or the number 1 reads as false.
    const auto found = object->find(key);
    return found != object->end() && found->is_boolean() && found->get<bool>();
}

std::optional<QString> headerValue(const MessengerMail::HeaderMap& headers, const QString& key)
{
    for (const auto& [name, value] : headers) {
        if (name == key)
            return value;
    }
    return std::nullopt;
}

} // namespace

MessageType MessengerMail::messageTypeOf(const std::optional<QString>& type)
{
    static const QList<std::pair<QString, MessageType>> known = {
        {QStringLiteral("image"), MessageType::image},
        {QStringLiteral("video"), MessageType::video},
        {QStringLiteral("file"), MessageType::file},
        {QStringLiteral("audio"), MessageType::audio},
        {QStringLiteral("key_exchange"), MessageType::keyExchange},
        {QStringLiteral("invite"), MessageType::invite},
    };
    for (const auto& [name, value] : known) {
        // An absent type equals none of the names and so ends as text, like an unknown one.
        if (type == name)
            return value;
    }
    return MessageType::text;
}

namespace {

std::string utf8(const QString& text)
{
    return text.toStdString();
}

} // namespace

bool MessengerMail::isMessengerMessage(const MimeMessage& mail)
{
    const auto app = mail.header("X-Brivolan-App");
    // Only the start is compared, so "Brivolan/1.0" and a later version number both match. Without
    // such a header the subject decides.
    if (app && app->startsWith(QStringLiteral("Brivolan")))
        return true;
    const QString subject = mail.subject();
    return subject.startsWith(QStringLiteral("Brivolan [")) || subject == QLatin1String(keyExchangeSubject) ||
           subject == QLatin1String(sessionSubject);
}

bool MessengerMail::isUsableAddress(const QString& address)
{
    const qsizetype at = address.lastIndexOf(u'@');
    // Covers three cases: no "@" gives -1, an empty local part gives 0, and an empty domain puts
    // the "@" last. For "a@" the index 1 equals size 2 minus 1 and is refused; "a@b" passes.
    if (at <= 0 || at == address.size() - 1)
        return false;
    return std::none_of(address.begin(), address.end(),
                        [](QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7f; });
}

MessengerMail::HeaderMap MessengerMail::extractHeaders(const MimeMessage& mail)
{
    HeaderMap headers;
    // A header the mail lacks still gets its entry, with no value, so the list keeps the table's
    // length and order.
    for (const auto& [key, name] : headerKeys)
        headers.append({key, mail.header(name)});
    return headers;
}

std::optional<nlohmann::ordered_json> MessengerMail::parseBodyMetadata(const std::optional<QString>& text)
{
    if (!text)
        return std::nullopt;
    // The first line that holds a marked object wins, so text a relay put on lines above or below
    // it does no harm. Trimming also takes off the "\r" of a CRLF ending.
    for (const QString& piece : text->split(u'\n')) {
        if (auto metadata = metadataObject(piece.trimmed()))
            return metadata;
    }
    // A relay may have wrapped the one line: join the lines and try once more.
    QString joined = *text;
    // Line breaks go without a space in their place, so a value broken as "ab", "cd" becomes
    // "abcd" again. The joined text must itself begin with "{", so this second try does not get
    // past a line of other text above the object.
    joined.remove(u'\r').remove(u'\n');
    return metadataObject(joined.trimmed());
}

MessengerMail::FileDescriptor MessengerMail::readFileDescriptor(const QString& payload)
{
    FileDescriptor descriptor;
    const auto json = JsonText::parseBounded<nlohmann::ordered_json>(payload.toUtf8());
    if (json.is_discarded()) {
        descriptor.error = QStringLiteral("not JSON");
        return descriptor;
    }
    if (!json.is_object()) {
        descriptor.error = QStringLiteral("not a JSON object");
        return descriptor;
    }
    // Members are checked in this order, not in the order of the JSON. With "via" as text and
    // "url" as a number, via is set, the error names "url", and reading stops there. An absent or
    // null member is no error and stays unset.
    const std::pair<const char*, std::optional<QString> FileDescriptor::*> texts[] = {
        {"via", &FileDescriptor::via},
        {"url", &FileDescriptor::url},
        {"key_bundle", &FileDescriptor::keyBundle},
        {"file_name", &FileDescriptor::fileName},
    };
    for (const auto& [key, member] : texts) {
        const auto found = json.find(key);
        if (found == json.end() || found->is_null())
            continue;
        if (!found->is_string()) {
            descriptor.error = QStringLiteral("\"%1\" is not text").arg(QLatin1String(key));
            return descriptor;
        }
        descriptor.*member = QString::fromStdString(found->get<std::string>());
    }
    if (const auto size = json.find("file_size"); size != json.end() && !size->is_null()) {
        // A number written with a fraction, such as 12.0, is not an integer to the JSON library
        // and ends in the error.
        if (!size->is_number_integer()) {
            descriptor.error = QStringLiteral("\"file_size\" is not an integer");
            return descriptor;
        }
        descriptor.fileSize = size->get<qint64>();
    }
    if (const auto type = json.find("mime_type"); type != json.end() && !type->is_null()) {
        if (!type->is_string()) {
            descriptor.error = QStringLiteral("\"mime_type\" is not text");
            return descriptor;
        }
        descriptor.mimeType = QString::fromStdString(type->get<std::string>());
    }
    return descriptor;
}

MessengerMail::Received MessengerMail::read(const MimeMessage& mail)
{
    Received received;
    received.isMessenger = isMessengerMessage(mail);
    received.headers = extractHeaders(mail);
    const std::optional<QString> text = mail.text();
    received.metadata = parseBodyMetadata(text);
    const auto& metadata = received.metadata;

    // For type, public key and reply reference the body's value goes before the header's; the
    // header fills in only when the body has none or has it in another type.
    received.type = stringMember(metadata, "type");
    if (!received.type)
        received.type = headerValue(received.headers, QStringLiteral("type"));
    received.publicKey = stringMember(metadata, "public_key");
    if (!received.publicKey)
        received.publicKey = headerValue(received.headers, QStringLiteral("public_key"));
    received.replyTo = stringMember(metadata, "reply_to");
    if (!received.replyTo)
        received.replyTo = headerValue(received.headers, QStringLiteral("reply_to"));
    // Here neither source overrides the other: one of them saying so is enough, and "encrypted":
    // false in the body does not cancel a header of "true".
    received.encrypted = trueMember(metadata, "encrypted") ||
                         headerValue(received.headers, QStringLiteral("encrypted")) == QStringLiteral("true");
    // The push token and the wish for a reply have no header form; without metadata they stay
    // unset and false.
    received.pushToken = stringMember(metadata, "push_token");
    received.replyRequested = trueMember(metadata, "reply_requested");
    // Without a "body" member the whole mail text is the payload, as in invites and support mails,
    // and a mail without text gives an empty one.
    received.payload = stringMember(metadata, "body").value_or(text.value_or(QString()));

    // The order decides. A session is told by the header alone, so a body of type "session_start"
    // does not make one. A key exchange needs a public key, which KeyExchange::receive()
    // dereferences unchecked; without one the mail falls through to "message".
    if (!received.isMessenger)
        received.kind = QStringLiteral("none");
    else if (headerValue(received.headers, QStringLiteral("type")) == QStringLiteral("session_start"))
        received.kind = QStringLiteral("session");
    else if (received.type == QStringLiteral("invite"))
        received.kind = QStringLiteral("invite");
    else if (received.type == QStringLiteral("key_exchange") && received.publicKey)
        received.kind = received.replyRequested ? QStringLiteral("key_exchange_request")
                                                : QStringLiteral("key_exchange_acceptance");
    else
        received.kind = QStringLiteral("message");

    if (received.kind == u"message") {
        received.messageType = messageTypeOf(received.type);
        // The payload is read as it arrived, before any decryption. What cannot be read is
        // recorded in the descriptor's error and leaves the kind unchanged.
        if ((received.type == u"file" || received.type == u"image") && !received.payload.isEmpty())
            received.descriptor = readFileDescriptor(received.payload);
    }
    return received;
}

QString MessengerMail::chatId(const QString& first, const QString& second)
{
    const QString support = DeploymentConfig::supportAddress().toLower();
    // Lower-casing comes before the comparison so that both sides reach the same id: ("B", "a")
    // and ("A", "b") both give "a:b".
    const QString a = first.toLower(), b = second.toLower();
    if (a == support || b == support)
        return QStringLiteral("system_support");
    return a < b ? a + u':' + b : b + u':' + a;
}

QString MessengerMail::buildSubject(const QString& chatId)
{
    return QStringLiteral("Brivolan [") + chatId + u']';
}

QString MessengerMail::inviteSubject(const QString& sender, const QString& recipient)
{
    // The case is kept, so the order can differ from chatId(): capitals sort before small letters,
    // and "a" with "B" gives "B:a" here but "a:b" there.
    return buildSubject(sender < recipient ? sender + u':' + recipient : recipient + u':' + sender);
}

QString MessengerMail::newMessageId()
{
    return u'<' + newUuid() + u'@' + DeploymentConfig::messageIdDomain() + u'>';
}

std::optional<qint64> MessengerMail::writtenAt(const QByteArray& mail)
{
    // Read for every mail of a pass before any is taken in: no parse of the mail for it.
    const std::optional<QDateTime> date = MimeMessage::peekDate(mail);
    if (!date)
        return std::nullopt;
    const qint64 second = date->toMSecsSinceEpoch();
    const std::optional<QByteArray> stamp = MimeMessage::peekHeader(mail, sentAtHeader);
    // A missing or unreadable stamp gives an invalid time, which the test below turns down.
    const QDateTime sentAt =
        stamp ? QDateTime::fromString(QString::fromLatin1(*stamp), Qt::ISODateWithMs) : QDateTime();
    // The stamp may only refine the Date, not move it. With a Date at 5000 ms, a stamp of 5432 is
    // taken, while 4999 or 6000 falls outside the second and 5000 is returned.
    if (sentAt.isValid() && sentAt.toMSecsSinceEpoch() >= second && sentAt.toMSecsSinceEpoch() < second + 1000)
        return sentAt.toMSecsSinceEpoch();
    return second;
}

QByteArray MessengerMail::compose(const Outgoing& outgoing, const QString& messageId)
{
    // One moment serves both the Date and the finer stamp. Two clock readings could fall into
    // different seconds, and writtenAt() would then ignore the stamp.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // The id is handed over without its angle brackets: "<u@d>" has five characters, and the
    // middle three, "u@d", are kept. An id passed without brackets would lose its first and last
    // character.
    MimeDraft draft{.fromName = outgoing.senderName,
                    .fromAddress = outgoing.senderAddress,
                    .toAddress = outgoing.recipient,
                    .subject = outgoing.subject,
                    .date = now,
                    .messageId = messageId.mid(1, messageId.size() - 2),
                    .extraHeaders = {{"X-Brivolan-App", QString::fromLatin1(appHeaderValue)},
                                     {sentAtHeader, now.toString(Qt::ISODateWithMs)}}};
    const bool invite = outgoing.kind == u"invite";
    // Plain text carries no metadata, so a public key, reply reference or push token in `outgoing`
    // is not written on this path. An invite names its type in a header instead; a support mail
    // names none.
    if (outgoing.recipient.toLower() == DeploymentConfig::supportAddress().toLower() || invite) {
        draft.text = outgoing.text;
        if (invite)
            draft.extraHeaders.append({"X-SC-Type", outgoing.kind});
    } else {
        nlohmann::ordered_json metadata;
        // metadataObject() finds the object by this member's quoted name; without it the peer
        // would take the whole JSON text as the message.
        metadata["_mc"] = 1;
        metadata["type"] = utf8(outgoing.kind);
        // When an encrypted body is present it takes the place of the text, which is then left out
        // of the mail.
        metadata["body"] = utf8(outgoing.encryptedBody.value_or(outgoing.text));
        if (outgoing.encryptedBody)
            metadata["encrypted"] = true;
        if (outgoing.publicKey)
            metadata["public_key"] = utf8(*outgoing.publicKey);
        if (outgoing.replyToId)
            metadata["reply_to"] = utf8(*outgoing.replyToId);
        if (outgoing.replyRequested)
            metadata["reply_requested"] = true;
        if (outgoing.senderPushToken)
            metadata["push_token"] = utf8(*outgoing.senderPushToken);
        // Dumped without indentation, the object is one line and breaks inside values are escaped,
        // which suits the line-by-line search in parseBodyMetadata().
        draft.text = QString::fromStdString(metadata.dump());
    }
    // Data without a file name, or a name without data, adds no attachment. This applies to
    // plain-text mails too.
    if (outgoing.attachmentData && outgoing.attachmentFilename)
        draft.attachment = MimeDraft::Attachment{*outgoing.attachmentFilename, *outgoing.attachmentData};
    return MimeComposer::render(draft);
}

QByteArray MessengerMail::composeSessionPing(const QString& accountAddress, const QString& deviceId)
{
    // The account mails itself. The type must be a header, since read() and the INBOX selection
    // look for "session_start" there; the "{}" text lacks the marker and yields no metadata.
    return MimeComposer::render({.fromAddress = accountAddress,
                                 .toAddress = accountAddress,
                                 .subject = QString::fromLatin1(sessionSubject),
                                 .extraHeaders = {{"X-Brivolan-App", QString::fromLatin1(appHeaderValue)},
                                                  {"X-SC-Type", QStringLiteral("session_start")},
                                                  {"X-SC-Device-Id", deviceId}},
                                 .text = QStringLiteral("{}")});
}
