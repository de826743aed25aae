/*
 * Turns the bytes an IMAP server sends into typed data in two stages. The framer finds where a
 * response ends while its bytes are still arriving, and parse() then reads that complete response
 * into a keyword with either status text or a tree of values. fetch(), mailbox(), searchResults()
 * and envelope() pick their fields out of that tree and give nothing or an empty list when its
 * overall shape is wrong. Both stages measure literals through literalSizeEndingAt(), so they
 * agree on what an announcement looks like. SequenceSet stands apart and tests numbers against the
 * text of a set.
 */
#include "imap_parser.h"

#include "mailbox_name.h"

#include <QByteArrayView>

#include <algorithm>
#include <limits>

namespace ImapParser {

namespace {

// A literal announcement "{n}" or "{n+}" that ends at `end` (the index of its closing brace);
// gives n, or nothing when the bytes before do not form one.
std::optional<qint64> literalSizeEndingAt(QByteArrayView bytes, qsizetype end)
{
    // Reads backwards from the brace: for "{12+}" it steps over the plus, then over 2 and 1, and
    // stops on the opening brace.
    qsizetype start = end - 1;
    if (start >= 0 && bytes[start] == '+')
        --start;
    const qsizetype lastDigit = start;
    while (start >= 0 && bytes[start] >= '0' && bytes[start] <= '9')
        --start;
    // `lastDigit - start` is the number of digits. Zero rejects "{}", and the cap of 12 keeps the
    // value far inside qint64.
    if (start < 0 || bytes[start] != '{' || start == lastDigit || lastDigit - start > 12)
        return std::nullopt;
    return bytes.sliced(start + 1, lastDigit - start).toLongLong();
}

// Walks one response, value by value.
class Reader {
public:
    explicit Reader(QByteArrayView bytes) : _bytes(bytes) { }

    bool atEnd() const { return _pos >= _bytes.size(); }
    char peek() const { return atEnd() ? '\0' : _bytes[_pos]; }
    qsizetype position() const { return _pos; }

    void skipSpaces()
    {
        while (!atEnd() && _bytes[_pos] == ' ')
            ++_pos;
    }

    bool take(char c)
    {
        if (peek() != c)
            return false;
        ++_pos;
        return true;
    }

    // A token up to the next blank (for tags and keywords).
    QByteArray word()
    {
        const qsizetype start = _pos;
        while (!atEnd() && _bytes[_pos] != ' ' && _bytes[_pos] != '\r' && _bytes[_pos] != '\n')
            ++_pos;
        return _bytes.sliced(start, _pos - start).toByteArray();
    }

    // Everything to the end of the line, without its line break.
    QByteArray restOfLine()
    {
        const qsizetype start = _pos;
        while (!atEnd() && _bytes[_pos] != '\r' && _bytes[_pos] != '\n')
            ++_pos;
        return _bytes.sliced(start, _pos - start).toByteArray();
    }

    // The first byte after the blanks decides the kind, and the chosen branch starts with _pos
    // still on that byte. A closing parenthesis or a line end gives nothing, so an unclosed list
    // fails as a whole. The depth grows by one per nested list, and reading fails past 64, which
    // bounds the recursion.
    std::optional<ImapValue> value(int depth = 0)
    {
        skipSpaces();
        if (atEnd() || depth > 64)
            return std::nullopt;
        const char c = peek();
        if (c == '(')
            return list(depth);
        if (c == '"')
            return quoted();
        if (c == '{')
            return literal();
        if (c == ')' || c == '\r' || c == '\n')
            return std::nullopt;
        return atom();
    }

    // Values up to the end of the line.
    std::optional<QList<ImapValue>> values()
    {
        // A successful value consumes at least one byte, so the loop ends. One bad value discards
        // those read before it.
        QList<ImapValue> result;
        while (true) {
            skipSpaces();
            if (atEnd() || peek() == '\r' || peek() == '\n')
                return result;
            auto next = value();
            if (!next)
                return std::nullopt;
            result.append(std::move(*next));
        }
    }

private:
    std::optional<ImapValue> list(int depth)
    {
        ++_pos; // (
        ImapValue result{.kind = ImapValue::Kind::list};
        while (true) {
            skipSpaces();
            // Testing for the closing parenthesis before reading a member lets "()" give an empty
            // list.
            if (take(')'))
                return result;
            auto item = value(depth + 1);
            if (!item)
                return std::nullopt;
            result.items.append(std::move(*item));
        }
    }

