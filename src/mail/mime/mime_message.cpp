/*
 * Reads received mail through GMime. MimeMessage::parse() blanks bare carriage returns in the
 * header block and has GMime build a message tree, which the other members then query. text(),
 * parts() and the content writers each flatten that tree again with collectParts(), so an index
 * into the result of parts() names the same part in content() and writeContent(). peekHeader() and
 * peekDate() work without a tree: they scan the raw header block for a single field.
 */
#include "mime_message.h"

namespace {

QString fromUtf8(const char* text)
{
    return text ? QString::fromUtf8(text) : QString();
}

// Walks the tree depth first, so leaves come in the order they stand in the mail. The pointers are
// borrowed and live only as long as the message. An attached message (message/rfc822) is neither a
// multipart nor a GMimePart, so it is neither listed nor entered. The depth limit bounds the
// recursion on deeply nested mail; whatever lies below it is left out.
void collectParts(GMimeObject* object, QList<GMimeObject*>& leaves, int depth = 0)
{
    if (!object || depth > 32)
        return;
    if (GMIME_IS_MULTIPART(object)) {
        auto* multipart = GMIME_MULTIPART(object);
        const int count = g_mime_multipart_get_count(multipart);
        for (int i = 0; i < count; ++i)
            collectParts(g_mime_multipart_get_part(multipart, i), leaves, depth + 1);
    } else if (GMIME_IS_PART(object)) {
        leaves.append(object);
    }
}

QString mediaTypeOf(GMimeObject* object)
{
    GMimeContentType* type = g_mime_object_get_content_type(object);
    if (!type)
        return QStringLiteral("text/plain");
    return (fromUtf8(g_mime_content_type_get_media_type(type)) + u'/' +
            fromUtf8(g_mime_content_type_get_media_subtype(type)))
        .toLower();
}

// RFC 5322 breaks lines at CRLF only, but GMime also breaks header lines at a bare CR, which would
// let one header's value smuggle in another header. A bare CR in the header block becomes a blank.
QByteArray withoutBareCarriageReturns(const QByteArray& raw)
{
    // Writing to the result detaches it from raw, so the loop keeps reading the original bytes.
    // Each replacement is one byte for one byte, so the indexes agree: "Subject: a\rBcc: b"
    // becomes "Subject: a Bcc: b", a single header.
    QByteArray result = raw; // shared until there is something to change
    bool lineStart = true;
    for (qsizetype i = 0; i < raw.size(); ++i) {
        const char c = raw[i];
        // A CR as the very last byte has no LF after it and so counts as bare.
        const bool lineBreak = c == '\n' || (c == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n');
        if (lineStart && lineBreak)
            break; // the empty line: the body begins
        if (c == '\r' && !lineBreak)
            result[i] = ' ';
        // The CR of a CRLF leaves lineStart as it was; only the LF sets it. So in "A: b\r\n\r\n"
        // the second CR is met with lineStart still true and ends the scan, and the body keeps its
        // bytes.
        if (c == '\n')
            lineStart = true;
        else if (!lineBreak)
            lineStart = false;
    }
    return result;
}

// Every header of that name (any letter case) in the header block, in order, unfolded and trimmed.
QList<QByteArray> peekHeaders(const QByteArray& raw, const QByteArray& name)
{
    QList<QByteArray> found;
    bool inFound = false; // the line before began (or continued) a header of that name
    for (qsizetype at = 0; at < raw.size();) {
        qsizetype end = raw.indexOf('\n', at);
        // The last line may lack its LF; it is then read up to the end of the data.
        if (end < 0)
            end = raw.size();
        QByteArrayView line = QByteArrayView(raw).sliced(at, end - at);
        at = end + 1;
        if (line.endsWith('\r'))
            line.chop(1);
        if (line.isEmpty())
            break;
        // A folded line belongs to the header above it: its break is dropped and its leading blank
        // kept, so "a\r\n b" reads "a b". Under another header it is skipped, even if its text
        // looks like the wanted name.
        if (line.front() == ' ' || line.front() == '\t') {
            if (inFound)
                found.last().append(line);
            continue;
        }
        // The size test comes first because it makes the index valid. The colon must follow the
        // name directly, so "Date" does not match "Date-Sent:".
        inFound = line.size() > name.size() && line[name.size()] == ':' &&
                  line.first(name.size()).compare(name, Qt::CaseInsensitive) == 0;
        if (inFound)
            found.append(line.sliced(name.size() + 1).toByteArray());
    }
    for (QByteArray& value : found)
        value = value.trimmed();
    return found;
}

} // namespace

std::optional<MimeMessage> MimeMessage::parse(const QByteArray& mail)
{
    ensureGMimeInitialized();
    const QByteArray raw = withoutBareCarriageReturns(mail);
    // The memory stream copies the bytes, so raw need not outlive this call.
    GMimeHandle<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(raw.constData(), size_t(raw.size())));
    GMimeHandle<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
    GMimeMessage* message = g_mime_parser_construct_message(parser.get(), nullptr);
    if (!message)
        return std::nullopt;
    return MimeMessage(message);
}

bool MimeMessage::hasHeaders() const
{
    return g_mime_header_list_get_count(g_mime_object_get_header_list(GMIME_OBJECT(_message.get()))) > 0;
}

// The first header of that name wins. One that is present but empty gives an empty string, not
// nullopt.
std::optional<QString> MimeMessage::header(const QByteArray& name) const
{
    GMimeHeaderList* headers = g_mime_object_get_header_list(GMIME_OBJECT(_message.get()));
    const int count = g_mime_header_list_get_count(headers);
    for (int i = 0; i < count; ++i) {
        GMimeHeader* header = g_mime_header_list_get_header_at(headers, i);
        if (name.compare(g_mime_header_get_name(header), Qt::CaseInsensitive) == 0)
            return fromUtf8(g_mime_header_get_value(header)).trimmed();
    }
    return std::nullopt;
}

