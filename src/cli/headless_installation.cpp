#include "headless_installation.h"

#include "core/app_error.h"
#include "core/config/deployment_config.h"
#include "core/log/diagnostic_log.h"
#include "core/precise_sleep.h"
#include "core/run_task.h"
#include "data/services/imap_service.h"
#include "data/services/push/direct_push_client.h"
#include "data/services/smtp_service.h"
#include "data/services/storage_service.h"
#include "l10n/app_localizations.h"
#include "messaging/chat_repository.h"
#include "messaging/start_up.h"
#include "presentation/models/account_model.h"
#include "presentation/models/chat_list_screen_model.h"
#include "presentation/models/chat_screen_model.h"
#include "presentation/models/manual_setup_model.h"
#include "presentation/models/message_list_model.h"
#include "presentation/models/new_chat_model.h"
#include "presentation/models/object_store_model.h"
#include "presentation/models/settings_model.h"
#include "presentation/providers/auth_notifier.h"
#include "presentation/providers/connection_notifier.h"
#include "presentation/providers/messages_notifier.h"

#include <QCoreApplication>
#include <QCoroSignal>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>

#include <cstdio>
#include <optional>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

QJsonObject ok(QJsonObject fields = {})
{
    fields.insert(QStringLiteral("ok"), true);
    return fields;
}

QJsonObject jsonOf(const StoredMap& map)
{
    QJsonObject object;
    for (const auto& [key, value] : map.entries())
        object.insert(key, QJsonValue::fromVariant(value));
    return object;
}

QString requiredText(const QJsonObject& command, const char* name)
{
    const QJsonValue value = command.value(QString::fromLatin1(name));
    if (!value.isString() || value.toString().isEmpty())
        throw AppError(QStringLiteral("\"%1\" is required").arg(QLatin1String(name)));
    return value.toString();
}

// What the settings screen shows.
QJsonObject settingsState(const SettingsModel& settings)
{
    return {{QStringLiteral("accountName"), settings.accountName()},
            {QStringLiteral("accountEmail"), settings.accountEmail()},
            {QStringLiteral("autoPhoto"), settings.autoPhoto()},
            {QStringLiteral("autoVideo"), settings.autoVideo()},
            {QStringLiteral("wifiOnly"), settings.wifiOnly()},
            {QStringLiteral("mediaTtl"), settings.mediaTtl()},
            {QStringLiteral("deleteMediaFromServer"), settings.deleteMediaFromServer()},
            {QStringLiteral("cacheMessages"), settings.cacheMessages()},
            {QStringLiteral("cacheSize"), settings.cacheSizeText()},
            {QStringLiteral("bgService"), settings.bgService()},
            {QStringLiteral("sendWithEnter"), settings.sendWithEnter()},
            {QStringLiteral("showLogBar"), settings.showLogBar()},
            {QStringLiteral("about"), settings.aboutTitle()}};
}

// Applies the settings the command names, as the screen's controls do; an integer setting takes
// only the values its drop-down offers.
void applySettings(SettingsModel& settings, const QJsonObject& command)
{
    using Setter = void (SettingsModel::*)(bool);
    const std::initializer_list<std::pair<const char*, Setter>> flags{
        {"autoPhoto", &SettingsModel::setAutoPhoto},
        {"autoVideo", &SettingsModel::setAutoVideo},
        {"wifiOnly", &SettingsModel::setWifiOnly},
        {"deleteMediaFromServer", &SettingsModel::setDeleteMediaFromServer},
        {"bgService", &SettingsModel::setBgService},
        {"sendWithEnter", &SettingsModel::setSendWithEnter},
        {"showLogBar", &SettingsModel::setShowLogBar}};
    for (const auto& [name, setter] : flags) {
        if (command.value(QLatin1String(name)).isBool())
            (settings.*setter)(command.value(QLatin1String(name)).toBool());
    }
    using IndexSetter = void (SettingsModel::*)(int);
    const std::initializer_list<std::tuple<const char*, const QList<int>*, IndexSetter>> choices{
        {"mediaTtl", &SettingsModel::mediaTtlValues, &SettingsModel::setMediaTtlIndex},
        {"cacheMessages", &SettingsModel::cacheMessagesValues, &SettingsModel::setCacheMessagesIndex}};
    for (const auto& [name, values, setter] : choices) {
        const QJsonValue value = command.value(QLatin1String(name));
        if (value.isUndefined())
            continue;
        const qsizetype index = values->indexOf(value.toInt(-1));
        if (!value.isDouble() || index < 0)
            throw AppError(QStringLiteral("\"%1\" is not one of the offered values").arg(QLatin1String(name)));
        (settings.*setter)(int(index));
    }
}

