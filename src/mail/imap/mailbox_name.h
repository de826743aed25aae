#pragma once

#include <QByteArray>
#include <QString>

// IMAP mailbox names in modified UTF-7 (RFC 3501 section 5.1.3).
namespace MailboxName {

QByteArray encode(const QString& name);
// A name that is not valid modified UTF-7 is taken as it stands (Latin-1), never dropped.
QString decode(QByteArrayView encoded);

} // namespace MailboxName
