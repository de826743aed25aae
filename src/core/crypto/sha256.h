#pragma once

#include <QByteArray>
#include <QByteArrayView>

// The SHA-256 digest of `data` (32 bytes), through OpenSSL: several times faster than
// QCryptographicHash's own code, and a received mail's processing takes a few.
QByteArray sha256(QByteArrayView data);
