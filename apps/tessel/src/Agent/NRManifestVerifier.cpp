/*
 * Checks a release manifest in a fixed order: verify decodes the offer's base64, verifyBytes
 * bounds the size and checks the Ed25519 signature over the exact bytes, and only bytes that pass
 * reach parse, which reads the JSON field by field. Each step stops at the first failure, returns
 * nothing and writes one short reason into the caller's string; success leaves that string as it
 * was. All methods are static and share no state.
 */
#include "Agent/NRManifestVerifier.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>

namespace Norvik::Agent {

namespace {

// An Ed25519 signature is exactly 64 bytes, so any other length is refused before OpenSSL is
// called.
constexpr qsizetype kSignatureBytes = 64;
// A manifest is a few hundred bytes; anything far larger is not one.
constexpr qsizetype kMaxManifestBytes = 64 * 1024;
// JSON numbers are doubles: integers are exact up to 2^53.
constexpr double kMaxExactInteger = 9007199254740992.0;

std::optional<QByteArray> strictBase64(const QString &text)
{
    // Empty text counts as no value at all, not as empty bytes.
    if (text.isEmpty())
        return std::nullopt;
    // With AbortOnBase64DecodingErrors, a character outside the base64 alphabet fails the whole
    // decode instead of being skipped, and the result then tests false.
    const auto decoded = QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    return *decoded;
}

// A version is taken only when the whole text is one: "1.2.3", not "1.2.3-evil".
std::optional<QVersionNumber> strictVersion(const QJsonValue &value)
{
    if (!value.isString())
        return std::nullopt;
    const QString text = value.toString();
    qsizetype suffix = 0;
    const QVersionNumber version = QVersionNumber::fromString(text, &suffix);
    // The suffix index must reach the end of the text: for "1.2.3-evil" parsing stops at 5 while
    // the text is 10 long, so it is refused. Text with no leading number gives a null version.
    if (version.isNull() || suffix != text.size())
        return std::nullopt;
    return version;
}

} // namespace

bool NRManifestVerifier::isSha256Hex(const QString &text)
{
    // The length must be exactly 64 hex digits, the length of a SHA-256 digest written in hex.
    // Either letter case passes, and parse stores the lower-case form.
    if (text.size() != 64)
        return false;
    for (const QChar c : text) {
        const bool hex = (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f'))
            || (c >= QLatin1Char('A') && c <= QLatin1Char('F'));
        if (!hex)
            return false;
    }
    return true;
}

bool NRManifestVerifier::verifySignature(const QByteArray &message, const QByteArray &signature,
                                         const QByteArray &publicKeyPem, QString &reason)
{
    if (publicKeyPem.isEmpty()) {
        reason = QStringLiteral("no release key built in");
        return false;
    }
    if (signature.size() != kSignatureBytes) {
        reason = QStringLiteral("signature is not 64 bytes");
        return false;
    }
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(publicKeyPem.constData(), int(publicKeyPem.size())),
                                                  &BIO_free);
    // The key is read from the PEM held in memory. A failed BIO or PEM read leaves a null key, and
    // the smart pointers free whatever was allocated on every return path.
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        bio ? PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr) : nullptr, &EVP_PKEY_free);
    // Any other key type is refused, so an RSA or EC key in the PEM cannot stand in for the
    // release key.
    if (!key || EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519) {
        reason = QStringLiteral("the built-in release key is not an Ed25519 public key");
        return false;
    }
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    // Ed25519 hashes the message itself: no digest is named.
    const bool ok = ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) == 1
        && EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char *>(signature.constData()),
                            size_t(signature.size()), reinterpret_cast<const unsigned char *>(message.constData()),
                            size_t(message.size()))
            == 1;
    if (!ok)
        reason = QStringLiteral("signature does not verify with the release key");
    return ok;
}

