#pragma once

#include "date_time.h"
#include "stored_map.h"

#include <optional>

// The one mail account this installation uses.
struct Account {
    QString email;
    QString displayName;
    QString imapHost;
    int imapPort = 0;
    QString smtpHost;
    int smtpPort = 0;
    std::optional<QString> publicKey;
    DateTime createdAt;

    StoredMap toMap() const;
    static Account fromMap(const StoredMap& map);
};
