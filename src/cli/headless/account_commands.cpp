// The headless commands of the account: each does what one control of the sign-in, chat list,
// settings or account screen does, through the same view model.
#include "core/app_error.h"
#include "core/log/diagnostic_log.h"
#include "core/precise_sleep.h"
#include "data/models/enums.h"
#include "headless_command.h"
#include "headless_screens.h"
#include "presentation/models/account_model.h"
#include "presentation/models/chat_list_screen_model.h"
#include "presentation/models/manual_setup_model.h"
#include "presentation/models/object_store_model.h"
#include "presentation/models/settings_model.h"
#include "presentation/providers/auth_notifier.h"
#include "presentation/providers/connection_notifier.h"

#include <QCoroSignal>

#include <algorithm>
#include <initializer_list>
#include <tuple>

namespace {

// The number is read with -1 as its fallback, so a missing member, a text such as "993" and a
// fraction such as 993.5 end up below the range and are refused like 0 or 70000. What comes back
// is between 1 and 65535.
int requiredPort(const QJsonObject& command, const char* name)
{
    const int port = command.value(QString::fromLatin1(name)).toInt(-1);
    if (port <= 0 || port > 65535)
        throw AppError(QStringLiteral("\"%1\" must be a port number").arg(QLatin1String(name)));
    return port;
}

// The state is read at the moment of the call. The commands that change the connection call this
// after their wait, so their answer is ok with whatever state was reached, and the caller has to
// look at it.
QJsonObject connectionState(HeadlessScreens& screens)
{
    return ok({{QStringLiteral("state"), enumName(screens.scope().connection()->state())}});
}

// As the manual setup screen does: the fields checked, both servers tested, the account stored.
QCoro::Task<QJsonObject> setup(HeadlessScreens& screens, QJsonObject c)
{
    ManualSetupModel setup(&screens.scope(), screens.texts(), requiredText(c, "email"), requiredText(c, "password"));
    // The switches first: each puts its standard port into the port field.
    setup.setImapSsl(c.value(QStringLiteral("imapSsl")).toBool(true));
    // A switch the command leaves out falls back to the default given here: on for IMAP, off for
    // SMTP. A value that is not a boolean counts as left out.
    setup.setSmtpSsl(c.value(QStringLiteral("smtpSsl")).toBool(false));
    setup.setImapHost(requiredText(c, "imapHost"));
    setup.setSmtpHost(requiredText(c, "smtpHost"));
    // The ports come after the switches so that the command's own numbers replace the standard
    // ones. Set earlier, they would be overwritten by the switch.
    setup.setImapPort(QString::number(requiredPort(c, "imapPort")));
    setup.setSmtpPort(QString::number(requiredPort(c, "smtpPort")));
    if (co_await setup.testAndSave())
        co_return ok({{QStringLiteral("email"), setup.email().trimmed()}});
    // After a refusal the fields are asked in this order and the first one with an error gives the
    // message, so the caller hears of one field at a time. The general error is used when no field
    // has one.
    for (const QString& fieldError : {setup.emailError(), setup.passwordError(), setup.imapHostError(),
                                      setup.imapPortError(), setup.smtpHostError(), setup.smtpPortError()}) {
        if (!fieldError.isEmpty())
            throw AppError(fieldError);
    }
    // An answer's error is kept to one line: of "a\nb" just "a" is passed on.
    throw AppError(setup.errorText().section(u'\n', 0, 0));
}

QCoro::Task<QJsonObject> connect(HeadlessScreens& screens, QJsonObject)
{
    co_await screens.scope().connection()->connect();
    co_return connectionState(screens);
}

QCoro::Task<QJsonObject> state(HeadlessScreens& screens, QJsonObject)
{
    co_return connectionState(screens);
}

// The kicked-out dialog's "sign in here".
QCoro::Task<QJsonObject> reconnectAfterKick(HeadlessScreens& screens, QJsonObject)
{
    co_await screens.scope().connection()->reconnectAfterKick();
    co_return connectionState(screens);
}

// What the settings screen shows.
QJsonObject settingsState(const SettingsModel& settings)
{
    // The values come from the model and not from the command, so after a change the caller sees
    // what the model now holds. Both the settings and the clear-cache command answer with this.
    return ok({{QStringLiteral("accountName"), settings.accountName()},
               {QStringLiteral("accountEmail"), settings.accountEmail()},
               {QStringLiteral("autoPhoto"), settings.autoPhoto()},
               {QStringLiteral("autoVideo"), settings.autoVideo()},
               {QStringLiteral("wifiOnly"), settings.wifiOnly()},
               {QStringLiteral("mediaTtl"), settings.mediaTtl()},
               {QStringLiteral("deleteMediaFromServer"), settings.deleteMediaFromServer()},
               {QStringLiteral("cacheMessages"), settings.cacheMessages()},
               {QStringLiteral("cacheSize"), settings.cacheSizeText()},
               {QStringLiteral("bgService"), settings.bgService()},
               {QStringLiteral("sendWithEnter"), settings.sendWithEnter()},
               {QStringLiteral("showLogBar"), settings.showLogBar()},
               {QStringLiteral("about"), settings.aboutTitle()}});
}

// Applies the settings the command names, as the screen's controls do; an integer setting takes
// only the values its drop-down offers.
QCoro::Task<QJsonObject> settings(HeadlessScreens& screens, QJsonObject c)
{
    // A command that names no setting changes nothing and so serves to read them all.
    SettingsModel settings(&screens.scope(), screens.texts());
    using Setter = void (SettingsModel::*)(bool);
    // Each JSON member is paired with the setter it drives. A new switch needs a row here, and a
    // member in settingsState if the answer is to show it.
    const std::initializer_list<std::pair<const char*, Setter>> flags{
        {"autoPhoto", &SettingsModel::setAutoPhoto},
        {"autoVideo", &SettingsModel::setAutoVideo},
        {"wifiOnly", &SettingsModel::setWifiOnly},
        {"deleteMediaFromServer", &SettingsModel::setDeleteMediaFromServer},
        {"bgService", &SettingsModel::setBgService},
        {"sendWithEnter", &SettingsModel::setSendWithEnter},
        {"showLogBar", &SettingsModel::setShowLogBar}};
    for (const auto& [name, setter] : flags) {
        // A missing member leaves its setting alone, and so does one that is not a boolean:
        // "wifiOnly": 1 is passed over without an error.
        if (c.value(QLatin1String(name)).isBool())
            (settings.*setter)(c.value(QLatin1String(name)).toBool());
    }
    using IndexSetter = void (SettingsModel::*)(int);
    // These setters take a position in the list of offered values, not the value itself, so each
    // row also names the list to search.
    const std::initializer_list<std::tuple<const char*, const QList<int>*, IndexSetter>> choices{
        {"mediaTtl", &SettingsModel::mediaTtlValues, &SettingsModel::setMediaTtlIndex},
        {"cacheMessages", &SettingsModel::cacheMessagesValues, &SettingsModel::setCacheMessagesIndex}};
    for (const auto& [name, values, setter] : choices) {
        const QJsonValue value = c.value(QLatin1String(name));
        // Leaving the member out is the one way to skip a choice. An explicit null is not
        // undefined and is refused below.
        if (value.isUndefined())
            continue;
        // The value is turned into its position: in a list of 1, 7, 30 the value 7 would give 1,
        // and 8 would give -1 and be refused. The check for a number is needed as well, because a
        // text reads as -1 here and would match a list that offers -1. The switches above have
        // been applied by the time a choice is refused.
        const qsizetype index = values->indexOf(value.toInt(-1));
        if (!value.isDouble() || index < 0)
            throw AppError(QStringLiteral("\"%1\" is not one of the offered values").arg(QLatin1String(name)));
        (settings.*setter)(int(index));
    }
    co_return settingsState(settings);
}

QCoro::Task<QJsonObject> clearCache(HeadlessScreens& screens, QJsonObject)
{
    SettingsModel settings(&screens.scope(), screens.texts());
    // The clearing is awaited before the answer is put together, so the cache size in it is read
    // afterwards.
    co_await settings.clearMediaCache();
    co_return settingsState(settings);
}

// As the chat list does each time it is shown: media past the retention setting go.
QCoro::Task<QJsonObject> cleanupMedia(HeadlessScreens& screens, QJsonObject c)
{
    // These members would have no effect on the clean-up, so naming one is an error rather than
    // silently ignored. Their mere presence counts, whatever the value.
    if (c.contains(QStringLiteral("days")) || c.contains(QStringLiteral("fromServer")))
        throw AppError(QStringLiteral("cleanup-media follows the mediaTtl and deleteMediaFromServer settings; "
                                      "set those with \"settings\""));
    co_await screens.chatList().cleanUpMedia();
    co_return ok();
}

QCoro::Task<QJsonObject> signOut(HeadlessScreens& screens, QJsonObject c)
{
    SettingsModel settings(&screens.scope(), screens.texts());
    // A missing or non-boolean "removeLocalData" counts as false, so the removal has to be asked
    // for.
    co_await settings.leaveAccount(c.value(QStringLiteral("removeLocalData")).toBool());
    co_return ok();
}

// Without a "name" this just reads the account. With one, the name is stored first and the answer
// is read afterwards.
QCoro::Task<QJsonObject> account(HeadlessScreens& screens, QJsonObject c)
{
    AccountModel account(&screens.scope(), screens.texts());
    if (c.value(QStringLiteral("name")).isString()) {
        co_await account.storeName(c.value(QStringLiteral("name")).toString());
        // Storing is over at this point, so a model that still says it is saving is taken as a
        // failure.
        if (account.saving())
            throw AppError(QStringLiteral("the name was not saved"));
        // The account is read again after a change; wait for it unless it is already in.
        const QString name = c.value(QStringLiteral("name")).toString().trimmed();
        // The comparison uses the trimmed name, so " Ann " matches a stored "Ann". Checking first
        // matters: if the change is already in, its signal has passed and the wait would use up
        // its five seconds. A time-out is no error here; the command goes on and answers with what
        // the account holds.
        if (!name.isEmpty() && account.displayName() != name)
            co_await qCoro(screens.scope().auth(), &AuthNotifier::valueChanged, std::chrono::seconds(5));
    }
    co_await account.load();
    co_return ok({{QStringLiteral("displayName"), account.displayName()},
                  {QStringLiteral("email"), account.email()},
                  {QStringLiteral("imap"), account.imapServer()},
                  {QStringLiteral("smtp"), account.smtpServer()},
                  {QStringLiteral("publicKey"), account.publicKey()}});
}

// The object store's settings tested and, when they work, kept, as the settings screen does.
QCoro::Task<QJsonObject> testStore(HeadlessScreens& screens, QJsonObject c, bool mustWork)
{
    ObjectStoreModel store(screens.texts());
    // A missing setting becomes an empty text and goes to the probe as such; it is not refused
    // here.
    const auto text = [&c](const char* name) { return c.value(QLatin1String(name)).toString(); };
    co_await store.probeAndKeep(text("endpoint"), text("bucket"), text("region"), text("accessKey"), text("secretKey"));
    // The two commands built on this differ in one point. When the probe fails, object-store-test
    // still answers ok with "works" false, while provision-cloud fails with the probe's text.
    if (mustWork && !store.resultOk())
        throw AppError(store.resultText());
    co_return ok({{QStringLiteral("works"), store.resultOk()}, {QStringLiteral("text"), store.resultText()}});
}

QCoro::Task<QJsonObject> objectStoreTest(HeadlessScreens& screens, QJsonObject c)
{
    return testStore(screens, std::move(c), false);
}

QCoro::Task<QJsonObject> provisionCloud(HeadlessScreens& screens, QJsonObject c)
{
    return testStore(screens, std::move(c), true);
}

QCoro::Task<QJsonObject> log(HeadlessScreens&, QJsonObject)
{
    co_return ok({{QStringLiteral("log"), DiagnosticLog::debugLog()}});
}

QCoro::Task<QJsonObject> wait(HeadlessScreens&, QJsonObject c)
{
    // The time is held between 0 and 600000 ms, which is ten minutes: -5 becomes 0, 700000 becomes
    // 600000, and a missing "ms" does not wait. Commands run one after another, so those queued
    // behind this one wait too.
    co_await preciseSleep(std::chrono::milliseconds(std::clamp(c.value(QStringLiteral("ms")).toInt(), 0, 600000)));
    co_return ok();
}

} // namespace

// The keys are the texts a command gives as "cmd". Inserting a name that is already in the table
// replaces its function, so names must differ from those of the chat commands, which go into the
// same table.
void addAccountCommands(HeadlessCommands& commands)
{
    commands.insert(HeadlessCommands{{QStringLiteral("setup"), setup},
                                     {QStringLiteral("connect"), connect},
                                     {QStringLiteral("state"), state},
                                     {QStringLiteral("reconnect-after-kick"), reconnectAfterKick},
                                     {QStringLiteral("settings"), settings},
                                     {QStringLiteral("clear-cache"), clearCache},
                                     {QStringLiteral("cleanup-media"), cleanupMedia},
                                     {QStringLiteral("sign-out"), signOut},
                                     {QStringLiteral("account"), account},
                                     {QStringLiteral("object-store-test"), objectStoreTest},
                                     {QStringLiteral("provision-cloud"), provisionCloud},
                                     {QStringLiteral("log"), log},
                                     {QStringLiteral("wait"), wait}});
}
