#pragma once

#include "core/app_error.h"

#include <openssl/err.h>

// Empties the thread's OpenSSL error queue when it goes, however the operation ends. An error left
// behind would be read by the next TLS call on this thread (an IMAP read, say) as its own, and
// that connection would be dropped.
class OpenSslErrorScope {
public:
    OpenSslErrorScope() = default;
    ~OpenSslErrorScope() { ERR_clear_error(); }
    OpenSslErrorScope(const OpenSslErrorScope&) = delete;
    OpenSslErrorScope& operator=(const OpenSslErrorScope&) = delete;
};

// Turns a failed OpenSSL step into an AppError naming the step and OpenSSL's reason.
inline void opensslCheck(bool ok, const char* step)
{
    if (ok)
        return;
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    QString text = QStringLiteral("%1 failed").arg(QLatin1String(step));
    if (code != 0)
        text += QStringLiteral(": ") + QString::fromLatin1(ERR_reason_error_string(code));
    throw AppError(text);
}
