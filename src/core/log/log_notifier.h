#pragma once

#include <QObject>
#include <QString>

// The observable text of the diagnostic log: its newest lines. The text is held once and never
// copied on a write, so a listener told of every line costs only what it does itself.
class LogNotifier : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString value READ value NOTIFY valueChanged)

public:
    // Past either bound the oldest lines go: a long run keeps at most this many lines, and about
    // this much text (two bytes a character, as held).
    static constexpr qsizetype maxLines = 5000;
    static constexpr qsizetype maxBytes = 2 * 1024 * 1024;

    const QString& value() const { return _text; }

    void append(const QString& line);
    void clear();

Q_SIGNALS:
    // The text changed: a line was added, the oldest lines perhaps dropped, or all was cleared.
    void valueChanged();
    // The line just added, without its newline; a listener that keeps a tail needs nothing else.
    void lineAppended(const QString& line);

private:
    void _dropOldest();

    QString _text;
    qsizetype _lines = 0;
};
