#include "json_text.h"

#include "app_error.h"

#include <QStringDecoder>

namespace JsonText {

QString strictUtf8(const QByteArray& bytes, const char* what)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        throw AppError(QStringLiteral("Invalid %1: not UTF-8").arg(QLatin1String(what)));
    return text;
}

Object parseObject(const QByteArray& bytes, const char* what)
{
    strictUtf8(bytes, what);
    Object object = Object::parse(bytes.constBegin(), bytes.constEnd(), nullptr, false);
    if (!object.is_object())
        throw AppError(QStringLiteral("Invalid %1: not a JSON object").arg(QLatin1String(what)));
    return object;
}

QByteArray requiredString(const Object& object, const char* name, const char* what)
{
    const auto member = object.find(name);
    if (member == object.end() || !member->is_string())
        throw AppError(QStringLiteral("Invalid %1: \"%2\" is missing or not text")
                           .arg(QLatin1String(what), QLatin1String(name)));
    return QByteArray::fromStdString(member->get<std::string>());
}

} // namespace JsonText
