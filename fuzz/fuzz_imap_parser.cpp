// Whatever a server sends: framing, parsing and every typed reading must hold up, and framing the
// bytes as they trickle in must find the same responses as framing them whole.
#include "mail/imap/imap_parser.h"

#include <cstdint>
#include <cstdlib>
#include <limits>

namespace {

using Framer = ImapParser::ResponseFramer;

// Frames the first response of `rest`, handing it over `step` bytes at a time.
Framer::Status framePiecewise(QByteArrayView rest, qsizetype step, qsizetype* length)
{
    Framer framer;
    Framer::Status status = Framer::Status::incomplete;
    for (qsizetype seen = std::min(step, rest.size());; seen = std::min(seen + step, rest.size())) {
        status = framer.scan(rest.first(seen));
        if (status != Framer::Status::incomplete || seen == rest.size())
            break;
    }
    *length = framer.position();
    return status;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    // The bytes as a command's sequence set, as answers are matched against it.
    if (const auto set = ImapParser::SequenceSet::parse(bytes)) {
        for (const qint64 number : {qint64(0), qint64(1), qint64(size), std::numeric_limits<qint64>::max()})
            set->contains(number);
    }
    const qsizetype step = size > 0 ? 1 + data[0] % 13 : 1;
    QByteArrayView rest(bytes);
    while (!rest.isEmpty()) {
        Framer framer;
        const Framer::Status status = framer.scan(rest);
        qsizetype piecewiseLength = 0;
        if (framePiecewise(rest, step, &piecewiseLength) != status)
            std::abort();
        if (status != Framer::Status::complete)
            break;
        const qsizetype length = framer.position();
        if (length <= 0 || length > rest.size() || piecewiseLength != length)
            std::abort();
        if (const auto response = ImapParser::parse(rest.first(length))) {
            ImapParser::fetch(*response);
            ImapParser::mailbox(*response);
            ImapParser::searchResults(*response);
        }
        rest = rest.sliced(length);
    }
    return 0;
}
