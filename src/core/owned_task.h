#pragma once

#include "core/app_error.h"
#include "core/log/diagnostic_log.h"
#include "core/task_owner.h"

#include <QCoroTask>

#include <concepts>
#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

// What OwnedTask needs of the object whose member it is.
template <typename Self>
concept OwnsTasks = requires(Self& self)
{
    {
        self.taskOwner()
        } -> std::convertible_to<const TaskOwner&>;
};

namespace detail {

// The awaiter that `co_await x` yields for an awaitable x.
template <typename Awaitable>
decltype(auto) awaiterOf(Awaitable&& awaitable)
{
    if constexpr (requires { std::forward<Awaitable>(awaitable).operator co_await(); })
        return std::forward<Awaitable>(awaitable).operator co_await();
    else
        return std::forward<Awaitable>(awaitable);
}

// Awaits `Inner` on behalf of an owned coroutine: once resumed, the coroutine goes on only if its
// owner is still there, and otherwise unwinds with TaskCancelled before any line after the await.
template <typename Inner>
class OwnerGuard {
public:
    OwnerGuard(Inner inner, std::weak_ptr<const void> owner, const QString& ownerName) :
        _inner(std::forward<Inner>(inner)), _owner(std::move(owner)), _ownerName(ownerName)
    {
    }
    bool await_ready() { return _inner.await_ready(); }
    template <typename Promise>
    auto await_suspend(std::coroutine_handle<Promise> awaiting)
    {
        return _inner.await_suspend(awaiting);
    }
    decltype(auto) await_resume()
    {
        // Checked even without a suspension: an awaited step may have deleted the owner itself.
        if (_owner.expired()) {
            _logLateFailure();
            throw TaskCancelled();
        }
        return _inner.await_resume();
    }

private:
    // The awaited step's own failure would vanish with the cancelled task: work that outlives the
    // screen which asked for it (a sign-out) still says in the log how it ended.
    void _logLateFailure()
    {
        try {
            (void)_inner.await_resume();
        } catch (const std::exception& error) {
            DiagnosticLog::write(u'[' + _ownerName + QStringLiteral("] a step failed after its owner went: ") +
                                 errorText(error));
        } catch (...) {
            // Cancelled itself: nothing of its own to report.
        }
    }

    Inner _inner;
    std::weak_ptr<const void> _owner;
    const QString& _ownerName; // the promise's, in the same frame
};

class OwnedPromiseBase {
public:
    // The coroutine is a member function: its object is the first argument the promise sees.
    template <typename Self, typename... Args>
    requires OwnsTasks<Self>
    explicit OwnedPromiseBase(Self& self, Args&...) :
        _owner(self.taskOwner().presence()), _ownerName(self.taskOwner().name())
    {
    }

    std::suspend_never initial_suspend() noexcept { return {}; }
    auto final_suspend() noexcept
    {
        struct Final {
            bool await_ready() noexcept { return false; }
            std::coroutine_handle<> await_suspend(std::coroutine_handle<> self) noexcept
            {
                OwnedPromiseBase& promise = *_promise;
                // Nobody holds the task any more: its frame ends with it.
                if (promise._taskGone) {
                    self.destroy();
                    return std::noop_coroutine();
                }
                return promise._awaiting ? promise._awaiting : std::noop_coroutine();
            }
            void await_resume() noexcept { }
            OwnedPromiseBase* _promise;
        };
        return Final{this};
    }
    void unhandled_exception() { _error = std::current_exception(); }

    template <typename Awaitable>
    auto await_transform(Awaitable&& awaitable)
    {
        using Inner = decltype(awaiterOf(std::forward<Awaitable>(awaitable)));
        return OwnerGuard<Inner>(awaiterOf(std::forward<Awaitable>(awaitable)), _owner, _ownerName);
    }

    void await(std::coroutine_handle<> awaiting)
    {
        Q_ASSERT(!_awaiting); // one awaiter: a second would replace the first, which then never resumes
        _awaiting = awaiting;
    }
    void letGo() { _taskGone = true; }
    void rethrowFailure() const
    {
        if (_error)
            std::rethrow_exception(_error);
    }

private:
    std::weak_ptr<const void> _owner;
    QString _ownerName; // its own copy: the owner may be gone when it is read
    std::coroutine_handle<> _awaiting;
    std::exception_ptr _error;
    bool _taskGone = false;
};

template <typename T>
class OwnedPromise;

} // namespace detail

// A coroutine that belongs to the object whose member function it is (the object says whose
// TaskOwner through `taskOwner()`). Once that TaskOwner is gone, the coroutine stops at its next
// await: it unwinds with TaskCancelled, running the destructors of its locals and no line after the
// await, and whoever awaits it gets the TaskCancelled. So its code may use the object after every
// await without a guard of its own. A `catch (...)` in it must let TaskCancelled through; a
// `catch (const std::exception&)` does, as TaskCancelled is none. It starts at once, like a
// QCoro::Task, and may be awaited by one coroutine or handed to a TaskOwner.
template <typename T = void>
class OwnedTask {
public:
    using promise_type = detail::OwnedPromise<T>;

    explicit OwnedTask(std::coroutine_handle<promise_type> coroutine) : _coroutine(coroutine) { }
    OwnedTask(OwnedTask&& other) noexcept : _coroutine(std::exchange(other._coroutine, nullptr)) { }
    OwnedTask& operator=(OwnedTask&&) = delete;
    OwnedTask(const OwnedTask&) = delete;
    OwnedTask& operator=(const OwnedTask&) = delete;
    ~OwnedTask()
    {
        if (!_coroutine)
            return;
        if (_coroutine.done())
            _coroutine.destroy();
        else
            _coroutine.promise().letGo();
    }

    auto operator co_await() const noexcept
    {
        Q_ASSERT(_coroutine); // not a task moved from
        struct Awaiter {
            bool await_ready() const noexcept { return _coroutine.done(); }
            void await_suspend(std::coroutine_handle<> awaiting) noexcept { _coroutine.promise().await(awaiting); }
            T await_resume() { return _coroutine.promise().result(); }
            std::coroutine_handle<promise_type> _coroutine;
        };
        return Awaiter{_coroutine};
    }

private:
    std::coroutine_handle<promise_type> _coroutine;
};

namespace detail {

template <typename T>
class OwnedPromise : public OwnedPromiseBase {
public:
    using OwnedPromiseBase::OwnedPromiseBase;
    OwnedTask<T> get_return_object() { return OwnedTask<T>(std::coroutine_handle<OwnedPromise>::from_promise(*this)); }
    template <typename Value>
    void return_value(Value&& value)
    {
        _value.emplace(std::forward<Value>(value));
    }
    T result()
    {
        rethrowFailure();
        return std::move(*_value);
    }

private:
    std::optional<T> _value;
};

template <>
class OwnedPromise<void> : public OwnedPromiseBase {
public:
    using OwnedPromiseBase::OwnedPromiseBase;
    OwnedTask<> get_return_object() { return OwnedTask<>(std::coroutine_handle<OwnedPromise>::from_promise(*this)); }
    void return_void() { }
    void result() const { rethrowFailure(); }
};

} // namespace detail
