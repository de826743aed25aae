#include "log_notifier.h"

void LogNotifier::append(const QString& line)
{
    _text.append(line).append(u'\n');
    Q_EMIT lineAppended(line);
    Q_EMIT valueChanged();
}

void LogNotifier::clear()
{
    _text.clear();
    Q_EMIT valueChanged();
}
