/*
 * Limits how much refused requests can write to the log. note() writes a source's first refusal
 * and counts the later ones; the repeating timer writes those counts and clears out quiet sources.
 */
#include "refusal_log.h"

#include "relay_log.h"

#include <utility>

RefusalLog::RefusalLog(int intervalMs, QObject* parent) : QObject(parent)
{
    connect(&_interval, &QTimer::timeout, this, &RefusalLog::_endInterval);
    _interval.start(intervalMs);
}

void RefusalLog::note(const QString& source, const QString& reason)
{
    auto found = _unwritten.find(source);
    if (found != _unwritten.end()) {
        ++found.value();
        return;
    }
    // Comes after the lookup, so a source already in the table is still counted by name when it is
    // full.
    if (_unwritten.size() >= maxSources) {
        ++_fromOthers;
        return;
    }
    // Starts at 0 because this refusal is written right here.
    _unwritten.insert(source, 0);
    qCInfo(relayLog).noquote() << "notify refused from" << source << "-" << reason;
}

void RefusalLog::_endInterval()
{
    // A source that was refused again stays, so its next refusals are counted too; a quiet one goes.
    for (auto it = _unwritten.begin(); it != _unwritten.end();) {
        // Still 0 means no refusal since the last one written.
        if (it.value() == 0) {
            it = _unwritten.erase(it);
            continue;
        }
        qCInfo(relayLog).noquote() << "notify refused from" << it.key() << it.value() << "more times in"
                                   << _interval.interval() / 1000.0 << "s";
        it.value() = 0;
        ++it;
    }
    if (_fromOthers > 0)
        qCInfo(relayLog).noquote() << "notify refused" << std::exchange(_fromOthers, 0) << "times from more than"
                                   << maxSources << "sources in" << _interval.interval() / 1000.0 << "s";
}
