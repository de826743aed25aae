#pragma once

#include <QDateTime>
#include <QPointer>
#include <QString>

#include <QCoroTask>

#include <optional>

class ImapService;

// A session ping: the mail an installation appends into its own INBOX when it connects, so that
// the account's other installation steps aside. One installation per account is active.
struct SessionPing {
    QString sender;               // the From address
    QString recipient;            // the bare To address
    bool passedTransferAgent = false; // it carries a Received header
    std::optional<QString> device;
    std::optional<QDateTime> date;
};

// What a ping asks of this installation.
enum class PingVerdict {
    notOurs,  // not appended by the account itself: removed, it cannot sign anyone out
    stale,    // too old, or names no device: removed
    own,      // this installation's own: left for a while so the other side can see it, then removed
    newer,    // another installation connected after this one: removed, and this one signs out
    older,    // another installation that lost to this one: removed
};

// How old a ping may be and still count.
inline constexpr int pingFreshnessSeconds = 120;

// The verdict on `ping` for the account `accountAddress`, seen by device `ownDevice` connected at
// `connectTime` (none: not connected yet, so any fresh foreign ping is newer). Times compare in
// whole seconds; a tie goes to the greater device identifier.
PingVerdict judgeSessionPing(const SessionPing& ping, const QString& accountAddress, const QString& ownDevice,
                             const std::optional<QDateTime>& connectTime, const QDateTime& now);

// Appends this installation's ping into the account's own INBOX, the connection's time taken as
// the ping's, so that an installation of the account that connected earlier steps aside.
QCoro::Task<> announceSession(QPointer<ImapService> imap, QString accountAddress, QString deviceId);
