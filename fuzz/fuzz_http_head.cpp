// Request heads come from anyone who reaches the relay: parsing must never crash, and a parsed
// head must lie within the bytes and the limit it was given.
#include "http_head.h"

#include <cstdint>
#include <cstdlib>
#include <stdexcept>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    constexpr qsizetype limit = 8192;
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    try {
        const auto head = parseHttpHead(bytes, limit);
        if (head && (head->size > bytes.size() || head->size > limit || !head->path.startsWith('/')))
            std::abort();
    } catch (const std::invalid_argument&) {
    }
    return 0;
}
