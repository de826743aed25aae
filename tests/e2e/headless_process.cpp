/*
 * Runs headless installations as child processes and gives the end-to-end tests their shared
 * helpers. A command leaves as one JSON line on the child's standard input and its answer returns
 * as one line on standard output, so requests pass through post() and answer() and are matched by
 * order alone. The last helpers ask the mail server directly over IMAP, apart from what an
 * installation reports.
 */
#include "headless_process.h"

#include "data/models/enums.h"
#include "mail/imap/imap_client.h"

#include "scripted_server.h"
#include "test_support.h"

#include <QFile>

#include <memory>

#include <QDeadlineTimer>
#include <QJsonDocument>
#include <QtTest>

HeadlessProcess::HeadlessProcess(const QString& home)
{
    // Standard error goes to the test's own, so the pipe that answer() reads carries standard
    // output alone.
    _process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    _process.start(QStringLiteral(BRIVOLAN_CLI), {QStringLiteral("run"), QStringLiteral("--home"), home});
    _process.waitForStarted(10000);
}

HeadlessProcess::~HeadlessProcess()
{
    if (_process.state() == QProcess::NotRunning)
        return;
    send({{QStringLiteral("cmd"), QStringLiteral("quit")}}, 5000);
    // The child has up to 5 s to answer quit and 5 s more to exit before it is killed; the last
    // wait lets the kill take effect.
    if (!_process.waitForFinished(5000))
        _process.kill();
    _process.waitForFinished(5000);
}

void HeadlessProcess::kill()
{
    _process.kill();
    _process.waitForFinished(5000);
}

QJsonObject HeadlessProcess::send(const QJsonObject& command, int timeoutMs)
{
    // An answer still unread from an earlier post() would be taken for this one's, so each post()
    // needs its answer() before the next send().
    post(command);
    return answer(timeoutMs);
}

void HeadlessProcess::post(const QJsonObject& command)
{
    // Compact JSON escapes line breaks inside strings, so the newline ends exactly one command.
    _process.write(QJsonDocument(command).toJson(QJsonDocument::Compact) + '\n');
}

QJsonObject HeadlessProcess::answer(int timeoutMs)
{
    // One deadline covers the whole line, which may arrive in pieces; a line already buffered is
    // returned without waiting. If the child ends, the wait fails and the "no answer" object comes
    // back early.
    QDeadlineTimer deadline(timeoutMs);
    while (!_process.canReadLine()) {
        if (deadline.hasExpired() || !_process.waitForReadyRead(int(std::max<qint64>(1, deadline.remainingTime()))))
            return {{QStringLiteral("ok"), false}, {QStringLiteral("error"), QStringLiteral("no answer")}};
    }
    // A line that is no JSON object gives an empty one, which must() counts as failed for want of
    // "ok".
    return QJsonDocument::fromJson(_process.readLine()).object();
}

QJsonObject HeadlessProcess::must(const QJsonObject& command, int timeoutMs)
{
    const QJsonObject answer = send(command, timeoutMs);
    // This only warns: the answer is returned either way, so callers check the values they need.
    if (!answer.value(QStringLiteral("ok")).toBool())
        qWarning("%s failed: %s", qPrintable(command.value(QStringLiteral("cmd")).toString()),
                 qPrintable(answer.value(QStringLiteral("error")).toString()));
    return answer;
}

QJsonObject HeadlessProcess::setup(int user, const QString& imapHost, int imapPort)
{
    // User 5 signs in with MAIL_USER5 and MAIL_PASS5. An empty host or port 0 falls back to the
    // environment, while SMTP always takes its host and port from there.
    const QString n = QString::number(user);
    return must({{QStringLiteral("cmd"), QStringLiteral("setup")},
                 {QStringLiteral("email"), requiredEnv(qPrintable(QStringLiteral("MAIL_USER") + n))},
                 {QStringLiteral("password"), requiredEnv(qPrintable(QStringLiteral("MAIL_PASS") + n))},
                 {QStringLiteral("imapHost"), imapHost.isEmpty() ? requiredEnv("MAIL_HOST") : imapHost},
                 {QStringLiteral("imapPort"), imapPort ? imapPort : requiredEnv("MAIL_IMAPS_PORT").toInt()},
                 {QStringLiteral("imapSsl"), true},
                 {QStringLiteral("smtpHost"), requiredEnv("MAIL_HOST")},
                 {QStringLiteral("smtpPort"), requiredEnv("MAIL_SMTPS_PORT").toInt()},
                 {QStringLiteral("smtpSsl"), true}});
}

QString HeadlessProcess::log()
{
    return send({{QStringLiteral("cmd"), QStringLiteral("log")}}).value(QStringLiteral("log")).toString();
}

QJsonArray HeadlessProcess::messages(const QString& chatId)
{
    return send({{QStringLiteral("cmd"), QStringLiteral("messages")}, {QStringLiteral("chatId"), chatId}})
        .value(QStringLiteral("messages"))
        .toArray();
}

bool HeadlessProcess::waitForMessages(const QString& chatId, const std::function<bool(const QJsonArray&)>& found,
                                      int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    // The deadline is checked between rounds only; 30000 ms with waits of 300 ms makes about 100
    // tries at most.
    while (!deadline.hasExpired()) {
        if (found(messages(chatId)))
            return true;
        send({{QStringLiteral("cmd"), QStringLiteral("wait")}, {QStringLiteral("ms"), 300}});
    }
    return false;
}

