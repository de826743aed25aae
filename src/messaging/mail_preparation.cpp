/*
 * Turns the raw bytes of a mail into a parsed, read and, where possible, decrypted result on a
 * worker thread. prepare() queues PreparedMail::of(), which calls OpenedText::of() for an
 * encrypted text; errors thrown on the way are stored in the result.
 */
#include "mail_preparation.h"

#include "core/app_error.h"
#include "data/services/crypto_service.h"

#include <QPromise>

#include <memory>

OpenedText OpenedText::of(const MessengerMail::Received& content, const QString& privateKey, const QString& publicKey)
{
    OpenedText opened;
    try {
        opened.text = CryptoService::decrypt(content.payload, privateKey, publicKey);
    } catch (const std::exception& error) {
        opened.failure = errorText(error);
    }
    return opened;
}

PreparedMail PreparedMail::of(const QByteArray& mail, const std::optional<OwnKeys>& keys)
{
    PreparedMail prepared;
    try {
        prepared.parsed = MimeMessage::parse(mail);
        if (!prepared.parsed || !MessengerMail::isMessengerMessage(*prepared.parsed))
            return prepared;
        prepared.content = MessengerMail::read(*prepared.parsed);
        const MessengerMail::Received& content = *prepared.content;
        if (content.kind == u"message" && content.encrypted && !content.payload.isEmpty() && keys && keys->privateKey &&
            keys->publicKey)
            prepared.opened = OpenedText::of(content, *keys->privateKey, *keys->publicKey);
    } catch (...) {
        // A failure leaves no content behind, though the parsed mail may stay. A failed decryption
        // does not end here: OpenedText::of() keeps it and the content remains.
        prepared.content.reset();
        prepared.failure = std::current_exception();
    }
    return prepared;
}

MailPreparation::MailPreparation(std::optional<OwnKeys> keys) : _keys(std::move(keys))
{
    _thread.setMaxThreadCount(1);
}

MailPreparation::~MailPreparation()
{
    // A dropped job takes its promise with it, so its future is cancelled rather than left
    // pending.
    _thread.clear();
}

QFuture<PreparedMail> MailPreparation::prepare(const QByteArray& mail)
{
    auto promise = std::make_shared<QPromise<PreparedMail>>();
    QFuture<PreparedMail> prepared = promise->future();
    promise->start();
    _thread.start([promise, mail, keys = _keys] {
        promise->addResult(PreparedMail::of(mail, keys));
        promise->finish();
    });
    return prepared;
}
