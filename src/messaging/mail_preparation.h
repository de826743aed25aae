#pragma once

#include "mail/mime/mime_message.h"
#include "messaging/inbound_pass.h"
#include "messaging/messenger_mail.h"

#include <QByteArray>
#include <QFuture>
#include <QString>
#include <QThreadPool>

#include <exception>
#include <optional>

// The text of an encrypted chat message opened with the account's keys, or why it could not be.
struct OpenedText {
    std::optional<QString> text;
    QString failure;

    static OpenedText of(const MessengerMail::Received& content, const QString& privateKey, const QString& publicKey);
};

// A received mail read before it is stored: parsed, read as the messenger's, and its text opened
// when it is an encrypted chat message and the keys were at hand. A failure is kept, to be met
// where reading the mail would have met it. Nothing here logs or touches the database, so it may
// run on any thread.
struct PreparedMail {
    std::optional<MimeMessage> parsed;
    // Present when the mail parsed and is the messenger's.
    std::optional<MessengerMail::Received> content;
    std::exception_ptr failure;
    std::optional<OpenedText> opened;

    static PreparedMail of(const QByteArray& mail, const std::optional<OwnKeys>& keys);
};

// Prepares the mails of a pass on a thread of its own, in the order they are given, while the
// pipeline stores the ones before: parsing and opening are most of a mail's work, so a catch-up
// of many mails keeps a second core busy. The thread ends with the object, which drops the mails
// not begun and waits for the one being prepared.
class MailPreparation {
public:
    explicit MailPreparation(std::optional<OwnKeys> keys);
    ~MailPreparation();
    MailPreparation(const MailPreparation&) = delete;
    MailPreparation& operator=(const MailPreparation&) = delete;

    QFuture<PreparedMail> prepare(const QByteArray& mail);

private:
    std::optional<OwnKeys> _keys;
    QThreadPool _thread;
};
