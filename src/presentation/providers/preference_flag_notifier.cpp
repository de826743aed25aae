/*
 * Reads the stored flag on construction and passes loaded and toggled values alike through `_set`,
 * which signals only a real change.
 */
#include "preference_flag_notifier.h"

PreferenceFlagNotifier::PreferenceFlagNotifier(Preference<bool> preference, bool before, QObject* parent) :
    QObject(parent), _preference(preference), _value(before)
{
    _load();
}

void PreferenceFlagNotifier::_load()
{
    _set(PreferenceStore::value(_preference));
}

void PreferenceFlagNotifier::toggle(bool value)
{
    _set(value);
    PreferenceStore::setValue(_preference, value);
}

void PreferenceFlagNotifier::_set(bool value)
{
    if (value == _value)
        return;
    // Assigned before the signal, so a slot that reads `value()` already gets the new one.
    _value = value;
    Q_EMIT valueChanged(value);
}
