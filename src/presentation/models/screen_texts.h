#pragma once

#include <QString>

class AppLocalizations;
struct Message;

// Small decisions several screens share.
namespace ScreenTexts {

// The name an address shows: its part before the at-sign (all of it without one).
QString addressName(const QString& address);

// The letter an avatar shows for a name: its first character in upper case, "?" without one.
QString avatarLetter(const QString& name);

// A message's text as the reader sees it: a message that could not be decrypted and the kinds of
// system messages the messaging core stores are worded in the interface language, so a change of
// language rewords them; so are the words earlier builds stored for them, in any table's language.
QString messageText(const Message& message, const AppLocalizations& texts);
// The same for a stored text alone (a reply's quote); `system`: it is a system message's.
QString storedText(const QString& text, bool system, const AppLocalizations& texts);

// Puts the text on the system clipboard; nothing without a graphical desktop (headless).
void copyToClipboard(const QString& text);

} // namespace ScreenTexts
