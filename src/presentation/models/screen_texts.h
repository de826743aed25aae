#pragma once

#include <QString>

class AppLocalizations;
struct Message;

// Small decisions several screens share.
namespace ScreenTexts {

// The letter an avatar shows for a name: its first character in upper case, "?" without one.
QString avatarLetter(const QString& name);

// A message's text as the reader sees it: the fixed texts the messaging core stores for a message
// it could not decrypt and for a key exchange it accepted are worded in the interface language.
QString messageText(const Message& message, const AppLocalizations& texts);

// Puts the text on the system clipboard; nothing without a graphical application (headless).
void copyToClipboard(const QString& text);

} // namespace ScreenTexts
