#pragma once

#include "imap_response.h"

#include <QByteArrayView>

#include <optional>

// The IMAP response grammar as plain functions over bytes (RFC 3501 section 9), for the session
// to drive and for tests and the fuzzer to call directly. Nothing here throws; malformed input
// gives nothing.
namespace ImapParser {

// The length of the first complete response in `buffer` (its line or lines and every literal),
// or nothing while more bytes are needed. When a literal is still arriving, `needed` (if given)
// is set to the buffer size at which it is complete, so that a caller need not scan again before.
std::optional<qsizetype> responseLength(QByteArrayView buffer, qsizetype* needed = nullptr);

// Parses one complete response as framed by responseLength.
std::optional<ImapResponse> parse(QByteArrayView response);

// Typed readings of untagged data.
std::optional<ImapFetch> fetch(const ImapResponse& response);
std::optional<ImapMailbox> mailbox(const ImapResponse& response); // LIST
QList<qint64> searchResults(const ImapResponse& response);        // SEARCH
std::optional<ImapEnvelope> envelope(const ImapValue& value);

} // namespace ImapParser
