#include "base64.h"

namespace Base64 {

QString encode(const QByteArray& bytes)
{
    return QString::fromLatin1(bytes.toBase64());
}

std::optional<QByteArray> decode(QByteArrayView text)
{
    auto result = QByteArray::fromBase64Encoding(text.toByteArray(), QByteArray::AbortOnBase64DecodingErrors);
    if (!result)
        return std::nullopt;
    // Qt tolerates missing padding and non-zero trailing bits; the canonical text re-encodes to itself.
    if (result.decoded.toBase64() != text)
        return std::nullopt;
    return std::move(result.decoded);
}

} // namespace Base64
