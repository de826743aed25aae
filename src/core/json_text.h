#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <nlohmann/json.hpp>

// Reading small JSON texts that arrive from outside (envelopes, key bundles): every malformed
// layer is an AppError naming what was being read.
namespace JsonText {

using Object = nlohmann::json;

// Nothing the program writes or reads nests deeper. Refusing deeper texts before they are parsed
// keeps every later walk of a parsed value (a copy, a dump) well inside the stack.
constexpr int maxDepth = 64;

// Whether the arrays and objects of the JSON text nest at most maxDepth deep; one pass, strings skipped.
bool nestingWithinLimit(QByteArrayView bytes);

// The bytes parsed as JSON; a discarded value when they are no JSON or nest too deep.
template <typename Json>
Json parseBounded(QByteArrayView bytes)
{
    if (!nestingWithinLimit(bytes))
        return Json(nlohmann::json::value_t::discarded);
    return Json::parse(bytes.begin(), bytes.end(), nullptr, false);
}

// Strict UTF-8 text of the bytes.
QString strictUtf8(const QByteArray& bytes, const char* what);
// The bytes as a JSON object.
Object parseObject(const QByteArray& bytes, const char* what);
// The member's text as UTF-8 bytes; it must be present and a string.
QByteArray requiredString(const Object& object, const char* name, const char* what);

} // namespace JsonText
