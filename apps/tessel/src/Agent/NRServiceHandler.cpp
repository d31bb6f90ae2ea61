/*
 * Validates service names into systemd unit names and runs list, start, stop and restart through
 * the shared backend, whose calls block. Stop and restart both go through stopUnlessOwn, which
 * checks the name, refuses the program's own unit and issues the stop. Restart then polls the
 * unit's ActiveState until it reads as stopped and only then starts it, because a stop job can
 * still be running after StopUnit returns.
 */
#include "Agent/NRServiceHandler.h"

#include "Norvik/Core/NRLogger.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>
#include <QThread>

namespace Norvik::Agent {

namespace {

const QString kMissingName = QStringLiteral("Missing 'name' parameter");

// Fills `unit` and sets `ok` only when the name is valid. On success the returned result is
// default-constructed and carries nothing, so callers must test `ok`, not the result. A missing or
// non-string name reads as empty and gives kMissingName.
NRCommandResult readName(const NRManagementCommand &command, const QString &resultType, QString &unit, bool &ok)
{
    ok = false;
    const QString name = command.params.value(QLatin1String("name")).toString();
    if (name.isEmpty())
        return NRCommandResult::failure(command.id, resultType, kMissingName);
    unit = NRServiceHandler::unitName(name);
    if (unit.isEmpty())
        return NRCommandResult::failure(command.id, resultType, QStringLiteral("Invalid service name"),
                                        QJsonObject{{QStringLiteral("name"), name}});
    ok = true;
    return {};
}

} // namespace

NRServiceHandler::NRServiceHandler(const NRSystemdBackend &backend)
    : m_backend(backend)
{
}

QString NRServiceHandler::unitName(const QString &name)
{
    static const QRegularExpression kSyntax(QStringLiteral("^[A-Za-z0-9:_.@\\\\-]+$"));
    static const QRegularExpression kSuffix(
        QStringLiteral("\\.(service|socket|device|mount|automount|swap|target|path|timer|slice|scope)$"));
    QString unit = name.trimmed();
    // A leading '.' or '-' is rejected, even though both characters are allowed elsewhere.
    if (unit.isEmpty() || unit.startsWith(QLatin1Char('.')) || unit.startsWith(QLatin1Char('-'))
        || !kSyntax.match(unit).hasMatch())
        return {};
    // Without a known type suffix, ".service" is appended: "sshd" becomes "sshd.service",
    // "backup.timer" stays as is, and "foo.bar" becomes "foo.bar.service". The 255-character limit
    // applies after appending.
    if (!kSuffix.match(unit).hasMatch())
        unit += QStringLiteral(".service");
    return unit.size() <= 255 ? unit : QString();
}

QString NRServiceHandler::statusText(const QString &activeState)
{
    // A failed unit counts as stopped, which lets restart go on to start it; reloading counts as
    // running.
    if (activeState == QLatin1String("inactive") || activeState == QLatin1String("failed"))
        return QStringLiteral("stopped");
    if (activeState == QLatin1String("activating"))
        return QStringLiteral("starting");
    if (activeState == QLatin1String("deactivating"))
        return QStringLiteral("stopping");
    if (activeState == QLatin1String("active") || activeState == QLatin1String("reloading"))
        return QStringLiteral("running");
    return QStringLiteral("unknown");
}

bool NRServiceHandler::isOwnService(const QString &name) const
{
    // Fixed names are compared case-insensitively after trimming, so " Norvik-Tessel " matches.
    static const QStringList kOwnNames{QStringLiteral("NorvikTesselReceiver"), QStringLiteral("norvik-tessel"),
                                       QStringLiteral("norvik-tessel.service"), QStringLiteral("NorvikAgent")};
    const QString trimmed = name.trimmed();
    for (const QString &own : kOwnNames) {
        if (trimmed.compare(own, Qt::CaseInsensitive) == 0)
            return true;
    }
    // Next it asks systemd which unit holds this process and compares that with the normalised
    // name, which catches the unit under any name. Each check costs a blocking D-Bus call, and an
    // empty answer never matches.
    const QString own = m_backend.ownUnit();
    return !own.isEmpty() && unitName(trimmed) == own;
}

NRCommandResult NRServiceHandler::handleServiceList(const NRManagementCommand &command) const
{
    const QString resultType = QStringLiteral("service_list_result");
    QString error;
    const auto units = m_backend.listUnits(error);
    if (!units) {
        NR_LOG_WARN(QStringLiteral("Service list failed"), {QStringLiteral("error"), error});
        return NRCommandResult::failure(command.id, resultType, QStringLiteral("Failed to list systemd units"));
    }
    QJsonArray services;
    for (const NRSystemdUnitRow &row : *units) {
        // Only .service rows are listed; sockets, timers and other unit types are dropped.
        if (!row.name.endsWith(QLatin1String(".service")))
            continue;
        // MainPID costs one extra D-Bus call for each row that is not inactive. Inactive rows
        // report pid 0 without asking, and a failed fetch also reads 0.
        const uint pid = row.activeState == QLatin1String("inactive") ? 0 : m_backend.mainPid(row.path);
        services.append(QJsonObject{{QStringLiteral("name"), row.name},
                                    {QStringLiteral("displayName"), row.description},
                                    {QStringLiteral("pid"), static_cast<qint64>(pid)},
                                    {QStringLiteral("status"), statusText(row.activeState)}});
    }
    return NRCommandResult::success(command.id, resultType,
                                    QJsonObject{{QStringLiteral("services"), services},
                                                {QStringLiteral("count"), services.size()}});
}

NRCommandResult NRServiceHandler::handleServiceStart(const NRManagementCommand &command) const
{
    const QString resultType = QStringLiteral("service_start_result");
    QString unit;
    bool ok = false;
    NRCommandResult refused = readName(command, resultType, unit, ok);
    if (!ok)
        return refused;
    NR_LOG_INFO(QStringLiteral("Service start requested"), {QStringLiteral("service"), unit});
    // The reported name is the raw parameter, e.g. "sshd" rather than "sshd.service".
    const QJsonObject data{{QStringLiteral("name"), command.params.value(QLatin1String("name")).toString()}};
    // Starting a running unit is no error for systemd.
    if (const auto failed = m_backend.startUnit(unit))
        return NRCommandResult::failure(command.id, resultType, QStringLiteral("StartUnit failed (%1)").arg(*failed), data);
    return NRCommandResult::success(command.id, resultType, data);
}

std::optional<NRCommandResult> NRServiceHandler::stopUnlessOwn(const NRManagementCommand &command,
                                                                 const QString &resultType, bool restart,
                                                                 QString &unit) const
{
    bool ok = false;
    NRCommandResult refused = readName(command, resultType, unit, ok);
    if (!ok)
        return refused;
    // The own-service check uses the raw name, while the stop uses the normalised unit. Validity
    // is checked first, so an invalid name is reported as invalid even if it resembles an own
    // name.
    const QString name = command.params.value(QLatin1String("name")).toString();
    if (isOwnService(name)) {
        NR_LOG_WARN(restart ? QStringLiteral("Refused to restart own service") : QStringLiteral("Refused to stop own service"),
                    {QStringLiteral("service"), name});
        return NRCommandResult::failure(
            command.id, resultType,
            restart ? QStringLiteral("Refusing to restart the Norvik service: stopping it severs the channel carrying "
                                     "the command, and the start would never run")
                    : QStringLiteral("Refusing to stop the Norvik service: this is the channel carrying the command, "
                                     "and nothing remote could restart it"));
    }
    NR_LOG_INFO(restart ? QStringLiteral("Service restart requested") : QStringLiteral("Service stop requested"),
                {QStringLiteral("service"), unit});
    // Stopping a stopped unit is no error for systemd.
    if (const auto failed = m_backend.stopUnit(unit))
        return NRCommandResult::failure(command.id, resultType, QStringLiteral("StopUnit failed (%1)").arg(*failed),
                                        QJsonObject{{QStringLiteral("name"), name}});
    // No value means the stop job was accepted and the caller continues, with `unit` holding the
    // normalised name.
    return std::nullopt;
}

NRCommandResult NRServiceHandler::handleServiceStop(const NRManagementCommand &command) const
{
    const QString resultType = QStringLiteral("service_stop_result");
    QString unit;
    if (auto done = stopUnlessOwn(command, resultType, false, unit))
        return *done;
    return NRCommandResult::success(command.id, resultType,
                                    QJsonObject{{QStringLiteral("name"), command.params.value(QLatin1String("name"))}});
}

NRCommandResult NRServiceHandler::handleServiceRestart(const NRManagementCommand &command,
                                                       const std::atomic_bool *cancelled) const
{
    const QString resultType = QStringLiteral("service_restart_result");
    QString unit;
    if (auto done = stopUnlessOwn(command, resultType, true, unit))
        return *done;
    const QJsonObject data{{QStringLiteral("name"), command.params.value(QLatin1String("name"))}};

    QElapsedTimer clock;
    clock.start();
    // With the defaults of 200 and 15000 this polls about 75 times, plus D-Bus time. Cancellation
    // is noticed only between polls, and a null pointer means the wait cannot be cancelled.
    while (clock.elapsed() < restartLimitMs && !(cancelled && cancelled->load())) {
        QString error;
        const auto state = m_backend.activeState(unit, error);
        // A state that cannot be read ends the wait and falls through to the same "did not stop"
        // failure below.
        if (!state)
            break;
        // A unit that systemd has already unloaded comes back from the backend as "inactive", so
        // it counts as stopped here.
        if (statusText(*state) == QLatin1String("stopped")) {
            if (const auto failed = m_backend.startUnit(unit))
                return NRCommandResult::failure(command.id, resultType,
                                                QStringLiteral("StartUnit failed (%1)").arg(*failed), data);
            return NRCommandResult::success(command.id, resultType, data);
        }
        QThread::msleep(static_cast<unsigned long>(restartPollMs));
    }
    return NRCommandResult::failure(command.id, resultType,
                                    QStringLiteral("Service did not stop within %1ms").arg(kRestartLimitMs), data);
}

} // namespace Norvik::Agent
