#pragma once

#include <QString>

#include <QCoroTask>

// The start of the push side, and the place of local message notifications, which this desktop
// build does not show.
class PushService {
public:
    static constexpr bool _notificationsSupported = false;

    static QCoro::Task<> initialize();
    static void showMessageNotification(const QString& sender, const QString& chatId, const QString& preview);
};
