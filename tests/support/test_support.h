#pragma once

#include "core/app_error.h"
#include "core/run_task.h"

#include <QProcess>
#include <QString>

// The value of a variable the test environment must provide; fails the test loudly without it.
QString requiredEnv(const char* name);

// Runs `scripts/mailserver <command>` (e.g. "imap-stop", "imap-start"); fails the test unless it
// succeeds.
void mailserver(const char* command);

// Ends a server process the test started: asked first, killed when it does not go in time.
void stopProcess(QProcess& process);

// The system's message of an operation that must fail, or "" when it succeeded.
template <typename T>
QString errorOf(QCoro::Task<T> task, std::chrono::milliseconds limit = std::chrono::seconds(60))
{
    try {
        runTask(std::move(task), limit);
    } catch (const AppError& error) {
        return error.message();
    }
    return {};
}
