#pragma once

#include "core/owned_task.h"
#include "headless_command.h"
#include "headless_screens.h"

#include <QJsonObject>
#include <QObject>
#include <QSocketNotifier>
#include <QStringList>

#include <QCoroTask>

// One installation without a window, driven by JSON lines on standard input and answering each
// with one JSON line on standard output: {"ok":true,…} or {"ok":false,"error":…}. Commands are
// taken one at a time, in order, each through the screens' view models.
class HeadlessInstallation : public QObject {
    Q_OBJECT

public:
    HeadlessInstallation();
    ~HeadlessInstallation() override;

    // Starts the push side, then reads standard input until "quit" or its end.
    OwnedTask<> start();
    const TaskOwner& taskOwner() const { return _tasks; }

private:
    void _onInput();
    OwnedTask<> _drain();
    OwnedTask<QJsonObject> _run(QJsonObject command);
    void _answer(const QJsonObject& answer);

    HeadlessScreens _screens;
    HeadlessCommands _commands;
    QSocketNotifier _input;
    QByteArray _buffer;
    QStringList _lines;
    bool _draining = false;
    bool _inputEnded = false;
    TaskOwner _tasks{QStringLiteral("Headless")};
};

// "run --home DIR".
int runHeadless(const QStringList& arguments);
