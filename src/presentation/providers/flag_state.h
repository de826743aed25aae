#pragma once

#include <QObject>

// An observable flag held in memory only (demo mode, the manual offline switch).
class FlagState : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool value READ value WRITE setValue NOTIFY valueChanged)

public:
    explicit FlagState(bool initial, QObject* parent = nullptr) : QObject(parent), _value(initial) { }

    bool value() const { return _value; }
    void setValue(bool value)
    {
        if (value == _value)
            return;
        _value = value;
        Q_EMIT valueChanged(value);
    }

Q_SIGNALS:
    void valueChanged(bool value);

private:
    bool _value;
};
