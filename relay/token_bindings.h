#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QString>

#include <functional>
#include <optional>

// Which installation each token belongs to, as far as this relay knows. The first registration
// that gives a secret binds the token to it; from then on only registrations with that secret go
// through, so knowing a token is not enough to take its wake-ups. Only the secret's digest is
// kept, until `lifetimeMs` after the last registration with it. Registrations without a secret,
// as older installations send them, bind nothing and go through while the token is unbound.
class TokenBindings {
public:
    static constexpr qint64 defaultLifetimeMs = 30LL * 24 * 60 * 60 * 1000;

    explicit TokenBindings(qint64 lifetimeMs);

    qint64 lifetimeMs() const { return _lifetimeMs; }

    // What a secret is kept as: SHA-256 in hex; empty for no secret.
    static QByteArray digestOf(const QString& secret);

    // Whether a registration of `token` with `digest` (empty: no secret) goes through: the token is
    // unbound or bound to `digest`. `bound` is what Redis holds for the token after the
    // registration (empty: unbound); without it the relay judges by its own bindings. A
    // registration that goes through binds the token here or renews its binding.
    bool admit(const QString& token, const QByteArray& digest, std::optional<QByteArray> bound = std::nullopt);

    // Each binding still in force, with the milliseconds it has left.
    void forEach(const std::function<void(const QString& token, const QByteArray& digest, qint64 leftMs)>& visit) const;

private:
    struct Binding {
        QByteArray digest;
        qint64 expiresMs;
    };
    void _forgetExpired(qint64 nowMs);

    qint64 _lifetimeMs;
    QElapsedTimer _clock;
    QHash<QString, Binding> _bindings;
    qint64 _lastSweepMs = 0;
};
