#include "mail_commands.h"

#include "core/app_error.h"
#include "core/json_text.h"
#include "messaging/messenger_mail.h"

#include <QFile>

#include <nlohmann/json.hpp>

namespace {

using Json = nlohmann::ordered_json;

Json text(const std::optional<QString>& value)
{
    return value ? Json(value->toStdString()) : Json(nullptr);
}

int compose(const QStringList& arguments, CliIo& io)
{
    const QStringList known{"kind",       "from",     "name",       "to",         "subject",         "text",
                            "encrypted-body", "public-key", "reply-to", "push-token", "attachment", "attachment-name"};
    const CliOptions options(arguments, known, {QStringLiteral("reply-requested")});
    if (!options.ok())
        return io.fail(options.error());
    MessengerMail::Outgoing outgoing;
    if (!options.required(QStringLiteral("kind"), outgoing.kind, io) ||
        !options.required(QStringLiteral("from"), outgoing.senderAddress, io) ||
        !options.required(QStringLiteral("name"), outgoing.senderName, io) ||
        !options.required(QStringLiteral("to"), outgoing.recipient, io) ||
        !options.required(QStringLiteral("subject"), outgoing.subject, io))
        return 1;
    const QStringList kinds{"text", "file", "image", "key_exchange", "invite"};
    if (!kinds.contains(outgoing.kind))
        return io.fail(QStringLiteral("unknown kind \"%1\"; one of: %2").arg(outgoing.kind, kinds.join(u", ")));
    outgoing.encryptedBody = options.optional(QStringLiteral("encrypted-body"));
    outgoing.publicKey = options.optional(QStringLiteral("public-key"));
    outgoing.replyToId = options.optional(QStringLiteral("reply-to"));
    outgoing.senderPushToken = options.optional(QStringLiteral("push-token"));
    outgoing.replyRequested = options.flag(QStringLiteral("reply-requested"));
    const auto attachment = options.optional(QStringLiteral("attachment"));
    const auto attachmentName = options.optional(QStringLiteral("attachment-name"));
    if (bool(attachment) != bool(attachmentName))
        return io.fail(QStringLiteral("--attachment and --attachment-name go together"));
    if (attachment) {
        QFile file(*attachment);
        if (!file.open(QIODevice::ReadOnly))
            return io.fail(QStringLiteral("cannot read %1: %2").arg(*attachment, file.errorString()));
        outgoing.attachmentData = file.readAll();
        outgoing.attachmentFilename = attachmentName;
    }
    try {
        const auto given = options.optional(QStringLiteral("text"));
        outgoing.text = given ? *given : JsonText::strictUtf8(io.readAllInput(), "input text");
        io.write(MessengerMail::compose(outgoing, MessengerMail::newMessageId()));
        return 0;
    } catch (const AppError& error) {
        return io.fail(error.message());
    }
}

Json descriptorJson(const MessengerMail::FileDescriptor& descriptor)
{
    Json json;
    json["via"] = text(descriptor.via);
    json["url"] = text(descriptor.url);
    json["key_bundle"] = text(descriptor.keyBundle);
    json["file_name"] = text(descriptor.fileName);
    json["file_size"] = descriptor.fileSize ? Json(*descriptor.fileSize) : Json(nullptr);
    json["mime_type"] = text(descriptor.mimeType);
    json["error"] = text(descriptor.error);
    return json;
}

int inspect(const QStringList& arguments, CliIo& io)
{
    const CliOptions options(arguments, {});
    if (!options.ok())
        return io.fail(options.error());
    const auto mail = MimeMessage::parse(io.readAllInput());
    if (!mail || !mail->hasHeaders())
        return io.fail(QStringLiteral("the input is not a mail"));
    const MessengerMail::Received received = MessengerMail::read(*mail);
    Json json;
    json["isMessenger"] = received.isMessenger;
    json["kind"] = received.kind.toStdString();
    json["type"] = text(received.type);
    json["messageType"] = received.messageType ? Json(enumName(*received.messageType).toStdString()) : Json(nullptr);
    json["encrypted"] = received.encrypted;
    json["publicKey"] = text(received.publicKey);
    json["replyTo"] = text(received.replyTo);
    json["replyRequested"] = received.replyRequested;
    json["pushToken"] = text(received.pushToken);
    json["payload"] = received.payload.toStdString();
    json["metadata"] = received.metadata ? Json(*received.metadata) : Json(nullptr);
    Json headers = Json::object();
    for (const auto& [key, value] : received.headers)
        headers[key.toStdString()] = text(value);
    json["headers"] = headers;
    json["descriptor"] = received.descriptor ? descriptorJson(*received.descriptor) : Json(nullptr);
    // Replacement characters rather than an exception for text that was not valid UTF-8.
    io.writeLine(QString::fromStdString(json.dump(-1, ' ', false, Json::error_handler_t::replace)));
    return 0;
}

} // namespace

QList<CliCommand> mailCommands()
{
    return {
        {QStringLiteral("compose"),
         QStringLiteral("--kind KIND --from ADDR --name NAME --to ADDR --subject SUBJECT [--text TEXT] "
                        "[--encrypted-body ENVELOPE] [--public-key KEY] [--reply-requested] [--reply-to ID] "
                        "[--push-token TOKEN] [--attachment FILE --attachment-name NAME]: print the mail as sent"),
         compose},
        {QStringLiteral("inspect"), QStringLiteral("read one mail on standard input and print what it says as JSON"),
         inspect},
    };
}
