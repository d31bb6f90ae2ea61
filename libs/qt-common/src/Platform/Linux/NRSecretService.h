#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace Norvik::Platform {

// The desktop's Secret Service (gnome-keyring, KWallet, KeePassXC) reached
// through libsecret; the Linux place of the Windows credential manager.
// An entry is named by its target text and type, as a credential-manager entry
// is; it also carries the entry's user name. All calls are synchronous D-Bus
// round trips. Without a Secret Service every call fails; nothing is ever kept
// elsewhere.
class NRSecretService
{
public:
    enum class Result {
        Done,
        NotFound,
        Failed,
    };

    static bool isAvailable();

    // Writes the entry, replacing any entry of the same target and type.
    static Result store(const QString &target, const QString &type, const QString &userName,
                        const QByteArray &blob, const char *contentType);
    // The entry's blob, or nothing when it does not exist or cannot be read.
    static std::optional<QByteArray> lookup(const QString &target, const QString &type);
    // The entry's user name and blob, when it exists and can be read.
    struct Entry
    {
        QString userName;
        QByteArray blob;
    };
    static std::optional<Entry> lookupEntry(const QString &target, const QString &type);
    static Result remove(const QString &target, const QString &type);
};

} // namespace Norvik::Platform