std::optional<NRUpdateManifest> NRManifestVerifier::parse(const QByteArray &bytes, QString &reason)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) {
        reason = QStringLiteral("manifest is not a JSON object");
        return std::nullopt;
    }
    const QJsonObject o = doc.object();
    NRUpdateManifest m;
    // The raw bytes are kept as received: the same bytes the signature covered.
    m.bytes = bytes;

    const QJsonValue product = o.value(QStringLiteral("product"));
    // Only NRUpdateManifest's product constant is accepted; a missing or non-string value fails
    // the same check.
    if (!product.isString() || product.toString() != QLatin1String(NRUpdateManifest::kProduct)) {
        reason = QStringLiteral("manifest is for another product");
        return std::nullopt;
    }
    m.product = product.toString();

    const auto version = strictVersion(o.value(QStringLiteral("version")));
    if (!version) {
        reason = QStringLiteral("manifest version is malformed");
        return std::nullopt;
    }
    m.version = *version;

    const QJsonValue size = o.value(QStringLiteral("size"));
    const double sizeValue = size.toDouble(-1);
    // The size must be a JSON number, at least 1, at most 2^53 and whole. 1.5 casts to 1, and 1 !=
    // 1.5, so it is refused; 0 or a missing value (read as -1) falls below 1. The upper bound also
    // keeps the qint64 cast in range.
    if (!size.isDouble() || sizeValue < 1 || sizeValue > kMaxExactInteger || sizeValue != double(qint64(sizeValue))) {
        reason = QStringLiteral("manifest size is malformed");
        return std::nullopt;
    }
    m.size = qint64(sizeValue);

    const QJsonValue sha = o.value(QStringLiteral("sha256"));
    if (!sha.isString() || !isSha256Hex(sha.toString())) {
        reason = QStringLiteral("manifest sha256 is malformed");
        return std::nullopt;
    }
    m.sha256 = sha.toString().toLower();

    const bool hasFrom = o.contains(QStringLiteral("patchFrom"));
    const bool hasPatchSha = o.contains(QStringLiteral("patchSha256"));
    // contains counts a key even when its value is null, so a patch needs both keys or neither.
    // One key alone refuses the manifest, and a pair that is present but malformed is refused
    // below.
    if (hasFrom != hasPatchSha) {
        reason = QStringLiteral("manifest names half a patch");
        return std::nullopt;
    }
    if (hasFrom) {
        const auto from = strictVersion(o.value(QStringLiteral("patchFrom")));
        const QJsonValue patchSha = o.value(QStringLiteral("patchSha256"));
        if (!from || !patchSha.isString() || !isSha256Hex(patchSha.toString())) {
            reason = QStringLiteral("manifest patch fields are malformed");
            return std::nullopt;
        }
        m.patchFrom = *from;
        m.patchSha256 = patchSha.toString().toLower();
    }
    return m;
}

std::optional<NRUpdateManifest> NRManifestVerifier::verifyBytes(const QByteArray &manifest, const QByteArray &signature,
                                                                const QByteArray &publicKeyPem, QString &reason)
{
    // The size is bounded before the signature is checked, so oversized input never reaches
    // OpenSSL or the JSON parser.
    if (manifest.isEmpty() || manifest.size() > kMaxManifestBytes) {
        reason = QStringLiteral("manifest is missing or too large");
        return std::nullopt;
    }
    // The signature is checked before parse, so unsigned or altered bytes are never read as JSON.
    if (!verifySignature(manifest, signature, publicKeyPem, reason))
        return std::nullopt;
    auto parsed = parse(manifest, reason);
    if (parsed)
        parsed->signature = signature;
    return parsed;
}

std::optional<NRUpdateManifest> NRManifestVerifier::verify(const QString &manifestBase64, const QString &signatureBase64,
                                                           const QByteArray &publicKeyPem, QString &reason)
{
    // The key check comes first here too, so a build without a key reports that even when the
    // offer carries no manifest.
    if (publicKeyPem.isEmpty()) {
        reason = QStringLiteral("no release key built in");
        return std::nullopt;
    }
    if (manifestBase64.isEmpty() || signatureBase64.isEmpty()) {
        reason = QStringLiteral("no signed manifest in the offer");
        return std::nullopt;
    }
    const auto manifest = strictBase64(manifestBase64);
    const auto signature = strictBase64(signatureBase64);
    if (!manifest || !signature) {
        reason = QStringLiteral("manifest or signature is not valid base64");
        return std::nullopt;
    }
    return verifyBytes(*manifest, *signature, publicKeyPem, reason);
}

} // namespace Norvik::Agent
