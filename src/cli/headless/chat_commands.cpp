// The headless commands of chats: each does what one control of the new chat, chat list or chat
// screen does, through the same view model, and fails where that screen would refuse or tell its
// user something went wrong.
#include "core/app_error.h"
#include "data/services/storage_reads.h"
#include "headless_command.h"
#include "headless_screens.h"
#include "presentation/models/chat_composer_model.h"
#include "presentation/models/chat_files_model.h"
#include "presentation/models/chat_list_screen_model.h"
#include "presentation/models/chat_screen_model.h"
#include "presentation/models/new_chat_model.h"
#include "presentation/providers/messages_notifier.h"

#include <QCoroSignal>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QJsonArray>

#include <algorithm>

namespace {

// What a chat screen tells its user while a command runs; any of it fails the command.
class ScreenNotices {
public:
    // Listening begins here, so the object has to be made before the work it watches; a notice
    // given earlier is not collected. The caller awaits the work and then calls check().
    explicit ScreenNotices(ChatScreenModel& screen) :
        _listening(QObject::connect(&screen, &ChatScreenModel::notice, [this](const QString& text) { _texts << text; }))
    {
    }
    // The screen can outlive the command, as the open chat's does. Without this a later notice
    // would be written into a list that is gone.
    ~ScreenNotices() { QObject::disconnect(_listening); }
    // The connection's lambda holds the address of this object, so a copy would collect nothing
    // and would cut the original's connection when destroyed.
    ScreenNotices(const ScreenNotices&) = delete;
    ScreenNotices& operator=(const ScreenNotices&) = delete;