// What a chat screen tells its user while a command runs; any of it fails the command.
class ScreenNotices {
public:
    explicit ScreenNotices(ChatScreenModel& screen) :
        _listening(QObject::connect(&screen, &ChatScreenModel::notice, [this](const QString& text) { _texts << text; }))
    {
    }
    ~ScreenNotices() { QObject::disconnect(_listening); }
    ScreenNotices(const ScreenNotices&) = delete;
    ScreenNotices& operator=(const ScreenNotices&) = delete;

    void check() const
    {
        if (!_texts.isEmpty())
            throw AppError(_texts.join(u'\n'));
    }

private:
    QStringList _texts;
    QMetaObject::Connection _listening;
};

int requiredPort(const QJsonObject& command, const char* name)
{
    const int port = command.value(QString::fromLatin1(name)).toInt(-1);
    if (port <= 0 || port > 65535)
        throw AppError(QStringLiteral("\"%1\" must be a port number").arg(QLatin1String(name)));
    return port;
}

} // namespace

HeadlessInstallation::HeadlessInstallation() : _input(STDIN_FILENO, QSocketNotifier::Read)
{
    connect(&_input, &QSocketNotifier::activated, this, &HeadlessInstallation::_onInput);
    _handlers = {
        {QStringLiteral("setup"), [this](QJsonObject c) { return _setup(std::move(c)); }},
        {QStringLiteral("connect"),
         [this](QJsonObject) -> QCoro::Task<QJsonObject> {
             co_await _scope.connection()->connect();
             co_return ok({{QStringLiteral("state"), enumName(_scope.connection()->state())}});
         }},
        {QStringLiteral("state"),
         [this](QJsonObject) -> QCoro::Task<QJsonObject> {
             co_return ok({{QStringLiteral("state"), enumName(_scope.connection()->state())}});
         }},
        {QStringLiteral("new-chat"), [this](QJsonObject c) { return _newChat(std::move(c)); }},
        {QStringLiteral("send"),
         [this](QJsonObject c) -> QCoro::Task<QJsonObject> {
             const QString peer = requiredText(c, "peer");
             const QString text = requiredText(c, "text");
             // A reply quotes the text it answers, as the chat screen's does.
             std::optional<QString> replyTo;
             std::optional<QString> replyToText;
             if (c.value(QStringLiteral("replyTo")).isString()) {
                 replyTo = c.value(QStringLiteral("replyTo")).toString();
                 if (const std::optional<Message> quoted = StorageService::getMessage(*replyTo))
                     replyToText = quoted->text.value_or(QString());
             }
             co_await _scope.chatRepository()->sendMessage(replyTo, replyToText, text, peer);
             co_return ok();
         }},
        {QStringLiteral("support-report"),
         [this](QJsonObject c) -> QCoro::Task<QJsonObject> {
             const QString text = requiredText(c, "text");
             // As the support form does: the in-memory log when asked for and not empty.
             std::optional<QByteArray> logBytes;
             const QByteArray log = DiagnosticLog::debugLog().toUtf8();
             if (c.value(QStringLiteral("attachLog")).toBool() && !log.isEmpty())
                 logBytes = log;
             const QString recipient = DeploymentConfig::supportAddress();
             co_await _scope.chatRepository()->sendSupportReport(logBytes, text, recipient);
             co_return ok();
         }},
        {QStringLiteral("accept"), [this](QJsonObject c) { return _answerKeyExchange(std::move(c), true); }},
        {QStringLiteral("reject"), [this](QJsonObject c) { return _answerKeyExchange(std::move(c), false); }},
        {QStringLiteral("open-chat"),
         [this](QJsonObject c) -> QCoro::Task<QJsonObject> {
             const QString chatId = requiredText(c, "chatId");
             _chat.reset();
             _chat.reset(ChatScreenModel::forChat(&_scope, ChatRepository::_l(), chatId));
             if (!_chat)
                 throw AppError(QStringLiteral("no chat ") + chatId);
             _chat->open();
             co_return ok(_chatState());
         }},
        {QStringLiteral("close-chat"),
         [this](QJsonObject) -> QCoro::Task<QJsonObject> {
             _chat.reset();
             co_return ok();
         }},
        // What the open chat's screen shows.
        {QStringLiteral("chat"), [this](QJsonObject) -> QCoro::Task<QJsonObject> { co_return ok(_chatState()); }},
        {QStringLiteral("chat-send"),
         [this](QJsonObject c) -> QCoro::Task<QJsonObject> {
             ChatScreenModel& chat = _openChat();
             if (c.value(QStringLiteral("replyTo")).isString())
                 chat.replyTo(c.value(QStringLiteral("replyTo")).toString());
             co_await chat.sendText(requiredText(c, "text"));
             co_return ok();
         }},
        {QStringLiteral("chat-retry"),
         [this](QJsonObject c) -> QCoro::Task<QJsonObject> {
             co_await _openChat().retryMessage(requiredText(c, "messageId"));
             co_return ok();
         }},
        {QStringLiteral("chat-delete"),
         [this](QJsonObject c) -> QCoro::Task<QJsonObject> {
             co_await _openChat().removeMessage(requiredText(c, "messageId"),
                                                c.value(QStringLiteral("fromServer")).toBool());
             co_return ok();
         }},
        {QStringLiteral("chat-save-as"),
         [this](QJsonObject c) -> QCoro::Task<QJsonObject> {
             const QString path = requiredText(c, "path");
             if (!co_await _openChat().saveCopy(requiredText(c, "messageId"), path))
                 throw AppError(QStringLiteral("nothing saved to ") + path);
             co_return ok();
         }},
        {QStringLiteral("chats"),
         [](QJsonObject) -> QCoro::Task<QJsonObject> {
             QJsonArray chats;
             for (const Chat& chat : StorageService::getAllChats())
                 chats.append(jsonOf(chat.toMap()));
             co_return ok({{QStringLiteral("chats"), chats}});
         }},
        {QStringLiteral("messages"),
         [](QJsonObject c) -> QCoro::Task<QJsonObject> {
             // The newest page, as a chat opens; with "all", every earlier page too, as scrolling up loads them.
             QList<Message> page = StorageService::getMessages(requiredText(c, "chatId"));
             QList<Message> found = page;
             while (c.value(QStringLiteral("all")).toBool() && !page.isEmpty()) {
                 page = StorageService::getMessagesBefore(page.first());
                 found = page + found;
             }
             QJsonArray messages;
             for (const Message& message : found)
                 messages.append(jsonOf(message.toMap()));
             co_return ok({{QStringLiteral("messages"), messages}});
         }},
        {QStringLiteral("send-file"), [this](QJsonObject c) { return _sendFile(std::move(c)); }},
        {QStringLiteral("download"), [this](QJsonObject c) { return _download(std::move(c)); }},
        {QStringLiteral("delete-message"), [this](QJsonObject c) { return _deleteMessage(std::move(c)); }},
        {QStringLiteral("delete-chat"),
         [this](QJsonObject c) -> QCoro::Task<QJsonObject> {
             const QString chatId = requiredText(c, "chatId");
             if (!co_await _chatList().removeChat(chatId, c.value(QStringLiteral("fromServer")).toBool()))
                 throw AppError(QStringLiteral("no chat to delete: ") + chatId);
             co_return ok();
         }},
        {QStringLiteral("cleanup-media"),
         [this](QJsonObject c) -> QCoro::Task<QJsonObject> {
             co_await _scope.chatRepository()->cleanupOldMedia(std::max(0, c.value(QStringLiteral("days")).toInt()),
                                                               c.value(QStringLiteral("fromServer")).toBool());
             co_return ok();
         }},
        {QStringLiteral("provision-cloud"), [this](QJsonObject c) { return _testStore(std::move(c), true); }},
        {QStringLiteral("settings"),
         [this](QJsonObject c) -> QCoro::Task<QJsonObject> {
             SettingsModel settings(&_scope, ChatRepository::_l());
             applySettings(settings, c);
             co_return ok(settingsState(settings));
         }},
        {QStringLiteral("clear-cache"),
         [this](QJsonObject) -> QCoro::Task<QJsonObject> {
             SettingsModel settings(&_scope, ChatRepository::_l());
             co_await settings._clearCache();
             co_return ok(settingsState(settings));
         }},
        {QStringLiteral("sign-out"),
         [this](QJsonObject c) -> QCoro::Task<QJsonObject> {
             SettingsModel settings(&_scope, ChatRepository::_l());
             co_await settings._logout(c.value(QStringLiteral("removeLocalData")).toBool());
             co_return ok();
         }},
        {QStringLiteral("account"),
         [this](QJsonObject c) -> QCoro::Task<QJsonObject> {
             AccountModel account(&_scope, ChatRepository::_l());
             if (c.value(QStringLiteral("name")).isString()) {
                 co_await account._saveName(c.value(QStringLiteral("name")).toString());
                 if (account.saving())
                     throw AppError(QStringLiteral("the name was not saved"));
                 // The account is read again after a change; wait for it unless it is already in.
                 const QString name = c.value(QStringLiteral("name")).toString().trimmed();
                 if (!name.isEmpty() && account.displayName() != name)
                     co_await qCoro(_scope.auth(), &AuthNotifier::valueChanged, std::chrono::seconds(5));
             }
             co_await account.load();
             co_return ok({{QStringLiteral("displayName"), account.displayName()},
                           {QStringLiteral("email"), account.email()},
                           {QStringLiteral("imap"), account.imapServer()},
                           {QStringLiteral("smtp"), account.smtpServer()},
                           {QStringLiteral("publicKey"), account.publicKey()}});
         }},
        {QStringLiteral("object-store-test"), [this](QJsonObject c) { return _testStore(std::move(c), false); }},
        {QStringLiteral("reconnect-after-kick"),
         [this](QJsonObject) -> QCoro::Task<QJsonObject> {
             co_await _scope.connection()->reconnectAfterKick();
             co_return ok({{QStringLiteral("state"), enumName(_scope.connection()->state())}});
         }},
        {QStringLiteral("wait"),
         [](QJsonObject c) -> QCoro::Task<QJsonObject> {
             co_await preciseSleep(
                 std::chrono::milliseconds(std::clamp(c.value(QStringLiteral("ms")).toInt(), 0, 600000)));
             co_return ok();
         }},
        {QStringLiteral("wait-for"),
         [this](QJsonObject c) -> QCoro::Task<QJsonObject> {
             // Until the chat, as an open chat screen holds it, has a message with exactly that
             // text; answers the moment it was there.
             const QString chatId = requiredText(c, "chatId");
             const QString text = requiredText(c, "text");
             const QPointer<MessagesNotifier> holder = _scope.messages(chatId);
             const QDeadlineTimer deadline(std::clamp(c.value(QStringLiteral("ms")).toInt(), 0, 600000));
             auto present = [&holder, &text] {
                 if (!holder->value().hasData())
                     return false;
                 const QList<Message>& messages = holder->value().value();
                 return std::any_of(messages.begin(), messages.end(),
                                    [&text](const Message& message) { return message.text == text; });
             };
             while (holder && !present()) {
                 if (deadline.hasExpired())
                     throw AppError(QStringLiteral("no message \"") + text + QStringLiteral("\" in ") + chatId);
                 const std::chrono::milliseconds left(deadline.remainingTime());
                 co_await qCoro(holder.data(), &MessagesNotifier::valueChanged, left);
             }
             co_return ok({{QStringLiteral("at"), QDateTime::currentMSecsSinceEpoch()}});
         }},
        {QStringLiteral("log"),
         [](QJsonObject) -> QCoro::Task<QJsonObject> {
             co_return ok({{QStringLiteral("log"), DiagnosticLog::debugLog()}});
         }},
    };
}

