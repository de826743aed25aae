/*
 * Fills a new array from OpenSSL's generator, throwing AppError instead of returning it when the
 * generator fails.
 */
#include "random_bytes.h"

#include "openssl_check.h"

#include <openssl/rand.h>

QByteArray randomBytes(qsizetype count)
{
    const OpenSslErrorScope errors;
    QByteArray bytes(count, Qt::Uninitialized);
    opensslCheck(RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), int(count)) == 1, "random bytes");
    return bytes;
}
