#include "network_watch.h"

bool NetworkWatch::followSystem()
{
    if (!QNetworkInformation::instance() && !QNetworkInformation::loadDefaultBackend())
        return false;
    const QNetworkInformation* information = QNetworkInformation::instance();
    connect(information, &QNetworkInformation::reachabilityChanged, this, [this, information] {
        static const char* const media[] = {"unknown", "ethernet", "cellular", "wifi", "bluetooth"};
        const bool network = hasNetwork(information->reachability());
        report(network,
               network ? QString::fromLatin1(media[int(information->transportMedium())]) : QStringLiteral("none"));
    });
    return true;
}

void NetworkWatch::report(bool hasNetwork, const QString& medium)
{
    Q_EMIT changed(hasNetwork, medium);
}

bool NetworkWatch::hasNetwork(QNetworkInformation::Reachability reachability)
{
    return reachability != QNetworkInformation::Reachability::Disconnected;
}
