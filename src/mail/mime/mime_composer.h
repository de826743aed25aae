#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>
#include <utility>

// What a composed mail holds. Header values are encoded by the composer, never pasted raw.
struct MimeDraft {
    struct Attachment {
        QString fileName;
        QByteArray data;
    };

    QString fromName;
    QString fromAddress;
    QString toAddress;
    QString subject;
    QDateTime date;
    // Without the angle brackets; empty: the composer makes one of its own.
    QString messageId;
    QList<std::pair<QByteArray, QString>> extraHeaders;
    QString text;
    std::optional<Attachment> attachment;
};

// Renders mails with GMime: a text/plain UTF-8 part (CRLF, 7bit when every character is below
// 127, quoted-printable otherwise), optionally with one application/octet-stream attachment in
// base64 under multipart/mixed. A subject with anything but printable ASCII goes out as RFC 2047
// "Q" encoded words (so do blanks at its ends and anything that looks like an encoded word).
namespace MimeComposer {

QByteArray render(const MimeDraft& draft);
// The subject header's value as written: the text itself, or "Q" encoded words.
QByteArray encodeSubject(const QString& subject);

} // namespace MimeComposer