    std::optional<ImapValue> quoted()
    {
        ++_pos; // "
        QByteArray text;
        while (!atEnd()) {
            const char c = _bytes[_pos++];
            if (c == '"')
                return ImapValue{.kind = ImapValue::Kind::string, .text = text};
            // A quoted string cannot span lines; text with line breaks has to come as a literal.
            if (c == '\r' || c == '\n')
                return std::nullopt;
            // The byte after a backslash is taken as it is, so an escaped quote joins the text
            // instead of ending it.
            if (c == '\\') {
                if (atEnd())
                    return std::nullopt;
                text += _bytes[_pos++];
            } else {
                text += c;
            }
        }
        return std::nullopt;
    }

    std::optional<ImapValue> literal()
    {
        const qsizetype close = _bytes.indexOf('}', _pos);
        if (close < 0)
            return std::nullopt;
        const auto size = literalSizeEndingAt(_bytes, close);
        if (!size)
            return std::nullopt;
        qsizetype start = close + 1;
        if (start < _bytes.size() && _bytes[start] == '\r')
            ++start;
        // The announced size must fit in what follows the line feed. For "{5}\r\nhello" (10 bytes)
        // the line feed is at 4, which leaves 10 - 4 - 1 = 5 bytes, just enough; the text starts
        // at 5 and _pos ends at 10.
        if (start >= _bytes.size() || _bytes[start] != '\n' || *size > _bytes.size() - start - 1)
            return std::nullopt;
        ++start;
        _pos = start + *size;
        return ImapValue{.kind = ImapValue::Kind::string, .text = _bytes.sliced(start, *size).toByteArray()};
    }

    // An atom; a bracketed section ("BODY[HEADER.FIELDS (A B)]", "BODY[]<0>") belongs to it whole.
    std::optional<ImapValue> atom()
    {
        const qsizetype start = _pos;
        // While a bracket is open, blanks, parentheses and quotes count as text. fetch() relies on
        // this: a section name split into several values would break its stepping by name and
        // value.
        int brackets = 0;
        while (!atEnd()) {
            const char c = _bytes[_pos];
            if (c == '\r' || c == '\n')
                break;
            if (brackets == 0 && (c == ' ' || c == '(' || c == ')' || c == '"' || c == '{'))
                break;
            if (c == '[')
                ++brackets;
            else if (c == ']' && brackets > 0)
                --brackets;
            ++_pos;
        }
        if (_pos == start)
            return std::nullopt;
        const QByteArray text = _bytes.sliced(start, _pos - start).toByteArray();
        // Only a bare NIL becomes the nil kind; a quoted "NIL" goes through quoted() and stays a
        // string.
        if (text.compare("NIL", Qt::CaseInsensitive) == 0)
            return ImapValue{};
        return ImapValue{.kind = ImapValue::Kind::atom, .text = text};
    }

    QByteArrayView _bytes;
    qsizetype _pos = 0;
};

// "[CODE arguments] text" after a status keyword.
void readStatusText(Reader& reader, ImapResponse& response)
{
    reader.skipSpaces();
    QByteArray rest = reader.restOfLine();
    if (rest.startsWith('[')) {
        const qsizetype close = rest.indexOf(']');
        if (close > 0) {
            // "[UIDNEXT 4392] Predicted next UID" gives the code UIDNEXT, the arguments "4392" and
            // the text "Predicted next UID". Without a closing bracket the whole line stays text.
            const QByteArray inside = rest.mid(1, close - 1);
            const qsizetype blank = inside.indexOf(' ');
            response.code = (blank < 0 ? inside : inside.left(blank)).toUpper();
            response.codeArguments = blank < 0 ? QByteArray() : inside.mid(blank + 1);
            rest = rest.mid(close + 1).trimmed();
        }
    }
    response.text = QString::fromUtf8(rest);
}

// Accepts digits only. The largest qint64 has 19 digits, so 18 fit whatever their value and
// callers can convert without an overflow check.
bool isNumber(const QByteArray& text)
{
    if (text.isEmpty() || text.size() > 18)
        return false;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
    }
    return true;
}

QList<ImapAddress> addresses(const ImapValue& value)
{
    QList<ImapAddress> result;
    if (!value.isList())
        return result; // NIL, or anything malformed: no addresses
    for (const ImapValue& item : value.items) {
        if (!item.isList() || item.items.size() != 4)
            continue;
        // Group syntax: (NIL NIL "group" NIL) opens, (NIL NIL NIL NIL) closes; neither is an address.
        if (item.items[3].isNil())
            continue;
        // The members are display name, source route, mailbox and host; the route at index 1 is
        // dropped.
        result.append({item.items[0].bytes(), item.items[2].bytes(), item.items[3].bytes()});
    }
    return result;
}

} // namespace

