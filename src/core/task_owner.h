#pragma once

#include <QPointer>
#include <QString>

#include <QCoroTask>

#include <memory>

// How an owned coroutine ends once its owner is gone (see OwnedTask). Deliberately no
// std::exception, so that the handlers of real failures let it pass.
struct TaskCancelled { };

// Keeps the coroutines an object starts without awaiting them: every one runs to its end, what
// escapes it is logged under the owner's name (a dropped task would swallow it), and the owner can
// tell how many still run. Its OwnedTasks stop at their next await once it is gone; a plain
// QCoro::Task runs on, and must guard the object itself after each await. Declare it as the last
// member, so that it goes first and no member's end resumes a task that still thinks it is there.
class TaskOwner {
public:
    explicit TaskOwner(QString name);
    ~TaskOwner();
    TaskOwner(const TaskOwner&) = delete;
    TaskOwner& operator=(const TaskOwner&) = delete;

    // Starts keeping `task`; `what` names it in the log line of a failure.
    void start(QCoro::Task<> task, QString what);
    // A task whose result nobody waits for (or an OwnedTask): kept the same way, its result dropped.
    template <typename Task>
    void start(Task task, QString what)
    {
        start(_dropResult(std::move(task)), std::move(what));
    }
    int running() const;
    // Expires when the owner goes.
    std::weak_ptr<const void> presence() const { return _presence; }
    const QString& name() const { return _ledger->name; }

private:
    struct Ledger {
        QString name;
        int running = 0;
    };
    // Awaits `task` and logs what escapes it; holds the ledger, not the owner, as it may end after.
    template <typename Task>
    static QCoro::Task<> _dropResult(Task task)
    {
        co_await std::move(task);
    }
    static QCoro::Task<> _keep(QCoro::Task<> task, std::shared_ptr<Ledger> ledger, QString what);

    std::shared_ptr<Ledger> _ledger;
    std::shared_ptr<const char> _presence = std::make_shared<const char>();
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
