#pragma once

#include <QString>

// The place of local message notifications, which this desktop build does not show.
class PushService {
public:
    static constexpr bool _notificationsSupported = false;

    static void showMessageNotification(const QString& sender, const QString& chatId, const QString& preview);
};
