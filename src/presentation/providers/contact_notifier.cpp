#include "contact_notifier.h"

#include "data/services/storage_reads.h"

ContactNotifier::ContactNotifier(QString email, QObject* parent) : QObject(parent), _email(std::move(email))
{
    _load();
}

void ContactNotifier::_load()
{
    if (_value)
        return;
    if (auto stored = StorageReads::getContact(_email))
        setValue(std::move(stored));
}

void ContactNotifier::setValue(std::optional<Contact> contact)
{
    _value = std::move(contact);
    Q_EMIT valueChanged();
}