    // Throwing is left to this call and not to the destructor. Several notices become one error, a
    // line for each.
    void check() const
    {
        if (!_texts.isEmpty())
            throw AppError(_texts.join(u'\n'));
    }

private:
    // Declared before the connection, so the list exists before the first notice can reach it.
    QStringList _texts;
    QMetaObject::Connection _listening;
};

QCoro::Task<QJsonObject> newChat(HeadlessScreens& screens, QJsonObject c)
{
    NewChatModel newChat(&screens.scope(), screens.texts());
    newChat.setEmail(requiredText(c, "peer"));
    const std::optional<Chat> chat = co_await newChat.start();
    // No chat means the model refused or failed. An error on the address field goes first, as the
    // more precise one; otherwise the general text is used.
    if (!chat)
        throw AppError(newChat.emailError().isEmpty() ? newChat.errorText() : newChat.emailError());
    co_return ok({{QStringLiteral("chatId"), chat->id}});
}

// A text typed into the chat with that address, as a reply when one is named: refused where the
// screen offers no input (before the partner's key is known, while a request waits for an answer).
QCoro::Task<QJsonObject> sendText(HeadlessScreens& screens, QJsonObject c)
{
    // The text is checked before the chat is looked up, so a command without one fails before
    // anything is done for the peer.
    const QString text = requiredText(c, "text");
    const QString chatId = co_await screens.chatWith(requiredText(c, "peer"));
    // Owns a screen made just for this command, when there is one. It is declared at this level so
    // that the screen lives through the waits below, until the command has its answer.
    std::unique_ptr<ChatScreenModel> made;
    ChatScreenModel& chat = screens.screenOf(chatId, made);
    // Refused before a reply is chosen: the open chat's screen keeps no reply target for a text
    // that never went.
    if (!chat.maySend())
        throw AppError(QStringLiteral("this chat takes no texts now: ") + chatId);
    if (c.value(QStringLiteral("replyTo")).isString()) {
        const QString replyTo = c.value(QStringLiteral("replyTo")).toString();
        // A negative position means that the chat has no such message, so the reply is refused
        // before the composer gets a target.
        if (chat.reveal(replyTo) < 0)
            throw AppError(QStringLiteral("no message ") + replyTo + QStringLiteral(" in ") + chatId);
        chat.chatComposer()->replyTo(replyTo);
    }
    // The composer may still refuse although the check above passed, so its answer is looked at
    // too and gives the same error.
    if (!co_await chat.chatComposer()->sendText(text))
        throw AppError(QStringLiteral("this chat takes no texts now: ") + chatId);
    co_return ok();
}

// The support form: the log goes with the report when asked for and not empty.
QCoro::Task<QJsonObject> supportReport(HeadlessScreens& screens, QJsonObject c)
{
    const QString text = requiredText(c, "text");
    std::unique_ptr<ChatScreenModel> made;
    ChatScreenModel& chat = screens.screenOf(co_await screens.supportChat(), made);
    // As the box ticked now: the log as it stands.
    ChatComposerModel& form = *chat.chatComposer();
    // Going through false makes a true count as a fresh tick, even on a screen whose box was
    // ticked before.
    form.setAttachLog(false);
    form.setAttachLog(c.value(QStringLiteral("attachLog")).toBool());
    if (!co_await form.sendSupportReport(text))
        throw AppError(QStringLiteral("the report was not sent: its text is blank"));
    co_return ok();
}

// Accepting reports whether there was a request, and a chat without one becomes an error.
// Declining gives no such error: it answers ok as soon as the call ends without an exception.
QCoro::Task<QJsonObject> answerKeyExchange(HeadlessScreens& screens, QJsonObject c, bool accept)
{
    const QString chatId = requiredText(c, "chatId");
    std::unique_ptr<ChatScreenModel> made;
    ChatScreenModel& chat = screens.screenOf(chatId, made);
    if (!accept)
        co_await chat.declineRequest();
    else if (!co_await chat.acceptRequest())
        throw AppError(QStringLiteral("no key exchange request in ") + chatId);
    co_return ok();
}

QCoro::Task<QJsonObject> accept(HeadlessScreens& screens, QJsonObject c)
{
    return answerKeyExchange(screens, std::move(c), true);
}

QCoro::Task<QJsonObject> reject(HeadlessScreens& screens, QJsonObject c)
{
    return answerKeyExchange(screens, std::move(c), false);
}

// The chat stays open after the command. The chat-send, chat-retry, chat-delete and chat-save-as
// commands then work on this screen and take no chat or peer of their own.
QCoro::Task<QJsonObject> openChat(HeadlessScreens& screens, QJsonObject c)
{
    screens.open(requiredText(c, "chatId"));
    co_return ok(screens.openChatState());
}

QCoro::Task<QJsonObject> closeChat(HeadlessScreens& screens, QJsonObject)
{
    screens.close();
    co_return ok();
}

QCoro::Task<QJsonObject> chatState(HeadlessScreens& screens, QJsonObject)
{
    co_return ok(screens.openChatState());
}

// Unlike send, this looks up no peer and does not check the reply's message first. Whether the
// chat takes texts shows in the composer's answer.
QCoro::Task<QJsonObject> chatSend(HeadlessScreens& screens, QJsonObject c)
{
    ChatScreenModel& chat = screens.openChat();
    if (c.value(QStringLiteral("replyTo")).isString())
        chat.chatComposer()->replyTo(c.value(QStringLiteral("replyTo")).toString());
    if (!co_await chat.chatComposer()->sendText(requiredText(c, "text")))
        throw AppError(QStringLiteral("this chat takes no texts now: ") + chat.chatId());
    co_return ok();
}

// An ok says that the retry ended without an exception, not that the message went out; the stored
// messages show its status.
QCoro::Task<QJsonObject> chatRetry(HeadlessScreens& screens, QJsonObject c)
{
    co_await screens.openChat().retryMessage(requiredText(c, "messageId"));
    co_return ok();
}

QCoro::Task<QJsonObject> chatDelete(HeadlessScreens& screens, QJsonObject c)
{
    co_await screens.openChat().removeMessage(requiredText(c, "messageId"),
                                              c.value(QStringLiteral("fromServer")).toBool());
    co_return ok();
}

QCoro::Task<QJsonObject> chatSaveAs(HeadlessScreens& screens, QJsonObject c)
{
    const QString path = requiredText(c, "path");
    // The model answers false when no copy was made, which becomes an error naming the path.
    if (!co_await screens.openChat().chatFiles()->saveCopy(requiredText(c, "messageId"), path))
        throw AppError(QStringLiteral("nothing saved to ") + path);
    co_return ok();
}

// The stored records, for inspection.
QCoro::Task<QJsonObject> chats(HeadlessScreens&, QJsonObject)
{
    QJsonArray chats;
    for (const Chat& chat : StorageReads::getAllChats())
        chats.append(jsonOf(chat.toMap()));
    co_return ok({{QStringLiteral("chats"), chats}});
}

// The newest page, as a chat opens; with "all", every earlier page too, as scrolling up loads them.
QCoro::Task<QJsonObject> messages(HeadlessScreens&, QJsonObject c)
{
    // Pages run from oldest to newest, so the first message of a page is the place to read on
    // from. With 7, 8, 9 as the newest page, the next read gives 4, 5, 6, which goes in front to
    // make 4 to 9. An empty page ends the loop, and an empty chat answers with an empty list.
    QList<Message> page = StorageReads::getMessages(requiredText(c, "chatId"));
    QList<Message> found = page;
    while (c.value(QStringLiteral("all")).toBool() && !page.isEmpty()) {
        page = StorageReads::getMessagesBefore(page.first());
        found = page + found;
    }
    QJsonArray messages;
    for (const Message& message : found)
        messages.append(jsonOf(message.toMap()));
    co_return ok({{QStringLiteral("messages"), messages}});
}

QCoro::Task<QJsonObject> sendFile(HeadlessScreens& screens, QJsonObject c)
{
    const QString path = requiredText(c, "path");
    std::unique_ptr<ChatScreenModel> made;
    ChatScreenModel& chat = screens.screenOf(requiredText(c, "chatId"), made);
    // Checked up front, because files can go only where the input bar is shown, and not to the
    // support chat.
    if (chat.isSupport() || chat.bottomBar() != ChatScreenModel::BottomBar::Input)
        throw AppError(QStringLiteral("this chat takes no files now"));
    ScreenNotices notices(chat);
    co_await chat.chatFiles()->sendPaths({path}, c.value(QStringLiteral("photo")).toBool());
    notices.check();
    // A send that failed on the way leaves its message failed, to be retried, and says nothing.
    const QString name = QFileInfo(path).fileName();
    // The outcome is read back from storage, where the file's message carries the file name as its
    // text: for /tmp/a.pdf that is "a.pdf". The search runs from the newest message backwards, so
    // an earlier sending of the same name is not mistaken for this one.
    const QList<Message> messages = StorageReads::getMessages(chat.chatId());
    const auto sent = std::find_if(messages.rbegin(), messages.rend(), [&name](const Message& message) {
        return message.isOutgoing && message.text == name;
    });
    // The test for no match has to stand first, since the end of the list must not be
    // dereferenced.
    if (sent == messages.rend() || sent->status == MessageStatus::failed)
        throw AppError(QStringLiteral("the file was not sent: ") + name);
    co_return ok();
}

QCoro::Task<QJsonObject> download(HeadlessScreens& screens, QJsonObject c)
{
    const QString id = requiredText(c, "messageId");
    std::unique_ptr<ChatScreenModel> made;
    // The command names just a message, so the screen is found through it and not through a chat
    // id.
    ChatScreenModel& chat = screens.screenShowing(id, made);
    ScreenNotices notices(chat);
    const std::optional<Message> downloaded = co_await chat.chatFiles()->download(id, false);
    notices.check();
    // A message that comes back without a local path counts as a failure too: the answer promises
    // a file on disk.
    if (!downloaded || !downloaded->mediaLocalPath)
        throw AppError(QStringLiteral("nothing was downloaded for ") + id);
    co_return ok({{QStringLiteral("message"), jsonOf(downloaded->toMap())}});
}

QCoro::Task<QJsonObject> deleteMessage(HeadlessScreens& screens, QJsonObject c)
{
    const QString id = requiredText(c, "messageId");
    std::unique_ptr<ChatScreenModel> made;
    // False here means that the message is still on its way out and was left in place. A missing
    // "fromServer" counts as false.
    if (!co_await screens.screenShowing(id, made).removeMessage(id, c.value(QStringLiteral("fromServer")).toBool()))
        throw AppError(QStringLiteral("the message is still being sent: ") + id);
    co_return ok();
}

QCoro::Task<QJsonObject> deleteChat(HeadlessScreens& screens, QJsonObject c)
{
    const QString chatId = requiredText(c, "chatId");
    if (!co_await screens.chatList().removeChat(chatId, c.value(QStringLiteral("fromServer")).toBool()))
        throw AppError(QStringLiteral("no chat to delete: ") + chatId);
    co_return ok();
}

// Until the chat, as an open chat screen holds it, has a message with exactly that text; answers
// the moment it was there.
QCoro::Task<QJsonObject> waitFor(HeadlessScreens& screens, QJsonObject c)
{
    const QString chatId = requiredText(c, "chatId");
    const QString text = requiredText(c, "text");
    // A guarded pointer, because the notifier may be destroyed while the command is suspended; a
    // plain one would then dangle.
    const QPointer<MessagesNotifier> holder = screens.scope().messages(chatId);
    // One deadline covers the whole wait, at most ten minutes. A missing "ms" gives 0: the chat is
    // looked at once, and the command fails if the text is not there.
    const QDeadlineTimer deadline(std::clamp(c.value(QStringLiteral("ms")).toInt(), 0, 600000));
    // Messages that are not loaded yet count as not present, so the wait goes on until they are.
    // The list is fetched anew on each call, and no reference to it is kept across a wait.
    auto present = [&holder, &text] {
        if (!holder->value().hasData())
            return false;
        const QList<Message>& messages = holder->value().value();
        return std::any_of(messages.begin(), messages.end(),
                           [&text](const Message& message) { return message.text == text; });
    };
    // The chat is looked at before the clock, so a message that came in just as the time ran out
    // still counts.
    while (holder && !present()) {
        if (deadline.hasExpired())
            throw AppError(QStringLiteral("no message \"") + text + QStringLiteral("\" in ") + chatId);
        // Each round waits for what is left, not for the full time. With 5000 ms and a change
        // after 2000, the next wait lasts at most 3000, so a busy chat cannot stretch the
        // deadline. A change or a time-out both lead back to the test above.
        const std::chrono::milliseconds left(deadline.remainingTime());
        co_await qCoro(holder.data(), &MessagesNotifier::valueChanged, left);
    }
    co_return ok({{QStringLiteral("at"), QDateTime::currentMSecsSinceEpoch()}});
}

} // namespace

