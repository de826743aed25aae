// A 64 MiB file through CloudStorageService's cipher (on its worker) against raw EVP AES-256-GCM
// over the same buffer, and the peak memory the service needs for it.
#include "core/crypto/random_bytes.h"
#include "data/services/cloud_storage_service.h"
#include "test_support.h"

#include "process_memory.h"
#include <QCoreApplication>
#include <QElapsedTimer>

#include <QFile>

#include <openssl/evp.h>

#include <cstdio>

namespace {

constexpr qsizetype fileSize = qsizetype(64) << 20;

// Sets the high-water mark "VmHWM" back to the current size.
void resetPeak()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

// Raw EVP, one update over the whole buffer each way.
void rawRoundTrip(const QByteArray& key, const QByteArray& nonce, const QByteArray& plain)
{
    QByteArray cipher(plain.size(), Qt::Uninitialized), back(plain.size(), Qt::Uninitialized);
    unsigned char tag[16];
    int length = 0;
    auto* k = reinterpret_cast<const unsigned char*>(key.constData());
    auto* n = reinterpret_cast<const unsigned char*>(nonce.constData());
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, k, n);
    EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char*>(cipher.data()), &length,
                      reinterpret_cast<const unsigned char*>(plain.constData()), int(plain.size()));
    EVP_EncryptFinal_ex(ctx, tag, &length);
    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, tag);
    EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, k, n);
    EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char*>(back.data()), &length,
                      reinterpret_cast<const unsigned char*>(cipher.constData()), int(cipher.size()));
    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, 16, tag);
    const bool ok = EVP_DecryptFinal_ex(ctx, tag, &length) == 1;
    EVP_CIPHER_CTX_free(ctx);
    if (!ok || back != plain)
        std::printf("raw round trip failed\n");
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QByteArray plain = randomBytes(fileSize);
    constexpr int rounds = 5;

    // Memory: each direction on its own, with only what it needs alive.
    resetPeak();
    const qint64 beforeEncrypt = processMemoryBytes("VmRSS");
    auto encrypted = runTask(CloudStorageService::encryptFile(plain));
    const qint64 encryptPeak =
        processMemoryBytes("VmHWM") - beforeEncrypt + fileSize; // the input counts as the file itself
    resetPeak();
    const qint64 beforeDecrypt = processMemoryBytes("VmRSS");
    const QByteArray back = runTask(CloudStorageService::decryptFile(encrypted.ciphertext, encrypted.keyBundle));
    const qint64 decryptPeak = processMemoryBytes("VmHWM") - beforeDecrypt + encrypted.ciphertext.size();
    if (back != plain)
        std::printf("service round trip failed\n");

    QElapsedTimer clock;
    qint64 rawNs = 0, serviceNs = 0;
    const QByteArray key = randomBytes(32), nonce = randomBytes(12);
    for (int round = 0; round < rounds; ++round) {
        clock.start();
        rawRoundTrip(key, nonce, plain);
        rawNs += clock.nsecsElapsed();
        clock.start();
        auto sealed = runTask(CloudStorageService::encryptFile(plain));
        runTask(CloudStorageService::decryptFile(sealed.ciphertext, sealed.keyBundle));
        serviceNs += clock.nsecsElapsed();
    }

    const double mib = double(fileSize) / (1 << 20);
    std::printf("file_mib=%.0f rounds=%d (encrypt + decrypt each)\n", mib, rounds);
    std::printf("raw_evp_ms_per_round=%.1f\n", rawNs / 1e6 / rounds);
    std::printf("service_ms_per_round=%.1f\n", serviceNs / 1e6 / rounds);
    std::printf("peak_encrypt_x_file=%.2f peak_decrypt_x_file=%.2f\n", double(encryptPeak) / fileSize,
                double(decryptPeak) / fileSize);
    std::printf("ratio=%.3f\n", double(serviceNs) / double(rawNs));
    return 0;
}
