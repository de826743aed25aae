#pragma once

#include <QString>

#include <QCoroTask>

#include <optional>

// The servers of a mailbox as auto-detection found them.
struct MailServerConfig {
    QString imapHost;
    int imapPort = 993;
    bool imapSsl = true;
    QString smtpHost;
    int smtpPort = 587;
    bool smtpSsl = false;
};

// Finds a domain's mail servers: the public mail autoconfiguration database first, then a TCP probe
// of common host names. Never fails: whatever goes wrong ends as "nothing found".
class IspdbService {
public:
    static QCoro::Task<std::optional<MailServerConfig>> autoDetect(QString domain);

    static QCoro::Task<std::optional<MailServerConfig>> _lookupIspdb(QString domain);
    static std::optional<MailServerConfig> _parseIspdbXml(const QString& text);
    static std::optional<QString> _extractBlock(const QString& text, const QString& openTag, const QString& closeTag);
    static std::optional<QString> _extractTag(const QString& text, const QString& name);
    // The ports are the standard ones; tests move them to probe loopback.
    static QCoro::Task<std::optional<MailServerConfig>> _tryCommonPatterns(QString domain, quint16 imapPort = 993,
                                                                           quint16 smtpPort = 587);
    static QCoro::Task<bool> _canConnectTcp(QString host, quint16 port);

    // BRIVOLAN_ISPDB_URL, or the public database.
    static QString baseUrl();
};
