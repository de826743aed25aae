#pragma once

#include "imap_response.h"

#include <QByteArrayView>

#include <optional>

// The IMAP response grammar as plain functions over bytes (RFC 3501 section 9), for the session
// to drive and for tests and the fuzzer to call directly. Nothing here throws; malformed input
// gives nothing.
namespace ImapParser {

// What one response may make the reader hold. A literal may be as large as the biggest mail the
// program accepts; a line outside literals is never near a megabyte from a sound server.
struct Limits {
    qsizetype literal = qsizetype(64) << 20;
    qsizetype line = qsizetype(1) << 20;
};

// Frames one response as its bytes arrive. Each scan continues where the last one stopped, so a
// long line costs its length once, and a literal's bytes are skipped by their announced size.
class ResponseFramer {
public:
    enum class Status { incomplete, complete, literalTooLarge, lineTooLong, responseTooLarge };

    explicit ResponseFramer(Limits limits = {}) : _limits(limits) { }

    // `buffer` holds the response from its first byte; it may have grown since the last scan.
    Status scan(QByteArrayView buffer);
    // After `complete`: the response's length. While a literal is arriving: the size the buffer
    // must reach before another scan can tell more.
    qsizetype position() const { return _position; }
    // Ready for the next response.
    void reset() { *this = ResponseFramer(_limits); }

private:
    Limits _limits;
    qsizetype _position = 0;
    qsizetype _lineStart = 0;
    bool _quoted = false;
    bool _escaped = false;
};

// A sequence or UID set as a command sends it ("3:5,9", "7:*"), to match answers to what was asked.
class SequenceSet {
public:
    // Nothing when the text is no set.
    static std::optional<SequenceSet> parse(QByteArrayView text);
    bool contains(qint64 number) const;

private:
    QList<std::pair<qint64, qint64>> _ranges; // inclusive; "*" is the largest number
};

// Parses one complete response as framed by ResponseFramer.
std::optional<ImapResponse> parse(QByteArrayView response);

// Typed readings of untagged data.
std::optional<ImapFetch> fetch(const ImapResponse& response);
std::optional<ImapMailbox> mailbox(const ImapResponse& response); // LIST
QList<qint64> searchResults(const ImapResponse& response); // SEARCH
std::optional<ImapEnvelope> envelope(const ImapValue& value);

} // namespace ImapParser
