#pragma once

#include <QMetaType>
#include <QString>

#include <iterator>

namespace Norvik::Agent {

// Where the updater stands.
enum class NRUpdateState : quint8 {
    Idle = 0,
    Checking = 1,
    Available = 2,
    Downloading = 3,
    Downloaded = 4,
    Verifying = 5,
    Verified = 6,
    Applying = 7,
    PendingRestart = 8,
    RollingBack = 9,
    Failed = 10,
};

// The names the logs use: "IDLE", "CHECKING", ...; "UNKNOWN" for any other value.
inline QString updateStateName(NRUpdateState state)
{
    static const char *const names[] = {"IDLE", "CHECKING", "AVAILABLE", "DOWNLOADING", "DOWNLOADED", "VERIFYING",
                                        "VERIFIED", "APPLYING", "PENDING_RESTART", "ROLLING_BACK", "FAILED"};
    const auto index = static_cast<unsigned>(state);
    return index < std::size(names) ? QString::fromLatin1(names[index]) : QStringLiteral("UNKNOWN");
}

} // namespace Norvik::Agent

Q_DECLARE_METATYPE(Norvik::Agent::NRUpdateState)
