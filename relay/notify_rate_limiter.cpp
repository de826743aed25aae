/*
 * Refills nothing in the background: allow() works out a bucket's level from the milliseconds
 * since it was last touched.
 */
#include "notify_rate_limiter.h"

#include <algorithm>

NotifyRateLimiter::NotifyRateLimiter(double burst, double perSecond) : _burst(burst), _perSecond(perSecond)
{
    _clock.start();
}

bool NotifyRateLimiter::allow(const QString& token)
{
    const qint64 now = _clock.elapsed();
    if (now - _lastSweepMs > 60000)
        _forgetFullBuckets(now);
    auto found = _buckets.find(token);
    if (found == _buckets.end())
        found = _buckets.insert(token, Bucket{_burst, now});
    Bucket& bucket = found.value();
    // With a burst of 10 and 0.5 per second, an empty bucket holds 2 after 4 s: two calls pass,
    // the third is refused.
    bucket.level = std::min(_burst, bucket.level + double(now - bucket.updatedMs) / 1000.0 * _perSecond);
    bucket.updatedMs = now;
    if (bucket.level < 1.0)
        return false;
    bucket.level -= 1.0;
    return true;
}

void NotifyRateLimiter::_forgetFullBuckets(qint64 nowMs)
{
    _lastSweepMs = nowMs;
    // Forgetting a full bucket changes no answer, since a new one starts full.
    _buckets.removeIf([this, nowMs](const auto& entry) {
        return entry.value().level + double(nowMs - entry.value().updatedMs) / 1000.0 * _perSecond >= _burst;
    });
}