QString MimeMessage::subject() const
{
    return fromUtf8(g_mime_message_get_subject(_message.get()));
}

QString MimeMessage::senderAddress() const
{
    InternetAddressList* from = g_mime_message_get_from(_message.get());
    if (!from)
        return {};
    for (int i = 0; i < internet_address_list_length(from); ++i) {
        InternetAddress* address = internet_address_list_get_address(from, i);
        if (INTERNET_ADDRESS_IS_MAILBOX(address))
            return fromUtf8(internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(address)));
    }
    return {};
}

std::optional<QString> MimeMessage::messageId() const
{
    const std::optional<QString> raw = header("Message-ID");
    if (!raw)
        return std::nullopt;
    // The identifier is returned with its brackets, unlike MimeDraft::messageId, and without what
    // surrounds it: "<a@b> (note)" has open 0 and close 4, so five characters are taken. Without a
    // bracket pair the whole value stands.
    const qsizetype open = raw->indexOf(u'<');
    const qsizetype close = open < 0 ? -1 : raw->indexOf(u'>', open);
    if (close < 0)
        return raw->trimmed();
    return raw->sliced(open, close - open + 1);
}

std::optional<QByteArray> MimeMessage::peekHeader(const QByteArray& raw, const QByteArray& name)
{
    const QList<QByteArray> found = peekHeaders(raw, name);
    if (found.isEmpty())
        return std::nullopt;
    return found.first();
}

std::optional<QDateTime> MimeMessage::peekDate(const QByteArray& raw)
{
    // Each Date header GMime reads replaces the one before, unreadable or not.
    const QList<QByteArray> dates = peekHeaders(raw, "Date");
    if (dates.isEmpty())
        return std::nullopt;
    GDateTime* date = g_mime_utils_header_decode_date(dates.last().constData());
    if (!date)
        return std::nullopt;
    // Only the instant is kept, not the sender's offset: 10:00 +0200 becomes 08:00 UTC, expressed
    // in local time.
    const QDateTime decoded = QDateTime::fromSecsSinceEpoch(g_date_time_to_unix(date));
    g_date_time_unref(date);
    return decoded;
}

std::optional<QDateTime> MimeMessage::date() const
{
    // Borrowed from the message, so it is not released here, unlike the date decoded in
    // peekDate().
    GDateTime* date = g_mime_message_get_date(_message.get());
    if (!date)
        return std::nullopt;
    return QDateTime::fromSecsSinceEpoch(g_date_time_to_unix(date));
}

std::optional<QString> MimeMessage::text() const
{
    QList<GMimeObject*> leaves;
    collectParts(g_mime_message_get_mime_part(_message.get()), leaves);
    for (GMimeObject* leaf : leaves) {
        if (GMIME_IS_TEXT_PART(leaf) && mediaTypeOf(leaf) == u"text/plain") {
            // GMime hands over a newly allocated UTF-8 string, which must go back through g_free.
            char* text = g_mime_text_part_get_text(GMIME_TEXT_PART(leaf));
            const QString result = fromUtf8(text);
            g_free(text);
            return result;
        }
    }
    return std::nullopt;
}

QList<MimeMessage::Part> MimeMessage::parts() const
{
    QList<GMimeObject*> leaves;
    collectParts(g_mime_message_get_mime_part(_message.get()), leaves);
    QList<Part> parts;
    for (GMimeObject* leaf : leaves) {
        GMimeContentDisposition* disposition = g_mime_object_get_content_disposition(leaf);
        // Without a Content-Disposition the second field is a null string, which differs from any
        // disposition the mail states.
        parts.append(
            {mediaTypeOf(leaf),
             disposition ? fromUtf8(g_mime_content_disposition_get_disposition(disposition)).toLower() : QString(),
             fromUtf8(g_mime_part_get_filename(GMIME_PART(leaf)))});
    }
    return parts;
}

// Writes the part with its transfer encoding undone and returns the bytes written. A bad index or
// a failed write gives -1; a part without content gives 0.
qint64 MimeMessage::_writeContent(qsizetype index, GMimeStream* out) const
{
    QList<GMimeObject*> leaves;
    collectParts(g_mime_message_get_mime_part(_message.get()), leaves);
    if (index < 0 || index >= leaves.size())
        return -1;
    GMimeDataWrapper* content = g_mime_part_get_content(GMIME_PART(leaves[index]));
    if (!content)
        return 0;
    // No flush: on a file it would be an fsync on the event thread; closing the file is enough.
    const ssize_t written = g_mime_data_wrapper_write_to_stream(content, out);
    return written < 0 ? -1 : qint64(written);
}

qint64 MimeMessage::writeContent(qsizetype index, int descriptor) const
{
    GMimeHandle<GMimeStream> out(g_mime_stream_fs_new(descriptor));
    g_mime_stream_fs_set_owner(GMIME_STREAM_FS(out.get()), FALSE); // the caller's file stays open
    return _writeContent(index, out.get());
}

// A failure and an empty part both give an empty array; writeContent() tells them apart.
QByteArray MimeMessage::content(qsizetype index) const
{
    GMimeHandle<GMimeStream> out(g_mime_stream_mem_new());
    if (_writeContent(index, out.get()) < 0)
        return {};
    // The byte array belongs to the stream, so it is copied before the handle releases it.
    GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(out.get()));
    return QByteArray(reinterpret_cast<const char*>(bytes->data), qsizetype(bytes->len));
}
