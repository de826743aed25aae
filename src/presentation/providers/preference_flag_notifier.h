#pragma once

#include "core/config/preference_store.h"

#include <QObject>

// A settings flag backed by the preference store: it shows `before` until `_load` has read the
// stored value (or the default when none is stored); `toggle` sets it at once and then stores it.
// The "send with Enter", "show log bar" and "background sync" holders are three of these.
class PreferenceFlagNotifier : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool value READ value NOTIFY valueChanged)

public:
    PreferenceFlagNotifier(Preference<bool> preference, bool before, QObject* parent = nullptr);

    bool value() const { return _value; }
    Q_INVOKABLE void toggle(bool value);
    void _load();

Q_SIGNALS:
    void valueChanged(bool value);

private:
    void _set(bool value);

    Preference<bool> _preference;
    bool _value;
};
