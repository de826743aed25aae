#include "demo_data.h"

#include <QDate>
#include <QTime>

Account DemoData::demoAccount()
{
    Account account;
    account.email = QStringLiteral("demo.brivolan@gmail.com");
    account.displayName = QStringLiteral("Demo");
    account.imapHost = QStringLiteral("imap.gmail.com");
    account.imapPort = 993;
    account.smtpHost = QStringLiteral("smtp.gmail.com");
    account.smtpPort = 587;
    account.createdAt = DateTime(QDateTime(QDate(2026, 5, 15), QTime(0, 0)));
    return account;
}

QList<Chat> DemoData::demoChats()
{
    return {};
}

QList<Message> DemoData::demoMessages(const QString&)
{
    return {};
}
