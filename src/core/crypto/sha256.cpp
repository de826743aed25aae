/*
 * Hashes the bytes in one OpenSSL call and throws AppError on failure.
 */
#include "sha256.h"

#include "openssl_check.h"

#include <openssl/evp.h>

QByteArray sha256(QByteArrayView data)
{
    const OpenSslErrorScope errors;
    QByteArray digest(32, Qt::Uninitialized);
    unsigned int length = 0;
    // The buffer starts uninitialized, so an unchecked failure would return garbage as a digest.
    opensslCheck(EVP_Digest(data.data(), size_t(data.size()), reinterpret_cast<unsigned char*>(digest.data()), &length,
                            EVP_sha256(), nullptr) == 1 &&
                     length == 32,
                 "SHA-256");
    return digest;
}
