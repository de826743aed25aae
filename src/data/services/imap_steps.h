#pragma once

#include "mail/imap/imap_client.h"

#include <QByteArray>
#include <QList>
#include <QPointer>

#include <QCoroTask>

#include <chrono>

// The IMAP steps every part of the IMAP service takes alike.
namespace ImapSteps {

// SELECT INBOX within `limit`; gives its message count.
QCoro::Task<qint64> selectInbox(QPointer<ImapClient> client, std::chrono::seconds limit);
// A mail on its way up or down may take its time: 30 s, and a second more for every 50 kB.
std::chrono::seconds transferLimit(qint64 bytes);
// The flag list of a seen mail.
extern const QList<QByteArray> seenFlag;

} // namespace ImapSteps
