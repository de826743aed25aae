/*
 * Gives the interface its texts in one of six languages, from tables that a constructor fills once
 * and const functions read afterwards. Two lists of names drive most of it by macro expansion:
 * they make the keys, the names of those keys, the plain accessors and the map for the screens, so
 * a line added to a list reaches each of these that applies to it. Texts with parameters have
 * functions written by hand, which insert values into the stored template. The free functions at
 * the end turn a device locale into a supported code and a code into its table, which is returned
 * by reference and shared.
 */
#pragma once

#include <QList>
#include <QLocale>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <optional>
#include <utility>

// The texts without parameters, then those with: one key each, in the order screens meet them.
#define BRIVOLAN_L10N_TEXTS(X)                                                                                         \
    X(appName)                                                                                                         \
    X(appTagline)                                                                                                      \
    X(appDescription)                                                                                                  \
    X(appPrivacyNote)                                                                                                  \
    X(privacyMini)                                                                                                     \
    X(providerSelectHint)                                                                                              \
    X(providerSignInHeading)                                                                                           \
    X(providerManualTitle)                                                                                             \
    X(providerManualHint)                                                                                              \
    X(providerGoogleTitle)                                                                                             \
    X(providerOutlookTitle)                                                                                            \
    X(providerOAuthHint)                                                                                               \
    X(providerComingSoon)                                                                                              \
    X(providerNewMailHeading)                                                                                          \
    X(providerGmxHint)                                                                                                 \
    X(providerRegister)                                                                                                \
    X(providerAppPasswordHint)                                                                                         \
    X(instructionsHeader)                                                                                              \
    X(btnTryDemo)                                                                                                      \
    X(btnDemo)                                                                                                         \
    X(btnLogin)                                                                                                        \
    X(btnConnect)                                                                                                      \
    X(btnConfigureManually)                                                                                            \
    X(btnTestConnection)                                                                                               \
    X(btnAutoDetect)                                                                                                   \
    X(fieldEmail)                                                                                                      \
    X(fieldEmailHint)                                                                                                  \
    X(fieldPassword)                                                                                                   \
    X(fieldImapHost)                                                                                                   \
    X(fieldSmtpHost)                                                                                                   \
    X(fieldPort)                                                                                                       \
    X(sectionIncoming)                                                                                                 \
    X(sectionOutgoing)                                                                                                 \
    X(titleManualSetup)                                                                                                \
    X(hintManualSetup)                                                                                                 \
    X(hintAppPasswordUniversal)                                                                                        \
    X(gmailHint)                                                                                                       \
    X(statusDetected)                                                                                                  \
    X(statusDetectFailed)                                                                                              \
    X(titleConnectionError)                                                                                            \
    X(errorEmptyEmail)                                                                                                 \
    X(errorInvalidEmail)                                                                                               \
    X(errorEmptyPassword)                                                                                              \
    X(errorEmptyAppPassword)                                                                                           \
    X(titleChats)                                                                                                      \
    X(noChats)                                                                                                         \
    X(noChatsHint)                                                                                                     \
    X(startConversation)                                                                                               \
    X(titleNewChat)                                                                                                    \
    X(fieldPartnerEmail)                                                                                               \
    X(fieldPartnerEmailHint)                                                                                           \
    X(btnStartChat)                                                                                                    \
    X(deleteChatFromApp)                                                                                               \
    X(deleteChatFromServer)                                                                                            \
    X(deleteChatServerWarning)                                                                                         \
    X(deleteChatKeyWarning)                                                                                            \
    X(deleteAttachmentsLocal)                                                                                          \
    X(deleteAttachmentsWarning)                                                                                        \
    X(today)                                                                                                           \
    X(yesterday)                                                                                                       \
    X(mediaPhoto)                                                                                                      \
    X(mediaVideo)                                                                                                      \
    X(mediaAudio)                                                                                                      \
    X(mediaFile)                                                                                                       \
    X(kickedOutTitle)                                                                                                  \
    X(kickedOutMessage)                                                                                                \
    X(btnReconnectHere)                                                                                                \
    X(messageHint)                                                                                                     \
    X(actionReply)                                                                                                     \
    X(actionSearch)                                                                                                    \
    X(btnCopy)                                                                                                         \
    X(actionCopy)                                                                                                      \
    X(btnDelete)                                                                                                       \
    X(copied)                                                                                                          \
    X(btnRetry)                                                                                                        \
    X(deleteMessageTitle)                                                                                              \
    X(deleteMessageFromServer)                                                                                         \
    X(deleteMessageServerWarning)                                                                                      \
    X(btnCancel)                                                                                                       \
    X(statusSending)                                                                                                   \
    X(statusEncrypting)                                                                                                \
    X(statusUploading)                                                                                                 \
    X(statusDownloading)                                                                                               \
    X(statusDecrypting)                                                                                                \
    X(photoCamera)                                                                                                     \
    X(photoGallery)                                                                                                    \
    X(fileDefaultName)                                                                                                 \
    X(awaitingKeys)                                                                                                    \
    X(encryptionPendingText)                                                                                           \
    X(keyExchangeRequestText)                                                                                          \
    X(keyExchangeCompletedText)                                                                                        \
    X(keyExchangeAnswerIgnoredText)                                                                                    \
    X(keyChangeRequestText)                                                                                            \
    X(keyChangeRequestedNotice)                                                                                        \
    X(keyChangedText)                                                                                                  \
    X(safetyNumberTitle)                                                                                               \
    X(safetyNumberHint)                                                                                                \
    X(btnAccept)                                                                                                       \
    X(btnReject)                                                                                                       \
    X(e2eEncrypted)                                                                                                    \
    X(menuStatistics)                                                                                                  \
    X(statsChatTitle)                                                                                                  \
    X(supportChatName)                                                                                                 \
    X(supportChatWelcome)                                                                                              \
    X(supportComposeHint)                                                                                              \
    X(supportAttachLog)                                                                                                \
    X(supportLogHintOn)                                                                                                \
    X(supportLogHintOff)                                                                                               \
    X(supportSend)                                                                                                     \
    X(titleSettings)                                                                                                   \
    X(sectionAccount)                                                                                                  \
    X(sectionEncryption)                                                                                               \
    X(sectionMedia)                                                                                                    \
    X(sectionStorage)                                                                                                  \
    X(sectionAbout)                                                                                                    \
    X(fieldDisplayName)                                                                                                \
    X(nameSaved)                                                                                                       \
    X(e2ePublicKey)                                                                                                    \
    X(encryptionActive)                                                                                                \
    X(keyCopied)                                                                                                       \
    X(autoDownloadPhoto)                                                                                               \
    X(autoDownloadVideo)                                                                                               \
    X(wifiOnly)                                                                                                        \
    X(deleteMediaAfter)                                                                                                \
    X(dropdownDaysImmediately)                                                                                         \
    X(dropdownDays7)                                                                                                   \
    X(dropdownDays30)                                                                                                  \
    X(dropdownDays90)                                                                                                  \
    X(dropdownNever)                                                                                                   \
    X(deleteMediaFromServerToo)                                                                                        \
    X(deleteMediaFromServerWarning)                                                                                    \
    X(cacheMessages)                                                                                                   \
    X(dropdownMessagesAll)                                                                                             \
    X(clearCache)                                                                                                      \
    X(cacheCleared)                                                                                                    \
    X(cacheEmpty)                                                                                                      \
    X(bgService)                                                                                                       \
    X(bgServiceDesc)                                                                                                   \
    X(sendWithEnter)                                                                                                   \
    X(sendWithEnterDesc)                                                                                               \
    X(showLogBar)                                                                                                      \
    X(debugLog)                                                                                                        \
    X(debugLogSubtitle)                                                                                                \
    X(contacts)                                                                                                        \
    X(btnLogout)                                                                                                       \
    X(logoutTitle)                                                                                                     \
    X(logoutMessage)                                                                                                   \
    X(logoutRemoveLocal)                                                                                               \
    X(logEmpty)                                                                                                        \
    X(logCopied)                                                                                                       \
    X(tooltipClear)                                                                                                    \
    X(tooltipCopyAll)                                                                                                  \
    X(autoScrollOn)                                                                                                    \
    X(autoScrollOff)                                                                                                   \
    X(updateAvailableTitle)                                                                                            \
    X(btnUpdate)                                                                                                       \
    X(btnLater)                                                                                                        \
    X(actionShowPassword)                                                                                              \
    X(actionHidePassword)                                                                                              \
    X(actionRefresh)                                                                                                   \
    X(actionNewChat)                                                                                                   \
    X(actionDeleteChat)                                                                                                \
    X(connectionDisconnected)                                                                                          \
    X(connectionConnecting)                                                                                            \
    X(connectionConnected)                                                                                             \
    X(connectionError)                                                                                                 \
    X(connectionKickedOut)                                                                                             \
    X(searchNothingFound)                                                                                              \
    X(messageFromYou)                                                                                                  \
    X(messageSending)                                                                                                  \
    X(messageSent)                                                                                                     \
    X(messageDelivered)                                                                                                \
    X(messageRead)                                                                                                     \
    X(messageFailed)                                                                                                   \
    X(actionOpen)                                                                                                      \
    X(actionSaveAs)                                                                                                    \
    X(actionShowInFolder)                                                                                              \
    X(actionAttachFile)                                                                                                \
    X(actionSendPhoto)                                                                                                 \
    X(actionSend)                                                                                                      \
    X(actionCancelReply)                                                                                               \
    X(actionMore)                                                                                                      \
    X(actionAttachLog)                                                                                                 \
    X(chatNoneChosen)                                                                                                  \
    X(demoSignInToChat)                                                                                                \
    X(errorFileUnreadable)                                                                                             \
    X(errorFileEmpty)                                                                                                  \
    X(errorFileTooLarge)                                                                                               \
    X(errorNoCamera)                                                                                                   \
    X(actionTakePhoto)                                                                                                 \
    X(errorUnsafeToOpen)                                                                                               \
    X(sectionFileStorage)                                                                                              \
    X(fileStorageDesc)                                                                                                 \
    X(fieldEndpoint)                                                                                                   \
    X(fieldBucket)                                                                                                     \
    X(fieldRegion)                                                                                                     \
    X(fieldAccessKey)                                                                                                  \
    X(fieldSecretKey)                                                                                                  \
    X(secretKeyKept)                                                                                                   \
    X(btnTestAndSave)                                                                                                  \
    X(storageTesting)                                                                                                  \
    X(storageWorks)                                                                                                    \
    X(storageFieldsMissing)                                                                                            \
    X(storageWrongKey)                                                                                                 \
    X(storageWrongBucket)                                                                                              \
    X(storageUnreachable)                                                                                              \
    X(storageCertificate)                                                                                              \
    X(storageTimedOut)                                                                                                 \
    X(btnSave)                                                                                                         \
    X(notifications)                                                                                                   \
    X(notificationsDesc)                                                                                               \
    X(notificationText)                                                                                                \
    X(notificationTextDesc)                                                                                            \
    X(notificationNewMessage)                                                                                          \
    X(trayShow)                                                                                                        \
    X(trayQuit)                                                                                                        \
    X(actionBack)                                                                                                      \
    X(guideAllSettings)                                                                                                \
    X(guideYandexSignIn)                                                                                               \
    X(guideYandexAppPasswords)                                                                                         \
    X(guideYandexCreate)                                                                                               \
    X(guideYandexDelay)                                                                                                \
    X(guideMailRuSignIn)                                                                                               \
    X(guideMailRuSecurity)                                                                                             \
    X(guideMailRuSignInMethods)                                                                                        \
    X(guideMailRuCreate)                                                                                               \
    X(guideMailRuEnter)                                                                                                \
    X(guideIcloudSignIn)                                                                                               \
    X(guideIcloudTwoFactor)                                                                                            \
    X(guideIcloudAppPasswords)                                                                                         \
    X(guideIcloudCreate)                                                                                               \
    X(guideIcloudCopy)                                                                                                 \
    X(guideIcloudEnter)                                                                                                \
    X(guideYahooSecurity)                                                                                              \
    X(guideYahooGenerate)                                                                                              \
    X(guideYahooCreate)                                                                                                \
    X(guideZohoAppPasswords)                                                                                           \
    X(guideZohoCreate)                                                                                                 \
    X(guideZohoImap)                                                                                                   \
    X(guideCopyPasswordOnce)                                                                                           \
    X(guideGmxPassword)                                                                                                \
    X(errorLoginTimedOut)                                                                                              \
    X(errorAppPasswordTimedOut)                                                                                        \
    X(errorImapTimedOut)                                                                                               \
    X(errorSmtpTimedOut)                                                                                               \
    X(errorTimedOut)                                                                                                   \
    X(errorHostNotFound)                                                                                               \
    X(errorConnectionRefused)                                                                                          \
    X(errorCertificateUntrusted)                                                                                       \
    X(errorTlsFailed)                                                                                                  \
    X(errorConnectionLost)                                                                                             \
    X(errorLoginRejected)                                                                                              \
    X(errorStorageNotConfigured)                                                                                       \
    X(errorEmptyImapHost)                                                                                              \
    X(errorEmptySmtpHost)                                                                                              \
    X(btnOk)                                                                                                           \
    X(filterImages)                                                                                                    \
    X(groupChatName)                                                                                                   \
    X(undecryptableText)                                                                                               \
    X(keyExchangeAcceptedText)