HeadlessInstallation::~HeadlessInstallation() = default;

QCoro::Task<> HeadlessInstallation::start()
{
    co_await _scope.pushClient()->initialize();
    _input.setEnabled(true);
}

void HeadlessInstallation::_onInput()
{
    char chunk[65536];
    const ssize_t count = ::read(STDIN_FILENO, chunk, sizeof chunk);
    if (count <= 0) {
        _input.setEnabled(false);
        _inputEnded = true;
    } else {
        _buffer.append(chunk, count);
    }
    qsizetype end;
    while ((end = _buffer.indexOf('\n')) >= 0) {
        const QString line = QString::fromUtf8(_buffer.left(end)).trimmed();
        _buffer.remove(0, end + 1);
        if (!line.isEmpty())
            _lines << line;
    }
    if (!_draining)
        _tasks.start(_drain(), QStringLiteral("the commands"));
}

QCoro::Task<> HeadlessInstallation::_drain()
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
        if (document.object().value(QStringLiteral("cmd")).toString() == u"quit") {
            // Leave the servers before the event loop ends, so that nothing is left half-closed.
            co_await _scope.imapService()->disconnect();
            co_await _scope.smtpService()->disconnect();
            _answer(ok());
            QCoreApplication::quit();
            co_return;
        }
        _answer(co_await _run(document.object()));
    }
    _draining = false;
    if (_inputEnded)
        QCoreApplication::quit();
}

