#include "Norvik/Network/NRAesGcm.h"

#include "NRAesGcmDetail.h"

#include <QRandomGenerator>
#include <QtEndian>

#include <openssl/evp.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <atomic>
#include <climits>
#include <cstring>
#include <pthread.h>
#include <memory>

namespace Norvik::Network {

namespace {

struct CtxDeleter
{
    void operator()(EVP_CIPHER_CTX *ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CtxPtr = std::unique_ptr<EVP_CIPHER_CTX, CtxDeleter>;

// Fetched once: an implicit fetch on every EVP_EncryptInit_ex costs a
// provider lookup per frame.
const EVP_CIPHER *aes256Gcm()
{
    static EVP_CIPHER *cipher = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
    return cipher ? cipher : EVP_aes_256_gcm();
}

std::atomic<unsigned> forkGeneration{1};

// EVP takes int lengths; anything larger cannot be sealed in one update.
bool fitsInt(qsizetype n)
{
    return n >= 0 && n <= INT_MAX - NRAesGcm::kTagSize;
}

} // namespace

namespace NRAesGcmDetail {

bool sealInto(const char *key, const char *plaintext, qsizetype plaintextSize, const char *iv,
              const char *associatedData, qsizetype associatedSize, char *out)
{
    if (!fitsInt(plaintextSize) || !fitsInt(associatedSize))
        return false;
    CtxPtr ctx(EVP_CIPHER_CTX_new());
    if (!ctx)
        return false;
    if (EVP_EncryptInit_ex(ctx.get(), aes256Gcm(), nullptr, nullptr, nullptr) != 1)
        return false;
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, NRAesGcm::kIvSize, nullptr) != 1)
        return false;
    if (EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, reinterpret_cast<const unsigned char *>(key),
                           reinterpret_cast<const unsigned char *>(iv))
        != 1)
        return false;
    int len = 0;
    if (associatedSize > 0
        && EVP_EncryptUpdate(ctx.get(), nullptr, &len, reinterpret_cast<const unsigned char *>(associatedData),
                             static_cast<int>(associatedSize))
            != 1)
        return false;
    auto *dst = reinterpret_cast<unsigned char *>(out);
    int produced = 0;
    if (plaintextSize > 0) {
        if (EVP_EncryptUpdate(ctx.get(), dst, &len, reinterpret_cast<const unsigned char *>(plaintext),
                              static_cast<int>(plaintextSize))
            != 1)
            return false;
        produced = len;
    }
    if (EVP_EncryptFinal_ex(ctx.get(), dst + produced, &len) != 1)
        return false;
    produced += len;
    // GCM is a stream mode: anything but one output byte per input byte means
    // the library misbehaved, and the frame layout would be wrong.
    if (produced != plaintextSize)
        return false;
    return EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, NRAesGcm::kTagSize, dst + plaintextSize) == 1;
}

bool openInto(const char *key, const char *ciphertext, qsizetype ciphertextSize, const char *iv,
              const char *tag, const char *associatedData, qsizetype associatedSize, char *out)
{
    if (!fitsInt(ciphertextSize) || !fitsInt(associatedSize))
        return false;
    CtxPtr ctx(EVP_CIPHER_CTX_new());
    if (!ctx)
        return false;
    if (EVP_DecryptInit_ex(ctx.get(), aes256Gcm(), nullptr, nullptr, nullptr) != 1)
        return false;
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, NRAesGcm::kIvSize, nullptr) != 1)
        return false;
    if (EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, reinterpret_cast<const unsigned char *>(key),
                           reinterpret_cast<const unsigned char *>(iv))
        != 1)
        return false;
    int len = 0;
    if (associatedSize > 0
        && EVP_DecryptUpdate(ctx.get(), nullptr, &len, reinterpret_cast<const unsigned char *>(associatedData),
                             static_cast<int>(associatedSize))
            != 1)
        return false;
    auto *dst = reinterpret_cast<unsigned char *>(out);
    int produced = 0;
    if (ciphertextSize > 0) {
        if (EVP_DecryptUpdate(ctx.get(), dst, &len, reinterpret_cast<const unsigned char *>(ciphertext),
                              static_cast<int>(ciphertextSize))
            != 1)
            return false;
        produced = len;
    }
    // OpenSSL only reads the tag, but its prototype is not const.
    unsigned char expected[NRAesGcm::kTagSize];
    memcpy(expected, tag, sizeof expected);
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, NRAesGcm::kTagSize, expected) != 1)
        return false;
    if (EVP_DecryptFinal_ex(ctx.get(), dst + produced, &len) != 1)
        return false;
    return produced + len == ciphertextSize;
}

