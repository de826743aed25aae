#pragma once

#include <QString>

class AppLocalizations;

// The checks and readings of the address field that every sign-in screen shares.
namespace SetupFields {

// The message under an address field: empty text, or text without an at-sign; none when it passes.
QString addressError(const AppLocalizations& texts, const QString& address);
// The part after the last at-sign, lower-cased; empty without one.
QString domainOf(const QString& address);

} // namespace SetupFields
