#pragma once

#include <QPointer>
#include <QString>

#include <QCoroTask>

#include <memory>

// Keeps the coroutines an object starts without awaiting them: every one runs to its end, what
// escapes it is logged under the owner's name (a dropped task would swallow it), and the owner can
// tell how many still run. Once the owner is gone its tasks find out through their own guard of
// the object after each await: a suspended coroutine cannot be destroyed from outside while a
// socket, timer or signal still holds its resumption.
class TaskOwner {
public:
    explicit TaskOwner(QString name);
    ~TaskOwner();
    TaskOwner(const TaskOwner&) = delete;
    TaskOwner& operator=(const TaskOwner&) = delete;

    // Starts keeping `task`; `what` names it in the log line of a failure.
    void start(QCoro::Task<> task, QString what);
    // A task whose result nobody waits for: kept the same way, its result dropped.
    template <typename T>
    void start(QCoro::Task<T> task, QString what)
    {
        start(_dropResult(std::move(task)), std::move(what));
    }
    int running() const;

private:
    struct Ledger {
        QString name;
        int running = 0;
    };
    // Awaits `task` and logs what escapes it; holds the ledger, not the owner, as it may end after.
    template <typename T>
    static QCoro::Task<> _dropResult(QCoro::Task<T> task)
    {
        co_await std::move(task);
    }
    static QCoro::Task<> _keep(QCoro::Task<> task, std::shared_ptr<Ledger> ledger, QString what);

    std::shared_ptr<Ledger> _ledger;
};

// Lets `service` disconnect on its own, its task kept by its own `tasks`, and deletes it once
// that is over: whoever made it may be gone by then, and deleting it mid-disconnect would resume
// its coroutines on freed memory.
template <typename Service>
void disconnectThenDelete(Service* service, TaskOwner& tasks)
{
    service->setParent(nullptr);
    tasks.start(
        [](QPointer<Service> self) -> QCoro::Task<> {
            co_await self->disconnect();
            if (self)
                self->deleteLater();
        }(service),
        QStringLiteral("leaving"));
}
