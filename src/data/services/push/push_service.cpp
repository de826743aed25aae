#include "push_service.h"

// With _notificationsSupported false, as in this build, nothing is shown.
void PushService::showMessageNotification(const QString&, const QString&, const QString&)
{
}
