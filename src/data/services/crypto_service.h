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
};