QString HeadlessProcess::state()
{
    return send({{QStringLiteral("cmd"), QStringLiteral("state")}}).value(QStringLiteral("state")).toString();
}

QJsonObject command(const char* name, std::initializer_list<std::pair<QString, QJsonValue>> fields)
{
    QJsonObject object{{QStringLiteral("cmd"), QString::fromLatin1(name)}};
    for (const auto& [key, value] : fields)
        object.insert(key, value);
    return object;
}

std::function<bool(const QJsonArray&)> has(const QString& type, const QString& text)
{
    // Captured by value because the returned function outlives the arguments. Text matches as a
    // part: "Hello" finds "Hello back", which find() would not.
    return [type, text](const QJsonArray& messages) {
        for (const QJsonValue& message : messages) {
            const QJsonObject m = message.toObject();
            if (m.value(QStringLiteral("type")).toString() == type &&
                (text.isEmpty() || m.value(QStringLiteral("text")).toString().contains(text)))
                return true;
        }
        return false;
    };
}

QJsonObject find(const QJsonArray& messages, const QString& text)
{
    for (const QJsonValue& message : messages) {
        if (message.toObject().value(QStringLiteral("text")).toString() == text)
            return message.toObject();
    }
    return {};
}

EncryptedChat beginEncryptedChat(HeadlessProcess& a, HeadlessProcess& b)
{
    EncryptedChat pair{
        a.setup(5).value(QStringLiteral("email")).toString(), b.setup(6).value(QStringLiteral("email")).toString(), {}};
    a.must(command("connect"));
    b.must(command("connect"));
    const QString chatId =
        a.must(command("new-chat", {{QStringLiteral("peer"), pair.emailB}})).value(QStringLiteral("chatId")).toString();
    // B accepts only after the request has arrived, and A's completion notice comes last. A step
    // that fails skips the rest and leaves chatId empty.
    if (b.waitForMessages(chatId, has(QStringLiteral("keyExchangeRequest"))) &&
        b.must(command("accept", {{QStringLiteral("chatId"), chatId}})).value(QStringLiteral("ok")).toBool() &&
        a.waitForMessages(chatId, has(QStringLiteral("system"), enumName(SystemNotice::keyExchangeCompleted))))
        pair.chatId = chatId;
    return pair;
}

void keepHomesIfFailed(QTemporaryDir& homes)
{
    if (!QTest::currentTestFailed() && qEnvironmentVariableIsEmpty("KEEP_HOMES"))
        return;
    // The folder would otherwise be deleted with the QTemporaryDir object, so this must run before
    // that is destroyed.
    homes.setAutoRemove(false);
    qInfo("installations kept in %s", qPrintable(homes.path()));
}

QString trustMailServerAndRelay(const QString& folder)
{
    const QString path = folder + QStringLiteral("/trusted.pem");
    QFile bundle(path);
    if (!bundle.open(QIODevice::WriteOnly))
        qFatal("cannot write %s", qPrintable(path));
    for (const QString& certificate : {requiredEnv("MAIL_CA_FILE"), ScriptedServer::certificateFile()}) {
        QFile part(certificate);
        if (!part.open(QIODevice::ReadOnly))
            qFatal("cannot read %s", qPrintable(certificate));
        // The added newline keeps one certificate's end line apart from the next one's begin line
        // when a file lacks a final newline.
        bundle.write(part.readAll() + '\n');
    }
    return path;
}

namespace {

// A client of its own, signed in as test user `user`.
std::unique_ptr<ImapClient> signedIn(int user)
{
    auto client = std::make_unique<ImapClient>();
    runTask(client->connectToServer(requiredEnv("MAIL_HOST"), quint16(requiredEnv("MAIL_IMAPS_PORT").toUInt()), true));
    runTask(client->login(requiredEnv(qPrintable(QStringLiteral("MAIL_USER%1").arg(user))),
                          requiredEnv(qPrintable(QStringLiteral("MAIL_PASS%1").arg(user)))));
    return client;
}

} // namespace

// Whether the user's folder holds a mail with that Message-ID, asked over a client of its own.
bool mailInFolder(int user, const QString& folder, const QString& messageId)
{
    const std::unique_ptr<ImapClient> client = signedIn(user);
    // IMAP searches the selected mailbox, so the folder must be selected first.
    runTask(client->select(folder));
    const QList<ImapArgument> criteria{ImapArgument::atom("HEADER"), ImapArgument::string(QByteArray("Message-ID")),
                                       ImapArgument::string(messageId)};
    const bool found = !runTask(client->search(criteria)).isEmpty();
    runTask(client->logout());
    return found;
}

bool folderExists(int user, const QString& folder)
{
    const std::unique_ptr<ImapClient> client = signedIn(user);
    // IMAP LIST takes the name as a pattern, in which * and % are wildcards; a plain name lists
    // that mailbox or nothing.
    const bool found = !runTask(client->list(QString(), folder)).isEmpty();
    runTask(client->logout());
    return found;
}
