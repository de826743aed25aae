/*
 * Encrypts message texts to a recipient's public key, opens such envelopes with the own private
 * key, and derives a number by which two people can compare their keys. Each encryption makes a
 * one-time key pair and puts its public half into the envelope, from which decrypt reaches the
 * same AES key. Nothing is kept between calls.
 */
#include "crypto_service.h"

#include "core/app_error.h"
#include "core/crypto/aes_gcm.h"
#include "core/crypto/base64.h"
#include "core/crypto/random_bytes.h"
#include "core/crypto/sha256.h"
#include "core/crypto/x25519.h"
#include "core/json_text.h"

#include <QStringList>

#include <nlohmann/json.hpp>

#include <utility>

namespace {

// `which` serves only to name the key in the error.
QByteArray decodeKey(const QString& text, const char* which)
{
    const auto key = Base64::decode(text.toLatin1());
    if (!key || key->size() != X25519::keySize)
        throw AppError(QStringLiteral("Invalid %1 key: expected base64 of 32 bytes").arg(QLatin1String(which)));
    return *key;
}

} // namespace

CryptoService::KeyPair CryptoService::generateKeyPair()
{
    const X25519::KeyPair pair = X25519::generate();
    return {Base64::encode(pair.publicKey), Base64::encode(pair.privateKey)};
}

QString CryptoService::encrypt(const QString& plaintext, const QString& recipientPublicKey)
{
    const QByteArray recipient = decodeKey(recipientPublicKey, "recipient public");
    // The private half is gone when this function returns, so the sender cannot open the envelope
    // again with its own keys.
    const X25519::KeyPair ephemeral = X25519::generate();
    const QByteArray key = X25519::sharedSecret(ephemeral.privateKey, recipient);
    const QByteArray nonce = randomBytes(AesGcm::nonceSize);
    const QByteArray sealed = AesGcm::seal(key, nonce, plaintext.toUtf8());
    // The sealed bytes are the ciphertext with the tag behind it, and the envelope carries them
    // apart: a 5-byte text seals to 21 bytes, 5 for "c" and 16 for "m".
    const QByteArrayView cipher = QByteArrayView(sealed).first(sealed.size() - AesGcm::tagSize);
    const QByteArrayView tag = QByteArrayView(sealed).last(AesGcm::tagSize);

    nlohmann::ordered_json envelope;
    envelope["epk"] = Base64::encode(ephemeral.publicKey).toStdString();
    envelope["n"] = Base64::encode(nonce).toStdString();
    envelope["m"] = Base64::encode(tag.toByteArray()).toStdString();
    envelope["c"] = Base64::encode(cipher.toByteArray()).toStdString();
    return Base64::encode(QByteArray::fromStdString(envelope.dump()));
}

QString CryptoService::decrypt(const QString& envelope, const QString& privateKey, const QString& publicKey)
{
    const QByteArray ownPrivate = decodeKey(privateKey, "own private");
    // The public key takes no part in the decryption; a malformed one still fails the call.
    decodeKey(publicKey, "own public");

    const auto json = Base64::decode(envelope.toLatin1());
    if (!json)
        throw AppError(QStringLiteral("Invalid envelope: not base64"));
    const JsonText::Object members = JsonText::parseObject(*json, "envelope");
    auto member = [&members](const char* name) {
        const auto bytes = Base64::decode(JsonText::requiredString(members, name, "envelope"));
        if (!bytes)
            throw AppError(QStringLiteral("Invalid envelope: \"%1\" is not base64").arg(QLatin1String(name)));
        return *bytes;
    };
    const QByteArray ephemeral = member("epk");
    const QByteArray nonce = member("n");
    const QByteArray tag = member("m");
    const QByteArray cipher = member("c");
    // The ciphertext's length is left open: it is empty for an empty text.
    if (ephemeral.size() != X25519::keySize || nonce.size() != AesGcm::nonceSize || tag.size() != AesGcm::tagSize)
        throw AppError(QStringLiteral("Invalid envelope: a member has the wrong length"));

    const QByteArray key = X25519::sharedSecret(ownPrivate, ephemeral);
    const QByteArray plain = AesGcm::open(key, nonce, cipher + tag);
    return JsonText::strictUtf8(plain, "decrypted text");
}

QString CryptoService::safetyNumber(const QString& firstKey, const QString& secondKey)
{
    QByteArray first = decodeKey(firstKey, "first");
    QByteArray second = decodeKey(secondKey, "second");
    // Both sides must hash the keys in the same order, whichever is their own.
    if (second < first)
        std::swap(first, second);
    const QByteArray keys = first + second;
    // Twelve groups of five need 60 bytes and one digest has 32; two give 64, the last four
    // unused.
    const QByteArray digest = sha256(keys + '\0') + sha256(keys + '\1');
    QStringList groups;
    for (int group = 0; group < 12; ++group) {
        quint64 value = 0;
        // The cast keeps bytes from 0x80 up from being sign-extended. Bytes 00 00 01 86 A5 make
        // 100005, which gives "00005".
        for (int i = 0; i < 5; ++i)
            value = (value << 8) | quint8(digest[group * 5 + i]);
        groups << QString::number(value % 100000).rightJustified(5, u'0');
    }
    return groups.join(u' ');
}
