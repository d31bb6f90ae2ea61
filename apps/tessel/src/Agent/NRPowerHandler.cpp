/*
 * Turns restart, shutdown and sleep commands into results. The effects run through caller-supplied
 * function objects: an empty optional means success, and a text is the failure reason that goes
 * into the result.
 */
#include "Agent/NRPowerHandler.h"

#include "Agent/NRCommandCodec.h"

#include "Norvik/Core/NRLogger.h"

#include <QJsonObject>

#include <algorithm>
#include <climits>

namespace Norvik::Agent {

NRPowerCommand NRPowerHandler::buildPowerCommand(NRCommandType type, int delaySecs)
{
    const bool restart = type == NRCommandType::Restart;
    // Negative delays become 0, so they take the immediate Reboot/PowerOff path instead of
    // scheduling.
    const int delay = std::max(0, delaySecs);
    if (delay == 0)
        return {restart ? QStringLiteral("Reboot") : QStringLiteral("PowerOff"), {}};
    return {QStringLiteral("ScheduleShutdown"),
            {restart ? QStringLiteral("reboot") : QStringLiteral("poweroff"), QString::number(delay)}};
}

NRCommandResult NRPowerHandler::handleRestartOrShutdown(const NRManagementCommand &command, NRCommandType type,
                                                        const Runner &runner)
{
    const bool restart = type == NRCommandType::Restart;
    const QString resultType = restart ? QStringLiteral("restart_result") : QStringLiteral("shutdown_result");
    // delaySecs falls back to 5 when it is absent or unreadable. The 64-bit value is clamped into
    // int range, so 5000000000 becomes INT_MAX instead of wrapping.
    const qint64 read = NRCommandCodec::integerOr(command.params.value(QLatin1String("delaySecs")), 5);
    const int delay = static_cast<int>(std::clamp<qint64>(read, INT_MIN, INT_MAX));
    NR_LOG_WARN(restart ? QStringLiteral("System restart requested") : QStringLiteral("System shutdown requested"),
                {QStringLiteral("delaySecs"), delay});
    // The runner gets the built command. A returned reason produces a failure whose message is
    // prefixed by the action that failed.
    if (const auto refused = runner(buildPowerCommand(type, delay))) {
        NR_LOG_ERROR(restart ? QStringLiteral("System restart refused") : QStringLiteral("System shutdown refused"),
                     {QStringLiteral("reason"), *refused});
        return NRCommandResult::failure(command.id, resultType,
                                        (restart ? QStringLiteral("Failed to initiate system restart: ")
                                                 : QStringLiteral("Failed to initiate system shutdown: "))
                                            + *refused);
    }
    return NRCommandResult::success(command.id, resultType, QJsonObject{{QStringLiteral("delaySecs"), delay}});
}

NRCommandResult NRPowerHandler::handleSleep(const NRManagementCommand &command, const Step &privilege,
                                            const Step &suspend)
{
    const QString resultType = QStringLiteral("sleep_result");
    NR_LOG_INFO(QStringLiteral("System sleep requested"));
    // The privilege step runs first. When it refuses, suspend is never called and the reason is
    // prefixed "Sleep refused: "; a suspend failure text is passed on unchanged.
    if (const auto refused = privilege())
        return NRCommandResult::failure(command.id, resultType, QStringLiteral("Sleep refused: ") + *refused);
    if (const auto failed = suspend())
        return NRCommandResult::failure(command.id, resultType, *failed);
    return NRCommandResult::success(command.id, resultType);
}

} // namespace Norvik::Agent
