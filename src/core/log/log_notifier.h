#pragma once

#include <QObject>
#include <QString>

// The observable whole text of the diagnostic log. The text is held once and never copied on a
// write, so a listener told of every line costs only what it does itself.
class LogNotifier : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString value READ value NOTIFY valueChanged)

public:
    const QString& value() const { return _text; }

    void append(const QString& line);
    void clear();

Q_SIGNALS:
    void valueChanged();
    // The line just added, without its newline; a listener that keeps a tail needs nothing else.
    void lineAppended(const QString& line);

private:
    QString _text;
};
