#pragma once

#include "data/models/date_time.h"
#include "data/services/imap_service.h"
#include "mail/mime/mime_message.h"
#include "messaging/inbound_pass.h"
#include "messaging/messenger_mail.h"

// One received messenger mail on its way through processing.
struct ReceivedMail {
    InboxMail fetch;
    MimeMessage parsed;
    MessengerMail::Received content;
    QString sender;
    QString accountAddress;
    QString chatId;
    QString folder;
    // Where its changes are gathered for announcing.
    InboundPass* pass = nullptr;

    // When it says it was written, as stored and sorted: its Date, but a Date more than a day past
    // its arrival, or before 1970, is taken as the arrival. A mail dated 9999 would otherwise stay
    // below every later text for good.
    DateTime storedTime() const;
};
