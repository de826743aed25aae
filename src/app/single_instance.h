#pragma once

#include <QLocalServer>
#include <QLockFile>
#include <QObject>
#include <QString>

#include <memory>

// One running program per installation folder: the first start holds a lock file there and
// listens on a local socket named after the folder; a later start asks it to show its window and
// ends, so that two processes never share one database and one IMAP session.
class SingleInstance : public QObject {
    Q_OBJECT

public:
    explicit SingleInstance(const QString& folder, QObject* parent = nullptr);

    // True for the first start; a later one has asked the first to come forward (give it up to
    // 2 s to read the request) and should end.
    bool claim();
    // Why the first start could not listen for later ones (empty when it does): it runs on, but
    // a later start cannot bring its window forward.
    QString listenError() const { return _listenError; }
    // The socket's path for an installation folder: in the user's runtime folder, which only the
    // user may enter, so that no other local user can take the name first.
    static QString serverName(const QString& folder);

Q_SIGNALS:
    // Another start of the same installation asked for the window.
    void activationRequested();

private:
    void _onConnection();

    QString _folder;
    QString _listenError;
    std::unique_ptr<QLockFile> _lock;
    QLocalServer _server;
};
