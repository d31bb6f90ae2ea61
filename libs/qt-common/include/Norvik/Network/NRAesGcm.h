#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <optional>

namespace Norvik::Network {

// A sealed payload in its three parts. On the wire they travel as
// iv | ciphertext | tag.
struct NRAesGcmSealed
{
    QByteArray iv; // 12 bytes: 4-byte big-endian counter, 8 random bytes
    QByteArray ciphertext; // as long as the plaintext
    QByteArray tag; // 16 bytes
};

// AES-256-GCM over OpenSSL's EVP interface. Stateless and lock-free: every
// call builds and frees its own cipher context, so the capture thread and the
// GUI thread may seal at the same time.
namespace NRAesGcm {

inline constexpr int kKeySize = 32;
inline constexpr int kIvSize = 12;
inline constexpr int kTagSize = 16;
// iv + tag around the ciphertext
inline constexpr int kOverhead = kIvSize + kTagSize;

std::optional<NRAesGcmSealed> encrypt(const QByteArray &key, const QByteArray &plaintext, quint32 counter,
                                      const QByteArray &associatedData = {});

std::optional<NRAesGcmSealed> encryptWithIv(const QByteArray &key, const QByteArray &plaintext,
                                            const QByteArray &iv, const QByteArray &associatedData = {});

QByteArray makeIv(quint32 counter);

std::optional<QByteArray> decrypt(const QByteArray &key, const NRAesGcmSealed &sealed,
                                  const QByteArray &associatedData = {});

std::optional<QByteArray> decryptParts(const QByteArray &key, const NRAesGcmSealed &sealed,
                                       const QByteArray &associatedData = {});

// Opens a sealed payload as it travels (iv | ciphertext | tag). Payloads
// under 28 bytes are refused before any decryption. Header-bound frames pass
// the 18 header bytes exactly as received; pictures pass nothing.
std::optional<QByteArray> openSealedPayload(const QByteArray &key, const QByteArray &sealedPayload,
                                            const QByteArray &associatedData = {});
} // namespace NRAesGcm

} // namespace Norvik::Network
