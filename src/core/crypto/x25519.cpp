/*
 * Makes key pairs and derives shared secrets from raw keys. generate clamps random bytes and gets
 * the public half from publicKeyOf; publicKeyOf and sharedSecret both take their key object from
 * privateKeyObject, which remembers the last one. Two sides reach the same secret when each
 * combines its own private key with the other's public key. That secret is the raw result of the
 * agreement, with no key derivation applied here.
 */
#include "x25519.h"

#include "core/app_error.h"
#include "openssl_check.h"
#include "random_bytes.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <memory>

namespace X25519 {

namespace {

using PKey = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using PKeyContext = std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)>;

void requireKeySize(const QByteArray& key, const char* which)
{
    if (key.size() != keySize)
        throw AppError(
            QStringLiteral("X25519 %1 key must be 32 bytes, got %2").arg(QLatin1String(which)).arg(key.size()));
}

using SharedPKey = std::shared_ptr<EVP_PKEY>;

// Making the key object is most of a key agreement's cost, and a received message is always opened
// with the same own key: the last one made is kept for the thread.
SharedPKey privateKeyObject(const QByteArray& privateKey)
{
    // The length check must come first: the comparison and the copy below read 32 bytes whatever
    // the array's size.
    requireKeySize(privateKey, "private");
    // The bytes and the object are replaced together, since a match on the bytes vouches for the
    // object. Being per thread, they need no lock, and a caller's shared pointer keeps a replaced
    // object alive.
    thread_local QByteArray lastBytes;
    thread_local SharedPKey last;
    if (last && CRYPTO_memcmp(lastBytes.constData(), privateKey.constData(), keySize) == 0)
        return last;
    SharedPKey key(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr,
                                                reinterpret_cast<const unsigned char*>(privateKey.constData()),
                                                keySize),
                   &EVP_PKEY_free);
    opensslCheck(key != nullptr, "X25519 private key");
    // The old bytes are wiped only once the new object exists, so a failure above leaves the kept
    // pair whole.
    if (!lastBytes.isEmpty())
        OPENSSL_cleanse(lastBytes.data(), size_t(lastBytes.size()));
    lastBytes = QByteArray(privateKey.constData(), keySize); // a copy of its own, wiped when replaced
    last = key;
    return key;
}

} // namespace

KeyPair generate()
{
    QByteArray privateKey = randomBytes(keySize);
    auto* bytes = reinterpret_cast<unsigned char*>(privateKey.data());
    // Clearing the low three bits makes the scalar a multiple of 8; the last byte loses its top
    // bit and gains the next one. A first byte of 0xFF becomes 0xF8, and a last byte of 0x00
    // becomes 0x40.
    bytes[0] &= 248;
    bytes[31] &= 127;
    bytes[31] |= 64;
    return {privateKey, publicKeyOf(privateKey)};
}

QByteArray publicKeyOf(const QByteArray& privateKey)
{
    const OpenSslErrorScope errors;
    const SharedPKey key = privateKeyObject(privateKey);
    QByteArray publicKey(keySize, Qt::Uninitialized);
    // Goes in as the room available and comes back as the bytes written.
    size_t length = keySize;
    opensslCheck(EVP_PKEY_get_raw_public_key(key.get(), reinterpret_cast<unsigned char*>(publicKey.data()), &length) ==
                         1 &&
                     length == keySize,
                 "X25519 public key");
    return publicKey;
}

QByteArray sharedSecret(const QByteArray& privateKey, const QByteArray& peerPublicKey)
{
    const OpenSslErrorScope errors;
    requireKeySize(peerPublicKey, "public");
    const SharedPKey own = privateKeyObject(privateKey);
    const PKey peer(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr,
                                                reinterpret_cast<const unsigned char*>(peerPublicKey.constData()),
                                                keySize),
                    &EVP_PKEY_free);
    opensslCheck(peer != nullptr, "X25519 public key");
    const PKeyContext context(EVP_PKEY_CTX_new(own.get(), nullptr), &EVP_PKEY_CTX_free);
    opensslCheck(context != nullptr && EVP_PKEY_derive_init(context.get()) == 1 &&
                     EVP_PKEY_derive_set_peer(context.get(), peer.get()) == 1,
                 "X25519 key agreement");
    QByteArray secret(keySize, Qt::Uninitialized);
    size_t length = keySize;
    // The result is kept rather than passed to opensslCheck, so that a failed derivation and an
    // all-zero secret give the same error.
    const bool derived = EVP_PKEY_derive(context.get(), reinterpret_cast<unsigned char*>(secret.data()), &length) == 1;
    static const QByteArray zeros(keySize, '\0');
    // OpenSSL already fails on an all-zero result; the check stays ours so that it cannot be lost.
    if (!derived || length != size_t(keySize) || CRYPTO_memcmp(secret.constData(), zeros.constData(), keySize) == 0)
        throw AppError(QStringLiteral("X25519 key agreement failed: the peer key is not usable"));
    return secret;
}

} // namespace X25519
