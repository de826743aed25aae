/*
 * Reads a request head from the start of a buffer, keeping nothing between calls: while the blank
 * line is still to come, a later call searches the buffer again from its start. The size limit is
 * checked before anything is split, then the request line, then the headers.
 */
#include "http_head.h"

#include <stdexcept>

std::optional<HttpHead> parseHttpHead(const QByteArray& bytes, qsizetype maxSize)
{
    const qsizetype end = bytes.indexOf("\r\n\r\n");
    if (end < 0) {
        if (bytes.size() > maxSize)
            throw std::invalid_argument("request head too large");
        return std::nullopt;
    }
    // "GET / HTTP/1.1\r\n\r\n" has `end` 14 and a size of 18.
    if (end + 4 > maxSize)
        throw std::invalid_argument("request head too large");
    const QList<QByteArray> lines = bytes.left(end).split('\n');
    const QList<QByteArray> requestLine = lines.first().trimmed().split(' ');
    if (requestLine.size() != 3 || !requestLine[2].startsWith("HTTP/1.") || requestLine[0].isEmpty() ||
        !requestLine[1].startsWith('/'))
        throw std::invalid_argument("malformed request line");
    HttpHead head;
    head.method = requestLine[0];
    head.path = requestLine[1];
    head.size = end + 4;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0)
            throw std::invalid_argument("malformed header line");
        // A repeated name keeps only its last value.
        head.headers.insert(line.left(colon).trimmed().toLower(), line.mid(colon + 1).trimmed());
    }
    return head;
}
