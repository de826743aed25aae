#pragma once

#include "data/models/enums.h"
#include "mail/mime/mime_message.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <nlohmann/json.hpp>

#include <optional>
#include <utility>

// The messenger's mail format: how chat actions are written as mails and recognised again.
class MessengerMail {
public:
    static constexpr auto appHeaderValue = "Brivolan/1.0";
    static constexpr auto keyExchangeSubject = "Brivolan Key Exchange";
    static constexpr auto sessionSubject = "Brivolan Session";
    static constexpr auto keyExchangeBody = "Brivolan key exchange.";
    // The moment of writing to the millisecond (ISO 8601, UTC), which the whole-second Date cannot
    // give: mails sent within one second may reach the mailbox out of order. Peers without it
    // order by Date alone.
    static constexpr auto sentAtHeader = "X-SC-Sent-At";

    // The ten "X-SC-" header keys in table order, each with the first such header's value.
    using HeaderMap = QList<std::pair<QString, std::optional<QString>>>;

    // A file descriptor as read from a payload; members read before a failing one stay set.
    struct FileDescriptor {
        std::optional<QString> via;
        std::optional<QString> url;
        std::optional<QString> keyBundle;
        std::optional<QString> fileName;
        std::optional<qint64> fileSize;
        std::optional<QString> mimeType;
        std::optional<QString> error;
    };

    // Everything a received mail says, with fields resolved from metadata and headers.
    struct Received {
        bool isMessenger = false;
        QString kind; // none, session, invite, key_exchange_request, key_exchange_acceptance, message
        std::optional<QString> type;
        std::optional<MessageType> messageType;
        bool encrypted = false;
        std::optional<QString> publicKey;
        std::optional<QString> replyTo;
        bool replyRequested = false;
        std::optional<QString> pushToken;
        QString payload;
        std::optional<nlohmann::ordered_json> metadata;
        HeaderMap headers;
        std::optional<FileDescriptor> descriptor;
    };

    // What SmtpService.sendMessage is given.
    struct Outgoing {
        QString text;
        QString senderAddress;
        QString senderName;
        QString kind; // text, file, image, key_exchange, invite
        QString subject;
        QString recipient;
        std::optional<QByteArray> attachmentData;
        std::optional<QString> attachmentFilename;
        std::optional<QString> encryptedBody;
        std::optional<QString> publicKey;
        bool replyRequested = false;
        std::optional<QString> replyToId;
        std::optional<QString> senderPushToken;
    };

    static bool isMessengerMessage(const MimeMessage& mail);
    // An address a chat can be kept under: a local part and a domain, no control characters.
    static bool isUsableAddress(const QString& address);
    static HeaderMap extractHeaders(const MimeMessage& mail);
    static std::optional<nlohmann::ordered_json> parseBodyMetadata(const std::optional<QString>& text);
    static Received read(const MimeMessage& mail);
    // When the mail says it was written, in ms since the epoch: its Date, refined by sentAtHeader
    // when that lies within the Date's second; nothing without a Date. Reads the header block only.
    static std::optional<qint64> writtenAt(const QByteArray& mail);
    static FileDescriptor readFileDescriptor(const QString& payload);
    // "image", "video", "file", "audio", "key_exchange", "invite" by name; anything else is text.
    static MessageType messageTypeOf(const std::optional<QString>& type);

    // "system_support" with the support address, else both addresses lower-cased, sorted, joined by ":".
    static QString chatId(const QString& first, const QString& second);
    static QString buildSubject(const QString& chatId);
    // The invitation subject: both addresses as given, sorted, joined by ":".
    static QString inviteSubject(const QString& sender, const QString& recipient);
    // "<uuid@message-id domain>".
    static QString newMessageId();

    // The mail as sent: metadata or plain text by the recipient and kind, with `messageId`
    // (angle brackets included) in "Message-ID".
    static QByteArray compose(const Outgoing& outgoing, const QString& messageId);
    static QByteArray composeSessionPing(const QString& accountAddress, const QString& deviceId);
};
