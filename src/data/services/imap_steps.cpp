/*
 * Runs INBOX selection under the caller's limit and scales transfer limits with size.
 */
#include "imap_steps.h"

#include "core/with_timeout.h"

namespace ImapSteps {

QCoro::Task<qint64> selectInbox(QPointer<ImapClient> client, std::chrono::seconds limit)
{
    co_return co_await withTimeout(client->select(QStringLiteral("INBOX")), limit,
                                   QStringLiteral("SELECT INBOX timeout"));
}

std::chrono::seconds transferLimit(qint64 bytes)
{
    // Whole seconds only: 49,999 bytes add nothing, 120,000 give 32 s.
    return std::chrono::seconds(30 + bytes / 50'000);
}

const QList<QByteArray> seenFlag{QByteArrayLiteral("\\Seen")};

} // namespace ImapSteps