void fillRandom(char *out, int size)
{
    // One RAND_bytes call costs about as much as sealing 8 KiB, whatever its
    // length, so each thread draws nonce bytes from a pool refilled 4 KiB at
    // a time. A fork invalidates every pool: parent and child must never hand
    // out the same bytes.
    struct Pool
    {
        unsigned char bytes[4096];
        int used = sizeof bytes;
        unsigned generation = 0;
    };
    thread_local Pool pool;
    static const bool forkHookInstalled = [] {
        pthread_atfork(nullptr, nullptr, [] { forkGeneration.fetch_add(1, std::memory_order_relaxed); });
        return true;
    }();
    Q_UNUSED(forkHookInstalled);

    const unsigned generation = forkGeneration.load(std::memory_order_relaxed);
    if (pool.generation != generation)
        pool.used = sizeof pool.bytes;
    if (size <= int(sizeof pool.bytes)) {
        if (pool.used + size > int(sizeof pool.bytes)) {
            if (RAND_bytes(pool.bytes, sizeof pool.bytes) == 1) {
                pool.used = 0;
                pool.generation = generation;
            }
        }
        if (pool.used + size <= int(sizeof pool.bytes)) {
            memcpy(out, pool.bytes + pool.used, size);
            // Handed-out bytes are wiped so the pool never holds a used nonce.
            OPENSSL_cleanse(pool.bytes + pool.used, size);
            pool.used += size;
            return;
        }
    }
    if (RAND_bytes(reinterpret_cast<unsigned char *>(out), size) == 1)
        return;
    for (int i = 0; i < size; ++i)
        out[i] = static_cast<char>(QRandomGenerator::system()->generate() >> 24);
}

} // namespace NRAesGcmDetail

namespace NRAesGcm {

QByteArray makeIv(quint32 counter)
{
    QByteArray iv(kIvSize, Qt::Uninitialized);
    qToBigEndian<quint32>(counter, iv.data());
    NRAesGcmDetail::fillRandom(iv.data() + 4, kIvSize - 4);
    return iv;
}

std::optional<NRAesGcmSealed> encrypt(const QByteArray &key, const QByteArray &plaintext, quint32 counter,
                                      const QByteArray &associatedData)
{
    if (key.size() != kKeySize)
        return std::nullopt;
    return encryptWithIv(key, plaintext, makeIv(counter), associatedData);
}

std::optional<NRAesGcmSealed> encryptWithIv(const QByteArray &key, const QByteArray &plaintext,
                                            const QByteArray &iv, const QByteArray &associatedData)
{
    // Another nonce length would be accepted by GCM but breaks the wire layout.
    if (key.size() != kKeySize || iv.size() != kIvSize)
        return std::nullopt;
    QByteArray buffer(plaintext.size() + kTagSize, Qt::Uninitialized);
    if (!NRAesGcmDetail::sealInto(key.constData(), plaintext.constData(), plaintext.size(), iv.constData(),
                                  associatedData.constData(), associatedData.size(), buffer.data()))
        return std::nullopt;
    NRAesGcmSealed sealed;
    sealed.iv = iv;
    sealed.tag = buffer.right(kTagSize);
    buffer.truncate(plaintext.size());
    sealed.ciphertext = std::move(buffer);
    return sealed;
}

std::optional<QByteArray> decrypt(const QByteArray &key, const NRAesGcmSealed &sealed,
                                  const QByteArray &associatedData)
{
    if (key.size() != kKeySize || sealed.iv.size() != kIvSize || sealed.tag.size() != kTagSize)
        return std::nullopt;
    return decryptParts(key, sealed, associatedData);
}

std::optional<QByteArray> decryptParts(const QByteArray &key, const NRAesGcmSealed &sealed,
                                       const QByteArray &associatedData)
{
    // Reachable without decrypt()'s checks, so the sizes are checked again
    // before OpenSSL reads key, iv and tag through raw pointers.
    if (key.size() != kKeySize || sealed.iv.size() != kIvSize || sealed.tag.size() != kTagSize)
        return std::nullopt;
    QByteArray plaintext(sealed.ciphertext.size(), Qt::Uninitialized);
    if (!NRAesGcmDetail::openInto(key.constData(), sealed.ciphertext.constData(), sealed.ciphertext.size(),
                                  sealed.iv.constData(), sealed.tag.constData(), associatedData.constData(),
                                  associatedData.size(), plaintext.data()))
        return std::nullopt;
    return plaintext;
}

std::optional<QByteArray> openSealedPayload(const QByteArray &key, const QByteArray &sealedPayload,
                                            const QByteArray &associatedData)
{
    if (sealedPayload.size() < kOverhead || key.size() != kKeySize)
        return std::nullopt;
    // Opened where it lies: the same steps as decrypt() on the three parts,
    // without copying the ciphertext out first.
    const qsizetype ciphertextSize = sealedPayload.size() - kOverhead;
    const char *iv = sealedPayload.constData();
    QByteArray plaintext(ciphertextSize, Qt::Uninitialized);
    if (!NRAesGcmDetail::openInto(key.constData(), iv + kIvSize, ciphertextSize, iv, iv + kIvSize + ciphertextSize,
                                  associatedData.constData(), associatedData.size(), plaintext.data()))
        return std::nullopt;
    return plaintext;
}

} // namespace NRAesGcm

} // namespace Norvik::Network
