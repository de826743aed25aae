/*
 * Chooses the sentence a reader sees for an exception. Storage failures are worded from their
 * kind, then their error code and HTTP status; other failures go by errorKind(). What neither path
 * recognises ends in the general sentence with the technical text attached.
 */
#include "error_texts.h"

#include "core/app_error.h"
#include "data/services/s3_service.h"
#include "l10n/app_localizations.h"

#include <QStringList>

namespace {

QString storageText(const S3Error& error, const AppLocalizations& texts)
{
    switch (error.kind) {
    case S3Error::Kind::Certificate:
        return texts.storageCertificate();
    case S3Error::Kind::Unreachable:
        return texts.storageUnreachable();
    case S3Error::Kind::TimedOut:
        return texts.storageTimedOut();
    case S3Error::Kind::Refused:
        break;
    }
    static const QStringList keyCodes{QStringLiteral("InvalidAccessKeyId"), QStringLiteral("SignatureDoesNotMatch"),
                                      QStringLiteral("AccessDenied")};
    // A 403 without a code is taken for a wrong key, since a reply without a body, as to a HEAD
    // request, names no reason. A 403 with another code, such as RequestTimeTooSkewed, falls
    // through to the general text.
    if (keyCodes.contains(error.code) || (error.status == 403 && error.code.isEmpty()))
        return texts.storageWrongKey();
    if (error.code == u"NoSuchBucket" || (error.status == 404 && error.code.isEmpty()))
        return texts.storageWrongBucket();
    // A refusal without an error status (an object of the wrong size, say) is told by its message.
    if (error.status < 300)
        return texts.errorUnexpected(error.message());
    // Gives "HTTP 500" without a code and "HTTP 500 InternalError" with one.
    return texts.errorUnexpected(error.code.isEmpty() ? QStringLiteral("HTTP %1").arg(error.status)
                                                      : QStringLiteral("HTTP %1 %2").arg(error.status).arg(error.code));
}

} // namespace

QString ErrorTexts::describe(const std::exception& error, const AppLocalizations& texts)
{
    // Tested first, because the storage wording needs the code and status that only S3Error
    // carries.
    if (const auto* s3 = dynamic_cast<const S3Error*>(&error))
        return storageText(*s3, texts);
    switch (errorKind(error)) {
    case ErrorKind::timedOut:
        return texts.errorTimedOut();
    case ErrorKind::hostNotFound:
        return texts.errorHostNotFound();
    case ErrorKind::connectionRefused:
        return texts.errorConnectionRefused();
    case ErrorKind::certificateUntrusted:
        return texts.errorCertificateUntrusted();
    case ErrorKind::tlsFailed:
        return texts.errorTlsFailed();
    case ErrorKind::connectionLost:
        return texts.errorConnectionLost();
    case ErrorKind::loginRejected:
        return texts.errorLoginRejected();
    case ErrorKind::storageNotConfigured:
        return texts.errorStorageNotConfigured();
    case ErrorKind::other:
        break;
    }
    return texts.errorUnexpected(errorText(error));
}
