#pragma once

#include <QByteArray>

// Bytes from the operating system's secure random source (through OpenSSL).
QByteArray randomBytes(qsizetype count);
