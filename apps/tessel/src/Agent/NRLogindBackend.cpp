/*
 * Asks systemd-logind over D-Bus whether this account may power off, reboot or suspend, and makes
 * those calls. Every call blocks up to a time limit and turns an error reply into readable text,
 * with std::nullopt meaning success. Power commands ask the matching Can* method first and stop at
 * a refusal, before the command itself is sent.
 */
#include "Agent/NRLogindBackend.h"

#include <QDBusMessage>
#include <QDateTime>

namespace Norvik::Agent {

namespace {

const QString kService = QStringLiteral("org.freedesktop.login1");
const QString kPath = QStringLiteral("/org/freedesktop/login1");
const QString kInterface = QStringLiteral("org.freedesktop.login1.Manager");

// NoReply and Timeout both mean the call ran out of time, so their text names the limit; any other
// error reports logind's message and error name.
QString callFailure(const QString &method, const QDBusMessage &reply, int limitMs)
{
    if (reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.NoReply")
        || reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.Timeout"))
        return QStringLiteral("%1 did not answer in %2 ms").arg(method).arg(limitMs);
    return QStringLiteral("%1 failed: %2 (%3)").arg(method, reply.errorMessage(), reply.errorName());
}

} // namespace

NRLogindBackend::NRLogindBackend(const QDBusConnection &bus)
    : m_bus(bus)
{
}

std::optional<QString> NRLogindBackend::privilege(const QString &canMethod) const
{
    const QDBusMessage reply = m_bus.call(QDBusMessage::createMethodCall(kService, kPath, kInterface, canMethod),
                                          QDBus::Block, kCallTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage)
        return callFailure(canMethod, reply, kCallTimeoutMs);
    // "challenge" would need someone at the PC to authenticate; only "yes" lets
    // a remote request through.
    if (reply.arguments().value(0).toString() != QLatin1String("yes"))
        return QStringLiteral("this account does not hold the shutdown privilege");
    return std::nullopt;
}

std::optional<QString> NRLogindBackend::runPowerCommand(const NRPowerCommand &command, int limitMs) const
{
    // A reboot is either the Reboot method or ScheduleShutdown whose first argument is "reboot";
    // everything else, including other ScheduleShutdown kinds, is checked against CanPowerOff.
    const bool reboot = command.program == QLatin1String("Reboot")
        || (command.program == QLatin1String("ScheduleShutdown") && command.arguments.value(0) == QLatin1String("reboot"));
    // The privilege query always uses kCallTimeoutMs; only the command itself uses limitMs.
    if (auto refused = privilege(reboot ? QStringLiteral("CanReboot") : QStringLiteral("CanPowerOff")))
        return refused;

    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, command.program);
    if (command.program == QLatin1String("ScheduleShutdown")) {
        const qint64 delaySecs = command.arguments.value(1).toLongLong();
        // logind takes the scheduled time in microseconds since the epoch: a delay of 60 gives now
        // plus 60000 ms, then multiplied by 1000. A missing or non-numeric delay reads as 0,
        // meaning now.
        const quint64 when = quint64(QDateTime::currentMSecsSinceEpoch() + delaySecs * 1000) * 1000;
        call << command.arguments.value(0) << QVariant::fromValue<quint64>(when);
    } else {
        call << false; // not interactive: nobody at the PC is asked
    }
    const QDBusMessage reply = m_bus.call(call, QDBus::Block, limitMs);
    if (reply.type() != QDBusMessage::ReplyMessage)
        return callFailure(command.program, reply, limitMs);
    return std::nullopt;
}

std::optional<QString> NRLogindBackend::suspendPrivilege() const
{
    return privilege(QStringLiteral("CanSuspend"));
}

// Suspend does not ask CanSuspend itself; suspendPrivilege is that separate check. Its error text
// carries only the error name.
std::optional<QString> NRLogindBackend::suspend() const
{
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Suspend"));
    call << false;
    const QDBusMessage reply = m_bus.call(call, QDBus::Block, kCallTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage)
        return QStringLiteral("Suspend failed (%1)").arg(reply.errorName());
    return std::nullopt;
}

} // namespace Norvik::Agent
