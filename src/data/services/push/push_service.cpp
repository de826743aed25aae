#include "push_service.h"

#include "core/config/flavor_config.h"
#include "direct_push_client.h"

QCoro::Task<> PushService::initialize()
{
    if (FlavorConfig::isDirect())
        co_await DirectPushClient::initialize();
}

// With _notificationsSupported false, as in this build, nothing is shown.
void PushService::showMessageNotification(const QString&, const QString&, const QString&)
{
}
