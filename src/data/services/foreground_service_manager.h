#pragma once

#include <QString>

#include <QCoroTask>

// The background-task service that keeps the process alive behind a persistent notification where
// a platform offers one. The desktop offers none: every request fails as its own call's failure,
// callers do not wait for or act on it, and only the setting's effect on disconnecting remains.
class ForegroundServiceManager {
public:
    struct Configuration {
        QString channelId = QStringLiteral("brivolan_bg");
        QString channelName = QStringLiteral("Background sync");
        QString channelDescription = QStringLiteral("Keeps messages in sync when app is in background");
        int repeatIntervalMs = 900000;
        int serviceId = 1001;
        QString title = QStringLiteral("Brivolan");
        QString startText = QStringLiteral("Listening for messages...");
    };

    static void init();
    static bool isInitialised();
    static bool isEnabled();
    static QCoro::Task<> setEnabled(bool value);
    static QCoro::Task<> start();
    static QCoro::Task<> startIfEnabled();
    static QCoro::Task<> stop();
    static QCoro::Task<> updateNotification(QString text);

private:
    static bool _initialised;
    static Configuration _configuration;
};
