/*
 * Moves files between the disk and one chat. Picked, dropped, pasted and camera files all pass
 * through sendPaths(), which checks the chat and the store once and then sends one file after
 * another through _sendPath() and sendBytes(). In the other direction download() fetches an
 * attachment for opening, for saving a copy and for photos loaded unasked. Both directions share
 * one status line and progress value, changed through _setTransfer(), while the message list's
 * downloading mark keeps a file from being fetched twice at once.
 */
#include "chat_files_model.h"

#include "attachment_kinds.h"
#include "chat_screen_model.h"
#include "error_texts.h"
#include "message_list_model.h"

#include "core/app_error.h"
#include "core/config/preference_store.h"
#include "core/log/diagnostic_log.h"
#include "core/own_files.h"
#include "data/services/cloud_storage_service.h"
#include "data/services/storage_reads.h"
#include "l10n/app_localizations.h"
#include "messaging/chat_repository.h"
#include "presentation/providers/app_scope.h"
#include "presentation/providers/desktop.h"
#include "presentation/providers/messages_notifier.h"

#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QStandardPaths>

ChatFilesModel::ChatFilesModel(ChatScreenModel& screen, AppScope* scope, const AppLocalizations& texts) :
    QObject(&screen), _screen(screen), _scope(scope), _texts(texts)
{
}

QString ChatFilesModel::transferPercent() const
{
    // A negative progress means that no fraction is known, so no percentage is shown. The fraction
    // is cut, not rounded: 0.756 gives 75.
    return _transferProgress < 0 ? QString() : _texts.percent(int(_transferProgress * 100));
}

void ChatFilesModel::_setTransfer(QString status, double progress)
{
    // Status and progress change together under one signal. An empty status with -1 is how the
    // callers end a transfer.
    _transferStatus = std::move(status);
    _transferProgress = progress;
    Q_EMIT transferChanged();
}

std::function<void(double)> ChatFilesModel::_followProgress()
{
    // The repository may still report after the chat is closed, so the callback holds a guarded
    // pointer. It changes only the fraction and keeps the status text.
    return [self = QPointer<ChatFilesModel>(this)](double fraction) {
        if (self)
            self->_setTransfer(self->_transferStatus, fraction);
    };
}

void ChatFilesModel::sendFiles(const QList<QUrl>& files, bool asPhotos)
{
    QStringList paths;
    for (const QUrl& url : files) {
        // Addresses that are not local files are skipped; if none is left, sendPaths() returns at
        // once.
        if (url.isLocalFile())
            paths.append(url.toLocalFile());
    }
    _tasks.start(sendPaths(paths, asPhotos), QStringLiteral("sending files"));
}

QString ChatFilesModel::_newDocument(const QString& kind, const QString& suffix)
{
    return OwnFiles::newPath(kind + u'.' + suffix);
}

QString ChatFilesModel::cameraFile() const
{
    return _newDocument(QStringLiteral("camera"), QStringLiteral("jpg"));
}

void ChatFilesModel::sendCameraPhoto(const QString& path)
{
    DiagnosticLog::write(QStringLiteral("[Photo] camera: ") + QString::number(QFileInfo(path).size()) +
                         QStringLiteral(" bytes"));
    _tasks.start(_sendAndForget(path), QStringLiteral("sending the camera's photo"));
}

OwnedTask<> ChatFilesModel::_sendAndForget(QString path)
{
    // Sending keeps its own copy: the picture taken or pasted is not needed any more, whether it
    // went or the chat was closed before.
    const auto forget = qScopeGuard([path] { OwnFiles::remove(path); });
    // Awaited here so that the guard runs only after _sendPath() has read the file into memory.
    // Started as a separate task, it could find the file already removed.
    co_await sendPaths({path}, true);
}

void ChatFilesModel::sendDropped(const QList<QUrl>& files)
{
    _tasks.start(_sendDropped(files), QStringLiteral("sending dropped files"));
}

