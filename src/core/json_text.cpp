/*
 * Checks a JSON text in layers: UTF-8, nesting depth, syntax, and that the top level is an object.
 * The parser reports bad syntax through a discarded value, which is no object, so it ends in the
 * same AppError as too deep a text.
 */
#include "json_text.h"

#include "app_error.h"

#include <QStringDecoder>

namespace JsonText {

bool nestingWithinLimit(QByteArrayView bytes)
{
    int depth = 0;
    bool inString = false;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        if (inString) {
            // The byte after a backslash is skipped, so in "a\"[" the escaped quote does not end
            // the string and the bracket is not counted.
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            // The 64th open level passes, the 65th is refused.
            if (++depth > maxDepth)
                return false;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return true;
}

QString strictUtf8(const QByteArray& bytes, const char* what)
{
    // Stateless makes a sequence cut off at the end an error instead of a wait for more bytes.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        throw AppError(QStringLiteral("Invalid %1: not UTF-8").arg(QLatin1String(what)));
    return text;
}

Object parseObject(const QByteArray& bytes, const char* what)
{
    // Called only for its exception; the parser reads the original bytes.
    strictUtf8(bytes, what);
    const Object object = parseBounded<Object>(bytes);
    if (!object.is_object())
        throw AppError(QStringLiteral("Invalid %1: not a JSON object").arg(QLatin1String(what)));
    return object;
}

QByteArray requiredString(const Object& object, const char* name, const char* what)
{
    const auto member = object.find(name);
    if (member == object.end() || !member->is_string())
        throw AppError(
            QStringLiteral("Invalid %1: \"%2\" is missing or not text").arg(QLatin1String(what), QLatin1String(name)));
    return QByteArray::fromStdString(member->get<std::string>());
}

} // namespace JsonText
