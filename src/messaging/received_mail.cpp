/*
 * Picks the time a received mail is stored under: its own date when plausible, otherwise the
 * current time.
 */
#include "received_mail.h"

DateTime ReceivedMail::storedTime() const
{
    const QDateTime arrival = QDateTime::currentDateTime();
    const std::optional<QDateTime> date = parsed.date();
    if (!date || !date->isValid() || date->toSecsSinceEpoch() < 0 || *date > arrival.addDays(1))
        return DateTime::now();
    return DateTime(*date);
}
