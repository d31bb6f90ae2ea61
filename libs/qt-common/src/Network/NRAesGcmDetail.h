#pragma once

#include <QByteArray>

// Raw-buffer forms of the sealing and opening steps, shared by NRAesGcm and the
// frame codec so that a frame is sealed in place instead of being copied.
namespace Norvik::Network::NRAesGcmDetail {

// Writes plaintextSize bytes of ciphertext and then the 16-byte tag to `out`.
// The key must be 32 bytes and the iv 12; the caller checks.
bool sealInto(const char *key, const char *plaintext, qsizetype plaintextSize, const char *iv,
              const char *associatedData, qsizetype associatedSize, char *out);

// Writes ciphertextSize bytes of plaintext to `out`; true only when the tag
// matches.
bool openInto(const char *key, const char *ciphertext, qsizetype ciphertextSize, const char *iv,
              const char *tag, const char *associatedData, qsizetype associatedSize, char *out);

// 8 bytes from RAND_bytes, or from Qt's system generator when that fails.
void fillRandom(char *out, int size);

} // namespace Norvik::Network::NRAesGcmDetail