// A name belongs here when its text holds placeholders. It gets a key, a key name and a slot in
// the tables, but no generated accessor: its function is declared by hand in AppLocalizations
// under the same name, except for the three size keys, between which fileSize() chooses. textMap()
// leaves these names out, since they would reach the screens unfilled. A name may stand in just
// one of the two lists, because both expand into one enum, where a repeated enumerator does not
// compile.
#define BRIVOLAN_L10N_FORMATS(X)                                                                                       \
    X(errorConnection)                                                                                                 \
    X(errorProviderDetection)                                                                                          \
    X(deleteChatTitle)                                                                                                 \
    X(errorDownload)                                                                                                   \
    X(statsMessages)                                                                                                   \
    X(statsFiles)                                                                                                      \
    X(statsDiskUsage)                                                                                                  \
    X(supportAttachLogSize)                                                                                            \
    X(inviteEmailBody)                                                                                                 \
    X(cacheSizeMb)                                                                                                     \
    X(copyrightNotice)                                                                                                 \
    X(updateAvailableVersion)                                                                                          \
    X(aboutBuild)                                                                                                      \
    X(notificationNewMessages)                                                                                         \
    X(trayUnread)                                                                                                      \
    X(guideSignInAt)                                                                                                   \
    X(guideGmxRegister)                                                                                                \
    X(guideGmxAddress)                                                                                                 \
    X(errorUnexpected)                                                                                                 \
    X(emailPlaceholder)                                                                                                \
    X(fileFailure)                                                                                                     \
    X(percent)                                                                                                         \
    X(sizeBytes)                                                                                                       \
    X(sizeKilobytes)                                                                                                   \
    X(sizeMegabytes)

