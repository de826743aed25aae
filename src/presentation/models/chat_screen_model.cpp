/*
 * Derives what one chat screen shows from the scope's notifiers and passes the screen's actions to
 * the chat repository. The area, the bottom bar and the header texts are computed from the message
 * list and the contact on each read, so a change there only has to raise headerChanged,
 * areaChanged or bannerChanged. The bottom bar is also the gate for sending, since maySend() asks
 * it. The constructor takes the messages from the scope, open() makes this the open chat, and
 * close() gives both up, at the latest from the destructor. Work that waits runs as coroutines
 * owned by _tasks.
 */
#include "chat_screen_model.h"

#include "chat_composer_model.h"
#include "chat_files_model.h"
#include "screen_texts.h"

#include "core/app_error.h"
#include "core/config/app_config.h"
#include "core/config/deployment_config.h"
#include "core/log/diagnostic_log.h"
#include "core/precise_sleep.h"
#include "data/services/crypto_service.h"
#include "data/services/storage_reads.h"
#include "l10n/app_localizations.h"
#include "message_list_model.h"
#include "messaging/chat_repository.h"
#include "presentation/providers/app_scope.h"
#include "presentation/providers/auth_notifier.h"
#include "presentation/providers/chat_list_notifier.h"
#include "presentation/providers/contact_notifier.h"
#include "presentation/providers/messages_notifier.h"
#include "presentation/providers/preference_flag_notifier.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>

// Members are initialised in the order the header declares them, not by their place in this list.
// _chat must come before _messages, which reads _chat.id, and _scope before _list, whose address
// comes from _ownEmail(). Reordering the declarations would read members that are not built yet.
ChatScreenModel::ChatScreenModel(AppScope* scope, const AppLocalizations& texts, Chat chat, QString partnerEmail,
                                 QObject* parent) :
    QObject(parent),
    _scope(scope), _texts(texts), _chat(std::move(chat)), _partnerEmail(std::move(partnerEmail)),
    _messages(scope->messages(_chat.id)), _list(new MessageListModel(_messages, _ownEmail(), texts, this)),
    _composer(new ChatComposerModel(*this, scope, texts)), _files(new ChatFilesModel(*this, scope, texts))
{
    connect(_composer, &ChatComposerModel::sent, this, &ChatScreenModel::sent);
    connect(_files, &ChatFilesModel::notice, this, &ChatScreenModel::notice);
    connect(_files, &ChatFilesModel::photoRequested, this, &ChatScreenModel::photoRequested);
    connect(_files, &ChatFilesModel::sent, this, &ChatScreenModel::sent);
    // Without a partner address _contact stays null, as it does for the support chat, so title(),
    // hasKey() and the others test it before use.
    if (!_chat.isSystem && !_partnerEmail.isEmpty()) {
        _contact = scope->contact(_partnerEmail);
        // The contact carries the partner's key, and hasKey() decides the bottom bar as well as
        // the header, so both signals are needed.
        connect(_contact, &ContactNotifier::valueChanged, this, [this] {
            Q_EMIT headerChanged();
            Q_EMIT areaChanged();
        });
    }
    // The own key serves only safetyNumber(), which is empty for the support chat.
    if (!_chat.isSystem)
        _tasks.start(_readOwnKey(), QStringLiteral("reading the own key"));
    connect(_messages, &MessagesNotifier::valueChanged, this, [this] {
        // The request can leave the list before acceptRequest() resumes. The flag is dropped here
        // at once, and that method then finds it cleared and does not signal a second time.
        if (_accepting && !_keyExchangeRequest()) {
            _accepting = false;
            Q_EMIT bannerChanged();
        }
        Q_EMIT areaChanged();
        _files->checkAutoDownload();
    });
}

ChatScreenModel* ChatScreenModel::forChat(AppScope* scope, const AppLocalizations& texts, const QString& chatId,
                                          QObject* parent)
{
    // The listed chat (the demo's too), else the stored one: a chat just started may not be listed yet.
    std::optional<Chat> chat;
    if (const auto& listed = scope->chatList()->value(); listed.hasData()) {
        const auto found = std::find_if(listed.value().begin(), listed.value().end(),
                                        [&chatId](const Chat& known) { return known.id == chatId; });
        if (found != listed.value().end())
            chat = *found;
    }
    if (!chat)
        chat = StorageReads::getChat(chatId);
    if (!chat)
        return nullptr;
    // A chat whose partner cannot be told gets an empty address: no contact is attached, hasKey()
    // stays false and nothing can be sent.
    const QString partner = chat->isSystem ? DeploymentConfig::supportAddress()
                                           : chat->partnerEmail(scope->auth()->email()).value_or(QString());
    return new ChatScreenModel(scope, texts, *chat, partner, parent);
}

