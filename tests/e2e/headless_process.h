#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <functional>
#include <initializer_list>
#include <utility>

// One headless installation (brivolan-cli run) as a separate process, driven line by line.
class HeadlessProcess {
public:
    explicit HeadlessProcess(const QString& home);
    ~HeadlessProcess();
    // Ends the installation at once, as a crash or a power cut would.
    void kill();
    qint64 pid() const { return _process.processId(); }

    // Sends one command and waits for its one-line answer ({"ok":false,…} when none came).
    QJsonObject send(const QJsonObject& command, int timeoutMs = 60000);
    // The two halves of send: commands queue up in the installation and are answered in order.
    void post(const QJsonObject& command);
    QJsonObject answer(int timeoutMs = 60000);
    // The answer's "ok" member, failing loudly with its error otherwise.
    QJsonObject must(const QJsonObject& command, int timeoutMs = 60000);
    // Signs in as test user `user`; IMAP through another host and port when given.
    QJsonObject setup(int user, const QString& imapHost = {}, int imapPort = 0);
    // The installation's diagnostic log.
    QString log();
    QJsonArray messages(const QString& chatId);
    // Asks until `found` holds for the chat's messages, waiting in the installation between tries.
    bool waitForMessages(const QString& chatId, const std::function<bool(const QJsonArray&)>& found,
                         int timeoutMs = 30000);
    QString state();

private:
    QProcess _process;
};

// A file in `folder` holding the loopback mail server's CA and the relay's test certificate, for
// BRIVOLAN_EXTRA_CA_FILE; gives its path.
QString trustMailServerAndRelay(const QString& folder);

// Called from a test's cleanup(): after a failure (or always, with KEEP_HOMES set) the
// installations' folders stay, logs and all.
void keepHomesIfFailed(QTemporaryDir& homes);

// A command line: {"cmd": name, fields…}.
QJsonObject command(const char* name, std::initializer_list<std::pair<QString, QJsonValue>> fields = {});
// A message of that type (and text, when given) among the chat's messages.
std::function<bool(const QJsonArray&)> has(const QString& type, const QString& text = {});
// The message with exactly that text, or an empty object.
QJsonObject find(const QJsonArray& messages, const QString& text);

// Whether test user `user`'s folder holds a mail with that Message-ID, asked over a client of its own.
bool mailInFolder(int user, const QString& folder, const QString& messageId);

// Whether test user `user` has a mailbox of that name.
bool folderExists(int user, const QString& folder);

struct EncryptedChat {
    QString emailA;
    QString emailB;
    QString chatId; // empty when the exchange did not complete
};

// A and B signed in as users 5 and 6 and connected, with a chat A began and B accepted.
EncryptedChat beginEncryptedChat(HeadlessProcess& a, HeadlessProcess& b);