// A key's number is its place in the two lists joined, from 0 (appName is 0, appTagline 1), and
// serves directly as the index into a table's texts and into the key names. The numbers shift when
// a name is inserted or moved, so a stored number would mean another text after such a change;
// keyName() gives a form that does not shift. `count` comes last and so equals the number of keys:
// it sizes the tables and is not a key itself.
enum class L10nKey {
#define BRIVOLAN_L10N_ENUM(name) name,
    BRIVOLAN_L10N_TEXTS(BRIVOLAN_L10N_ENUM) BRIVOLAN_L10N_FORMATS(BRIVOLAN_L10N_ENUM)
#undef BRIVOLAN_L10N_ENUM
        count
};

// Every text of the interface, and the few the messaging core writes into chats and mails, in one
// language. A table holds constant texts only; parameters are inserted where each language puts
// them ("{name}" in the table).
class AppLocalizations {
public:
    // One row of a language's table, as its class passes it to the base. A row names its key, so
    // the order of rows is free and need not follow the lists. A missing row leaves that text
    // empty, and of two rows for one key the later one stands; the constructor reports neither.
    struct Entry {
        // Must be a real key, not `count`: the constructor uses it as an index without a check,
        // and `count` lies one past the last slot.
        L10nKey key;
        // UTF-16 text ended by a zero, as a u"..." literal gives it; no length is stored, so the
        // text cannot itself contain a zero. The row does not own the characters. The constructor
        // copies them into a QString, so the pointer has to be valid only until the constructor
        // returns.
        const char16_t* text;
    };

