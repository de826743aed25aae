// Whatever a server sends: framing, parsing and every typed reading must hold up.
#include "mail/imap/imap_parser.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    QByteArrayView rest(bytes);
    while (!rest.isEmpty()) {
        qsizetype needed = 0;
        const auto length = ImapParser::responseLength(rest, &needed);
        if (!length)
            break;
        if (*length <= 0 || *length > rest.size())
            std::abort();
        if (const auto response = ImapParser::parse(rest.first(*length))) {
            ImapParser::fetch(*response);
            ImapParser::mailbox(*response);
            ImapParser::searchResults(*response);
        }
        rest = rest.sliced(*length);
    }
    return 0;
}
