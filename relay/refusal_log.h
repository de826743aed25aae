#pragma once

#include <QHash>
#include <QObject>
#include <QString>
#include <QTimer>

// The log of refused notifies, which anyone can cause: per source, the first refusal of an
// interval is written at once and the rest as one count when the interval ends. Past
// `maxSources` sources in an interval, the others are only counted, all together.
class RefusalLog : public QObject {
    Q_OBJECT

public:
    explicit RefusalLog(int intervalMs, QObject* parent = nullptr);

    void note(const QString& source, const QString& reason);

    static constexpr qsizetype maxSources = 100;

private:
    void _endInterval();

    QTimer _interval;
    QHash<QString, int> _unwritten; // source -> refusals not yet written this interval
    int _fromOthers = 0; // refusals from sources past the limit this interval
};
