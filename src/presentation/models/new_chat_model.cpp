/*
 * Takes a typed address to a stored chat. The coroutine start() checks the field, stores the chat
 * through the repository, waits for the key exchange and announces the chat with chatStarted
 * before returning it. Errors and the busy flag are members that stateChanged tells the screen to
 * read again.
 */
#include "new_chat_model.h"

#include "core/app_error.h"
#include "error_texts.h"
#include "core/config/deployment_config.h"
#include "core/log/diagnostic_log.h"
#include "core/with_timeout.h"
#include "l10n/app_localizations.h"
#include "messaging/chat_repository.h"
#include "presentation/providers/app_scope.h"
#include "presentation/providers/flag_state.h"

NewChatModel::NewChatModel(AppScope* scope, const AppLocalizations& texts, QObject* parent) :
    QObject(parent), _scope(scope), _texts(texts)
{
}

void NewChatModel::setEmail(const QString& email)
{
    _email = email;
    Q_EMIT emailChanged();
}

OwnedTask<std::optional<Chat>> NewChatModel::start()
{
    // Any text holding an at-sign passes; the blanks around it go afterwards.
    _emailError = _email.isEmpty()         ? _texts.errorEmptyEmail()
                  : !_email.contains(u'@') ? _texts.errorInvalidEmail()
                                           : QString();
    _errorText.clear();
    Q_EMIT stateChanged();
    if (!_emailError.isEmpty() || _busy || !_scope)
        co_return std::nullopt;
    // Demo mode stores nothing, and a chat without an account of its own would have no sender.
    if (_scope->demoMode()->value()) {
        _errorText = _texts.demoSignInToChat();
        Q_EMIT stateChanged();
        co_return std::nullopt;
    }
    // The repository may be destroyed while the account is being read; the guarded pointer is null
    // then.
    const QPointer<ChatRepository> repository = _scope->chatRepository();
    // Set before the first wait, so that a second start() during it returns nothing.
    _busy = true;
    Q_EMIT stateChanged();
    // Only this copy is trimmed and put in lower case; the field keeps what was typed.
    const QString partner = _email.trimmed().toLower();
    const std::optional<Account> account = co_await ChatRepository::signedInAccount();
    if (!repository)
        co_return std::nullopt;
    std::optional<Chat> chat;
    try {
        chat = repository->startDirectChat(partner, account ? account->email : QString());
    } catch (const std::exception& error) {
        // Shown, and the button given back: the user may try again.
        DiagnosticLog::write(QStringLiteral("[NewChat] error: ") + ::errorText(error));
        _errorText = ErrorTexts::describe(error, _texts);
    }
    // A system chat gets no key exchange, and neither does a chat that could not be stored.
    if (chat && !chat->isSystem) {
        QString failure;
        try {
            co_await withTimeout(repository->initiateKeyExchange(partner), keyExchangeLimit,
                                 QStringLiteral("key exchange timeout 30s"));
        } catch (const std::exception& error) {
            failure = ::errorText(error);
        }
        if (!failure.isEmpty())
            DiagnosticLog::write(QStringLiteral("[NewChat] error: ") + failure);
    }
    _busy = false;
    Q_EMIT stateChanged();
    // Comes after busy is cleared. A system chat is announced with the support address instead of
    // the one typed.
    if (chat)
        Q_EMIT chatStarted(chat->id, chat->isSystem ? DeploymentConfig::supportAddress() : partner);
    co_return chat;
}

void NewChatModel::startChat()
{
    // The returned chat is not passed on here; the signals and error properties carry the outcome.
    _tasks.start(start(), QStringLiteral("starting the chat"));
}
