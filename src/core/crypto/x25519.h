#pragma once

#include <QByteArray>

// X25519 (RFC 7748) on OpenSSL. Keys and shared secrets are 32 raw bytes.
namespace X25519 {

constexpr qsizetype keySize = 32;

struct KeyPair {
    QByteArray privateKey;
    QByteArray publicKey;
};

// A private key from the secure random source, clamped as RFC 7748 says, and its public key.
KeyPair generate();
QByteArray publicKeyOf(const QByteArray& privateKey);
// Throws AppError on a key of the wrong length and on a peer key of low order, whose shared
// secret is all zeros and would make a known AES key.
QByteArray sharedSecret(const QByteArray& privateKey, const QByteArray& peerPublicKey);

} // namespace X25519
