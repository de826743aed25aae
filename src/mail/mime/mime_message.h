#pragma once

#include "gmime_handle.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

// A received mail read through GMime.
class MimeMessage {
public:
    struct Part {
        QString mediaType; // "text/plain", "application/octet-stream", ...
        QString disposition; // "attachment", "inline" or empty
        QString fileName; // from the disposition's filename or the content type's name
    };

    // Nothing when the bytes are not a mail at all.
    static std::optional<MimeMessage> parse(const QByteArray& raw);
    // The first header of that name (any letter case) read from the bytes without parsing the
    // mail: unfolded and trimmed, not decoded, for headers of plain text such as dates. Lines end at
    // a line feed; the header block at the first empty line.
    static std::optional<QByteArray> peekHeader(const QByteArray& raw, const QByteArray& name);
    // The mail's date read from the bytes, as a parsed mail's date() gives it: from its last Date
    // header.
    static std::optional<QDateTime> peekDate(const QByteArray& raw);

    // Whether the mail has any header at all; bytes that are no mail have none.
    bool hasHeaders() const;
    // The first header of that name (any letter case), unfolded and decoded; nothing when absent.
    std::optional<QString> header(const QByteArray& name) const;
    QString subject() const;
    // The Message-ID in one form, "<id>": comments and blanks around it left out, so that
    // "<id> (x)" is the same mail as "<id>". A header without brackets is given trimmed.
    std::optional<QString> messageId() const;
    QString senderAddress() const;
    std::optional<QDateTime> date() const;
    // The decoded text of the first text/plain part, also inside multipart/alternative and mixed.
    std::optional<QString> text() const;
    // Every leaf part, in order.
    QList<Part> parts() const;
    // Decodes leaf part `index` (its transfer encoding undone) straight into the open file
    // `descriptor`, so that a large attachment is never held in memory; gives the number of bytes
    // written, or -1 when there is no such part or writing failed.
    qint64 writeContent(qsizetype index, int descriptor) const;
    // The decoded content of leaf part `index` in memory, for small parts.
    QByteArray content(qsizetype index) const;

private:
    qint64 _writeContent(qsizetype index, GMimeStream* out) const;
    // Takes over the reference.
    explicit MimeMessage(GMimeMessage* message) : _message(message, [](GMimeMessage* m) { g_object_unref(m); }) { }

    std::shared_ptr<GMimeMessage> _message;
};
