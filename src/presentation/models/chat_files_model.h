#pragma once

#include "core/owned_task.h"
#include "data/models/message.h"

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QUrl>

#include <QCoroTask>

#include <functional>
#include <optional>

class AppLocalizations;
class AppScope;
class ChatScreenModel;

// One open chat's files: sending files and photos (picked, dropped, pasted or taken by the camera)
// with the progress strip following each, and fetching, opening and saving what arrived. It lives
// inside its chat's screen and asks it what the chat allows.
class ChatFilesModel : public QObject {
    Q_OBJECT
    // The progress strip: shown while the status is not empty; progress -1 while it is unknown.
    Q_PROPERTY(QString transferStatus READ transferStatus NOTIFY transferChanged)
    Q_PROPERTY(double transferProgress READ transferProgress NOTIFY transferChanged)
    Q_PROPERTY(QString transferPercent READ transferPercent NOTIFY transferChanged)

public:
    ChatFilesModel(ChatScreenModel& screen, AppScope* scope, const AppLocalizations& texts);

    const QString& transferStatus() const { return _transferStatus; }
    double transferProgress() const { return _transferProgress; }
    // The progress as the language writes a percentage; "" while it is unknown.
    QString transferPercent() const;

    // Files picked, dropped or pasted, one after another; photos go as photos.
    Q_INVOKABLE void sendFiles(const QList<QUrl>& files, bool asPhotos);
    OwnedTask<> sendPaths(QStringList paths, bool asPhotos);
    // One file's bytes through the object store, the progress strip following it; `label` ends
    // its status.
    OwnedTask<> sendBytes(QByteArray bytes, QString name, QString mime, bool asPhoto, QString label);
    // Where the camera puts the photo it takes: a new one among the installation's own files.
    Q_INVOKABLE QString cameraFile() const;
    // The camera's photo, sent as a picked one.
    Q_INVOKABLE void sendCameraPhoto(const QString& path);
    // Files dropped on the chat: pictures go as photos, the rest as files, in the order given.
    Q_INVOKABLE void sendDropped(const QList<QUrl>& files);
    // Files or a picture on the clipboard are sent; false when it holds neither (text is pasted).
    Q_INVOKABLE bool pasteFiles();

    // Fetches the received photos that have no local copy yet, when the chat is on screen and the
    // setting allows.
    void checkAutoDownload();
    // Opens an attachment, fetching it first when there is no local copy: a photo in the photo
    // view (`photoRequested`), anything else with the system's program for it.
    Q_INVOKABLE void openAttachment(const QString& messageId);
    // The system's file manager at the folder holding the attachment kept here.
    Q_INVOKABLE void showInFolder(const QString& messageId) const;
    // Fetches an attachment; gives the message with its local copy, or nothing after a notice
    // (unless silent) and a log line.
    OwnedTask<std::optional<Message>> download(QString messageId, bool silent);
    Q_INVOKABLE void saveAs(const QString& messageId, const QUrl& destination);
    OwnedTask<bool> saveCopy(QString messageId, QString destination);
    // Where a saved copy is offered to go: the downloads folder, under the file's name.
    Q_INVOKABLE QUrl suggestedFile(const QString& messageId) const;

    const TaskOwner& taskOwner() const { return _tasks; }

Q_SIGNALS:
    void transferChanged();
    // A short message for the user (a file that cannot be sent, a failed download).
    void notice(const QString& text);
    void photoRequested(const QString& url);
    // Files of this chat were sent.
    void sent();

private:
    OwnedTask<> _sendPath(QString path, bool asPhoto, QString label);
    // A new path among the installation's own files for a picture of that kind ("camera",
    // "pasted") and extension.
    static QString _newDocument(const QString& kind, const QString& suffix);
    OwnedTask<> _sendAndForget(QString path);
    OwnedTask<> _sendDropped(QList<QUrl> files);
    OwnedTask<> _open(QString messageId);
    void _setTransfer(QString status, double progress);
    // The progress strip following a transfer's share done, while this model lives.
    std::function<void(double)> _followProgress();

    // The screen owns this model: it is there as long as the model is.
    ChatScreenModel& _screen;
    QPointer<AppScope> _scope;
    const AppLocalizations& _texts;
    QString _transferStatus;
    double _transferProgress = -1;
    TaskOwner _tasks{QStringLiteral("ChatFiles")};
};
