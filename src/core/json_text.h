#pragma once

#include <QByteArray>
#include <QString>

#include <nlohmann/json.hpp>

// Reading small JSON texts that arrive from outside (envelopes, key bundles): every malformed
// layer is an AppError naming what was being read.
namespace JsonText {

using Object = nlohmann::json;

// Strict UTF-8 text of the bytes.
QString strictUtf8(const QByteArray& bytes, const char* what);
// The bytes as a JSON object.
Object parseObject(const QByteArray& bytes, const char* what);
// The member's text as UTF-8 bytes; it must be present and a string.
QByteArray requiredString(const Object& object, const char* name, const char* what);

} // namespace JsonText
