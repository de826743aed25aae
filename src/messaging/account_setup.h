#pragma once

#include "data/models/account.h"
#include "data/services/ispdb_service.h"

#include <QString>

#include <QCoroTask>

#include <chrono>

// Signing in: the servers tried with connections of their own, then the account stored with its
// credentials and key pair. The sign-in screens and the headless installation run these steps.
class AccountSetup {
public:
    // How long a server may take to accept the sign-in.
    static constexpr std::chrono::seconds tryLimit{20};

    // Signs in to the IMAP server and out again; past `tryLimit` fails with `timeoutText`.
    static QCoro::Task<> tryImap(QString email, QString password, MailServerConfig servers, QString timeoutText);
    // The same for the SMTP server.
    static QCoro::Task<> trySmtp(QString email, QString password, MailServerConfig servers, QString timeoutText);
    // Keeps the stored key pair, or makes one when either half is missing, and stores the
    // credentials, the pair and the Account (display name: the part before the first at-sign).
    static QCoro::Task<Account> store(QString email, QString password, MailServerConfig servers);
    // The stored account under another display name.
    static void rename(Account account, const QString& displayName);
    // Everything this installation kept of the account after signing out: the key pair, chats,
    // messages, contacts and received files.
    static QCoro::Task<> forgetLocalData();
};