OwnedTask<> ChatFilesModel::_sendDropped(QList<QUrl> files)
{
    // One call per file, because each decides for itself whether it goes as a photo. Each call
    // therefore sees a list of one, and no "1/3" counter appears.
    for (const QUrl& url : files) {
        if (!url.isLocalFile())
            continue;
        const QString path = url.toLocalFile();
        // Decided by the extension alone: "scan.JPG" maps to image/jpeg and goes as a photo,
        // "drawing.svg" is not in the table and goes as a file.
        const bool picture = AttachmentKinds::mimeFromExtension(QFileInfo(path).suffix()).startsWith(u"image/");
        co_await sendPaths({path}, picture);
    }
}

bool ChatFilesModel::pasteFiles()
{
    const Desktop::Clipboard clipboard = Desktop::instance().clipboard();
    // Files come before a picture. The result tells whether the paste was taken up here, even if
    // it then failed; false means the clipboard holds neither files nor a picture.
    if (!clipboard.files.isEmpty()) {
        sendDropped(clipboard.files);
        return true;
    }
    if (!clipboard.hasImage)
        return false;
    // A picture copied from another program: kept as a PNG file among the installation's own and
    // sent as a photo like a picked one.
    QString path;
    // Empty bytes and a failed write both leave the path empty, so one test below reports either.
    try {
        if (!clipboard.png.isEmpty())
            path = OwnFiles::keep(QStringLiteral("pasted.png"), clipboard.png);
    } catch (const std::exception& error) {
        DiagnosticLog::write(QStringLiteral("[File] pasted picture not kept: ") + ::errorText(error));
    }
    if (path.isEmpty()) {
        Q_EMIT notice(_texts.errorFileUnreadable());
        return true;
    }
    _tasks.start(_sendAndForget(path), QStringLiteral("sending a pasted picture"));
    return true;
}

OwnedTask<> ChatFilesModel::sendPaths(QStringList paths, bool asPhotos)
{
    // Files go only where the input is offered, and never to the support chat.
    if (paths.isEmpty() || !_scope || !_screen.maySend() || _screen.isSupport())
        co_return;
    // Nothing is stored for a send the store cannot take.
    try {
        co_await CloudStorageService::requireConfigured();
    } catch (const std::exception& error) {
        Q_EMIT notice(ErrorTexts::describe(error, _texts));
        co_return;
    }
    const qsizetype count = paths.size();
    if (asPhotos)
        DiagnosticLog::write(QStringLiteral("[Photo] gallery: ") + QString::number(count) +
                             QStringLiteral(" selected"));
    for (qsizetype i = 0; i < count; ++i) {
        // Begins with a space because sendBytes() appends it to the status: the second of three
        // files adds " 2/3".
        const QString label =
            count == 1 ? QString() : QStringLiteral(" %1/%2").arg(QString::number(i + 1), QString::number(count));
        co_await _sendPath(paths[i], asPhotos, label);
    }
    // Clears the line after the whole list, whichever way its last file ended.
    _setTransfer({}, -1);
    // One signal for the call, however many files it held.
    Q_EMIT sent();
}

// A file refused here gets a notice with its name and ends only its own turn; the loop in
// sendPaths() goes on with the next.
OwnedTask<> ChatFilesModel::_sendPath(QString path, bool asPhoto, QString label)
{
    const QFileInfo info(path);
    const QString name = info.fileName();
    // Its type, not its name: a file's name may say what it holds.
    DiagnosticLog::write((asPhoto ? QStringLiteral("[Photo] sending ") : QStringLiteral("[File] picked: ")) +
                         AttachmentKinds::mimeFromExtension(info.suffix()));
    QFile file(path);
    // isFile() turns away directories and paths that no longer exist before anything is opened.
    if (!info.isFile() || !file.open(QIODevice::ReadOnly)) {
        DiagnosticLog::write(QStringLiteral("[File] could not read file bytes"));
        Q_EMIT notice(_texts.fileFailure(name, _texts.errorFileUnreadable()));
        co_return;
    }
    // Checked before reading, so that an oversized file is not loaded into memory. A file of
    // exactly the limit passes.
    if (file.size() > ChatScreenModel::largestFile) {
        Q_EMIT notice(_texts.fileFailure(name, _texts.errorFileTooLarge()));
        co_return;
    }
    QByteArray bytes = file.readAll();
    // Covers an empty file as well as a read that returned nothing.
    if (bytes.isEmpty()) {
        DiagnosticLog::write(QStringLiteral("[File] could not read file bytes"));
        Q_EMIT notice(_texts.fileFailure(name, _texts.errorFileEmpty()));
        co_return;
    }
    DiagnosticLog::write(QStringLiteral("[File] read ") + QString::number(bytes.size()) +
                         QStringLiteral(" bytes, sending..."));
    // "photo.heic" is not in the table and gives application/octet-stream; sent as a photo it
    // becomes image/jpeg, sent as a file it keeps the general type.
    QString mime = AttachmentKinds::mimeFromExtension(info.suffix());
    // A photo of a format the table does not know still goes as a photo.
    if (asPhoto && !mime.startsWith(u"image/"))
        mime = QStringLiteral("image/jpeg");
    co_await sendBytes(std::move(bytes), name, mime, asPhoto, label);
}

