#include "mime_composer.h"

#include "core/app_error.h"
#include "gmime_handle.h"

#include <QUuid>

namespace MimeComposer {

namespace {

bool printableAscii(const QString& text)
{
    for (const QChar c : text) {
        if (c.unicode() < 0x20 || c.unicode() > 0x7e)
            return false;
    }
    return true;
}

bool belowDel(const QString& text)
{
    for (const QChar c : text) {
        if (c.unicode() > 126)
            return false;
    }
    return true;
}

// Q-encodes one character's UTF-8 bytes (RFC 2047 section 4.2, the strict set for any header).
QByteArray qEncode(const QByteArray& bytes)
{
    QByteArray out;
    for (const char c : bytes) {
        const auto u = uchar(c);
        if (u == ' ')
            out += '_';
        else if ((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '!' || u == '*' ||
                 u == '+' || u == '-' || u == '/')
            out += char(u);
        else
            out += '=' + QByteArray::number(u, 16).toUpper().rightJustified(2, '0');
    }
    return out;
}

GMimeHandle<GMimeStream> memoryStream(const QByteArray& bytes)
{
    return GMimeHandle<GMimeStream>(g_mime_stream_mem_new_with_buffer(bytes.constData(), size_t(bytes.size())));
}

QByteArray toCrlfFree(QString text)
{
    // GMime writes every line break as CRLF; give it bare LFs so none is doubled.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(u'\r', u'\n');
    return text.toUtf8();
}

// A header parameter as we write it: a quoted string for printable ASCII, else RFC 2231 UTF-8.
// Ours rather than GMime's, which leaves plain names unquoted and can hang on some values.
QByteArray parameter(const char* name, const QString& value)
{
    if (printableAscii(value)) {
        QByteArray quoted = value.toLatin1();
        quoted.replace('\\', "\\\\").replace('"', "\\\"");
        return QByteArray(name) + "=\"" + quoted + '"';
    }
    return QByteArray(name) + "*=utf-8''" +
           value.toUtf8().toPercentEncoding(QByteArray(), QByteArray("!#$&+^`{}|~"));
}

void setRawHeader(GMimeObject* object, const char* name, const QByteArray& value)
{
    GMimeHeader* header = g_mime_header_list_get_header(g_mime_object_get_header_list(object), name);
    g_mime_header_set_raw_value(header, (" " + value + "\n").constData());
}

// An address goes into a header and an SMTP envelope: nothing in it may end or extend either.
void checkAddress(const QString& address)
{
    if (address.isEmpty() || address.contains(u'\r') || address.contains(u'\n') || address.contains(u'<') ||
        address.contains(u'>'))
        throw AppError(QStringLiteral("Invalid mail address \"%1\"").arg(address.simplified()));
}

void checkHeaderName(const QByteArray& name)
{
    for (const char c : name) {
        if (uchar(c) <= 32 || uchar(c) >= 127 || c == ':')
            throw AppError(QStringLiteral("Invalid header name"));
    }
}

} // namespace

QByteArray encodeSubject(const QString& subject)
{
    // Plain text only when a reader gets exactly it back: no blanks at the ends (readers trim
    // them) and nothing a reader would take for an encoded word.
    if (printableAscii(subject) && !subject.startsWith(u' ') && !subject.endsWith(u' ') &&
        !subject.contains(QStringLiteral("=?")))
        return subject.toLatin1();
    // Words short enough that even the first line, behind "Subject: ", stays within 76
    // characters; a character's bytes are never split between words.
    constexpr qsizetype maxPayload = 76 - 12 - 9;
    QList<QByteArray> words{QByteArray()};
    for (qsizetype i = 0; i < subject.size(); ++i) {
        qsizetype length = subject[i].isHighSurrogate() && i + 1 < subject.size() ? 2 : 1;
        const QByteArray encoded = qEncode(subject.mid(i, length).toUtf8());
        i += length - 1;
        if (words.last().size() + encoded.size() > maxPayload)
            words.append(QByteArray());
        words.last() += encoded;
    }
    QByteArrayList encodedWords;
    for (const QByteArray& word : words)
        encodedWords << "=?UTF-8?Q?" + word + "?=";
    return encodedWords.join("\r\n ");
}

QByteArray render(const MimeDraft& draft)
{
    checkAddress(draft.fromAddress);
    checkAddress(draft.toAddress);
    ensureGMimeInitialized();
    GMimeHandle<GMimeMessage> message(g_mime_message_new(TRUE));
    auto* object = GMIME_OBJECT(message.get());

    g_mime_message_add_mailbox(message.get(), GMIME_ADDRESS_TYPE_FROM, draft.fromName.toUtf8().constData(),
                               draft.fromAddress.toUtf8().constData());
    g_mime_message_add_mailbox(message.get(), GMIME_ADDRESS_TYPE_TO, "", draft.toAddress.toUtf8().constData());
    // A non-ASCII phrase goes out in UTF-8, not in whatever smaller charset GMime would pick.
    InternetAddressList* from = g_mime_message_get_from(message.get());
    for (int i = 0; i < internet_address_list_length(from); ++i)
        internet_address_set_charset(internet_address_list_get_address(from, i), "utf-8");

    // Our own encoding of the subject, set as the header's raw value so that it stays "Q".
    g_mime_object_set_header(object, "Subject", "", nullptr);
    GMimeHeader* subject = g_mime_header_list_get_header(g_mime_object_get_header_list(object), "Subject");
    QByteArray rawSubject = " " + encodeSubject(draft.subject) + "\n";
    g_mime_header_set_raw_value(subject, rawSubject.replace("\r\n", "\n").constData());

    const QDateTime date = draft.date.isValid() ? draft.date : QDateTime::currentDateTime();
    GDateTime* when = g_date_time_new_from_unix_local(date.toSecsSinceEpoch());
    g_mime_message_set_date(message.get(), when);
    g_date_time_unref(when);

    // Without one of the caller's, a unique identifier under the sender's own domain.
    const QString messageId =
        draft.messageId.isEmpty()
            ? QUuid::createUuid().toString(QUuid::WithoutBraces) + u'@' + draft.fromAddress.section(u'@', -1)
            : draft.messageId;
    g_mime_message_set_message_id(message.get(), messageId.toUtf8().constData());
    g_mime_object_set_header(object, "MIME-Version", "1.0", nullptr);
    for (const auto& [name, value] : draft.extraHeaders) {
        checkHeaderName(name);
        g_mime_object_set_header(object, name.constData(), value.toUtf8().constData(), "utf-8");
    }

    GMimeHandle<GMimeTextPart> text(g_mime_text_part_new_with_subtype("plain"));
    g_mime_text_part_set_text(text.get(), toCrlfFree(draft.text).constData());
    g_mime_text_part_set_charset(text.get(), "utf-8");
    g_mime_part_set_content_encoding(GMIME_PART(text.get()), belowDel(draft.text) ? GMIME_CONTENT_ENCODING_7BIT
                                                                                   : GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE);

    if (!draft.attachment) {
        g_mime_message_set_mime_part(message.get(), GMIME_OBJECT(text.get()));
    } else {
        GMimeHandle<GMimeMultipart> mixed(g_mime_multipart_new_with_subtype("mixed"));
        g_mime_multipart_add(mixed.get(), GMIME_OBJECT(text.get()));
        GMimeHandle<GMimePart> file(g_mime_part_new_with_type("application", "octet-stream"));
        GMimeHandle<GMimeContentDisposition> disposition(g_mime_content_disposition_new());
        g_mime_content_disposition_set_disposition(disposition.get(), GMIME_DISPOSITION_ATTACHMENT);
        g_mime_object_set_content_disposition(GMIME_OBJECT(file.get()), disposition.get());
        const auto stream = memoryStream(draft.attachment->data);
        GMimeHandle<GMimeDataWrapper> content(g_mime_data_wrapper_new_with_stream(stream.get(), GMIME_CONTENT_ENCODING_DEFAULT));
        g_mime_part_set_content(file.get(), content.get());
        g_mime_part_set_content_encoding(file.get(), GMIME_CONTENT_ENCODING_BASE64);
        const QString& fileName = draft.attachment->fileName;
        if (fileName.toUtf8().size() > 255)
            throw AppError(QStringLiteral("Attachment name is too long"));
        setRawHeader(GMIME_OBJECT(file.get()), "Content-Type",
                     "application/octet-stream;\n\t" + parameter("name", fileName));
        setRawHeader(GMIME_OBJECT(file.get()), "Content-Disposition",
                     "attachment;\n\t" + parameter("filename", fileName) + ";\n\tsize=" +
                         QByteArray::number(draft.attachment->data.size()));
        g_mime_multipart_add(mixed.get(), GMIME_OBJECT(file.get()));
        g_mime_message_set_mime_part(message.get(), GMIME_OBJECT(mixed.get()));
    }

    GMimeFormatOptions* options = g_mime_format_options_clone(nullptr);
    g_mime_format_options_set_newline_format(options, GMIME_NEWLINE_FORMAT_DOS);
    GMimeHandle<GMimeStream> out(g_mime_stream_mem_new());
    g_mime_object_write_to_stream(object, options, out.get());
    g_mime_format_options_free(options);
    GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(out.get()));
    return QByteArray(reinterpret_cast<const char*>(bytes->data), qsizetype(bytes->len));
}

} // namespace MimeComposer
