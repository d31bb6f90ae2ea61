#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace Norvik::Tessel {

// Account-bound protection of small secrets: AES-256-GCM under a random
// 32-byte key that lives in a file only this account can read. A blob written
// by one account cannot be opened by another, and any change to it is
// detected.
//
// Blob layout: version byte 0x01, 12-byte nonce, ciphertext, 16-byte tag. The
// version byte and the caller's label are authenticated, so a blob only opens
// under the label it was written with.
class NRDataProtection
{
public:
    static constexpr int kKeySize = 32;
    static constexpr int kNonceSize = 12;
    static constexpr int kTagSize = 16;
    static constexpr char kVersion = 0x01;

    // Where this account's key lives: a 0600 file in the account's private
    // data folder.
    static QString keyFilePath();

    // Creates the key on first use. Empty optional on failure, with the reason
    // in *error.
    static std::optional<QByteArray> protect(const QByteArray &plain, const QString &label,
                                             QString *error = nullptr);
    // Never creates a key. Empty optional when the blob is malformed, was
    // written under another key or label, or was altered.
    static std::optional<QByteArray> unprotect(const QByteArray &blob, const QString &label,
                                               QString *error = nullptr);

private:
    static std::optional<QByteArray> readKey(const QString &path, QString *error);
    static std::optional<QByteArray> createKey(const QString &path, QString *error);
};

} // namespace Norvik::Tessel