ResponseFramer::Status ResponseFramer::scan(QByteArrayView buffer)
{
    while (_position < buffer.size()) {
        const char c = buffer[_position];
        // Tested before the quote state, so a stray quote in free text cannot carry the scan into
        // the next response.
        if (c == '\n') {
            ++_position;
            return Status::complete;
        }
        // Inside quotes a brace announces nothing. Both flags are members because the buffer may
        // end in the middle of a quoted string.
        if (_quoted) {
            if (_escaped)
                _escaped = false;
            else if (c == '\\')
                _escaped = true;
            else if (c == '"')
                _quoted = false;
        } else if (c == '"') {
            _quoted = true;
        } else if (c == '}') {
            // Index where the line feed must stand. If the buffer ends at "{5}\r", that is index 4
            // of 4 bytes, so the scan waits with _position still on the brace and examines it
            // again next time.
            const qsizetype lineBreak =
                _position + 1 < buffer.size() && buffer[_position + 1] == '\r' ? _position + 2 : _position + 1;
            if (lineBreak >= buffer.size())
                return Status::incomplete; // whether a literal starts here shows with the next bytes
            if (buffer[lineBreak] == '\n') {
                if (const auto size = literalSizeEndingAt(buffer, _position)) {
                    if (*size > _limits.literal)
                        return Status::literalTooLarge;
                    // Jumps over the literal, possibly past the end of the buffer, which ends the
                    // loop until enough bytes are there. In "* 1 FETCH (BODY[] {5}\r\n" the line
                    // feed is at 22, so _position becomes 23 + 5 = 28.
                    _position = lineBreak + 1 + *size;
                    _lineStart = _position;
                    // The line count restarts after each literal, so many literals could each pass
                    // the other two limits; this check bounds their sum.
                    if (_position > _limits.literal + _limits.line)
                        return Status::responseTooLarge;
                    continue;
                }
            }
        }
        ++_position;
        if (_position - _lineStart > _limits.line)
            return Status::lineTooLong;
    }
    return Status::incomplete;
}

std::optional<ImapResponse> parse(QByteArrayView bytes)
{
    Reader reader(bytes);
    ImapResponse response;
    if (reader.take('+')) {
        response.kind = ImapResponse::Kind::continuation;
        reader.skipSpaces();
        response.text = QString::fromUtf8(reader.restOfLine());
        return response;
    }
    if (reader.take('*')) {
        response.kind = ImapResponse::Kind::untagged;
    } else {
        response.kind = ImapResponse::Kind::tagged;
        response.tag = reader.word();
        if (response.tag.isEmpty())
            return std::nullopt;
    }
    reader.skipSpaces();
    QByteArray first = reader.word();
    // The number precedes the keyword in "* 5 EXISTS", so the word after it becomes the keyword.
    // Tagged responses skip this step.
    if (response.kind == ImapResponse::Kind::untagged && isNumber(first)) {
        response.number = first.toLongLong();
        reader.skipSpaces();
        first = reader.word();
    }
    response.keyword = first.toUpper();
    if (response.keyword.isEmpty())
        return std::nullopt;
    // Status text is free text and must not reach values(), which would reject an unbalanced quote
    // or parenthesis.
    if (response.isStatus() && !response.number) {
        readStatusText(reader, response);
        return response;
    }
    if (response.kind == ImapResponse::Kind::tagged)
        return std::nullopt; // a tagged response is always a status
    auto values = reader.values();
    if (!values)
        return std::nullopt;
    response.values = std::move(*values);
    return response;
}

std::optional<ImapEnvelope> envelope(const ImapValue& value)
{
    if (!value.isList() || value.items.size() < 10)
        return std::nullopt;
    const auto& f = value.items;
    // The envelope has a fixed order: 3 and 4 are sender and reply-to, 6 to 8 are cc, bcc and
    // in-reply-to, and these are passed over. A NIL field gives empty bytes.
    return ImapEnvelope{.date = f[0].bytes(),
                        .subject = f[1].bytes(),
                        .from = addresses(f[2]),
                        .to = addresses(f[5]),
                        .messageId = f[9].bytes()};
}

