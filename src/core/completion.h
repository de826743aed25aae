#pragma once

#include <QObject>

// A one-shot "it has finished" that coroutines can await: co_await qCoro(&c, &Completion::done).
class Completion : public QObject {
    Q_OBJECT

public:
    void finish() { Q_EMIT done(); }

Q_SIGNALS:
    void done();
};
