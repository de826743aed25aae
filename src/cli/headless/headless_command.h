#pragma once

#include <QHash>
#include <QJsonObject>
#include <QString>

#include <QCoroTask>

class HeadlessScreens;
class StoredMap;

// One command of the headless installation: the command's JSON object in, the answer's out. What
// it throws becomes {"ok":false,"error":…}. The screens outlive every command: the installation
// answers its last command before it ends.
using HeadlessCommand = QCoro::Task<QJsonObject> (*)(HeadlessScreens& screens, QJsonObject command);
using HeadlessCommands = QHash<QString, HeadlessCommand>;

// Signing in, the connection, settings, the account, the object store, the log and waiting.
void addAccountCommands(HeadlessCommands& commands);
// Chats, their messages and files, and key exchanges.
void addChatCommands(HeadlessCommands& commands);

// {"ok":true} and the fields given.
QJsonObject ok(QJsonObject fields = {});
// A record in its stored form.
QJsonObject jsonOf(const StoredMap& map);
// The named member as a non-empty text; an error naming it otherwise.
QString requiredText(const QJsonObject& command, const char* name);