std::optional<ImapFetch> fetch(const ImapResponse& response)
{
    if (response.keyword != "FETCH" || !response.number || response.values.size() != 1 || !response.values[0].isList())
        return std::nullopt;
    ImapFetch result{.sequence = *response.number};
    const auto& items = response.values[0].items;
    // Members alternate between name and value. Unknown names are skipped with their value, and a
    // last name without a value is ignored.
    for (qsizetype i = 0; i + 1 < items.size(); i += 2) {
        const QByteArray name = items[i].keyword();
        const ImapValue& value = items[i + 1];
        if (name == "UID" && isNumber(value.bytes())) {
            result.uid = value.bytes().toLongLong();
        } else if (name == "FLAGS" && value.isList()) {
            for (const ImapValue& flag : value.items)
                result.flags.append(flag.bytes());
        } else if (name == "ENVELOPE") {
            // A malformed envelope leaves this field unset while the other items are still
            // returned.
            result.envelope = envelope(value);
        } else if (name == "BODY[]" || name.startsWith("BODY[]<") || name == "RFC822") {
            result.body = value.bytes();
        } else if (name.startsWith("BODY[HEADER") || name == "RFC822.HEADER") {
            result.header = value.bytes();
        } else if (name == "RFC822.SIZE" && isNumber(value.bytes())) {
            result.size = value.bytes().toLongLong();
        }
    }
    return result;
}

std::optional<ImapMailbox> mailbox(const ImapResponse& response)
{
    if ((response.keyword != "LIST" && response.keyword != "LSUB") || response.values.size() != 3 ||
        !response.values[0].isList())
        return std::nullopt;
    ImapMailbox result;
    for (const ImapValue& flag : response.values[0].items)
        result.flags.append(flag.bytes());
    // NIL has no bytes, so the separator stays unset, as it does for a string longer than one
    // byte.
    const QByteArray separator = response.values[1].bytes();
    if (separator.size() == 1)
        result.separator = QChar::fromLatin1(separator[0]);
    if (response.values[2].isNil() || response.values[2].isList())
        return std::nullopt;
    result.name = MailboxName::decode(response.values[2].bytes());
    return result;
}

QList<qint64> searchResults(const ImapResponse& response)
{
    QList<qint64> numbers;
    if (response.keyword != "SEARCH")
        return numbers;
    for (const ImapValue& value : response.values) {
        // Lists and NIL have no bytes and fail the test, so an appended "(MODSEQ 9)" is skipped.
        if (isNumber(value.bytes()))
            numbers.append(value.bytes().toLongLong());
    }
    return numbers;
}

} // namespace ImapParser

std::optional<ImapParser::SequenceSet> ImapParser::SequenceSet::parse(QByteArrayView text)
{
    constexpr qint64 largest = std::numeric_limits<qint64>::max();
    const auto number = [&](QByteArrayView part) -> std::optional<qint64> {
        if (part == "*")
            return largest;
        if (part.isEmpty() || part.size() > 18)
            return std::nullopt;
        for (const char c : part) {
            if (c < '0' || c > '9')
                return std::nullopt;
        }
        return part.toLongLong();
    };
    SequenceSet set;
    // `<=` gives a trailing comma one more, empty part, which number() rejects; empty text fails
    // the same way. "3:5,9" gives the ranges 3 to 5 and 9 to 9.
    for (qsizetype start = 0; start <= text.size();) {
        qsizetype end = text.indexOf(',', start);
        if (end < 0)
            end = text.size();
        const QByteArrayView part = text.sliced(start, end - start);
        start = end + 1;
        const qsizetype colon = part.indexOf(':');
        const auto low = number(colon < 0 ? part : part.first(colon));
        const auto high = colon < 0 ? low : number(part.sliced(colon + 1));
        if (!low || !high)
            return std::nullopt;
        // "*" alone is the last mail, whose number the set does not tell.
        if (part == "*")
            set._ranges.append({0, largest});
        else
            set._ranges.append({std::min(*low, *high), std::max(*low, *high)});
    }
    if (set._ranges.isEmpty())
        return std::nullopt;
    return set;
}

bool ImapParser::SequenceSet::contains(qint64 number) const
{
    return std::any_of(_ranges.begin(), _ranges.end(),
                       [number](const auto& range) { return number >= range.first && number <= range.second; });
}

QString ImapAddress::address() const
{
    return QString::fromUtf8(mailbox + '@' + host);
}

bool ImapFetch::hasFlag(QByteArrayView flag) const
{
    // IMAP flags ignore case, so "\Seen" also matches "\SEEN".
    for (const QByteArray& f : flags) {
        if (f.compare(flag, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}
