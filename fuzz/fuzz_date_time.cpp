// Stored date-time texts come from the database; parsing must never crash and must round-trip.
#include "data/models/date_time.h"

#include <QString>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    const auto parsed = DateTime::parse(text);
    if (parsed && parsed->isValid()) {
        const auto again = DateTime::parse(parsed->toIsoString());
        if (!again || !(*again == *parsed))
            std::abort();
    }
    return 0;
}
