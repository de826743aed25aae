#include "log_notifier.h"

void LogNotifier::append(const QString& line)
{
    _text.append(line).append(u'\n');
    _lines += line.count(u'\n') + 1;
    if (_lines > maxLines || _text.size() * qsizetype(sizeof(QChar)) > maxBytes)
        _dropOldest();
    Q_EMIT lineAppended(line);
    Q_EMIT valueChanged();
}

// Down to nine tenths of both bounds at once, so that dropping comes once in hundreds of lines;
// taking text off the front of a QString only moves its start.
void LogNotifier::_dropOldest()
{
    const qsizetype keptLines = maxLines - maxLines / 10;
    const qsizetype keptChars = (maxBytes - maxBytes / 10) / qsizetype(sizeof(QChar));
    qsizetype cut = 0;
    while (_lines > keptLines || _text.size() - cut > keptChars) {
        const qsizetype end = _text.indexOf(u'\n', cut);
        if (end + 1 >= _text.size())
            break; // the newest line stays, however long
        cut = end + 1;
        --_lines;
    }
    _text.remove(0, cut);
}

void LogNotifier::clear()
{
    _text.clear();
    _lines = 0;
    Q_EMIT valueChanged();
}
