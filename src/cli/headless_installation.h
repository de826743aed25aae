#pragma once

#include "core/task_owner.h"
#include "presentation/providers/app_scope.h"

#include <QJsonObject>
#include <QObject>
#include <QSocketNotifier>
#include <QStringList>

#include <QCoroTask>

#include <functional>

class ChatScreenModel;
#include <memory>

// One installation without a window, driven by JSON lines on standard input and answering each
// with one JSON line on standard output: {"ok":true,…} or {"ok":false,"error":"…"}. It runs the
// program's own providers and messaging core; commands are taken one at a time, in order.
class HeadlessInstallation : public QObject {
    Q_OBJECT

public:
    HeadlessInstallation();
    ~HeadlessInstallation() override;

    // Starts the push side, then reads standard input until "quit" or its end.
    QCoro::Task<> start();

private:
    using Handler = std::function<QCoro::Task<QJsonObject>(QJsonObject)>;

    void _onInput();
    QCoro::Task<> _drain();
    QCoro::Task<QJsonObject> _run(QJsonObject command);
    void _answer(const QJsonObject& answer);

    QCoro::Task<QJsonObject> _setup(QJsonObject command);
    QCoro::Task<QJsonObject> _newChat(QJsonObject command);
    QCoro::Task<QJsonObject> _answerKeyExchange(QJsonObject command, bool accept);
    QCoro::Task<QJsonObject> _provisionCloud(QJsonObject command);
    // The chat opened by "open-chat"; an error when none is.
    ChatScreenModel& _openChat();
    QJsonObject _chatState();

    TaskOwner _tasks{QStringLiteral("Headless")};
    AppScope _scope;
    QSocketNotifier _input;
    QByteArray _buffer;
    QStringList _lines;
    bool _draining = false;
    bool _inputEnded = false;
    QHash<QString, Handler> _handlers;
    // The open chat, as its screen would hold it: its unread count stays 0 while it is open.
    std::unique_ptr<ChatScreenModel> _chat;
};

// "run --home DIR".
int runHeadless(const QStringList& arguments);
