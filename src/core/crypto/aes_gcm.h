#pragma once

#include <QByteArray>

// AES-256-GCM on OpenSSL with the only sizes the system uses: a 32-byte key, a 12-byte nonce and
// a 16-byte tag. Other sizes are refused here, since OpenSSL would accept short tags and fall
// back silently on a zero nonce length.
namespace AesGcm {

constexpr qsizetype keySize = 32;
constexpr qsizetype nonceSize = 12;
constexpr qsizetype tagSize = 16;

// Encrypts `plain` and writes the ciphertext, then the 16-byte tag, into `out`, which must hold
// plain.size() + tagSize bytes.
void sealInto(const QByteArray& key, const QByteArray& nonce, QByteArrayView plain, char* out, QByteArrayView aad = {});
// Ciphertext followed by the tag.
QByteArray seal(const QByteArray& key, const QByteArray& nonce, QByteArrayView plain, QByteArrayView aad = {});
// Opens ciphertext-then-tag in the room of `sealed` (pass it moved: a large file is then never held
// twice); throws AppError when the tag does not verify or a size is wrong, and never gives partial
// plaintext.
QByteArray open(const QByteArray& key, const QByteArray& nonce, QByteArray sealed, QByteArrayView aad = {});

} // namespace AesGcm
