#include "chat_screen_model.h"

#include "error_texts.h"
#include "screen_texts.h"

#include "core/app_error.h"
#include "core/config/app_config.h"
#include "core/config/deployment_config.h"
#include "core/config/preference_store.h"
#include "core/log/diagnostic_log.h"
#include "core/own_files.h"
#include "core/precise_sleep.h"
#include "data/services/cloud_storage_service.h"
#include "data/services/crypto_service.h"
#include "data/services/storage_service.h"
#include "l10n/app_localizations.h"
#include "message_list_model.h"
#include "messaging/chat_repository.h"
#include "presentation/providers/app_scope.h"
#include "presentation/providers/auth_notifier.h"
#include "presentation/providers/chat_list_notifier.h"
#include "presentation/providers/contact_notifier.h"
#include "presentation/providers/desktop.h"
#include "presentation/providers/messages_notifier.h"
#include "presentation/providers/preference_flag_notifier.h"

#include <QFile>
#include <QFileInfo>

#include <QMimeDatabase>
#include <QStandardPaths>

#include <algorithm>

ChatScreenModel::ChatScreenModel(AppScope* scope, const AppLocalizations& texts, Chat chat, QString partnerEmail,
                                 QObject* parent) :
    QObject(parent),
    _scope(scope), _texts(texts), _chat(std::move(chat)), _partnerEmail(std::move(partnerEmail)),
    _messages(scope->messages(_chat.id)), _list(new MessageListModel(_messages, _ownEmail(), texts, this))
{
    if (!_chat.isSystem && !_partnerEmail.isEmpty()) {
        _contact = scope->contact(_partnerEmail);
        connect(_contact, &ContactNotifier::valueChanged, this, [this] {
            Q_EMIT headerChanged();
            Q_EMIT areaChanged();
        });
    }
    if (_chat.isSystem)
        _attachedLog = DiagnosticLog::debugLog();
    else
        _tasks.start(
            [](QPointer<ChatScreenModel> self) -> QCoro::Task<> {
                const std::optional<QString> key = co_await AppConfig::getPublicKey();
                if (self && key) {
                    self->_ownKey = key;
                    Q_EMIT self->headerChanged();
                }
            }(this),
            QStringLiteral("reading the own key"));
    connect(_messages, &MessagesNotifier::valueChanged, this, [this] {
        if (_accepting && !_keyExchangeRequest()) {
            _accepting = false;
            Q_EMIT bannerChanged();
        }
        Q_EMIT areaChanged();
        _checkAutoDownload();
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
        chat = StorageService::getChat(chatId);
    if (!chat)
        return nullptr;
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
    if (_scope->chatRepository()->openChat() == _chat.id)
        _scope->chatRepository()->setOpenChat(std::nullopt);
    _scope->releaseMessages(_chat.id);
}

QObject* ChatScreenModel::messages() const
{
    return _list;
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
    return _partnerEmail.section(u'@', 0, 0);
}

QString ChatScreenModel::avatarLetter() const
{
    return ScreenTexts::avatarLetter(title());
}

bool ChatScreenModel::hasKey() const
{
    return _chat.isSystem || (_contact && _contact->value() && _contact->value()->publicKey);
}

QString ChatScreenModel::encryptionText() const
{
    if (_chat.isSystem)
        return {};
    return hasKey() ? _texts.e2eEncrypted() : _texts.awaitingKeys();
}

QString ChatScreenModel::area() const
{
    if (!_messages || _messages->value().isLoading())
        return QStringLiteral("loading");
    if (_messages->value().hasError())
        return QStringLiteral("error");
    if (_messages->value().value().isEmpty())
        return _chat.isSystem ? QStringLiteral("supportForm") : QStringLiteral("empty");
    return QStringLiteral("messages");
}

QString ChatScreenModel::transferPercent() const
{
    return _transferProgress < 0 ? QString() : _texts.percent(int(_transferProgress * 100));
}

QString ChatScreenModel::errorText() const
{
    // The holder keeps the store's own words; the reader gets a sentence before them.
    return _messages && _messages->value().hasError() ? _texts.errorUnexpected(_messages->value().errorText())
                                                      : QString();
}

const Message* ChatScreenModel::_keyExchangeRequest() const
{
    if (!_messages || !_messages->value().hasData())
        return nullptr;
    // The newest: a later request carries the key the partner holds now.
    const QList<Message>& messages = _messages->value().value();
    const auto found = std::find_if(messages.rbegin(), messages.rend(), [](const Message& message) {
        return message.type == MessageType::keyExchangeRequest;
    });
    return found == messages.rend() ? nullptr : &*found;
}

QString ChatScreenModel::bottomBar() const
{
    if (area() == u"supportForm")
        return QStringLiteral("none");
    if (_keyExchangeRequest())
        return QStringLiteral("request");
    if (!hasKey())
        return QStringLiteral("pending");
    return QStringLiteral("input");
}

QString ChatScreenModel::requester() const
{
    const Message* request = _keyExchangeRequest();
    return request ? request->fromEmail : QString();
}

QString ChatScreenModel::requestText() const
{
    const Message* request = _keyExchangeRequest();
    const bool keyChange = request && _contact && _contact->value() && _contact->value()->publicKey &&
                           *_contact->value()->publicKey != request->text.value_or(QString());
    return keyChange ? _texts.keyChangeRequestText() : _texts.keyExchangeRequestText();
}

QString ChatScreenModel::safetyNumber() const
{
    if (_chat.isSystem || !_ownKey || !_contact || !_contact->value() || !_contact->value()->publicKey)
        return {};
    try {
        return CryptoService::safetyNumber(*_ownKey, *_contact->value()->publicKey);
    } catch (const std::exception&) {
        return {}; // a stored key that is not one has no number
    }
}

QString ChatScreenModel::replyToText() const
{
    return _replyTo ? ScreenTexts::messageText(*_replyTo, _texts) : QString();
}

void ChatScreenModel::setAttachLog(bool attach)
{
    if (attach == _attachLog)
        return;
    _attachLog = attach;
    if (attach)
        _attachedLog = DiagnosticLog::debugLog();
    Q_EMIT attachLogChanged();
}

QString ChatScreenModel::inputHint() const
{
    if (!_chat.isSystem)
        return _texts.messageHint();
    return _attachLog ? _texts.supportLogHintOn() : _texts.supportLogHintOff();
}

bool ChatScreenModel::enterSends(bool sendWithEnter, Qt::KeyboardModifiers modifiers)
{
    if (modifiers.testFlag(Qt::ShiftModifier))
        return false;
    // Ctrl+Enter sends whatever the setting, as in other desktop messengers.
    return sendWithEnter || modifiers.testFlag(Qt::ControlModifier);
}

bool ChatScreenModel::enterSends(int modifiers) const
{
    return _scope && enterSends(_scope->sendWithEnter()->value(), Qt::KeyboardModifiers(modifiers));
}

namespace {

// The kinds whose programs only show what they open: the common pictures (not SVG, which may carry
// script, nor PostScript, which is a program), PDF, plain text, the common sound and video
// containers and office documents. Playlists are left out: their players fetch the addresses inside.
bool viewable(const QMimeType& type)
{
    static const QStringList exact{
        QStringLiteral("image/png"),
        QStringLiteral("image/jpeg"),
        QStringLiteral("image/gif"),
        QStringLiteral("image/webp"),
        QStringLiteral("image/bmp"),
        QStringLiteral("image/heif"),
        QStringLiteral("image/avif"),
        QStringLiteral("image/tiff"),
        QStringLiteral("audio/mpeg"),
        QStringLiteral("audio/mp4"),
        QStringLiteral("audio/ogg"),
        QStringLiteral("audio/x-vorbis+ogg"),
        QStringLiteral("audio/x-opus+ogg"),
        QStringLiteral("audio/flac"),
        QStringLiteral("audio/x-wav"),
        QStringLiteral("audio/aac"),
        QStringLiteral("video/mp4"),
        QStringLiteral("video/webm"),
        QStringLiteral("video/ogg"),
        QStringLiteral("video/quicktime"),
        QStringLiteral("video/x-matroska"),
        QStringLiteral("application/pdf"),
        QStringLiteral("text/plain"),
        QStringLiteral("application/rtf"),
        QStringLiteral("application/msword"),
        QStringLiteral("application/vnd.ms-excel"),
        QStringLiteral("application/vnd.ms-powerpoint"),
    };
    static const QStringList families{
        QStringLiteral("application/vnd.openxmlformats-officedocument."),
        QStringLiteral("application/vnd.oasis.opendocument."),
    };
    const QString name = type.name();
    return exact.contains(name) ||
           std::any_of(families.begin(), families.end(), [&name](const QString& family) { return name.startsWith(family); });
}

bool officeDocument(const QMimeType& type)
{
    return type.name().startsWith(u"application/vnd.") || type.name() == u"application/msword";
}

} // namespace

bool ChatScreenModel::mayOpen(const QString& path)
{
    // By its name and by its content, both: a page named "notes.txt" or a program named
    // "invoice.pdf" stays unopened. Office documents are archives inside, which content alone
    // names only as such.
    const QMimeDatabase types;
    const QMimeType byName = types.mimeTypeForFile(path, QMimeDatabase::MatchExtension);
    const QMimeType byContent = types.mimeTypeForFile(path, QMimeDatabase::MatchContent);
    if (!viewable(byName) || QFileInfo(path).isExecutable())
        return false;
    if (byContent == byName || viewable(byContent))
        return true;
    static const QStringList containers{QStringLiteral("application/zip"), QStringLiteral("application/x-ole-storage")};
    return officeDocument(byName) && containers.contains(byContent.name());
}

QString ChatScreenModel::mimeFromExtension(const QString& extension)
{
    static const QHash<QString, QString> types{
        {QStringLiteral("jpg"), QStringLiteral("image/jpeg")},
        {QStringLiteral("jpeg"), QStringLiteral("image/jpeg")},
        {QStringLiteral("png"), QStringLiteral("image/png")},
        {QStringLiteral("gif"), QStringLiteral("image/gif")},
        {QStringLiteral("webp"), QStringLiteral("image/webp")},
        {QStringLiteral("pdf"), QStringLiteral("application/pdf")},
        {QStringLiteral("doc"), QStringLiteral("application/msword")},
        {QStringLiteral("docx"),
         QStringLiteral("application/vnd.openxmlformats-officedocument.wordprocessingml.document")},
        {QStringLiteral("xls"), QStringLiteral("application/vnd.ms-excel")},
        {QStringLiteral("xlsx"), QStringLiteral("application/vnd.openxmlformats-officedocument.spreadsheetml.sheet")},
        {QStringLiteral("zip"), QStringLiteral("application/zip")},
        {QStringLiteral("mp4"), QStringLiteral("video/mp4")},
        {QStringLiteral("mp3"), QStringLiteral("audio/mpeg")},
    };
    return types.value(extension.toLower(), QStringLiteral("application/octet-stream"));
}

void ChatScreenModel::open()
{
    if (!_scope)
        return;
    _opened = true;
    _scope->chatRepository()->setOpenChat(_chat.id);
    try {
        _scope->chatRepository()->markChatRead(_chat.id);
    } catch (const std::exception& error) {
        DiagnosticLog::_log(QStringLiteral("[Chat] could not mark the chat read: ") + ::errorText(error));
    }
    _tasks.start(_scope->chatRepository()->recoverStuckMessages(_chat.id), QStringLiteral("recovering stuck messages"));
    _checkAutoDownload();
}

std::optional<Message> ChatScreenModel::_find(const QString& messageId) const
{
    if (!_messages || !_messages->value().hasData())
        return std::nullopt;
    for (const Message& message : _messages->value().value()) {
        if (message.id == messageId)
            return message;
    }
    return std::nullopt;
}

bool ChatScreenModel::_maySend() const
{
    return bottomBar() == u"input";
}

bool ChatScreenModel::send(const QString& text)
{
    if (text.trimmed().isEmpty() || !_maySend())
        return false;
    _tasks.start(sendText(text), QStringLiteral("sending a message"));
    return true;
}

QCoro::Task<> ChatScreenModel::sendText(QString text)
{
    text = text.trimmed();
    if (text.isEmpty() || !_scope || !_maySend())
        co_return;
    const std::optional<Message> replyTo = std::exchange(_replyTo, std::nullopt);
    Q_EMIT replyChanged();
    if (_chat.isSystem && _attachLog) {
        // The input names the log as on; what goes is the log as it stands now.
        _attachedLog = DiagnosticLog::debugLog();
        co_await _sendSupportReport(text);
        co_return;
    }
    std::optional<QString> replyId;
    std::optional<QString> replyText;
    if (replyTo) {
        replyId = replyTo->id;
        replyText = replyTo->text.value_or(QString());
    }
    const QPointer<ChatScreenModel> self(this);
    co_await _scope->chatRepository()->sendMessage(replyId, replyText, text, _partnerEmail);
    if (self)
        Q_EMIT sent();
}

std::optional<QByteArray> ChatScreenModel::logBytes() const
{
    if (!_attachLog)
        return std::nullopt;
    return _attachedLog.isEmpty() ? std::nullopt : std::optional<QByteArray>(_attachedLog.toUtf8());
}

void ChatScreenModel::replyTo(const QString& messageId)
{
    _replyTo = _find(messageId);
    Q_EMIT replyChanged();
}

void ChatScreenModel::cancelReply()
{
    _replyTo.reset();
    Q_EMIT replyChanged();
}

void ChatScreenModel::deleteMessage(const QString& messageId, bool fromServer)
{
    _tasks.start(removeMessage(messageId, fromServer), QStringLiteral("deleting a message"));
}

QCoro::Task<bool> ChatScreenModel::removeMessage(QString messageId, bool fromServer)
{
    const std::optional<Message> message = _find(messageId);
    // A message on its way out stays: its send would store it again.
    if (!message || !_scope || _scope->chatRepository()->isSending(messageId))
        co_return false;
    co_await _scope->chatRepository()->deleteMessage(*message, _chat.imapFolder, fromServer);
    co_return true;
}

void ChatScreenModel::retry(const QString& messageId)
{
    _tasks.start(retryMessage(messageId), QStringLiteral("retrying a message"));
}

QCoro::Task<> ChatScreenModel::retryMessage(QString messageId)
{
    const std::optional<Message> message = _find(messageId);
    if (!message || message->status != MessageStatus::failed || !_scope || !_maySend())
        co_return;
    // A file to send again is read first: one that cannot be read keeps its message.
    QByteArray bytes;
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
    const QPointer<ChatScreenModel> self(this);
    const QPointer<ChatRepository> repository = _scope->chatRepository();
    co_await repository->deleteMessage(*message, _chat.imapFolder, false);
    if (!resend || !self || !repository)
        co_return;
    if (message->type == MessageType::text) {
        co_await repository->sendMessage(message->replyToMessageId, message->replyToText,
                                         message->text.value_or(QString()), _partnerEmail);
    } else {
        co_await _sendBytes(std::move(bytes), message->text.value_or(QStringLiteral("file")),
                            message->mediaType.value_or(QStringLiteral("application/octet-stream")),
                            message->type == MessageType::image, QString());
    }
    if (self)
        Q_EMIT sent();
}

void ChatScreenModel::acceptKeyExchange()
{
    _tasks.start(acceptRequest(), QStringLiteral("accepting a key exchange"));
}

QCoro::Task<bool> ChatScreenModel::acceptRequest()
{
    const Message* request = _keyExchangeRequest();
    if (!request || _accepting || !_scope)
        co_return false;
    // The banner stays busy until the request leaves the list, which accepting replaces; an
    // acceptance that ends with the request still there (no account, a newer request) frees it.
    _accepting = true;
    Q_EMIT bannerChanged();
    const QPointer<ChatScreenModel> self(this);
    const QString peer = request->fromEmail;
    const QString key = request->text.value_or(QString());
    std::exception_ptr failure;
    try {
        co_await _scope->chatRepository()->acceptKeyExchange(_chat.id, _chat.imapFolder, peer, key);
    } catch (...) {
        failure = std::current_exception();
    }
    if (self && self->_accepting) {
        self->_accepting = false;
        Q_EMIT self->bannerChanged();
    }
    if (failure)
        std::rethrow_exception(failure);
    co_return true;
}

void ChatScreenModel::rejectKeyExchange()
{
    _tasks.start(declineRequest(), QStringLiteral("declining a key exchange"));
}

QCoro::Task<> ChatScreenModel::declineRequest()
{
    if (_scope)
        co_await _scope->chatRepository()->rejectKeyExchange(_chat);
}

void ChatScreenModel::requestKeys()
{
    if (_requestingKeys || !_scope)
        return;
    _requestingKeys = true;
    Q_EMIT bannerChanged();
    _tasks.start(_scope->chatRepository()->initiateKeyExchange(_partnerEmail),
                 QStringLiteral("asking for a key exchange"));
    // One request per press; the button comes back after the pause whatever came of it.
    _tasks.start(
        [](QPointer<ChatScreenModel> self) -> QCoro::Task<> {
            co_await preciseSleep(keyRequestPause);
            if (self) {
                self->_requestingKeys = false;
                Q_EMIT self->bannerChanged();
            }
        }(this),
        QStringLiteral("pausing the key exchange retry"));
}

bool ChatScreenModel::submitSupportReport(const QString& text)
{
    if (text.trimmed().isEmpty() || !_scope || !_chat.isSystem)
        return false;
    _tasks.start(_sendSupportReport(text.trimmed()), QStringLiteral("sending a support report"));
    return true;
}

QCoro::Task<> ChatScreenModel::_sendSupportReport(QString text)
{
    const QPointer<ChatScreenModel> self(this);
    co_await _scope->chatRepository()->sendSupportReport(logBytes(), std::move(text), _partnerEmail);
    if (self)
        Q_EMIT sent();
}

QString ChatScreenModel::logSizeText() const
{
    const qsizetype size = _attachedLog.toUtf8().size();
    return _texts.supportAttachLogSize(_texts.fileSize(size));
}

void ChatScreenModel::_setTransfer(QString status, double progress)
{
    _transferStatus = std::move(status);
    _transferProgress = progress;
    Q_EMIT transferChanged();
}

std::function<void(double)> ChatScreenModel::_followProgress()
{
    return [self = QPointer<ChatScreenModel>(this)](double fraction) {
        if (self)
            self->_setTransfer(self->_transferStatus, fraction);
    };
}

void ChatScreenModel::sendFiles(const QList<QUrl>& files, bool asPhotos)
{
    QStringList paths;
    for (const QUrl& url : files) {
        if (url.isLocalFile())
            paths.append(url.toLocalFile());
    }
    _tasks.start(sendPaths(paths, asPhotos), QStringLiteral("sending files"));
}

QString ChatScreenModel::_newDocument(const QString& kind, const QString& suffix)
{
    return OwnFiles::newPath(kind + u'.' + suffix);
}

QString ChatScreenModel::cameraFile() const
{
    return _newDocument(QStringLiteral("camera"), QStringLiteral("jpg"));
}

void ChatScreenModel::sendCameraPhoto(const QString& path)
{
    DiagnosticLog::_log(QStringLiteral("[Photo] camera: ") + QString::number(QFileInfo(path).size()) +
                        QStringLiteral(" bytes"));
    _tasks.start(_sendAndForget(path), QStringLiteral("sending the camera's photo"));
}

QCoro::Task<> ChatScreenModel::_sendAndForget(QString path)
{
    // Sending keeps its own copy: the picture taken or pasted is not needed any more.
    co_await sendPaths({path}, true);
    OwnFiles::remove(path);
}

void ChatScreenModel::sendDropped(const QList<QUrl>& files)
{
    _tasks.start(
        [](QPointer<ChatScreenModel> self, QList<QUrl> files) -> QCoro::Task<> {
            for (const QUrl& url : files) {
                if (!self || !url.isLocalFile())
                    continue;
                const QString path = url.toLocalFile();
                const bool picture = mimeFromExtension(QFileInfo(path).suffix()).startsWith(u"image/");
                co_await self->sendPaths({path}, picture);
            }
        }(this, files),
        QStringLiteral("sending dropped files"));
}

bool ChatScreenModel::pasteFiles()
{
    const Desktop::Clipboard clipboard = Desktop::instance().clipboard();
    if (!clipboard.files.isEmpty()) {
        sendDropped(clipboard.files);
        return true;
    }
    if (!clipboard.hasImage)
        return false;
    // A picture copied from another program: kept as a PNG file among the installation's own and
    // sent as a photo like a picked one.
    QString path;
    try {
        if (!clipboard.png.isEmpty())
            path = OwnFiles::keep(QStringLiteral("pasted.png"), clipboard.png);
    } catch (const std::exception& error) {
        DiagnosticLog::_log(QStringLiteral("[File] pasted picture not kept: ") + ::errorText(error));
    }
    if (path.isEmpty()) {
        Q_EMIT notice(_texts.errorFileUnreadable());
        return true;
    }
    _tasks.start(_sendAndForget(path), QStringLiteral("sending a pasted picture"));
    return true;
}

QCoro::Task<> ChatScreenModel::sendPaths(QStringList paths, bool asPhotos)
{
    // Files go only where the input is offered, and never to the support chat.
    if (paths.isEmpty() || !_scope || !_maySend() || _chat.isSystem)
        co_return;
    const QPointer<ChatScreenModel> self(this);
    // Nothing is stored for a send the store cannot take.
    try {
        co_await CloudStorageService::requireConfigured();
    } catch (const std::exception& error) {
        if (self)
            Q_EMIT notice(ErrorTexts::describe(error, _texts));
        co_return;
    }
    const qsizetype count = paths.size();
    if (asPhotos)
        DiagnosticLog::_log(QStringLiteral("[Photo] gallery: ") + QString::number(count) + QStringLiteral(" selected"));
    for (qsizetype i = 0; i < count && self; ++i) {
        const QString label =
            count == 1 ? QString() : QStringLiteral(" %1/%2").arg(QString::number(i + 1), QString::number(count));
        co_await self->_sendPath(paths[i], asPhotos, label);
    }
    if (self) {
        self->_setTransfer({}, -1);
        Q_EMIT self->sent();
    }
}

QCoro::Task<> ChatScreenModel::_sendPath(QString path, bool asPhoto, QString label)
{
    const QFileInfo info(path);
    const QString name = info.fileName();
    // Its type, not its name: a file's name may say what it holds.
    DiagnosticLog::_log((asPhoto ? QStringLiteral("[Photo] sending ") : QStringLiteral("[File] picked: ")) +
                        mimeFromExtension(info.suffix()));
    QFile file(path);
    if (!info.isFile() || !file.open(QIODevice::ReadOnly)) {
        DiagnosticLog::_log(QStringLiteral("[File] could not read file bytes"));
        Q_EMIT notice(_texts.fileFailure(name, _texts.errorFileUnreadable()));
        co_return;
    }
    if (file.size() > largestFile) {
        Q_EMIT notice(_texts.fileFailure(name, _texts.errorFileTooLarge()));
        co_return;
    }
    QByteArray bytes = file.readAll();
    if (bytes.isEmpty()) {
        DiagnosticLog::_log(QStringLiteral("[File] could not read file bytes"));
        Q_EMIT notice(_texts.fileFailure(name, _texts.errorFileEmpty()));
        co_return;
    }
    DiagnosticLog::_log(QStringLiteral("[File] read ") + QString::number(bytes.size()) +
                        QStringLiteral(" bytes, sending..."));
    QString mime = mimeFromExtension(info.suffix());
    // A photo of a format the table does not know still goes as a photo.
    if (asPhoto && !mime.startsWith(u"image/"))
        mime = QStringLiteral("image/jpeg");
    co_await _sendBytes(std::move(bytes), name, mime, asPhoto, label);
}

QCoro::Task<> ChatScreenModel::_sendBytes(QByteArray bytes, QString name, QString mime, bool asPhoto, QString label)
{
    const QPointer<ChatScreenModel> self(this);
    const QString uploading = _texts.statusUploading();
    ChatRepository::Status onStatus = [self, label, uploading](const QString& status) {
        if (self)
            self->_setTransfer(status + label, status == uploading ? 0 : -1);
    };
    co_await _scope->chatRepository()->sendFile(std::move(bytes), std::move(name), std::move(mime), _followProgress(),
                                                std::move(onStatus), _texts.statusEncrypting(), _texts.statusSending(),
                                                uploading, _partnerEmail, asPhoto);
    if (self)
        self->_setTransfer({}, -1);
}

void ChatScreenModel::_checkAutoDownload()
{
    // Only a chat on screen fetches photos unasked, and only from a correspondent whose key is
    // established.
    if (!_opened || !_messages || !_messages->value().hasData() || !PreferenceStore::value(Preferences::autoPhoto) || !hasKey())
        return;
    for (const Message& message : _messages->value().value()) {
        if (message.type == MessageType::image && !message.mediaLocalPath && message.mediaUrl && !message.isOutgoing &&
            !_list->isDownloading(message.id))
            _tasks.start(
                [](QPointer<ChatScreenModel> self, QString id) -> QCoro::Task<> {
                    if (self)
                        co_await self->download(id, true);
                }(this, message.id),
                QStringLiteral("fetching a photo"));
    }
}

QCoro::Task<std::optional<Message>> ChatScreenModel::download(QString messageId, bool silent)
{
    std::optional<Message> message = _find(messageId);
    if (!message)
        message = StorageService::getMessage(messageId);
    if (!message || message->mediaLocalPath)
        co_return message;
    if (!message->hasAttachment() || _list->isDownloading(messageId) || !_scope)
        co_return std::nullopt;
    const QPointer<ChatScreenModel> self(this);
    _list->setDownloading(messageId, true);
    if (!silent)
        _setTransfer(_texts.statusDownloading(), 0);
    const QString decrypting = _texts.statusDecrypting();
    ChatRepository::Status onStatus;
    ChatRepository::Progress onProgress;
    if (!silent) {
        onStatus = [self, decrypting](const QString& status) {
            if (self)
                self->_setTransfer(status, status == decrypting ? -1 : self->_transferProgress);
        };
        onProgress = _followProgress();
    }
    std::optional<Message> downloaded;
    QString failure;
    QString shown;
    try {
        downloaded = co_await _scope->chatRepository()->downloadAttachment(
            *message, std::move(onProgress), std::move(onStatus), decrypting, _texts.statusDownloading());
    } catch (const std::exception& error) {
        failure = ::errorText(error);
        shown = ErrorTexts::describe(error, _texts);
    }
    if (!self)
        co_return downloaded;
    _list->setDownloading(messageId, false);
    if (!silent)
        _setTransfer({}, -1);
    if (!failure.isEmpty()) {
        DiagnosticLog::_log(QStringLiteral("[File] download error: ") + failure);
        if (!silent)
            Q_EMIT notice(_texts.errorDownload(shown));
    }
    co_return downloaded;
}

void ChatScreenModel::openAttachment(const QString& messageId)
{
    _tasks.start(_open(messageId), QStringLiteral("opening an attachment"));
}

QCoro::Task<> ChatScreenModel::_open(QString messageId)
{
    const QPointer<ChatScreenModel> self(this);
    const std::optional<Message> message = co_await download(messageId, false);
    if (!self || !message || !message->mediaLocalPath)
        co_return;
    const QUrl url = QUrl::fromLocalFile(*message->mediaLocalPath);
    if (message->type == MessageType::image)
        Q_EMIT photoRequested(url.toString());
    else if (!mayOpen(*message->mediaLocalPath))
        Q_EMIT notice(_texts.errorUnsafeToOpen());
    else
        Desktop::instance().openUrl(url);
}

void ChatScreenModel::showInFolder(const QString& messageId) const
{
    const std::optional<Message> message = _find(messageId);
    if (message && message->mediaLocalPath)
        Desktop::instance().openUrl(QUrl::fromLocalFile(QFileInfo(*message->mediaLocalPath).absolutePath()));
}

QUrl ChatScreenModel::suggestedFile(const QString& messageId) const
{
    const std::optional<Message> message = _find(messageId);
    const QString name = message && message->text ? *message->text : _texts.fileDefaultName();
    return QUrl::fromLocalFile(QStandardPaths::writableLocation(QStandardPaths::DownloadLocation) + u'/' +
                               QFileInfo(name).fileName());
}

void ChatScreenModel::saveAs(const QString& messageId, const QUrl& destination)
{
    if (destination.isLocalFile())
        _tasks.start(
            [](QPointer<ChatScreenModel> self, QString id, QString path) -> QCoro::Task<> {
                if (self)
                    co_await self->saveCopy(std::move(id), std::move(path));
            }(this, messageId, destination.toLocalFile()),
            QStringLiteral("saving a copy"));
}

QCoro::Task<bool> ChatScreenModel::saveCopy(QString messageId, QString destination)
{
    const QPointer<ChatScreenModel> self(this);
    const std::optional<Message> message = co_await download(messageId, true);
    if (!self || !message || !message->mediaLocalPath)
        co_return false;
    const QFileInfo source(*message->mediaLocalPath);
    if (QFileInfo(destination).canonicalFilePath() == source.canonicalFilePath())
        co_return true; // the copy kept here is already there
    // Copied beside the chosen name first: what was there goes only once the copy is whole.
    const QString part = destination + QStringLiteral(".part");
    QFile::remove(part);
    if (!QFile::copy(source.filePath(), part) || (QFile::exists(destination) && !QFile::remove(destination)) ||
        !QFile::rename(part, destination)) {
        QFile::remove(part);
        Q_EMIT notice(_texts.fileFailure(QFileInfo(destination).fileName(), _texts.errorFileUnreadable()));
        co_return false;
    }
    co_return true;
}

void ChatScreenModel::copyText(const QString& messageId) const
{
    const std::optional<Message> message = _find(messageId);
    if (message && message->text)
        ScreenTexts::copyToClipboard(*message->text);
}

QStringList ChatScreenModel::statistics() const
{
    qsizetype loaded = 0;
    int files = 0;
    qint64 bytes = 0;
    if (_messages && _messages->value().hasData()) {
        loaded = _messages->value().value().size();
        for (const Message& message : _messages->value().value()) {
            if (!message.mediaLocalPath)
                continue;
            const QFileInfo file(*message.mediaLocalPath);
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
    int row = _list->rowOf(messageId);
    if (row >= 0)
        return row;
    // Pages are read only for a message of this chat that the list shows.
    const std::optional<Message> stored = StorageService::getMessage(messageId);
    if (!stored || stored->chatId != _chat.id || stored->type == MessageType::keyExchangeRequest)
        return -1;
    while (row < 0 && loadOlder())
        row = _list->rowOf(messageId);
    return row;
}
