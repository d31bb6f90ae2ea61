#pragma once

#include "Agent/NRUpdateManifest.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace Norvik::Agent {

// Checks a release manifest against the pinned release key: the signature is
// verified over the manifest bytes exactly as received (never re-serialised),
// and only then are the bytes read. Thread-safe; no state.
class NRManifestVerifier
{
public:
    // Decodes the offer's base64 "manifest" and "manifestSig" and verifies them.
    // On failure returns nothing and a short reason for the log.
    static std::optional<NRUpdateManifest> verify(const QString &manifestBase64, const QString &signatureBase64,
                                                  const QByteArray &publicKeyPem, QString &reason);
    // Verifies raw bytes (an Ed25519 signature is 64 bytes; the key a PEM
    // Ed25519 public key) and reads them.
    static std::optional<NRUpdateManifest> verifyBytes(const QByteArray &manifest, const QByteArray &signature,
                                                       const QByteArray &publicKeyPem, QString &reason);
    static bool verifySignature(const QByteArray &message, const QByteArray &signature,
                                const QByteArray &publicKeyPem, QString &reason);
    // Reads signed manifest bytes strictly: unknown types, missing fields,
    // malformed versions or digests refuse the whole manifest.
    static std::optional<NRUpdateManifest> parse(const QByteArray &bytes, QString &reason);

    static bool isSha256Hex(const QString &text);
};

} // namespace Norvik::Agent
