#include "session_ping.h"

#include "core/log/diagnostic_log.h"
#include "data/services/imap_service.h"
#include "messenger_mail.h"

PingVerdict judgeSessionPing(const SessionPing& ping, const QString& accountAddress, const QString& ownDevice,
                             const std::optional<QDateTime>& connectTime, const QDateTime& now)
{
    // Only the account itself announces sessions, by appending into its own INBOX: a mail that
    // passed a transfer agent, or names another sender or recipient, cannot sign the user out.
    const QString own = accountAddress.toLower();
    if (ping.sender.toLower() != own || ping.recipient.toLower() != own || ping.passedTransferAgent)
        return PingVerdict::notOurs;
    if (!ping.date || !ping.device || ping.date->secsTo(now) > pingFreshnessSeconds)
        return PingVerdict::stale;
    if (*ping.device == ownDevice)
        return PingVerdict::own;
    if (!connectTime)
        return PingVerdict::newer;
    const qint64 pinged = ping.date->toMSecsSinceEpoch() / 1000;
    const qint64 connected = connectTime->toMSecsSinceEpoch() / 1000;
    return pinged > connected || (pinged == connected && *ping.device > ownDevice) ? PingVerdict::newer
                                                                                    : PingVerdict::older;
}

QCoro::Task<> announceSession(QPointer<ImapService> imap, QString accountAddress, QString deviceId)
{
    if (!imap)
        co_return;
    // The connection's time is the ping's, taken when the ping is made, just before it goes.
    auto compose = [imap, accountAddress, deviceId] {
        if (imap)
            imap->setConnectTime();
        return MessengerMail::composeSessionPing(accountAddress, deviceId);
    };
    if (co_await imap->appendToInbox(std::move(compose)) && imap)
        DiagnosticLog::write(QStringLiteral("[Session] ping appended (device=") + deviceId + QStringLiteral(", time=") +
                             imap->connectTime()->toString(Qt::ISODateWithMs) + u')');
}
