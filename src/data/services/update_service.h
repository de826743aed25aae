#pragma once

#include <QByteArray>
#include <QJsonValue>
#include <QString>

#include <QCoroTask>

#include <chrono>
#include <optional>

// Whether a newer build of the program is published: the update server's "/version.json"
// manifest, its "build" compared with the running program's build number. Silent in every case
// but a newer build: no failure is shown or logged.
class UpdateService {
public:
    // What the update dialog offers.
    struct Offer {
        QString version;
        QString notes;
        // The download page; "" unless it is an https address, the only kind the dialog opens.
        QString url;

        bool operator==(const Offer&) const = default;
    };
    static constexpr std::chrono::milliseconds timeLimit{std::chrono::seconds(6)};

    // The manifest at `baseUrl` + "/version.json", when it names a build above `localBuild`; the
    // notes in Russian for a Russian interface, in English for every other. An address that is
    // not https is never contacted.
    static QCoro::Task<std::optional<Offer>> check(QString baseUrl, QString localBuild, QString languageCode,
                                                   std::chrono::milliseconds limit = timeLimit);

    // A manifest's offer: none when it is not a JSON object, a member has the wrong type, or its
    // build is not above the local one.
    static std::optional<Offer> _offerFrom(const QByteArray& manifest, const QString& localBuild,
                                           const QString& languageCode);
    // The decimal integer a build's text form writes ("12", 12); 0 for anything else.
    static qint64 _buildNumber(const QJsonValue& build);
};
