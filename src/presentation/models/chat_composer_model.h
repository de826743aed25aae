#pragma once

#include "core/owned_task.h"
#include "data/models/message.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <QCoroTask>

#include <optional>

class AppLocalizations;
class AppScope;
class ChatScreenModel;

// One open chat's composer: the reply target, sending a text, and the support chat's form and log
// switch. It lives inside its chat's screen and asks it whether the chat takes texts now.
class ChatComposerModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool replying READ replying NOTIFY replyChanged)
    Q_PROPERTY(QString replyToText READ replyToText NOTIFY replyChanged)
    Q_PROPERTY(bool attachLog READ attachLog WRITE setAttachLog NOTIFY attachLogChanged)
    Q_PROPERTY(QString inputHint READ inputHint NOTIFY attachLogChanged)
    // The support form's log, exactly as it will go with the report: the log as it stood when the
    // form was shown or the box last ticked.
    Q_PROPERTY(QString attachedLog READ attachedLog NOTIFY attachLogChanged)

public:
    ChatComposerModel(ChatScreenModel& screen, AppScope* scope, const AppLocalizations& texts);

    bool replying() const { return _replyTo.has_value(); }
    QString replyToText() const;
    bool attachLog() const { return _attachLog; }
    void setAttachLog(bool attach);
    const QString& attachedLog() const { return _attachedLog; }
    QString inputHint() const;

    // Whether Enter sends (no line break): under the "send with Enter" setting, or with Ctrl held;
    // never with Shift, which breaks the line.
    static bool enterSends(bool sendWithEnter, Qt::KeyboardModifiers modifiers);
    Q_INVOKABLE bool enterSends(int modifiers) const;

    // Sends the trimmed text, as a reply when one is chosen; false for a blank text, which keeps
    // the reply target and the input.
    Q_INVOKABLE bool send(const QString& text);
    // False when nothing went: a blank text, or a chat that takes no texts now.
    OwnedTask<bool> sendText(QString text);
    Q_INVOKABLE void replyTo(const QString& messageId);
    Q_INVOKABLE void cancelReply();
    // The support form: false for a blank text.
    Q_INVOKABLE bool submitSupportReport(const QString& text);
    // False for a blank text or a chat other than the support chat.
    OwnedTask<bool> sendSupportReport(QString text);
    // The support form's line under "Attach debug log": the size of the log it would attach.
    Q_INVOKABLE QString logSizeText() const;

    const TaskOwner& taskOwner() const { return _tasks; }

Q_SIGNALS:
    void replyChanged();
    void attachLogChanged();
    // A text or report of this chat went.
    void sent();

private:
    // The diagnostic log as the support chat attaches it: none when not asked for or empty.
    std::optional<QByteArray> _logBytes() const;

    // The screen owns this model: it is there as long as the model is.
    ChatScreenModel& _screen;
    QPointer<AppScope> _scope;
    const AppLocalizations& _texts;
    std::optional<Message> _replyTo;
    bool _attachLog = true;
    QString _attachedLog;
    TaskOwner _tasks{QStringLiteral("Composer")};
};