    // The language classes are handled through references to this base, so destruction through a
    // base pointer has to reach the derived destructor. Tables from lookupAppLocalizations() are
    // function statics, destroyed at program exit; a caller must not delete them.
    virtual ~AppLocalizations() = default;

    // The code that the language class gave the constructor, not the locale text that was asked
    // for, so a country part in the request does not show up here. The reference lives as long as
    // the table.
    const QString& languageCode() const { return _languageCode; }
    // The text a table holds for a key, placeholders unfilled ("" when the table lacks it).
    const QString& rawText(L10nKey key) const { return _texts[int(key)]; }
    // Maps a key to the identifier it has in the lists, for example L10nKey::btnOk to "btnOk", the
    // same spelling that textMap() uses for its entries. It is static, as the names do not depend
    // on the language. The key must be below `count`, because the name is fetched by a plain array
    // access.
    static QString keyName(L10nKey key);
    // Every text without parameters by key name, for the screens to bind to.
    QVariantMap textMap() const;

// Makes, for example, btnOk() return rawText(L10nKey::btnOk). The result is a reference into the
// table, with no copy made, and stays valid as long as the table does. Braces in such a text are
// not interpreted; it comes out as stored. As each name becomes a member function, it must be a
// valid C++ identifier and must differ from the members written by hand, such as number or
// fileSize.
#define BRIVOLAN_L10N_ACCESSOR(name)                                                                                   \
    const QString& name() const                                                                                        \
    {                                                                                                                  \
        return rawText(L10nKey::name);                                                                                 \
    }
    // Only the list without parameters is expanded here. A name moved to the other list loses this
    // accessor, so calls without arguments stop compiling, which keeps a template with open
    // placeholders from being shown through an accessor by mistake.
    BRIVOLAN_L10N_TEXTS(BRIVOLAN_L10N_ACCESSOR)
#undef BRIVOLAN_L10N_ACCESSOR

