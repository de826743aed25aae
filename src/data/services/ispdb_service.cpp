/*
 * Looks for a domain's IMAP and SMTP servers in two stages, the second run only when the first
 * gives nothing. The first fetches a configuration document and cuts the values out by plain text
 * search, without an XML parser. The second opens TCP connections to guessed host names. Either
 * stage needs both servers: one alone counts as nothing found.
 */
#include "ispdb_service.h"

#include "core/net/http_fetch.h"

#include <QCoroAbstractSocket>
#include <QTcpSocket>
#include <QUrl>

#include <utility>
#include <vector>

using namespace std::chrono_literals;

QString IspdbService::baseUrl()
{
    // An empty variable counts as unset.
    const QString configured = qEnvironmentVariable("BRIVOLAN_ISPDB_URL");
    return configured.isEmpty() ? QStringLiteral("https://autoconfig.thunderbird.net") : configured;
}

QCoro::Task<std::optional<MailServerConfig>> IspdbService::autoDetect(QString domain)
{
    if (auto found = co_await _lookupIspdb(domain))
        co_return found;
    co_return co_await _tryCommonPatterns(domain);
}

QCoro::Task<std::optional<MailServerConfig>> IspdbService::_lookupIspdb(QString domain)
{
    // The domain is one path segment, encoded: it cannot add a path, a query or another host.
    const QUrl url(baseUrl() + QStringLiteral("/v1.1/") + QString::fromLatin1(QUrl::toPercentEncoding(domain)));
    if (!url.isValid())
        co_return std::nullopt;
    const std::optional<QByteArray> document = co_await fetchOk(url, 8s);
    if (!document)
        co_return std::nullopt;
    co_return _parseIspdbXml(QString::fromUtf8(*document));
}

// Takes the first opening tag and the first closing tag after it, so later servers of the same
// type are not looked at. A missing tag gives nullopt, an empty block an empty string.
std::optional<QString> IspdbService::_extractBlock(const QString& text, const QString& openTag, const QString& closeTag)
{
    const qsizetype open = text.indexOf(openTag);
    if (open < 0)
        return std::nullopt;
    const qsizetype close = text.indexOf(closeTag, open);
    if (close < 0)
        return std::nullopt;
    const qsizetype start = open + openTag.size();
    return close >= start ? text.mid(start, close - start) : QString();
}

// The opening tag must match exactly, without attributes. The content is trimmed, so " 993 " gives
// "993".
std::optional<QString> IspdbService::_extractTag(const QString& text, const QString& name)
{
    const QString open = u'<' + name + u'>';
    const qsizetype start = text.indexOf(open);
    if (start < 0)
        return std::nullopt;
    const qsizetype close = text.indexOf(QStringLiteral("</") + name + u'>', start);
    if (close < 0)
        return std::nullopt;
    return text.mid(start + open.size(), close - start - open.size()).trimmed();
}

std::optional<MailServerConfig> IspdbService::_parseIspdbXml(const QString& text)
{
    const auto incoming =
        _extractBlock(text, QStringLiteral("<incomingServer type=\"imap\">"), QStringLiteral("</incomingServer>"));
    const auto outgoing =
        _extractBlock(text, QStringLiteral("<outgoingServer type=\"smtp\">"), QStringLiteral("</outgoingServer>"));
    if (!incoming || !outgoing)
        return std::nullopt;
    const auto imapHost = _extractTag(*incoming, QStringLiteral("hostname"));
    const auto imapPort = _extractTag(*incoming, QStringLiteral("port"));
    const auto imapSocket = _extractTag(*incoming, QStringLiteral("socketType"));
    const auto smtpHost = _extractTag(*outgoing, QStringLiteral("hostname"));
    const auto smtpPort = _extractTag(*outgoing, QStringLiteral("port"));
    const auto smtpSocket = _extractTag(*outgoing, QStringLiteral("socketType"));
    if (!imapHost || !imapPort || !smtpHost || !smtpPort)
        return std::nullopt;
    // Only a port that is present but not a decimal number falls back: "abc" becomes 993 for IMAP,
    // while a missing port element has already ended the parse.
    auto port = [](const QString& text, int fallback) {
        bool ok = false;
        const int value = text.toInt(&ok, 10);
        return ok ? value : fallback;
    };
    // Only "SSL", in any case, sets a flag. A missing type gives true for IMAP and false for SMTP;
    // "STARTTLS" gives false for both.
    return MailServerConfig{.imapHost = *imapHost,
                            .imapPort = port(*imapPort, 993),
                            .imapSsl = imapSocket.value_or(QStringLiteral("SSL")).toUpper() == u"SSL",
                            .smtpHost = *smtpHost,
                            .smtpPort = port(*smtpPort, 587),
                            .smtpSsl = smtpSocket.value_or(QStringLiteral("STARTTLS")).toUpper() == u"SSL"};
}

QCoro::Task<bool> IspdbService::_canConnectTcp(QString host, quint16 port)
{
    QTcpSocket socket;
    socket.connectToHost(host, port);
    // Suspends for 4 s at most, which lets the other tries proceed. Only reachability is tested:
    // no mail command is sent.
    const bool connected = co_await qCoro(socket).waitForConnected(4000);
    socket.abort();
    co_return connected;
}

namespace {

// Each host of the domain with a prefix, and its try of `port`, started at once.
std::vector<std::pair<QString, QCoro::Task<bool>>> tryAll(const QString& domain, const QStringList& prefixes,
                                                          quint16 port)
{
    std::vector<std::pair<QString, QCoro::Task<bool>>> tries;
    for (const QString& prefix : prefixes) {
        const QString host = prefix.isEmpty() ? domain : prefix + u'.' + domain;
        // A QCoro task runs from the call on, not from its co_await, so the loop leaves all tries
        // under way.
        tries.emplace_back(host, IspdbService::_canConnectTcp(host, port));
    }
    return tries;
}

// The first host, in the order given, whose try connected; the tries after it run out by themselves.
QCoro::Task<std::optional<QString>> firstThatConnects(std::vector<std::pair<QString, QCoro::Task<bool>>> tries)
{
    // Order counts, not speed: if the first host fails after 4 s and the second connected at once,
    // the second is returned, but only after those 4 s.
    for (auto& [host, connected] : tries) {
        if (co_await std::move(connected))
            co_return host;
    }
    co_return std::nullopt;
}

} // namespace

QCoro::Task<std::optional<MailServerConfig>> IspdbService::_tryCommonPatterns(QString domain, quint16 imapPort,
                                                                              quint16 smtpPort)
{
    // All candidates at once: a name that does not resolve takes the whole limit of its try, and
    // tried one after another they took half a minute.
    auto imapTries =
        tryAll(domain, {QStringLiteral("imap"), QStringLiteral("mail"), QStringLiteral("imap4"), QString()}, imapPort);
    auto smtpTries =
        tryAll(domain, {QStringLiteral("smtp"), QStringLiteral("mail"), QStringLiteral("send"), QString()}, smtpPort);
    const auto imapHost = co_await firstThatConnects(std::move(imapTries));
    // These tries ran while the IMAP ones were awaited, so the two waits overlap instead of adding
    // up.
    const auto smtpHost = co_await firstThatConnects(std::move(smtpTries));
    if (!imapHost || !smtpHost)
        co_return std::nullopt;
    // The probe tells nothing about encryption, so the flags are fixed to match the default ports.
    co_return MailServerConfig{.imapHost = *imapHost,
                               .imapPort = imapPort,
                               .imapSsl = true,
                               .smtpHost = *smtpHost,
                               .smtpPort = smtpPort,
                               .smtpSsl = false};
}
