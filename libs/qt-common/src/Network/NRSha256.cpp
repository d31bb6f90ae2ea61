#include "Norvik/Network/NRSha256.h"

#include <QCryptographicHash>

#include <openssl/evp.h>

#include <optional>

namespace Norvik::Network {

namespace {

// Fetched once: an implicit fetch per stream costs a provider lookup.
const EVP_MD *sha256Digest()
{
    static EVP_MD *md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    return md ? md : EVP_sha256();
}

} // namespace

struct NRSha256::State
{
    struct ContextDeleter
    {
        void operator()(EVP_MD_CTX *ctx) const { EVP_MD_CTX_free(ctx); }
    };
    std::unique_ptr<EVP_MD_CTX, ContextDeleter> ctx;
    // Taken only when OpenSSL could not set up a context: slower, never wrong.
    std::optional<QCryptographicHash> fallback;
    QByteArray digest;
};

NRSha256::NRSha256()
    : d(std::make_unique<State>())
{
    d->ctx.reset(EVP_MD_CTX_new());
    if (!d->ctx || EVP_DigestInit_ex(d->ctx.get(), sha256Digest(), nullptr) != 1) {
        d->ctx.reset();
        d->fallback.emplace(QCryptographicHash::Sha256);
    }
}

NRSha256::~NRSha256() = default;

void NRSha256::addData(QByteArrayView data)
{
    if (!d->digest.isNull() || data.isEmpty())
        return;
    if (d->fallback) {
        d->fallback->addData(data);
        return;
    }
    if (EVP_DigestUpdate(d->ctx.get(), data.data(), size_t(data.size())) != 1) {
        // A digest that misses bytes must never pass as the file's: it
        // becomes one that matches nothing.
        d->ctx.reset();
        d->digest = QByteArray(kDigestSize, '\0');
    }
}

QByteArray NRSha256::result()
{
    if (!d->digest.isNull())
        return d->digest;
    if (d->fallback) {
        d->digest = d->fallback->result();
        return d->digest;
    }
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(d->ctx.get(), out, &length) == 1 && length == unsigned(kDigestSize))
        d->digest = QByteArray(reinterpret_cast<const char *>(out), kDigestSize);
    else
        d->digest = QByteArray(kDigestSize, '\0');
    return d->digest;
}

QByteArray NRSha256::hash(QByteArrayView data)
{
    NRSha256 h;
    h.addData(data);
    return h.result();
}

} // namespace Norvik::Network
