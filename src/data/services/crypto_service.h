#pragma once

#include <QString>

// End-to-end encryption of message texts: ephemeral-static X25519 whose shared secret is the
// AES-256-GCM key. Keys travel as padded base64 of their 32 bytes. Stateless; runs on the
// caller's thread (texts are small).
class CryptoService {
public:
    struct KeyPair {
        QString publicKey;
        QString privateKey;
    };

    static KeyPair generateKeyPair();
    // The envelope text: base64 of the compact JSON {"epk","n","m","c"}.
    static QString encrypt(const QString& plaintext, const QString& recipientPublicKey);
    // Throws AppError on any malformed layer or a tag that does not verify.
    static QString decrypt(const QString& envelope, const QString& privateKey, const QString& publicKey);
    // The safety number of two public keys: the same 60 digits, in twelve groups of five, on both
    // sides of a chat, whichever key is whose. Each group is five bytes of SHA-256 over the two
    // keys' bytes in ascending order (twice: with a 0 byte and with a 1 byte after them, for
    // bytes enough), read big-endian, modulo 100000.
    static QString safetyNumber(const QString& firstKey, const QString& secondKey);
};