QCoro::Task<QJsonObject> HeadlessInstallation::_run(QJsonObject command)
{
    const QString name = command.value(QStringLiteral("cmd")).toString();
    const auto handler = _handlers.constFind(name);
    if (handler == _handlers.constEnd())
        co_return QJsonObject{{QStringLiteral("ok"), false},
                              {QStringLiteral("error"), QStringLiteral("unknown cmd \"%1\"").arg(name)}};
    QString failure;
    try {
        co_return co_await (*handler)(std::move(command));
    } catch (const std::exception& error) {
        failure = errorText(error);
    }
    co_return QJsonObject{{QStringLiteral("ok"), false}, {QStringLiteral("error"), failure}};
}

void HeadlessInstallation::_answer(const QJsonObject& answer)
{
    const QByteArray line = QJsonDocument(answer).toJson(QJsonDocument::Compact) + '\n';
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fflush(stdout);
}

// As the manual setup screen does: the fields checked, both servers tested, the account stored.
QCoro::Task<QJsonObject> HeadlessInstallation::_setup(QJsonObject c)
{
    ManualSetupModel setup(&_scope, ChatRepository::_l(), requiredText(c, "email"), requiredText(c, "password"));
    // The switches first: each puts its standard port into the port field.
    setup.setImapSsl(c.value(QStringLiteral("imapSsl")).toBool(true));
    setup.setSmtpSsl(c.value(QStringLiteral("smtpSsl")).toBool(false));
    setup.setImapHost(requiredText(c, "imapHost"));
    setup.setSmtpHost(requiredText(c, "smtpHost"));
    setup.setImapPort(QString::number(requiredPort(c, "imapPort")));
    setup.setSmtpPort(QString::number(requiredPort(c, "smtpPort")));
    if (co_await setup.testAndSave())
        co_return ok({{QStringLiteral("email"), setup.email().trimmed()}});
    for (const QString& fieldError : {setup.emailError(), setup.passwordError(), setup.imapHostError(),
                                      setup.imapPortError(), setup.smtpHostError(), setup.smtpPortError()}) {
        if (!fieldError.isEmpty())
            throw AppError(fieldError);
    }
    throw AppError(setup.errorText().section(u'\n', 0, 0));
}