// The parameters are taken by value: they have to live in the coroutine while it is suspended,
// after the caller's own strings may be gone.
OwnedTask<> ChatFilesModel::sendBytes(QByteArray bytes, QString name, QString mime, bool asPhoto, QString label)
{
    const QPointer<ChatFilesModel> self(this);
    const QString uploading = _texts.statusUploading();
    // Stages are told apart by their text, so the string compared here must be the same one handed
    // to sendFile() below. Uploading starts at 0 and is then moved by the progress callback; the
    // other stages have no fraction.
    ChatRepository::Status onStatus = [self, label, uploading](const QString& status) {
        if (self)
            self->_setTransfer(status + label, status == uploading ? 0 : -1);
    };
    co_await _scope->chatRepository()->sendFile(std::move(bytes), std::move(name), std::move(mime), _followProgress(),
                                                std::move(onStatus), _texts.statusEncrypting(), _texts.statusSending(),
                                                uploading, _screen.partnerEmail(), asPhoto);
    _setTransfer({}, -1);
}

void ChatFilesModel::checkAutoDownload()
{
    // Only a chat on screen fetches photos unasked, and only from a correspondent whose key is
    // established.
    const MessagesNotifier* messages = _screen.messageHolder();
    if (!_screen.opened() || !messages || !messages->value().hasData() ||
        !PreferenceStore::value(Preferences::autoPhoto) || !_screen.hasKey())
        return;
    // Takes incoming pictures that have an address but no local copy. Those already being fetched
    // are skipped, so that calling this again does not start them twice.
    for (const Message& message : messages->value().value()) {
        if (message.type == MessageType::image && !message.mediaLocalPath && message.mediaUrl && !message.isOutgoing &&
            !_screen.messageList()->isDownloading(message.id))
            _tasks.start(download(message.id, true), QStringLiteral("fetching a photo"));
    }
}

// Returns the message with its local path when the file is already here, else what the repository
// downloaded. The result is empty for an unknown message, one without an attachment, a download
// already under way or a failure, so callers test both the result and its path.
OwnedTask<std::optional<Message>> ChatFilesModel::download(QString messageId, bool silent)
{
    std::optional<Message> message = _screen.find(messageId);
    // The screen's list is asked first; a message it does not hold is looked up in storage.
    if (!message)
        message = StorageReads::getMessage(messageId);
    if (!message || message->mediaLocalPath)
        co_return message;
    if (!message->hasAttachment() || _screen.messageList()->isDownloading(messageId) || !_scope)
        co_return std::nullopt;
    const QPointer<ChatFilesModel> self(this);
    // Set before the first await: a second request in the meantime sees the mark and returns
    // empty. It has to be cleared on every way out from here.
    _screen.messageList()->setDownloading(messageId, true);
    if (!silent)
        _setTransfer(_texts.statusDownloading(), 0);
    const QString decrypting = _texts.statusDecrypting();
    ChatRepository::Status onStatus;
    ChatRepository::Progress onProgress;
    // A silent download leaves both callbacks empty, so that photos fetched in the background do
    // not overwrite the status of a transfer the user started.
    if (!silent) {
        onStatus = [self, decrypting](const QString& status) {
            // Decrypting has no measurable progress and shows none; another status keeps the
            // fraction reached so far.
            if (self)
                self->_setTransfer(status, status == decrypting ? -1 : self->_transferProgress);
        };
        onProgress = _followProgress();
    }
    std::optional<Message> downloaded;
    // Two wordings of one error: the raw text for the log, the localized one for the notice. Both
    // are kept past the catch so that the cleanup below serves success and failure alike.
    QString failure;
    QString shown;
    try {
        downloaded = co_await _scope->chatRepository()->downloadAttachment(
            *message, std::move(onProgress), std::move(onStatus), decrypting, _texts.statusDownloading());
    } catch (const std::exception& error) {
        failure = ::errorText(error);
        shown = ErrorTexts::describe(error, _texts);
    }
    _screen.messageList()->setDownloading(messageId, false);
    if (!silent)
        _setTransfer({}, -1);
    if (!failure.isEmpty()) {
        DiagnosticLog::write(QStringLiteral("[File] download error: ") + failure);
        if (!silent)
            Q_EMIT notice(_texts.errorDownload(shown));
    }
    co_return downloaded;
}