// Each function must have the HeadlessCommand signature, which is why some take a parameter they
// leave unnamed.
void addChatCommands(HeadlessCommands& commands)
{
    commands.insert(HeadlessCommands{{QStringLiteral("new-chat"), newChat},
                                     {QStringLiteral("send"), sendText},
                                     {QStringLiteral("support-report"), supportReport},
                                     {QStringLiteral("accept"), accept},
                                     {QStringLiteral("reject"), reject},
                                     {QStringLiteral("open-chat"), openChat},
                                     {QStringLiteral("close-chat"), closeChat},
                                     {QStringLiteral("chat"), chatState},
                                     {QStringLiteral("chat-send"), chatSend},
                                     {QStringLiteral("chat-retry"), chatRetry},
                                     {QStringLiteral("chat-delete"), chatDelete},
                                     {QStringLiteral("chat-save-as"), chatSaveAs},
                                     {QStringLiteral("chats"), chats},
                                     {QStringLiteral("messages"), messages},
                                     {QStringLiteral("send-file"), sendFile},
                                     {QStringLiteral("download"), download},
                                     {QStringLiteral("delete-message"), deleteMessage},
                                     {QStringLiteral("delete-chat"), deleteChat},
                                     {QStringLiteral("wait-for"), waitFor}});
}
