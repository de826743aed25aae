#pragma once

#include <QString>

// Small decisions several screens share.
namespace ScreenTexts {

// The letter an avatar shows for a name: its first character in upper case, "?" without one.
QString avatarLetter(const QString& name);

// Puts the text on the system clipboard; nothing without a graphical application (headless).
void copyToClipboard(const QString& text);

} // namespace ScreenTexts
