#pragma once

#include <QNetworkInformation>
#include <QObject>
#include <QString>

// Network changes as the connection manager hears of them: from the system's network information
// once `followSystem` is called, or reported by hand where the network cannot be switched.
class NetworkWatch : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    // Follows the system's reachability when the platform has a backend for it; false when not.
    bool followSystem();
    void report(bool hasNetwork, const QString& medium);

    // Whether a reachability counts as a network: anything but "disconnected". A machine without
    // a network manager reports "unknown" for ever and must still reconnect.
    static bool hasNetwork(QNetworkInformation::Reachability reachability);

Q_SIGNALS:
    // `medium` is "unknown", "ethernet", "cellular", "wifi", "bluetooth", or "none" without a network.
    void changed(bool hasNetwork, const QString& medium);
};
