#pragma once

#include "data/models/chat.h"
#include "presentation/providers/app_scope.h"

#include <QJsonObject>
#include <QString>

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>

class AppLocalizations;
class ChatListScreenModel;
class ChatScreenModel;

// What the window's screens would hold, for the installation without a window: the application's
// providers, the open chat's screen and the chat list's. Commands decide nothing themselves; they
// ask these view models, as the window's controls do.
class HeadlessScreens {
public:
    HeadlessScreens();
    ~HeadlessScreens();
    HeadlessScreens(const HeadlessScreens&) = delete;
    HeadlessScreens& operator=(const HeadlessScreens&) = delete;

    AppScope& scope() { return _scope; }
    // The table of the system's interface language, as the window picks it.
    const AppLocalizations& texts() const { return _texts; }

    // The chat shown as open from now on (its unread count stays 0); an error for a chat that
    // does not exist.
    ChatScreenModel& open(const QString& chatId);
    void close();
    // The chat opened by "open-chat"; an error when none is.
    ChatScreenModel& openChat();
    // What the open chat's screen shows.
    QJsonObject openChatState();

    // The screen of a chat as the window shows it: the open one when it shows that chat, else one
    // made for the command and kept in `made`; an error for a chat that does not exist.
    ChatScreenModel& screenOf(const QString& chatId, std::unique_ptr<ChatScreenModel>& made);
    // The screen of the chat holding a message, with that message loaded.
    ChatScreenModel& screenShowing(const QString& messageId, std::unique_ptr<ChatScreenModel>& made);
    // The listed chat with that address; an error when the list has none.
    QCoro::Task<QString> chatWith(QString address);
    // The support chat, which the list always holds.
    QCoro::Task<QString> supportChat();

    // The chat list's screen, made when a command first needs it.
    ChatListScreenModel& chatList();

private:
    // The first listed chat that `wanted` takes, the list loaded first when it is not yet.
    QCoro::Task<std::optional<QString>> _listed(std::function<bool(const Chat&)> wanted);

    AppScope _scope;
    const AppLocalizations& _texts;
    std::unique_ptr<ChatScreenModel> _openChat;
    std::unique_ptr<ChatListScreenModel> _chatList;
};