    QString errorConnection(const QString& error) const;
    // Puts `domain` where the template says "{domain}". Like the functions around it, it returns a
    // new string at each call and leaves the stored template as it is, so the result may be kept
    // or changed without effect on the table.
    QString errorProviderDetection(const QString& domain) const;
    // `partnerName` replaces "{partnerName}" and can be any text. A partner who is really called
    // "{partnerName}" appears as just that, because inserted values are not searched for
    // placeholders. An empty name leaves a gap between the template's words, so a substitute has
    // to be chosen before the call.
    QString deleteChatTitle(const QString& partnerName) const;
    // `error` goes into "{error}", the placeholder name that errorConnection() uses in a template
    // of its own. Names are matched within one call, so templates can share them. The detail is
    // inserted as given, neither translated, shortened nor escaped, which matters where a view
    // reads its text as markup.
    QString errorDownload(const QString& error) const;
    // `count` comes as text, so the caller settles how the number is written, for example with
    // number(1234, 0), which gives "1234" in English. No plural form is picked here: one template
    // serves 1 as well as 5.
    QString statsMessages(const QString& count) const;
    // Works as statsMessages() does. The two share the placeholder "{count}" but not the key, so a
    // language can build the two sentences differently.
    QString statsFiles(const QString& count) const;
    // `size` is a finished text, not a number of bytes. fileSize() makes texts of this kind, but
    // gives "" for an unknown size, and that passed on here leaves a gap in the sentence.
    QString statsDiskUsage(const QString& size) const;
    // Fills "{size}" with a text the caller has already formatted. supportAttachLog is a separate
    // key without a parameter, so a label without a size comes from that accessor and not from an
    // empty argument here.
    QString supportAttachLogSize(const QString& size) const;
    // The invitation mail; the download page is a deployment setting.
    QString inviteEmailBody(const QString& senderName, const QString& senderEmail) const;
    // The argument takes the place of "{size}" unchanged. The function neither divides bytes nor
    // adds a unit, so the caller passes the amount in the unit the template speaks of.
    QString cacheSizeMb(const QString& size) const;
    // Writes the year with QString::number, without the locale, so 2000 comes out as "2000" in
    // each language, ungrouped and in plain digits. The caller supplies the year; no clock is read
    // here.
    QString copyrightNotice(int year) const;
    // `version` is inserted as text, not parsed or compared. UpdateService::Offer holds its
    // version as a QString too, so it can be passed on as it is; whether a build is newer has to
    // be decided before the call.
    QString updateAvailableVersion(const QString& version) const;
    // A build is text here, so forms that are not plain digits pass unchanged into "{build}". An
    // empty string is accepted and leaves just the template's own words.
    QString aboutBuild(const QString& build) const;
    // Writes `count` with QString::number and not with number(), so no locale takes part: 12 gives
    // "12". The one template has to fit 1 as well as many. Zero is formatted like other values, so
    // a caller that wants no text for 0 has to test for it first.
    QString notificationNewMessages(int count) const;
    // Converts its number as notificationNewMessages() does, but under a key of its own, so one
    // wording can change without the other. There is no special text for zero.
    QString trayUnread(int count) const;
    // `host` replaces "{host}" as bare text. No scheme is added and the name is not checked, so
    // anything that should stand around it has to be in the template.
    QString guideSignInAt(const QString& host) const;
    // The domain is a parameter and not part of the text, so one template per language can serve
    // more than one domain. It appears in the letter case given, and a leading "@" has to come
    // from the template or the caller.
    QString guideGmxRegister(const QString& domain) const;
    // Has a key apart from guideGmxRegister() although both take a domain, since each sentence
    // places "{domain}" where its language needs it. A template may hold the placeholder twice;
    // both places are then filled.
    QString guideGmxAddress(const QString& domain) const;
    // A failure the program has no words for: a sentence, then the technical detail.
    QString errorUnexpected(const QString& detail) const;
    // What stands before the domain comes from the template, so each language can have its own.
    // The result is text for display and is not checked to be a valid address.
    QString emailPlaceholder(const QString& domain) const;
    // What went wrong with a named file.
    QString fileFailure(const QString& name, const QString& error) const;
    // A whole percentage as the language writes it ("45%", "45 %").
    QString percent(int value) const;
    // A number as the interface language writes it, with `decimals` places and no grouping.
    QString number(double value, int decimals) const;
    // A size in the language's units: bytes below 1 KiB, then kilobytes below 1 MiB, then megabytes,
    // one decimal; "" when unknown.
    QString fileSize(std::optional<qint64> bytes) const;

protected:
    // Protected, so that a table is made only through a language class, which passes its code and
    // its rows. The code also picks the QLocale that formats numbers, so it must be one QLocale
    // knows, such as "de"; for an unknown name QLocale falls back to the C locale, and decimals
    // would be written with a point. The rows are read during the call and not kept.
    AppLocalizations(QString languageCode, std::initializer_list<Entry> entries);

private:
    // Gives the key's text with each "{name}" replaced by the value paired with that name. Names
    // are compared exactly, case included and without the braces; of two pairs with one name the
    // first counts. A placeholder without a pair stays in the text with its braces, and a pair
    // that the text does not mention is ignored. A key the table lacks gives "", so the values are
    // lost with it. The names are views whose characters must outlive the call, as u"..." literals
    // do.
    QString _fill(L10nKey key, std::initializer_list<std::pair<QStringView, QString>> values) const;

