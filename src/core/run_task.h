#pragma once

#include "core/owned_task.h"
#include "core/with_timeout.h"

#include <QCoroTask>
#include <QEventLoop>

#include <chrono>
#include <exception>
#include <optional>
#include <type_traits>
#include <variant>

// Runs a coroutine to completion in a nested event loop and returns its value or throws its
// failure; past `limit` it fails with "time limit exceeded". For tests, benchmarks and the
// command-line companion only: the program itself never blocks its event loop this way.
template <typename T>
T runTask(QCoro::Task<T> task, std::chrono::milliseconds limit = std::chrono::seconds(30))
{
    QEventLoop loop;
    std::optional<std::conditional_t<std::is_void_v<T>, std::monostate, T>> value;
    std::exception_ptr error;
    auto drive = [&]() -> QCoro::Task<> {
        try {
            auto bounded = withTimeout(std::move(task), limit, QStringLiteral("time limit exceeded"));
            if constexpr (std::is_void_v<T>) {
                co_await std::move(bounded);
                value.emplace();
            } else {
                value.emplace(co_await std::move(bounded));
            }
        } catch (...) {
            error = std::current_exception();
        }
        loop.quit();
    };
    drive();
    if (!value && !error)
        loop.exec();
    if (error)
        std::rethrow_exception(error);
    if constexpr (!std::is_void_v<T>)
        return std::move(*value);
}

template <typename T>
T runTask(OwnedTask<T> task, std::chrono::milliseconds limit = std::chrono::seconds(30))
{
    auto await = [](OwnedTask<T> owned) -> QCoro::Task<T> { co_return co_await std::move(owned); };
    return runTask(await(std::move(task)), limit);
}
