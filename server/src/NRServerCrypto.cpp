/*
 * Derives and checks PBKDF2-HMAC-SHA256 password hashes and produces random bytes, tokens and
 * SHA-256 digests through OpenSSL and Qt. hashPassword reads the iteration count from a
 * process-wide atomic, so setPasswordIterations affects only hashes made after it. verifyPassword
 * takes the count stored in each hash instead.
 */
#include "NRServerCrypto.h"

#include <QCryptographicHash>
#include <QStringList>

#include <atomic>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

namespace Norvik::Server {

namespace {

std::atomic<int> g_passwordIterations{NRServerCrypto::kPbkdf2Iterations};

QByteArray pbkdf2(const QByteArray &password, const QByteArray &salt, int iterations)
{
    QByteArray out(NRServerCrypto::kHashBytes, Qt::Uninitialized);
    const int ok = PKCS5_PBKDF2_HMAC(password.constData(), static_cast<int>(password.size()),
                                     reinterpret_cast<const unsigned char *>(salt.constData()),
                                     static_cast<int>(salt.size()), iterations, EVP_sha256(),
                                     static_cast<int>(out.size()), reinterpret_cast<unsigned char *>(out.data()));
    // A failed derivation yields an empty array, which verifyPassword treats as a mismatch.
    return ok == 1 ? out : QByteArray();
}

} // namespace

QString NRServerCrypto::hashPassword(const QString &password)
{
    const QByteArray salt = randomBytes(kSaltBytes);
    const int iterations = passwordIterations();
    const QByteArray hash = pbkdf2(password.toUtf8(), salt, iterations);
    return QStringLiteral("pbkdf2-sha256$%1$%2$%3")
        .arg(iterations)
        .arg(QString::fromLatin1(salt.toBase64()), QString::fromLatin1(hash.toBase64()));
}

void NRServerCrypto::setPasswordIterations(int iterations)
{
    // Clamped from below: a request for 10 iterations stores 1000.
    g_passwordIterations = qMax(iterations, kMinPbkdf2Iterations);
}

int NRServerCrypto::passwordIterations()
{
    return g_passwordIterations;
}

bool NRServerCrypto::verifyPassword(const QString &password, const QString &stored)
{
    const QStringList parts = stored.split(QLatin1Char('$'));
    if (parts.size() != 4 || parts[0] != QLatin1String("pbkdf2-sha256"))
        return false;
    bool ok = false;
    const int iterations = parts[1].toInt(&ok);
    // Counts outside 1 to 10,000,000 are refused before any hashing, which bounds the work a
    // stored value can demand.
    if (!ok || iterations < 1 || iterations > 10000000)
        return false;
    const QByteArray salt = QByteArray::fromBase64(parts[2].toLatin1());
    const QByteArray expected = QByteArray::fromBase64(parts[3].toLatin1());
    const QByteArray actual = pbkdf2(password.toUtf8(), salt, iterations);
    return !actual.isEmpty() && constantTimeEquals(actual, expected);
}

QByteArray NRServerCrypto::randomBytes(int count)
{
    QByteArray out(count, Qt::Uninitialized);
    if (RAND_bytes(reinterpret_cast<unsigned char *>(out.data()), count) != 1)
        qFatal("RAND_bytes failed");
    return out;
}

QString NRServerCrypto::randomToken(int bytes)
{
    // Example: the default 32 bytes give 43 characters of base64url, with the padding dropped.
    return QString::fromLatin1(randomBytes(bytes).toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

QString NRServerCrypto::sha256Hex(const QString &text)
{
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toHex());
}

bool NRServerCrypto::constantTimeEquals(const QByteArray &a, const QByteArray &b)
{
    // Sizes are compared first. For equal sizes, CRYPTO_memcmp takes the same time wherever the
    // bytes differ.
    return a.size() == b.size() && CRYPTO_memcmp(a.constData(), b.constData(), static_cast<size_t>(a.size())) == 0;
}

} // namespace Norvik::Server
