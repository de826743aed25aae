#pragma once

#include "s3_service.h"

#include <QByteArray>
#include <QString>

#include <QCoroTask>

#include <functional>

// Files and photos leave the machine encrypted with a key of their own: AES-256-GCM, the
// ciphertext followed by the 16-byte tag, and a key bundle {"k","n"} that travels in the file
// descriptor. The cipher runs on a worker of its own so that a large file never stalls the window.
// The encrypted objects travel through the object store whose five "cloud_" settings the secure
// store holds, read afresh for every operation.
class CloudStorageService {
public:
    // The largest file sent or received (before encryption).
    static constexpr qint64 largestFile = 100LL * 1024 * 1024;

    struct EncryptedFile {
        QByteArray ciphertext;
        QString keyBundle;
    };
    struct UploadedFile {
        QString keyBundle;
        QString url;
    };
    using Status = std::function<void(const QString&)>;
    // The object store's five settings; "" where one is not stored.
    struct Settings {
        QString endpoint;
        QString bucket;
        QString region;
        QString accessKey;
        QString secretKey;

        bool complete() const;
    };

    static QCoro::Task<Settings> storedSettings();
    static QCoro::Task<> saveSettings(Settings settings);
    // Stores, reads back and deletes a small object with these settings; throws S3Error.
    static QCoro::Task<> testSettings(Settings settings);

    // Throws the "not configured" error when the account has no store, before anything is sent.
    static QCoro::Task<> requireConfigured();
    static QCoro::Task<UploadedFile> uploadFile(QString chatId, QByteArray bytes, S3Service::Progress onProgress,
                                                std::function<void()> onUploadStart);
    // `onProgress` and `onStatus` may be empty (silent automatic downloads). The URL must name an
    // object of the chat `chatId`. The download stops past `fileSize` (the size the sender stated;
    // negative when it stated none) and past largestFile, whatever the store sends.
    static QCoro::Task<QByteArray> downloadFile(QString keyBundle, S3Service::Progress onProgress, Status onStatus,
                                                QString decryptingText, QString downloadingText, QString url,
                                                QString chatId, qint64 fileSize = -1);
    // Never fails: every error is logged as non-critical.
    static QCoro::Task<> deleteFile(QString url, QString chatId);

    static QCoro::Task<EncryptedFile> encryptFile(QByteArray bytes);
    // Throws AppError on a malformed bundle, input shorter than the tag or a tag that does not verify.
    static QCoro::Task<QByteArray> decryptFile(QByteArray encrypted, QString keyBundle);

    // The object key a file URL names: its decoded path segments without the first (the bucket).
    // Only keys under the chat's own prefix are accepted, so that a received descriptor cannot make
    // this installation fetch or delete another chat's objects; anything else is an AppError.
    static QString objectKeyFromUrl(const QString& url, const QString& chatId);

    // Throws the not-configured error when any of the five settings is absent or empty.
    static QCoro::Task<S3Service> _s3();

    static EncryptedFile encryptBlocking(const QByteArray& bytes);
    // Decrypts in the room of `encrypted`.
    static QByteArray decryptBlocking(QByteArray encrypted, const QString& keyBundle);
};
