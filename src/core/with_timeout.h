#pragma once

#include "app_error.h"

#include <QCoroSignal>
#include <QCoroTask>
#include <QTimer>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <variant>

// A step that outlived its limit (as opposed to one that failed by itself).
class TimeoutError : public AppError {
public:
    explicit TimeoutError(const QString& message) : AppError(message, ErrorKind::timedOut) {}
};

namespace detail {

template <typename T>
struct TimeoutRace {
    using Value = std::conditional_t<std::is_void_v<T>, std::monostate, T>;
    QTimer timer;
    std::optional<Value> value;
    std::exception_ptr error;
    bool finished = false;
};

template <typename T>
QCoro::Task<> settle(QCoro::Task<T> step, std::shared_ptr<TimeoutRace<T>> race)
{
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(step);
            race->value.emplace();
        } else {
            race->value.emplace(co_await std::move(step));
        }
    } catch (...) {
        race->error = std::current_exception();
    }
    race->finished = true;
    if (race->timer.isActive())
        race->timer.start(0); // wake the waiting side now instead of at the limit
}

} // namespace detail

// Awaits `step` for at most `limit`; past it, calls `close` (which should end what the step waits
// on: a socket, a reply) and fails with a TimeoutError carrying `errorText`. A coroutine cannot be
// cancelled from outside, so the step runs on to its end and its late result or failure is
// dropped: it is most often the echo of the close. Without `close` the caller closes after the
// failure, or the step may rightly finish on its own (a send the engine keeps retrying).
template <typename T>
QCoro::Task<T> withTimeout(QCoro::Task<T> step, std::chrono::milliseconds limit, QString errorText,
                           std::function<void()> close = {})
{
    auto race = std::make_shared<detail::TimeoutRace<T>>();
    race->timer.setSingleShot(true);
    race->timer.setTimerType(Qt::PreciseTimer);
    race->timer.start(limit);
    detail::settle(std::move(step), race);
    if (!race->finished)
        co_await qCoro(&race->timer, &QTimer::timeout);
    if (!race->finished) {
        if (close)
            close();
        throw TimeoutError(errorText);
    }
    race->timer.stop();
    if (race->error)
        std::rethrow_exception(race->error);
    if constexpr (!std::is_void_v<T>)
        co_return std::move(*race->value);
}
