#pragma once

#include <QString>

// What a file is, for sending it and for opening a received one.
class AttachmentKinds {
public:
    // Whether a received file may be handed to the system's program for its type: only kinds
    // that are shown rather than run, by content and by name; anything else is saved instead.
    static bool mayOpen(const QString& path);
    // The media type a file is sent with, by its extension in any case.
    static QString mimeFromExtension(const QString& extension);
};
