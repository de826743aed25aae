#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// Standard padded base64 (RFC 4648 section 4). Decoding accepts only the canonical form the
// system writes: the alphabet with "+" and "/", full padding, no blanks, no stray bits.
namespace Base64 {

QString encode(const QByteArray& bytes);
std::optional<QByteArray> decode(QByteArrayView text);

} // namespace Base64
