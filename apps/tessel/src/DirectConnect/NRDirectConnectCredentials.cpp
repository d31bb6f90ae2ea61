/*
 * Keeps per-device launch credentials in the OS credential store and holds at most one typed
 * credential for the next built-in launch. hasCredentialsFor, loadCredentialsFor and
 * saveCredentialsFor lowercase the protocol and accept only rdp, vnc, ssh and telnet. The read
 * methods answer false or an empty map instead of setting an error, while the save methods report
 * through setError. useCredentialsOnce fills a single slot that takeOneShotCredential empties on
 * every call, whether or not the device and protocol match, so a typed credential can only be used
 * by the launch that immediately follows it.
 */
#include "DirectConnect/NRDirectConnect.h"

#include "Norvik/Core/NRLogger.h"

#include <QJsonObject>

using Norvik::Core::NRCredentialStatus;
using Norvik::Core::NRStoredCredential;

// Per-device launch credentials: stored ones in the user's credential store,
// and one typed credential held for the very next built-in launch. The texts
// of this file are not translated.

namespace Norvik::Hub {

namespace {

// Expects a name that is already lowercased: "RDP" fails here, so every caller lowercases first.
bool isLaunchProtocol(const QString &lowerProtocol)
{
    return lowerProtocol == QLatin1String("rdp") || lowerProtocol == QLatin1String("vnc")
           || lowerProtocol == QLatin1String("ssh") || lowerProtocol == QLatin1String("telnet");
}

const char kSaveFailed[] = "Could not save the credentials.";

} // namespace

// Asks a freshly built store rather than m_credentialStore, so no instance state is involved.
bool NRDirectConnect::credentialStoreAvailable()
{
    return Norvik::Core::NRCredentialStore().isAvailable();
}

bool NRDirectConnect::hasCredentialsFor(const QString &deviceId, const QString &protocol) const
{
    const QString lower = protocol.toLower();
    // Bad input or a missing store reads as "no credentials" and sets no error, so this can drive
    // UI state without disturbing the current message.
    if (deviceId.isEmpty() || lower.isEmpty() || !isLaunchProtocol(lower) || !m_credentialStore.isAvailable())
        return false;
    // Only the found flag matters; the loaded secret is dropped.
    return m_credentialStore.load(deviceId, lower).found;
}

bool NRDirectConnect::hasRdpCredentials(const QString &deviceId) const
{
    return hasCredentialsFor(deviceId, QStringLiteral("rdp"));
}

// Returns an empty map in every failure case, so a caller cannot tell a missing entry from a
// missing store; a found entry always yields all three keys, even when some values are empty.
QVariantMap NRDirectConnect::loadCredentialsFor(const QString &deviceId, const QString &protocol) const
{
    const QString lower = protocol.toLower();
    if (deviceId.isEmpty() || lower.isEmpty() || !isLaunchProtocol(lower) || !m_credentialStore.isAvailable())
        return {};
    const NRStoredCredential stored = m_credentialStore.load(deviceId, lower);
    if (!stored.found)
        return {};
    return {{QStringLiteral("username"), stored.username},
            {QStringLiteral("password"), stored.password},
            {QStringLiteral("domain"), stored.domain}};
}

bool NRDirectConnect::saveCredentialsFor(const QString &deviceId, const QString &protocol, const QString &username,
                                         const QString &password, const QString &domain)
{
    const QString lower = protocol.toLower();
    // The checks run in this order, so the first broken rule picks the message: protocol "ftp"
    // with an empty device id reports the missing id, not the unsupported protocol.
    if (deviceId.isEmpty() || lower.isEmpty()) {
        setError(QStringLiteral("Device ID and protocol are required."));
        return false;
    }
    if (!isLaunchProtocol(lower)) {
        // The message shows the protocol as the caller passed it, not lowercased.
        setError(QStringLiteral("Unsupported protocol: %1").arg(protocol));
        return false;
    }
    if (!m_credentialStore.isAvailable()) {
        setError(QStringLiteral("OS credential store is not available on this platform."));
        return false;
    }
    const NRCredentialStatus result =
        m_credentialStore.save(NRStoredCredential{deviceId, lower, username, password, domain, false});
    if (result != NRCredentialStatus::Done) {
        // Any status other than Done counts as failure; the numeric status goes only to the log,
        // while the user sees the fixed kSaveFailed text.
        NR_LOG_WARN(QStringLiteral("NRCredentialStore::save failed (generic)"), {QStringLiteral("deviceId"), deviceId},
                    {QStringLiteral("protocol"), lower}, {QStringLiteral("result"), int(result)});
        // "Remember" that silently forgot would surprise the technician at the next launch.
        setError(QString::fromLatin1(kSaveFailed));
        return false;
    }
    return true;
}

bool NRDirectConnect::saveRdpCredentials(const QString &deviceId, const QString &host, const QString &username,
                                         const QString &password, const QString &domain)
{
    // Unlike saveCredentialsFor, this requires a username and never checks the protocol, since the
    // entry is always stored under "rdp".
    if (deviceId.isEmpty() || username.isEmpty()) {
        setError(QStringLiteral("Device ID and username are required."));
        return false;
    }
    if (!m_credentialStore.isAvailable()) {
        setError(QStringLiteral("OS credential store is not available on this platform."));
        return false;
    }
    // Both writes are attempted even when the first fails; stored stays true only if every
    // attempted write returned Done.
    bool stored = true;
    const NRCredentialStatus result = m_credentialStore.save(
        NRStoredCredential{deviceId, QStringLiteral("rdp"), username, password, domain, false});
    if (result != NRCredentialStatus::Done) {
        NR_LOG_WARN(QStringLiteral("NRCredentialStore::save failed"), {QStringLiteral("deviceId"), deviceId},
                    {QStringLiteral("result"), int(result)});
        stored = false;
    }
    // An empty host skips the auto-fill write, so success then rests on the store alone.
    if (!host.isEmpty()) {
        const NRCredentialStatus autoFill = m_credentialStore.writeWindowsRdpAutoFill(host, username, password);
        if (autoFill != NRCredentialStatus::Done) {
            NR_LOG_WARN(QStringLiteral("writeWindowsRdpAutoFill failed"), {QStringLiteral("host"), host},
                        {QStringLiteral("result"), int(autoFill)});
            stored = false;
        }
    }
    if (!stored)
        setError(QString::fromLatin1(kSaveFailed));
    NR_LOG_INFO(QStringLiteral("Saved RDP credentials"), {QStringLiteral("deviceId"), deviceId},
                {QStringLiteral("host"), host});
    return stored;
}

void NRDirectConnect::useCredentialsOnce(const QString &deviceId, const QString &protocol, const QString &username,
                                         const QString &password, const QString &domain)
{
    // The slot is cleared first, so a call with empty username and password cancels an earlier
    // one-shot credential instead of leaving it in place.
    m_oneShotCredential.reset();
    if (!username.isEmpty() || !password.isEmpty())
        m_oneShotCredential = NRLaunchCredential{deviceId, protocol.toLower(), username, password, domain};
}

std::optional<NRLaunchCredential> NRDirectConnect::takeOneShotCredential(const QString &deviceId,
                                                                         const QString &protocol)
{
    // The slot is emptied before the match check, so a launch for another device or protocol
    // discards the typed credential: typed for device A over ssh, a launch of B over rdp returns
    // nullopt and A's next launch falls back to stored credentials.
    if (!m_oneShotCredential)
        return std::nullopt;
    NRLaunchCredential held = *m_oneShotCredential;
    m_oneShotCredential.reset();
    // The protocol is compared ignoring case, while the device id must match exactly.
    if (held.deviceId != deviceId || held.protocol.compare(protocol, Qt::CaseInsensitive) != 0)
        return std::nullopt;
    return held;
}

} // namespace Norvik::Hub
