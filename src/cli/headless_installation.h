#pragma once

#include "core/task_owner.h"
#include "presentation/providers/app_scope.h"

#include <QJsonObject>
#include <QObject>
#include <QSocketNotifier>
#include <QStringList>

#include <QCoroTask>

#include <functional>

#include <memory>

class ChatListScreenModel;
class ChatScreenModel;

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
    QCoro::Task<QJsonObject> _sendFile(QJsonObject command);
    QCoro::Task<QJsonObject> _download(QJsonObject command);
    QCoro::Task<QJsonObject> _deleteMessage(QJsonObject command);
    // The object store's settings tested and, when they work, kept, as the settings screen does.
    QCoro::Task<QJsonObject> _testStore(QJsonObject command, bool mustWork);
    // The chat opened by "open-chat"; an error when none is.
    ChatScreenModel& _openChat();
    // The screen of a chat as the window shows it: the open one when it shows that chat, else one
    // opened for the command and kept in `opened`; an error for a chat that does not exist.
    ChatScreenModel& _screenOf(const QString& chatId, std::unique_ptr<ChatScreenModel>& opened);
    // The screen of the chat holding a message, showing it.
    ChatScreenModel& _screenShowing(const QString& messageId, std::unique_ptr<ChatScreenModel>& opened);
    ChatListScreenModel& _chatList();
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
    // The chat list's screen, made when a command first needs it.
    std::unique_ptr<ChatListScreenModel> _chats;
};

// "run --home DIR".
int runHeadless(const QStringList& arguments);
