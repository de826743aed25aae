#pragma once

#include <QString>

#include <exception>

class AppLocalizations;

// A failure worded for the reader: its kind in the interface language, or, for a failure the
// program has no words for, a sentence followed by its technical text.
namespace ErrorTexts {

QString describe(const std::exception& error, const AppLocalizations& texts);

} // namespace ErrorTexts