// As the new chat screen does.
QCoro::Task<QJsonObject> HeadlessInstallation::_newChat(QJsonObject c)
{
    NewChatModel newChat(&_scope, ChatRepository::_l());
    newChat.setEmail(requiredText(c, "peer"));
    const std::optional<Chat> chat = co_await newChat.start();
    if (!chat)
        throw AppError(newChat.emailError().isEmpty() ? newChat.errorText() : newChat.emailError());
    co_return ok({{QStringLiteral("chatId"), chat->id}});
}

ChatScreenModel& HeadlessInstallation::_openChat()
{
    if (!_chat)
        throw AppError(QStringLiteral("no chat is open"));
    return *_chat;
}

QJsonObject HeadlessInstallation::_chatState()
{
    ChatScreenModel& chat = _openChat();
    QJsonArray rows;
    const MessageListModel* list = chat.messageList();
    for (int row = 0; row < list->rowCount(); ++row)
        rows.append(list->index(row).data(MessageListModel::AccessibleNameRole).toString());
    return {{QStringLiteral("title"), chat.title()},
            {QStringLiteral("address"), chat.address()},
            {QStringLiteral("encryption"), chat.encryptionText()},
            {QStringLiteral("safetyNumber"), chat.safetyNumber()},
            {QStringLiteral("area"), chat.area()},
            {QStringLiteral("bottomBar"), chat.bottomBar()},
            {QStringLiteral("requester"), chat.requester()},
            {QStringLiteral("rows"), rows},
            {QStringLiteral("statistics"), QJsonArray::fromStringList(chat.statistics())}};
}

