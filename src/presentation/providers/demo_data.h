#pragma once

#include "data/models/account.h"
#include "data/models/chat.h"
#include "data/models/message.h"

#include <QList>
#include <QMap>

// What demo mode shows instead of a mail account: a fixed account and fixed (empty) chats.
namespace DemoData {
Account demoAccount();
QList<Chat> demoChats();
QList<Message> demoMessages(const QString& chatId);
} // namespace DemoData
