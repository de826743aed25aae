#pragma once

#include "data/models/contact.h"

#include <QObject>

#include <optional>

// One stored contact by address, or none. The messaging core sets it right after storing a
// changed contact; the first load never overwrites a value set in the meantime.
class ContactNotifier : public QObject {
    Q_OBJECT

public:
    explicit ContactNotifier(QString email, QObject* parent = nullptr);

    const QString& email() const { return _email; }
    const std::optional<Contact>& value() const { return _value; }
    void setValue(std::optional<Contact> contact);
    void clear() { setValue(std::nullopt); }

Q_SIGNALS:
    void valueChanged();

private:
    void _load();

    QString _email;
    std::optional<Contact> _value;
};
