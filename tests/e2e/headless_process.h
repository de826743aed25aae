#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QString>

#include <functional>

// One headless installation (brivolan-cli run) as a separate process, driven line by line.
class HeadlessProcess {
public:
    explicit HeadlessProcess(const QString& home);
    ~HeadlessProcess();

    // Sends one command and waits for its one-line answer ({"ok":false,…} when none came).
    QJsonObject send(const QJsonObject& command, int timeoutMs = 60000);
    // The answer's "ok" member, failing loudly with its error otherwise.
    QJsonObject must(const QJsonObject& command, int timeoutMs = 60000);
    QJsonObject setup(int user);
    QJsonArray messages(const QString& chatId);
    // Asks until `found` holds for the chat's messages, waiting in the installation between tries.
    bool waitForMessages(const QString& chatId, const std::function<bool(const QJsonArray&)>& found,
                         int timeoutMs = 30000);
    QString state();

private:
    QProcess _process;
};