ChatScreenModel::~ChatScreenModel()
{
    close();
}

void ChatScreenModel::close()
{
    // Once only: the same chat may be open again by now, through another model.
    if (std::exchange(_closed, true) || !_scope)
        return;
    // Another chat may have become the open one since, and its mark must not be cleared from here.
    if (_scope->chatRepository()->openChat() == _chat.id)
        _scope->chatRepository()->setOpenChat(std::nullopt);
    _scope->releaseMessages(_chat.id);
}

QObject* ChatScreenModel::messages() const
{
    return _list;
}

const MessagesNotifier* ChatScreenModel::messageHolder() const
{
    return _messages;
}

QObject* ChatScreenModel::composer() const
{
    return _composer;
}

QObject* ChatScreenModel::files() const
{
    return _files;
}

QString ChatScreenModel::_ownEmail() const
{
    return _scope ? _scope->auth()->email() : QString();
}

QString ChatScreenModel::title() const
{
    if (_chat.isSystem)
        return _texts.supportChatName();
    if (_contact && _contact->value())
        return _contact->value()->name();
    return ScreenTexts::addressName(_partnerEmail);
}

QString ChatScreenModel::avatarLetter() const
{
    return ScreenTexts::avatarLetter(title());
}

bool ChatScreenModel::hasKey() const
{
    // The support chat counts as having a key, so it is never Pending: once it has messages its
    // bar is Input unless a request is in the list.
    return _chat.isSystem || (_contact && _contact->value() && _contact->value()->publicKey);
}

QString ChatScreenModel::encryptionText() const
{
    if (_chat.isSystem)
        return {};
    return hasKey() ? _texts.e2eEncrypted() : _texts.awaitingKeys();
}

ChatScreenModel::Area ChatScreenModel::area() const
{
    // Loading and error are ruled out first, because the list is read only when there is one. A
    // notifier that is gone also counts as loading.
    if (!_messages || _messages->value().isLoading())
        return Area::Loading;
    if (_messages->value().hasError())
        return Area::Error;
    if (_messages->value().value().isEmpty())
        return _chat.isSystem ? Area::SupportForm : Area::Empty;
    return Area::Messages;
}

QString ChatScreenModel::errorText() const
{
    // The holder keeps the store's own words; the reader gets a sentence before them.
    return _messages && _messages->value().hasError() ? _texts.errorUnexpected(_messages->value().errorText())
                                                      : QString();
}

const Message* ChatScreenModel::_keyExchangeRequest() const
{
    // The returned pointer leads into the notifier's own list and holds only until that list
    // changes. Copy what is needed before any co_await, as acceptRequest() does.
    if (!_messages || !_messages->value().hasData())
        return nullptr;
    // The newest: a later request carries the key the partner holds now.
    const QList<Message>& messages = _messages->value().value();
    const auto found = std::find_if(messages.rbegin(), messages.rend(), [](const Message& message) {
        return message.type == MessageType::keyExchangeRequest;
    });
    return found == messages.rend() ? nullptr : &*found;
}

ChatScreenModel::BottomBar ChatScreenModel::bottomBar() const
{
    // The order is the precedence. A request wins over a known key: with hasKey() true and a
    // request in the list the result is Request, so maySend() is false until the request is gone.
    if (area() == Area::SupportForm)
        return BottomBar::None;
    if (_keyExchangeRequest())
        return BottomBar::Request;
    if (!hasKey())
        return BottomBar::Pending;
    return BottomBar::Input;
}

QString ChatScreenModel::requester() const
{
    const Message* request = _keyExchangeRequest();
    return request ? request->fromEmail : QString();
}

QString ChatScreenModel::requestText() const
{
    const Message* request = _keyExchangeRequest();
    // With a stored key "A", a request carrying "B" is a key change, while one carrying "A" again
    // gets the ordinary text. A request without text is compared as an empty key.
    const bool keyChange = request && _contact && _contact->value() && _contact->value()->publicKey &&
                           *_contact->value()->publicKey != request->text.value_or(QString());
    return keyChange ? _texts.keyChangeRequestText() : _texts.keyExchangeRequestText();
}

QString ChatScreenModel::safetyNumber() const
{
    // Both keys are required. The own key arrives later, from _readOwnKey(), so the first reads
    // may be empty even for a partner whose key is known.
    if (_chat.isSystem || !_ownKey || !_contact || !_contact->value() || !_contact->value()->publicKey)
        return {};
    try {
        return CryptoService::safetyNumber(*_ownKey, *_contact->value()->publicKey);
    } catch (const std::exception&) {
        return {}; // a stored key that is not one has no number
    }
}

