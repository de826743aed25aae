/*
 * Turns what is typed in one chat into messages or support reports. send() and
 * submitSupportReport() check the input at once for their caller and start a coroutine that checks
 * again and hands the text to the chat repository. In the support chat with the log switched on,
 * sendText() takes the route of sendSupportReport(). The reply target and the log snapshot are the
 * state between calls.
 */
#include "chat_composer_model.h"

#include "chat_screen_model.h"
#include "screen_texts.h"

#include "core/log/diagnostic_log.h"
#include "l10n/app_localizations.h"
#include "messaging/chat_repository.h"
#include "presentation/providers/app_scope.h"
#include "presentation/providers/preference_flag_notifier.h"

#include <utility>

ChatComposerModel::ChatComposerModel(ChatScreenModel& screen, AppScope* scope, const AppLocalizations& texts) :
    QObject(&screen), _screen(screen), _scope(scope), _texts(texts)
{
    // The log switch starts on without setAttachLog() being called, so the first snapshot is taken
    // here.
    if (screen.isSupport())
        _attachedLog = DiagnosticLog::debugLog();
}

QString ChatComposerModel::replyToText() const
{
    return _replyTo ? ScreenTexts::messageText(*_replyTo, _texts) : QString();
}

void ChatComposerModel::setAttachLog(bool attach)
{
    if (attach == _attachLog)
        return;
    _attachLog = attach;
    // Switching off keeps the old snapshot; _logBytes() goes by the switch and attaches nothing.
    if (attach)
        _attachedLog = DiagnosticLog::debugLog();
    Q_EMIT attachLogChanged();
}

QString ChatComposerModel::inputHint() const
{
    if (!_screen.isSupport())
        return _texts.messageHint();
    return _attachLog ? _texts.supportLogHintOn() : _texts.supportLogHintOff();
}

bool ChatComposerModel::enterSends(bool sendWithEnter, Qt::KeyboardModifiers modifiers)
{
    // Tested first, so that Ctrl+Shift+Enter breaks the line too.
    if (modifiers.testFlag(Qt::ShiftModifier))
        return false;
    // Ctrl+Enter sends whatever the setting, as in other desktop messengers.
    return sendWithEnter || modifiers.testFlag(Qt::ControlModifier);
}

bool ChatComposerModel::enterSends(int modifiers) const
{
    return _scope && enterSends(_scope->sendWithEnter()->value(), Qt::KeyboardModifiers(modifiers));
}

bool ChatComposerModel::send(const QString& text)
{
    if (text.trimmed().isEmpty() || !_screen.maySend())
        return false;
    _tasks.start(sendText(text), QStringLiteral("sending a message"));
    return true;
}

OwnedTask<bool> ChatComposerModel::sendText(QString text)
{
    text = text.trimmed();
    // Checked again because this can be called without send(), and the screen may have changed
    // since.
    if (text.isEmpty() || !_scope || !_screen.maySend())
        co_return false;
    // Taken out before the first await: a reply chosen while this text is on its way belongs to
    // the next one and must not be cleared with it.
    const std::optional<Message> replyTo = std::exchange(_replyTo, std::nullopt);
    Q_EMIT replyChanged();
    if (_screen.isSupport() && _attachLog) {
        // The input names the log as on; what goes is the log as it stands now.
        _attachedLog = DiagnosticLog::debugLog();
        co_return co_await sendSupportReport(text);
    }
    std::optional<QString> replyId;
    std::optional<QString> replyText;
    if (replyTo) {
        replyId = replyTo->id;
        // What the reader saw of it: a system message or one that could not be decrypted in words.
        replyText = ScreenTexts::messageText(*replyTo, _texts);
    }
    co_await _scope->chatRepository()->sendMessage(replyId, replyText, text, _screen.partnerEmail());
    Q_EMIT sent();
    co_return true;
}

std::optional<QByteArray> ChatComposerModel::_logBytes() const
{
    if (!_attachLog)
        return std::nullopt;
    return _attachedLog.isEmpty() ? std::nullopt : std::optional<QByteArray>(_attachedLog.toUtf8());
}

void ChatComposerModel::replyTo(const QString& messageId)
{
    // An id the screen does not find leaves no target, so an earlier reply is cancelled as well.
    _replyTo = _screen.find(messageId);
    Q_EMIT replyChanged();
}

void ChatComposerModel::cancelReply()
{
    _replyTo.reset();
    Q_EMIT replyChanged();
}

bool ChatComposerModel::submitSupportReport(const QString& text)
{
    if (text.trimmed().isEmpty() || !_scope || !_screen.isSupport())
        return false;
    _tasks.start(sendSupportReport(text), QStringLiteral("sending a support report"));
    return true;
}

OwnedTask<bool> ChatComposerModel::sendSupportReport(QString text)
{
    text = text.trimmed();
    if (text.isEmpty() || !_scope || !_screen.isSupport())
        co_return false;
    // The snapshot goes as it stands: sendText() has just renewed it, while the form sends the log
    // it has shown.
    co_await _scope->chatRepository()->sendSupportReport(_logBytes(), std::move(text), _screen.partnerEmail());
    Q_EMIT sent();
    co_return true;
}

QString ChatComposerModel::logSizeText() const
{
    // Counted in UTF-8 bytes, the form _logBytes() sends, not in characters: "é" counts as 2.
    const qsizetype size = _attachedLog.toUtf8().size();
    return _texts.supportAttachLogSize(_texts.fileSize(size));
}
