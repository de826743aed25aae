#pragma once

#include <QElapsedTimer>
#include <QHash>
#include <QString>

// A token bucket per push token: a burst of `burst` notifications, refilled at `perSecond`.
// Buckets that have filled up again are forgotten, so the table stays as small as the traffic.
class NotifyRateLimiter {
public:
    NotifyRateLimiter(double burst, double perSecond);

    // Takes one notification from the token's bucket; false when it is empty.
    bool allow(const QString& token);

private:
    struct Bucket {
        double level;
        qint64 updatedMs;
    };
    void _forgetFullBuckets(qint64 nowMs);

    double _burst;
    double _perSecond;
    QElapsedTimer _clock;
    QHash<QString, Bucket> _buckets;
    qint64 _lastSweepMs = 0;
};
