#pragma once

#include "data/models/account.h"
#include "messaging/message_notice.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>

// The account's own key pair, as a pass reads it.
struct OwnKeys {
    std::optional<QString> privateKey;
    std::optional<QString> publicKey;
};

// What one pass of received mails read once and changed, told when it is over.
struct InboundPass {
    // Read once for the pass: every read is a round trip to the secret store. A sign-out ends
    // the pass (`AppConfig::accountGeneration`), so they never outlive their account.
    std::optional<Account> account;
    std::optional<OwnKeys> keys;
    // INBOX UIDs by chat folder, in the order the folders were met.
    QList<std::pair<QString, QList<qint64>>> filings;
    QStringList changedChats;
    // What each chat has to tell of, once the pass is over.
    QHash<QString, MessageNotice> notices;

    void file(const QString& folder, qint64 uid);
};