void ChatScreenModel::open()
{
    if (!_scope)
        return;
    _opened = true;
    _scope->chatRepository()->setOpenChat(_chat.id);
    try {
        // A failure here is only logged, so that the recovery and the downloads below still run.
        _scope->chatRepository()->markChatRead(_chat.id);
    } catch (const std::exception& error) {
        // The leading :: picks the free function; inside this class the plain name means the
        // member errorText().
        DiagnosticLog::write(QStringLiteral("[Chat] could not mark the chat read: ") + ::errorText(error));
    }
    _tasks.start(_scope->chatRepository()->recoverStuckMessages(_chat.id), QStringLiteral("recovering stuck messages"));
    _files->checkAutoDownload();
}

// Gives a copy rather than a pointer, so the coroutines below can keep the message across a
// suspension while the list changes.
std::optional<Message> ChatScreenModel::find(const QString& messageId) const
{
    if (!_messages || !_messages->value().hasData())
        return std::nullopt;
    for (const Message& message : _messages->value().value()) {
        if (message.id == messageId)
            return message;
    }
    return std::nullopt;
}

bool ChatScreenModel::maySend() const
{
    return bottomBar() == BottomBar::Input;
}

void ChatScreenModel::deleteMessage(const QString& messageId, bool fromServer)
{
    _tasks.start(removeMessage(messageId, fromServer), QStringLiteral("deleting a message"));
}

// The identifier is taken by value because the coroutine can outlive the string its caller passed
// by reference.
OwnedTask<bool> ChatScreenModel::removeMessage(QString messageId, bool fromServer)
{
    const std::optional<Message> message = find(messageId);
    // A message on its way out stays: its send would store it again.
    if (!message || !_scope || _scope->chatRepository()->isSending(messageId))
        co_return false;
    // A failure leaves through the awaited task, so true means the deletion returned without an
    // exception.
    co_await _scope->chatRepository()->deleteMessage(*message, _chat.imapFolder, fromServer);
    co_return true;
}

void ChatScreenModel::retry(const QString& messageId)
{
    _tasks.start(retryMessage(messageId), QStringLiteral("retrying a message"));
}

OwnedTask<> ChatScreenModel::retryMessage(QString messageId)
{
    const std::optional<Message> message = find(messageId);
    // Sending must be allowed before anything is deleted: while the bar shows Request or Pending,
    // the failed message stays where it is.
    if (!message || message->status != MessageStatus::failed || !_scope || !maySend())
        co_return;
    // A file to send again is read first: one that cannot be read keeps its message.
    QByteArray bytes;
    // Text can always be sent again, an attachment only while its local file exists. For a photo
    // whose file is gone this is false, and the retry merely removes the failed message.
    const bool resend = message->type == MessageType::text || (message->hasAttachment() && message->mediaLocalPath &&
                                                               QFile::exists(*message->mediaLocalPath));
    if (resend && message->hasAttachment()) {
        QFile file(*message->mediaLocalPath);
        if (!file.open(QIODevice::ReadOnly)) {
            Q_EMIT notice(_texts.fileFailure(message->text.value_or(_texts.fileDefaultName()), _texts.errorFileUnreadable()));
            co_return;
        }
        bytes = file.readAll();
    }
    // The failed one goes, its local copy with it (the bytes are read); a new message with a new
    // identifier takes its place.
    const QPointer<ChatRepository> repository = _scope->chatRepository();
    co_await repository->deleteMessage(*message, _chat.imapFolder, false);
    // The scope may have gone during the deletion, which is why the repository is held in a
    // QPointer and tested again here.
    if (!resend || !repository)
        co_return;
    if (message->type == MessageType::text) {
        co_await repository->sendMessage(message->replyToMessageId, message->replyToText,
                                         message->text.value_or(QString()), _partnerEmail);
    } else {
        // An attachment keeps its file name in the message text, so that text is passed as the
        // name, as in the notice above.
        co_await _files->sendBytes(std::move(bytes), message->text.value_or(QStringLiteral("file")),
                                   message->mediaType.value_or(QStringLiteral("application/octet-stream")),
                                   message->type == MessageType::image, QString());
    }
    Q_EMIT sent();
}

void ChatScreenModel::acceptKeyExchange()
{
    _tasks.start(acceptRequest(), QStringLiteral("accepting a key exchange"));
}

