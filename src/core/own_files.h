#pragma once

#include <QByteArray>
#include <QString>

// The installation's own files: received, downloaded and sent attachments and the pictures the
// camera or the clipboard give, in a folder only the user may enter ("files" in the installation's
// folder), under names the installation makes. Names chosen by a sender never reach the disk,
// and the installation never removes or replaces a file it did not make.
class OwnFiles {
public:
    // Made (0700) when missing.
    static QString folder();
    // A new path for a file called `name` elsewhere: a fresh identifier, with the name's extension
    // when it is a plain one, so that the system still knows its kind.
    static QString newPath(const QString& name);
    // Writes `bytes` to a new file made for them (never through a link, never over a file);
    // gives its path. Throws AppError when it cannot.
    static QString keep(const QString& name, const QByteArray& bytes);
    // Whether `path` is a file in folder(): only those are the installation's to remove.
    static bool isOwn(const QString& path);
    // Removes `path` when it is the installation's own; anything else is left where it is.
    static void remove(const QString& path);
    // Removes every file of folder().
    static void removeAll();
    // A sender's file name as it may be shown: no control or invisible formatting characters
    // (a right-to-left override would show "exe.jpg" for "jpg.exe"), no folders, runs of blanks
    // as one, and not longer than a file system allows, the extension kept.
    static QString displayName(const QString& name);
};
