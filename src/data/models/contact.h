#pragma once

#include "date_time.h"
#include "stored_map.h"

#include <optional>

// A correspondent, keyed by mail address.
struct Contact {
    QString email;
    std::optional<QString> displayName;
    std::optional<QString> publicKey;
    std::optional<DateTime> lastSeen;
    bool isBlocked = false;

    // The display name, or else the address up to its first at-sign.
    QString name() const;
    Contact copyWith(const QString& newPublicKey) const;

    StoredMap toMap() const;
    static Contact fromMap(const StoredMap& map);
};