OwnedTask<bool> ChatScreenModel::acceptRequest()
{
    const Message* request = _keyExchangeRequest();
    if (!request || _accepting || !_scope)
        co_return false;
    // The banner stays busy until the request leaves the list, which accepting replaces; an
    // acceptance that ends with the request still there (no account, a newer request) frees it.
    _accepting = true;
    Q_EMIT bannerChanged();
    // Copied before the wait: the request points into the list that accepting changes, so it must
    // not be read after the co_await.
    const QString peer = request->fromEmail;
    const QString key = request->text.value_or(QString());
    std::exception_ptr failure;
    try {
        co_await _scope->chatRepository()->acceptKeyExchange(_chat.id, _chat.imapFolder, peer, key);
    } catch (const std::exception&) {
        // Held back so that the banner is freed first, then rethrown below for whoever awaits the
        // task.
        failure = std::current_exception();
    }
    // Still set only when the list handler in the constructor has not seen the request go.
    if (_accepting) {
        _accepting = false;
        Q_EMIT bannerChanged();
    }
    if (failure)
        std::rethrow_exception(failure);
    co_return true;
}

void ChatScreenModel::rejectKeyExchange()
{
    _tasks.start(declineRequest(), QStringLiteral("declining a key exchange"));
}

OwnedTask<> ChatScreenModel::declineRequest()
{
    if (_scope)
        co_await _scope->chatRepository()->rejectKeyExchange(_chat);
}

void ChatScreenModel::requestKeys()
{
    // Presses during the pause are dropped. The flag is cleared by _pauseKeyRequests() and not by
    // the request, so one that fails at once still keeps the button busy for the full two seconds.
    if (_requestingKeys || !_scope)
        return;
    _requestingKeys = true;
    Q_EMIT bannerChanged();
    _tasks.start(_scope->chatRepository()->initiateKeyExchange(_partnerEmail),
                 QStringLiteral("asking for a key exchange"));
    // One request per press; the button comes back after the pause whatever came of it.
    _tasks.start(_pauseKeyRequests(), QStringLiteral("pausing the key exchange retry"));
}

OwnedTask<> ChatScreenModel::_pauseKeyRequests()
{
    co_await preciseSleep(keyRequestPause);
    _requestingKeys = false;
    Q_EMIT bannerChanged();
}

OwnedTask<> ChatScreenModel::_readOwnKey()
{
    const std::optional<QString> key = co_await AppConfig::getPublicKey();
    // Without a stored key nothing is signalled and safetyNumber() stays empty. With one,
    // headerChanged makes the view read the number again.
    if (key) {
        _ownKey = key;
        Q_EMIT headerChanged();
    }
}

void ChatScreenModel::copyText(const QString& messageId) const
{
    const std::optional<Message> message = find(messageId);
    // What the bubble shows, as the reader reads it.
    if (message)
        ScreenTexts::copyToClipboard(ScreenTexts::messageText(*message, _texts));
}

QStringList ChatScreenModel::statistics() const
{
    // The first figure covers the messages in memory, not the whole stored chat, so it grows with
    // loadOlder(). Three loaded messages, one with a 2048-byte file and one whose file was
    // deleted, give 3 messages, 1 file and 2048 bytes.
    qsizetype loaded = 0;
    int files = 0;
    qint64 bytes = 0;
    if (_messages && _messages->value().hasData()) {
        loaded = _messages->value().value().size();
        for (const Message& message : _messages->value().value()) {
            if (!message.mediaLocalPath)
                continue;
            const QFileInfo file(*message.mediaLocalPath);
            // A path alone proves nothing: the file may have been removed, or be empty, and
            // neither is counted.
            if (file.isFile() && file.size() > 0) {
                ++files;
                bytes += file.size();
            }
        }
    }
    return {_texts.statsMessages(QString::number(loaded)), _texts.statsFiles(QString::number(files)),
            _texts.statsDiskUsage(_texts.fileSize(bytes))};
}

bool ChatScreenModel::loadOlder()
{
    return _messages && _messages->loadOlder();
}

int ChatScreenModel::reveal(const QString& messageId)
{
    // A row that is already loaded needs no read from the store.
    int row = _list->rowOf(messageId);
    if (row >= 0)
        return row;
    // Pages are read only for a message of this chat that the list shows.
    const std::optional<Message> stored = StorageReads::getMessage(messageId);
    // Such a message would never get a row, and the loop below would load the entire history
    // before giving up.
    if (!stored || stored->chatId != _chat.id || stored->type == MessageType::keyExchangeRequest)
        return -1;
    // Ends when the row appears or when no older page is left. A message two pages back takes two
    // rounds; if the pages run out first, row is still -1 and that is the answer.
    while (row < 0 && loadOlder())
        row = _list->rowOf(messageId);
    return row;
}
