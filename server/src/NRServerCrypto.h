#pragma once

#include <QByteArray>
#include <QString>

namespace Norvik::Server {

// Password hashing, random secrets and token digests. Secrets never reach the
// database in the clear: passwords as salted PBKDF2, tokens and device secrets
// as SHA-256 digests.
class NRServerCrypto
{
public:
    static constexpr int kPbkdf2Iterations = 310000;
    static constexpr int kMinPbkdf2Iterations = 1000;
    static constexpr int kSaltBytes = 16;
    static constexpr int kHashBytes = 32;

    // "pbkdf2-sha256$<iterations>$<salt b64>$<hash b64>"; a stored hash
    // keeps its own count, so a changed setting never locks anyone out.
    static QString hashPassword(const QString &password);
    // Iterations for new hashes (kPbkdf2Iterations unless the operator
    // lowers it, as test runs do: sanitizer builds pay seconds per hash).
    static void setPasswordIterations(int iterations);
    static int passwordIterations();
    static bool verifyPassword(const QString &password, const QString &stored);

    static QByteArray randomBytes(int count);
    // URL-safe text of `bytes` random bytes.
    static QString randomToken(int bytes = 32);
    static QString sha256Hex(const QString &text);
    static bool constantTimeEquals(const QByteArray &a, const QByteArray &b);
};

} // namespace Norvik::Server