    // Has to stay declared before _locale: members are initialised in the order of their
    // declaration, and _locale is built from this string after the constructor's argument has been
    // moved into it. The other way round, _locale would read a string not yet constructed.
    QString _languageCode;
    // Decides the decimal sign in number(), and through it in fileSize(); built from "de", it
    // writes 1.5 as "1,5". It follows the interface language and not the system's regional
    // settings, so that a number matches the words around it.
    QLocale _locale;
    // Indexed by int(L10nKey), with exactly `count` slots once the constructor is done. No member
    // function changes it later, which is why rawText() can hand out references into it. A slot
    // that no row filled holds a null QString, which reads as "".
    QStringList _texts;
};

// The table for a device whose language is not supported, as resolveInterfaceLanguage() then
// answers "en". Single texts have no such fallback: a key that another table lacks gives "", not
// the English wording.
class AppLocalizationsEn : public AppLocalizations {
public:
    // Public and without parameters because madeOnce() creates the table as a function static.
    // Constructing one directly builds another full set of strings; lookupAppLocalizations("en")
    // gives the shared one.
    AppLocalizationsEn();
};
// The code picks no plural forms, so this table has to word its counted texts to suit 1, 2 and 5
// alike, although a Russian noun takes a different form after each of them.
class AppLocalizationsRu : public AppLocalizations {
public:
    // The base has no default constructor, so a language class has to pass it a code and rows. The
    // base does the storing; the class adds no fields, and its objects are fully usable as
    // AppLocalizations.
    AppLocalizationsRu();
};
// Picked for "de", "de-AT" and "DE_ch" alike, as the lookup drops the country and ignores case.
// Wording for a single country therefore has no table of its own.
class AppLocalizationsDe : public AppLocalizations {
public:
    // Needs a row for each key of both lists. A name added to a list compiles without a row here,
    // and its text is then empty in this language alone, so a new name has to be carried into all
    // six tables.
    AppLocalizationsDe();
};
// Placeholders in the rows keep the spelling used in the code and are not translated: "{count}" is
// filled, while a Spanish word in braces would stay on the screen, braces included. Their order is
// free, so a sentence can run the way Spanish needs it.
class AppLocalizationsEs : public AppLocalizations {
public:
    // Runs at the first lookup of "es" and not at program start, so a run that never asks for this
    // language does not build its strings.
    AppLocalizationsEs();
};
// Values are inserted bare, so spacing belongs to the rows: the space that French puts before a
// percent sign has to stand in the row for `percent`, between "{value}" and the sign.
class AppLocalizationsFr : public AppLocalizations {
public:
    // If it throws, no table is kept and the next lookup of "fr" runs it again; once it has
    // completed, later lookups return the same object.
    AppLocalizationsFr();
};
// "pt_PT" and "pt_BR" give this same object. A further language takes a class like this one, a
// line in the lookup's array with the array's size raised, and its code in supportedLanguageCodes.
// With the code listed but no line in the array, looking that language up throws AppError.
class AppLocalizationsPt : public AppLocalizations {
public:
    // The code it hands to the base is what languageCode() returns and what number formatting
    // follows, so it has to agree with the "pt" in the lookup's array; the lookup does not compare
    // the two.
    AppLocalizationsPt();
};

// The interface languages, in the order the program offers them.
inline const QStringList supportedLanguageCodes{QStringLiteral("en"), QStringLiteral("ru"), QStringLiteral("de"),
                                                QStringLiteral("es"), QStringLiteral("fr"), QStringLiteral("pt")};

// The table for a language code; country and script are ignored ("pt-BR" gives Portuguese).
// Throws AppError for a language without a table.
const AppLocalizations& lookupAppLocalizations(const QString& locale);
// The interface language for the device locale: the first supported one with its language code,
// English when none matches or there is no device locale.
QString resolveInterfaceLanguage(const std::optional<QLocale>& deviceLocale);
// The table of the interface language for the system's locale.
const AppLocalizations& deviceAppLocalizations();
