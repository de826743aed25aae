/*
 * Runs the application without a window, as a process that reads one JSON command per line on
 * standard input and writes one JSON answer per line on standard output. Input is cut into lines
 * and queued, and a single draining task takes them in order, so a command starts after the one
 * before it was answered. Errors thrown by a command become its answer and the loop goes on. The
 * process ends on "quit", or when the input has ended and the queue is empty.
 */
#include "headless_installation.h"

#include "core/app_error.h"
#include "core/run_task.h"
#include "messaging/start_up.h"

#include <QCoreApplication>
#include <QDir>
#include <QJsonDocument>

#include <cstdio>
#include <optional>
#include <unistd.h>

using namespace std::chrono_literals;

HeadlessInstallation::HeadlessInstallation() : _input(STDIN_FILENO, QSocketNotifier::Read)
{
    addAccountCommands(_commands);
    addChatCommands(_commands);
    connect(&_input, &QSocketNotifier::activated, this, &HeadlessInstallation::_onInput);
}

HeadlessInstallation::~HeadlessInstallation() = default;

OwnedTask<> HeadlessInstallation::start()
{
    co_await _screens.scope().start();
    _input.setEnabled(true);
}

void HeadlessInstallation::_onInput()
{
    char chunk[65536];
    const ssize_t count = ::read(STDIN_FILENO, chunk, sizeof chunk);
    // End of input and a failed read are treated alike. The notifier must be switched off, or it
    // would keep firing on a closed input.
    if (count <= 0) {
        _input.setEnabled(false);
        _inputEnded = true;
    } else {
        _buffer.append(chunk, count);
    }
    qsizetype end;
    // A read may bring several lines or part of one, so an unfinished rest stays in the buffer.
    // Decoding whole lines also keeps a UTF-8 character from being split between two reads.
    while ((end = _buffer.indexOf('\n')) >= 0) {
        const QString line = QString::fromUtf8(_buffer.left(end)).trimmed();
        _buffer.remove(0, end + 1);
        if (!line.isEmpty())
            _lines << line;
    }
    // A running drain picks up the new lines itself. At the end of input one is started even with
    // nothing queued, because the drain is what quits.
    if (!_draining)
        _tasks.start(_drain(), QStringLiteral("the commands"));
}

OwnedTask<> HeadlessInstallation::_drain()
{
    _draining = true;
    while (!_lines.isEmpty()) {
        const QString line = _lines.takeFirst();
        QJsonParseError parseError;
        const QJsonDocument document = QJsonDocument::fromJson(line.toUtf8(), &parseError);
        if (!document.isObject()) {
            _answer({{QStringLiteral("ok"), false}, {QStringLiteral("error"), QStringLiteral("not a JSON object")}});
            continue;
        }
        // This path leaves the draining mark set, so no other drain starts and lines queued behind
        // "quit" are not run.
        if (document.object().value(QStringLiteral("cmd")).toString() == u"quit") {
            // Leave the servers before the event loop ends, so that nothing is left half-closed.
            co_await _screens.scope().disconnect();
            _answer(ok());
            QCoreApplication::quit();
            co_return;
        }
        _answer(co_await _run(document.object()));
    }
    // Nothing suspends between finding the queue empty and this line, so no line can slip in
    // unseen.
    _draining = false;
    if (_inputEnded)
        QCoreApplication::quit();
}

OwnedTask<QJsonObject> HeadlessInstallation::_run(QJsonObject command)
{
    const QString name = command.value(QStringLiteral("cmd")).toString();
    const auto found = _commands.constFind(name);
    if (found == _commands.constEnd())
        co_return QJsonObject{{QStringLiteral("ok"), false},
                              {QStringLiteral("error"), QStringLiteral("unknown cmd \"%1\"").arg(name)}};
    QString failure;
    try {
        co_return co_await (*found)(_screens, std::move(command));
    } catch (const std::exception& error) {
        failure = errorText(error);
    } catch (const TaskCancelled&) {
        // What it ran on went meanwhile: the command still gets its answer.
        failure = QStringLiteral("cancelled: what it ran on was closed");
    }
    co_return QJsonObject{{QStringLiteral("ok"), false}, {QStringLiteral("error"), failure}};
}

void HeadlessInstallation::_answer(const QJsonObject& answer)
{
    // The compact form escapes line breaks inside texts, which keeps an answer on one line.
    // Without the flush it could sit in the buffer of a pipe while the caller waits.
    const QByteArray line = QJsonDocument(answer).toJson(QJsonDocument::Compact) + '\n';
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fflush(stdout);
}

int runHeadless(const QStringList& arguments)
{
    if (arguments.size() != 2 || arguments[0] != u"--home") {
        std::fprintf(stderr, "usage: brivolan-cli run --home DIR\n");
        return 2;
    }
    // Everything of this installation lives under its folder, secrets under a service named after it.
    const QString home = QDir(arguments[1]).absolutePath();
    QDir().mkpath(home);
    // Set before the shared services start, so that they find it.
    qputenv("BRIVOLAN_HOME", home.toUtf8());
    // Built only after the services are up, yet declared out here so that it lives on through the
    // event loop.
    std::optional<HeadlessInstallation> installation;
    try {
        initSharedServices();
        installation.emplace();
        runTask(installation->start(), 60s);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "brivolan-cli run: start-up failed: %s\n", qPrintable(errorText(error)));
        return 1;
    }
    return QCoreApplication::exec();
}
