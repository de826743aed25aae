#include "token_bindings.h"

#include <QCryptographicHash>

namespace {

// Expired bindings are refused on sight; the sweep only gives their memory back.
constexpr qint64 sweepEveryMs = 60000;

} // namespace

TokenBindings::TokenBindings(qint64 lifetimeMs) : _lifetimeMs(lifetimeMs)
{
    _clock.start();
}

QByteArray TokenBindings::digestOf(const QString& secret)
{
    return secret.isEmpty() ? QByteArray()
                            : QCryptographicHash::hash(secret.toUtf8(), QCryptographicHash::Sha256).toHex();
}

bool TokenBindings::admit(const QString& token, const QByteArray& digest, std::optional<QByteArray> bound)
{
    const qint64 now = _clock.elapsed();
    if (now - _lastSweepMs > sweepEveryMs)
        _forgetExpired(now);
    if (!bound) {
        const auto found = _bindings.constFind(token);
        bound = found != _bindings.cend() && found->expiresMs > now ? found->digest : QByteArray();
    }
    // An unbound token takes the digest given, which may be none: as the script in Redis does. A
    // binding Redis does not hold stays here all the same: Redis may have lost it, and gets it back.
    const QByteArray owner = bound->isEmpty() ? digest : *bound;
    if (owner != digest)
        return false;
    if (!owner.isEmpty())
        _bindings.insert(token, Binding{owner, now + _lifetimeMs});
    return true;
}

void TokenBindings::forEach(
    const std::function<void(const QString& token, const QByteArray& digest, qint64 leftMs)>& visit) const
{
    const qint64 now = _clock.elapsed();
    for (auto it = _bindings.cbegin(); it != _bindings.cend(); ++it) {
        if (it->expiresMs > now)
            visit(it.key(), it->digest, it->expiresMs - now);
    }
}

void TokenBindings::_forgetExpired(qint64 nowMs)
{
    _lastSweepMs = nowMs;
    _bindings.removeIf([nowMs](const auto& entry) { return entry.value().expiresMs <= nowMs; });
}
