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
    // The socket's name for an installation folder.
    static QString serverName(const QString& folder);

Q_SIGNALS:
    // Another start of the same installation asked for the window.
    void activationRequested();

private:
    void _onConnection();

    QString _folder;
    std::unique_ptr<QLockFile> _lock;
    QLocalServer _server;
};
