#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

// One value of an IMAP response: NIL, an atom, a string (quoted or literal) or a parenthesised list.
struct ImapValue {
    enum class Kind { nil, atom, string, list };

    Kind kind = Kind::nil;
    QByteArray text;        // atom or string bytes
    QList<ImapValue> items; // list members

    bool isNil() const { return kind == Kind::nil; }
    bool isList() const { return kind == Kind::list; }
    // Atom or string bytes; NIL and lists give nothing.
    QByteArray bytes() const { return kind == Kind::atom || kind == Kind::string ? text : QByteArray(); }
    // The atom's text in upper case, for keywords.
    QByteArray keyword() const { return kind == Kind::atom ? text.toUpper() : QByteArray(); }
};

// One complete server response.
struct ImapResponse {
    enum class Kind { tagged, untagged, continuation };

    Kind kind = Kind::untagged;
    QByteArray tag;                // tagged responses
    std::optional<qint64> number;  // "* 5 EXISTS", "* 3 FETCH (...)"
    QByteArray keyword;            // upper case: OK, NO, BAD, BYE, PREAUTH, EXISTS, FETCH, LIST, SEARCH, ...
    QList<ImapValue> values;       // the data after the keyword (not for status responses)
    QByteArray code;               // status responses: the response code's name in upper case ("ALREADYEXISTS")
    QByteArray codeArguments;      // and what follows it inside the brackets
    QString text;                  // status responses and continuations: the human-readable text

    bool isStatus() const
    {
        return keyword == "OK" || keyword == "NO" || keyword == "BAD" || keyword == "BYE" || keyword == "PREAUTH";
    }
};

// An address of an ENVELOPE; group markers are left out.
struct ImapAddress {
    QByteArray name;
    QByteArray mailbox;
    QByteArray host;

    QString address() const;
};

struct ImapEnvelope {
    QByteArray date;
    QByteArray subject; // as sent: may hold encoded words
    QList<ImapAddress> from;
    QList<ImapAddress> to;
    QByteArray messageId;
};

// What a FETCH response says of one message.
struct ImapFetch {
    qint64 sequence = 0;
    std::optional<qint64> uid;
    QList<QByteArray> flags;
    std::optional<ImapEnvelope> envelope;
    std::optional<QByteArray> body;   // BODY[]
    std::optional<QByteArray> header; // BODY[HEADER] or BODY[HEADER.FIELDS (…)]
    std::optional<qint64> size;       // RFC822.SIZE

    bool hasFlag(QByteArrayView flag) const;
};

struct ImapMailbox {
    QList<QByteArray> flags;
    std::optional<QChar> separator; // NIL: no hierarchy
    QString name;                   // decoded from modified UTF-7
};
