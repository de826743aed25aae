#pragma once

#include <QByteArray>
#include <QString>

#include <QCoroTask>

// Files and photos leave the machine encrypted with a key of their own: AES-256-GCM, the
// ciphertext followed by the 16-byte tag, and a key bundle {"k","n"} that travels in the file
// descriptor. The cipher runs on a worker of its own so that a large file never stalls the window.
class CloudStorageService {
public:
    struct EncryptedFile {
        QByteArray ciphertext;
        QString keyBundle;
    };

    static QCoro::Task<EncryptedFile> encryptFile(QByteArray bytes);
    // Throws AppError on a malformed bundle, input shorter than the tag or a tag that does not verify.
    static QCoro::Task<QByteArray> decryptFile(QByteArray encrypted, QString keyBundle);

    // The object key a file URL names: its decoded path segments without the first (the bucket).
    // Only keys under the chat's own prefix are accepted, so that a received descriptor cannot make
    // this installation fetch or delete another chat's objects; anything else is an AppError.
    static QString _objectKeyFromUrl(const QString& url, const QString& chatId);

    static EncryptedFile _encryptWork(const QByteArray& bytes);
    static QByteArray _decryptWork(const QByteArray& encrypted, const QString& keyBundle);
};