ChatScreenModel& HeadlessInstallation::_screenOf(const QString& chatId, std::unique_ptr<ChatScreenModel>& opened)
{
    if (_chat && _chat->chatId() == chatId)
        return *_chat;
    opened.reset(ChatScreenModel::forChat(&_scope, ChatRepository::_l(), chatId));
    if (!opened)
        throw AppError(QStringLiteral("no chat ") + chatId);
    return *opened;
}

ChatScreenModel& HeadlessInstallation::_screenShowing(const QString& messageId,
                                                      std::unique_ptr<ChatScreenModel>& opened)
{
    const std::optional<Message> message = StorageService::getMessage(messageId);
    if (!message)
        throw AppError(QStringLiteral("no message ") + messageId);
    ChatScreenModel& chat = _screenOf(message->chatId, opened);
    // As a search result's message is shown: its page loaded first.
    if (chat.reveal(messageId) < 0)
        throw AppError(QStringLiteral("no message ") + messageId);
    return chat;
}

ChatListScreenModel& HeadlessInstallation::_chatList()
{
    if (!_chats)
        _chats = std::make_unique<ChatListScreenModel>(&_scope, ChatRepository::_l().languageCode());
    return *_chats;
}

QCoro::Task<QJsonObject> HeadlessInstallation::_answerKeyExchange(QJsonObject c, bool accept)
{
    const QString chatId = requiredText(c, "chatId");
    std::unique_ptr<ChatScreenModel> opened;
    ChatScreenModel& chat = _screenOf(chatId, opened);
    if (!accept)
        co_await chat.declineRequest();
    else if (!co_await chat.acceptRequest())
        throw AppError(QStringLiteral("no key exchange request in ") + chatId);
    co_return ok();
}

QCoro::Task<QJsonObject> HeadlessInstallation::_sendFile(QJsonObject c)
{
    const QString path = requiredText(c, "path");
    std::unique_ptr<ChatScreenModel> opened;
    ChatScreenModel& chat = _screenOf(requiredText(c, "chatId"), opened);
    if (chat.isSupport() || chat.bottomBar() != u"input")
        throw AppError(QStringLiteral("this chat takes no files now"));
    ScreenNotices notices(chat);
    co_await chat.sendPaths({path}, c.value(QStringLiteral("photo")).toBool());
    notices.check();
    // A send that failed on the way leaves its message failed, to be retried, and says nothing.
    const QString name = QFileInfo(path).fileName();
    const QList<Message> messages = StorageService::getMessages(chat.chatId());
    const auto sent = std::find_if(messages.rbegin(), messages.rend(), [&name](const Message& message) {
        return message.isOutgoing && message.text == name;
    });
    if (sent == messages.rend() || sent->status == MessageStatus::failed)
        throw AppError(QStringLiteral("the file was not sent: ") + name);
    co_return ok();
}

QCoro::Task<QJsonObject> HeadlessInstallation::_download(QJsonObject c)
{
    const QString id = requiredText(c, "messageId");
    std::unique_ptr<ChatScreenModel> opened;
    ChatScreenModel& chat = _screenShowing(id, opened);
    ScreenNotices notices(chat);
    const std::optional<Message> downloaded = co_await chat.download(id, false);
    notices.check();
    if (!downloaded || !downloaded->mediaLocalPath)
        throw AppError(QStringLiteral("nothing was downloaded for ") + id);
    co_return ok({{QStringLiteral("message"), jsonOf(downloaded->toMap())}});
}

QCoro::Task<QJsonObject> HeadlessInstallation::_deleteMessage(QJsonObject c)
{
    const QString id = requiredText(c, "messageId");
    std::unique_ptr<ChatScreenModel> opened;
    if (!co_await _screenShowing(id, opened).removeMessage(id, c.value(QStringLiteral("fromServer")).toBool()))
        throw AppError(QStringLiteral("the message is still being sent: ") + id);
    co_return ok();
}

QCoro::Task<QJsonObject> HeadlessInstallation::_testStore(QJsonObject c, bool mustWork)
{
    ObjectStoreModel store(ChatRepository::_l());
    const auto text = [&c](const char* name) { return c.value(QLatin1String(name)).toString(); };
    co_await store._testAndSave(text("endpoint"), text("bucket"), text("region"), text("accessKey"), text("secretKey"));
    if (mustWork && !store.resultOk())
        throw AppError(store.resultText());
    co_return ok({{QStringLiteral("works"), store.resultOk()}, {QStringLiteral("text"), store.resultText()}});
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
    qputenv("BRIVOLAN_HOME", home.toUtf8());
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
