#include "inbox_selection.h"

#include "mail/mime/mime_message.h"
#include "messaging/messenger_mail.h"

InboxSelection messengerInbox()
{
    return {
        .isOurs = [](const MimeMessage& headers) { return MessengerMail::isMessengerMessage(headers); },
        .rescanWhenRead =
            [](const MimeMessage& headers) {
                return headers.header("X-SC-Type") == QStringLiteral("session_start");
            },
        .isLeftOver =
            [](const MimeMessage& headers) {
                const QString subject = headers.subject();
                return subject.startsWith(QStringLiteral("Brivolan [")) ||
                       subject == QLatin1String(MessengerMail::keyExchangeSubject);
            },
        .leftOverSubjectWord = QByteArrayLiteral("Brivolan"),
        .headerFields = {"FROM", "SUBJECT", "X-BRIVOLAN-APP", "X-SC-TYPE"},
    };
}
