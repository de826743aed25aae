/*
 * Seals and opens data laid out as ciphertext followed by its tag. Both directions take the same
 * course: start checks the sizes and prepares a context, update feeds the additional data and then
 * the text, and the final step completes or verifies the tag. The nonce is not part of the output,
 * so a caller needs the same key, nonce and additional data again to open it. A nonce must not be
 * used twice with one key, or GCM loses its protection.
 */
#include "aes_gcm.h"

#include "core/app_error.h"
#include "openssl_check.h"

#include <openssl/evp.h>

#include <climits>
#include <memory>

namespace AesGcm {

namespace {

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

void requireSizes(const QByteArray& key, const QByteArray& nonce)
{
    if (key.size() != keySize)
        throw AppError(QStringLiteral("AES-256-GCM key must be 32 bytes, got %1").arg(key.size()));
    if (nonce.size() != nonceSize)
        throw AppError(QStringLiteral("AES-256-GCM nonce must be 12 bytes, got %1").arg(nonce.size()));
}

CipherContext start(const QByteArray& key, const QByteArray& nonce, bool encrypt)
{
    requireSizes(key, nonce);
    CipherContext context(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    opensslCheck(context != nullptr, "AES-256-GCM context");
    // The order matters: the cipher comes first, then the nonce length, and only then the key and
    // nonce that are read by it. The -1 keeps the direction set by the first call.
    opensslCheck(EVP_CipherInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr, encrypt ? 1 : 0) == 1 &&
                     EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, int(nonceSize), nullptr) == 1 &&
                     EVP_CipherInit_ex(context.get(), nullptr, nullptr,
                                       reinterpret_cast<const unsigned char*>(key.constData()),
                                       reinterpret_cast<const unsigned char*>(nonce.constData()), -1) == 1,
                 "AES-256-GCM set-up");
    return context;
}

// Feeds data in pieces small enough for OpenSSL's int lengths.
void update(EVP_CIPHER_CTX* context, unsigned char* out, QByteArrayView in, const char* step)
{
    // A piece is 1 GiB, which fits an int: 2.5 GiB goes in as 1, 1 and 0.5 GiB. Empty input makes
    // no call.
    constexpr qsizetype piece = qsizetype(1) << 30;
    for (qsizetype done = 0; done < in.size(); done += piece) {
        const int length = int(std::min(piece, in.size() - done));
        int written = 0;
        // A null out marks additional data, which is authenticated but written nowhere. For text,
        // GCM gives exactly as many bytes as it takes.
        opensslCheck(EVP_CipherUpdate(context, out ? out + done : nullptr, &written,
                                      reinterpret_cast<const unsigned char*>(in.data() + done), length) == 1 &&
                         written == (out ? length : written),
                     step);
    }
}

} // namespace

void sealInto(const QByteArray& key, const QByteArray& nonce, QByteArrayView plain, char* out, QByteArrayView aad)
{
    const OpenSslErrorScope errors;
    const CipherContext context = start(key, nonce, true);
    auto* bytes = reinterpret_cast<unsigned char*>(out);
    update(context.get(), nullptr, aad, "AES-256-GCM additional data");
    update(context.get(), bytes, plain, "AES-256-GCM encryption");
    int finalLength = 0;
    // GCM holds no bytes back, so the final step must write none. It completes the tag, which can
    // be fetched only afterwards.
    opensslCheck(EVP_CipherFinal_ex(context.get(), bytes + plain.size(), &finalLength) == 1 && finalLength == 0,
                 "AES-256-GCM encryption");
    opensslCheck(EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, int(tagSize), bytes + plain.size()) == 1,
                 "AES-256-GCM tag");
}

QByteArray seal(const QByteArray& key, const QByteArray& nonce, QByteArrayView plain, QByteArrayView aad)
{
    // 100 plain bytes give 116: sealInto fills the first 100 with ciphertext and the last 16 with
    // the tag.
    QByteArray sealed(plain.size() + tagSize, Qt::Uninitialized);
    sealInto(key, nonce, plain, sealed.data(), aad);
    return sealed;
}

QByteArray open(const QByteArray& key, const QByteArray& nonce, QByteArray sealed, QByteArrayView aad)
{
    const OpenSslErrorScope errors;
    if (sealed.size() < tagSize)
        throw AppError(QStringLiteral("Encrypted data is shorter than its 16-byte tag"));
    const qsizetype cipherSize = sealed.size() - tagSize;
    const CipherContext context = start(key, nonce, false);
    // If the caller still shares the array, data() detaches it first, so the caller's ciphertext
    // is not overwritten.
    auto* bytes = reinterpret_cast<unsigned char*>(sealed.data());
    update(context.get(), nullptr, aad, "AES-256-GCM additional data");
    // GCM decrypts in place: each block is read before its plaintext is written over it.
    update(context.get(), bytes, QByteArrayView(sealed.constData(), cipherSize), "AES-256-GCM decryption");
    // Decryption wrote only the first cipherSize bytes, so the tag behind them is intact. It must
    // be set before the final step, which compares it.
    opensslCheck(EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, int(tagSize), bytes + cipherSize) == 1,
                 "AES-256-GCM tag");
    int finalLength = 0;
    if (EVP_CipherFinal_ex(context.get(), bytes + cipherSize, &finalLength) != 1) {
        // The decrypted bytes are unauthenticated: wipe them rather than let them leave.
        sealed.fill('\0');
        throw AppError(QStringLiteral("Decryption failed: the authentication tag does not verify"));
    }
    sealed.truncate(cipherSize);
    return sealed;
}

} // namespace AesGcm
