#pragma once

#include <QString>

// Where this installation keeps its files: BRIVOLAN_HOME when set; the program's own folder only
// when a portable marker file beside the program says so (or an installation from before keeps
// its data there); otherwise the user's data folder.
class AppPaths {
public:
    static constexpr auto portableMarker = "brivolan.portable";

    // From here on every folder the process makes is the user's alone (0700) and every file
    // (0600): the database holds decrypted texts and every file's key. Call first in main.
    static void keepPrivate();
    static QString root();
    static QString file(const QString& name);
    // Makes `path` and its parents, and leaves it 0700.
    static void makePrivateFolder(const QString& path);
};