void ChatFilesModel::openAttachment(const QString& messageId)
{
    _tasks.start(_open(messageId), QStringLiteral("opening an attachment"));
}

OwnedTask<> ChatFilesModel::_open(QString messageId)
{
    const std::optional<Message> message = co_await download(messageId, false);
    if (!message || !message->mediaLocalPath)
        co_return;
    const QUrl url = QUrl::fromLocalFile(*message->mediaLocalPath);
    // Pictures go to the chat's own viewer through the signal. Other files reach the system's
    // program only after mayOpen() has passed their name and content.
    if (message->type == MessageType::image)
        Q_EMIT photoRequested(url.toString());
    else if (!AttachmentKinds::mayOpen(*message->mediaLocalPath))
        Q_EMIT notice(_texts.errorUnsafeToOpen());
    else
        Desktop::instance().openUrl(url);
}

void ChatFilesModel::showInFolder(const QString& messageId) const
{
    // Uses only what the screen already holds and downloads nothing; without a local copy there is
    // no folder to show.
    const std::optional<Message> message = _screen.find(messageId);
    if (message && message->mediaLocalPath)
        Desktop::instance().openUrl(QUrl::fromLocalFile(QFileInfo(*message->mediaLocalPath).absolutePath()));
}

QUrl ChatFilesModel::suggestedFile(const QString& messageId) const
{
    const std::optional<Message> message = _screen.find(messageId);
    const QString name = message && message->text ? *message->text : _texts.fileDefaultName();
    // Only the last part of the name is used: "../../notes.txt" becomes "notes.txt", so the
    // suggestion stays inside the download folder.
    return QUrl::fromLocalFile(QStandardPaths::writableLocation(QStandardPaths::DownloadLocation) + u'/' +
                               QFileInfo(name).fileName());
}

void ChatFilesModel::saveAs(const QString& messageId, const QUrl& destination)
{
    if (destination.isLocalFile())
        _tasks.start(saveCopy(messageId, destination.toLocalFile()), QStringLiteral("saving a copy"));
}

OwnedTask<bool> ChatFilesModel::saveCopy(QString messageId, QString destination)
{
    // Fetches the file first if it is not here yet, without touching the status line.
    const std::optional<Message> message = co_await download(messageId, true);
    if (!message || !message->mediaLocalPath)
        co_return false;
    const QFileInfo source(*message->mediaLocalPath);
    // Canonical paths resolve links and "..", so the same file is recognised under another
    // spelling.
    if (QFileInfo(destination).canonicalFilePath() == source.canonicalFilePath())
        co_return true; // the copy kept here is already there
    // Copied beside the chosen name first: what was there goes only once the copy is whole.
    const QString part = destination + QStringLiteral(".part");
    // QFile::copy does not overwrite, so a part file left from an earlier attempt would make every
    // later one fail.
    QFile::remove(part);
    // The order matters: the old file is removed only after a complete copy, and it has to go
    // before the rename, which does not replace an existing file. The first step that fails skips
    // the rest.
    if (!QFile::copy(source.filePath(), part) || (QFile::exists(destination) && !QFile::remove(destination)) ||
        !QFile::rename(part, destination)) {
        QFile::remove(part);
        Q_EMIT notice(_texts.fileFailure(QFileInfo(destination).fileName(), _texts.errorFileUnreadable()));
        co_return false;
    }
    co_return true;
}
