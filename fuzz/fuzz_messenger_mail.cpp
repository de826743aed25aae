// Whatever arrives in a mailbox: reading a mail as a messenger mail must hold up, and so must
// composing one whose attachment name and text come from that input.
#include "mail/mime/mime_composer.h"
#include "messaging/messenger_mail.h"

#include "core/app_error.h"

#include <QFile>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    if (const auto mail = MimeMessage::parse(bytes)) {
        const MessengerMail::Received received = MessengerMail::read(*mail);
        if (received.kind.isEmpty())
            std::abort();
        static QFile sink(QStringLiteral("/dev/null"));
        if (!sink.isOpen())
            sink.open(QIODevice::WriteOnly | QIODevice::Unbuffered);
        for (qsizetype i = 0; i < mail->parts().size(); ++i)
            mail->writeContent(i, sink.handle());
        mail->date();
    }

    const QString name = QString::fromUtf8(bytes.left(300));
    try {
        const QByteArray composed = MimeComposer::render({.fromName = name,
                                                          .fromAddress = QStringLiteral("a@x.test"),
                                                          .toAddress = QStringLiteral("b@y.test"),
                                                          .subject = name,
                                                          .text = QString::fromUtf8(bytes),
                                                          .attachment = MimeDraft::Attachment{name, bytes}});
        const auto back = MimeMessage::parse(composed);
        // A NUL cannot live in a header (GMime reads it back as "?"); everything else must survive.
        if (!back || (!name.contains(QChar(0)) && back->subject() != name))
            std::abort();
    } catch (const AppError&) {
        // Refused names are fine; crashes and hangs are not.
    }
    return 0;
}
