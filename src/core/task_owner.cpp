#include "task_owner.h"

#include "core/app_error.h"
#include "core/log/diagnostic_log.h"

TaskOwner::TaskOwner(QString name) : _ledger(std::make_shared<Ledger>(Ledger{.name = std::move(name)}))
{
}

TaskOwner::~TaskOwner() = default;

int TaskOwner::running() const
{
    return _ledger->running;
}

void TaskOwner::start(QCoro::Task<> task, QString what)
{
    ++_ledger->running;
    // Runs on by itself: its frame ends with it.
    QCoro::Task<> kept = _keep(std::move(task), _ledger, std::move(what));
    Q_UNUSED(kept);
}

QCoro::Task<> TaskOwner::_keep(QCoro::Task<> task, std::shared_ptr<Ledger> ledger, QString what)
{
    QString failure;
    try {
        co_await std::move(task);
    } catch (const TaskCancelled&) {
        // Its owner went: the end it was built for, nothing to report.
    } catch (const std::exception& error) {
        failure = errorText(error);
    } catch (...) {
        failure = QStringLiteral("an unknown failure");
    }
    --ledger->running;
    if (!failure.isEmpty())
        DiagnosticLog::write(u'[' + ledger->name + QStringLiteral("] ") + what + QStringLiteral(" failed: ") + failure);
}
