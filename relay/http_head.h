#pragma once

#include <QByteArray>
#include <QHash>

#include <optional>

// The head of one HTTP/1.1 request, as far as the relay needs it. Header names are lower case.
struct HttpHead {
    QByteArray method;
    QByteArray path;
    QHash<QByteArray, QByteArray> headers;
    qsizetype size = 0; // bytes of the head, the blank line included
};

// Parses the head at the start of `bytes`. Nothing while it is incomplete; throws std::invalid_argument
// on a head that is malformed or longer than `maxSize`.
std::optional<HttpHead> parseHttpHead(const QByteArray& bytes, qsizetype maxSize);
