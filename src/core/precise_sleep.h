#pragma once

#include <QCoroTimer>
#include <QTimer>

#include <chrono>

// Waits the whole duration: QCoro::sleepFor uses a coarse timer, which may end up to 5 % early.
inline QCoro::Task<> preciseSleep(std::chrono::milliseconds duration)
{
    QTimer timer;
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    timer.start(duration);
    co_await qCoro(timer).waitForTimeout();
}
