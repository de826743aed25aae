/*
 * Converts mailbox names between QString and the modified UTF-7 that IMAP uses. Printable ASCII
 * passes through, and other characters travel as base64 of their UTF-16 units between "&" and "-".
 */
#include "mailbox_name.h"

namespace MailboxName {

namespace {

// Modified base64: "," instead of "/", no padding.
QByteArray toModifiedBase64(const QString& run)
{
    QByteArray utf16;
    for (const QChar c : run) {
        // High byte first, as UTF-7 requires. "é" (U+00E9) becomes 00 E9, then "AOk", and encode()
        // writes "&AOk-".
        utf16 += char(c.unicode() >> 8);
        utf16 += char(c.unicode() & 0xff);
    }
    return utf16.toBase64(QByteArray::OmitTrailingEquals).replace('/', ',');
}

} // namespace

QByteArray encode(const QString& name)
{
    QByteArray out;
    QString pending; // a run of characters outside printable ASCII
    auto flush = [&] {
        if (!pending.isEmpty()) {
            out += '&' + toModifiedBase64(pending) + '-';
            pending.clear();
        }
    };
    for (const QChar c : name) {
        const char16_t u = c.unicode();
        if (u >= 0x20 && u <= 0x7e) {
            // Pending characters must go out before this one to keep the order.
            flush();
            out += u == '&' ? QByteArray("&-") : QByteArray(1, char(u));
        } else {
            pending += c;
        }
    }
    flush();
    return out;
}

QString decode(QByteArrayView encoded)
{
    QString out;
    qsizetype i = 0;
    while (i < encoded.size()) {
        const char c = encoded[i];
        if (c != '&') {
            out += QChar::fromLatin1(c);
            ++i;
            continue;
        }
        const qsizetype end = encoded.indexOf('-', i + 1);
        // Any fault returns the whole name undecoded, dropping what was converted so far.
        if (end < 0)
            return QString::fromLatin1(encoded);
        if (end == i + 1) {
            out += u'&';
        } else {
            QByteArray base64 = encoded.sliced(i + 1, end - i - 1).toByteArray().replace(',', '/');
            auto decoded = QByteArray::fromBase64Encoding(base64, QByteArray::AbortOnBase64DecodingErrors);
            // An odd byte count cannot form whole UTF-16 units.
            if (!decoded || decoded.decoded.size() % 2 != 0)
                return QString::fromLatin1(encoded);
            // The uchar casts prevent sign extension of bytes from 0x80 up.
            for (qsizetype k = 0; k < decoded.decoded.size(); k += 2)
                out += QChar(char16_t((uchar(decoded.decoded[k]) << 8) | uchar(decoded.decoded[k + 1])));
        }
        i = end + 1;
    }
    return out;
}

} // namespace MailboxName
