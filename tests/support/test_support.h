#pragma once

#include "core/with_timeout.h"

#include <QCoroTask>
#include <QEventLoop>

#include <chrono>
#include <exception>
#include <optional>
#include <type_traits>
#include <variant>

// Runs a coroutine to completion inside a test and returns its value or throws its failure;
// past `limit` it fails with "test limit exceeded".
template <typename T>
T runTask(QCoro::Task<T> task, std::chrono::milliseconds limit = std::chrono::seconds(30))
{
    QEventLoop loop;
    std::optional<std::conditional_t<std::is_void_v<T>, std::monostate, T>> value;
    std::exception_ptr error;
    auto drive = [&]() -> QCoro::Task<> {
        try {
            auto bounded = withTimeout(std::move(task), limit, QStringLiteral("test limit exceeded"));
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

// The value of a variable the test environment must provide; fails the test loudly without it.
QString requiredEnv(const char* name);
