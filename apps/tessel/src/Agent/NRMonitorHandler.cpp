/*
 * Answers the two monitor commands. handleMonitorList needs a running QGuiApplication and a
 * display that NRXMonitorList could open, and fails with the same message when either is missing.
 * handleSetMonitor only validates the index and hands it to the caller's callback, which is left
 * to do the switch itself.
 */
#include "Agent/NRMonitorHandler.h"

#include "Norvik/Core/NRLogger.h"
#include "Norvik/Platform/NRXMonitorList.h"

#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonObject>

#include <climits>

namespace Norvik::Agent {

NRCommandResult NRMonitorHandler::handleMonitorList(const NRManagementCommand &command, const QByteArray &displayName)
{
    const QString resultType = QStringLiteral("monitor_list_result");
    const QString noDisplay = QStringLiteral("No QApplication instance");
    // qobject_cast fails both when there is no application object and when it is a plain
    // QCoreApplication, so a headless process answers with an error before any display is opened.
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        return NRCommandResult::failure(command.id, resultType, noDisplay);
    bool opened = false;
    const auto monitors = Norvik::Platform::NRXMonitorList::read(displayName, &opened);
    if (!opened)
        return NRCommandResult::failure(command.id, resultType, noDisplay);
    QJsonArray list;
    for (const auto &monitor : monitors) {
        list.append(QJsonObject{{QStringLiteral("name"), monitor.name},
                                {QStringLiteral("x"), monitor.geometry.x()},
                                {QStringLiteral("y"), monitor.geometry.y()},
                                {QStringLiteral("width"), monitor.geometry.width()},
                                {QStringLiteral("height"), monitor.geometry.height()},
                                {QStringLiteral("primary"), monitor.primary}});
    }
    // count is always the length of the monitors array.
    return NRCommandResult::success(command.id, resultType,
                                    QJsonObject{{QStringLiteral("monitors"), list},
                                                {QStringLiteral("count"), list.size()}});
}

NRCommandResult NRMonitorHandler::handleSetMonitor(const NRManagementCommand &command,
                                                   const std::function<void(int)> &request)
{
    const QString resultType = QStringLiteral("set_monitor_result");
    const QJsonValue value = command.params.value(QLatin1String("monitorIndex"));
    // A missing key, a string or any other non-number fails before any conversion.
    if (!value.isDouble()) {
        NR_LOG_WARN(QStringLiteral("SET_MONITOR without a usable monitorIndex"), {QStringLiteral("id"), command.id});
        return NRCommandResult::failure(command.id, resultType, QStringLiteral("monitorIndex missing or not a number"));
    }
    // A fractional number reads as 0, as QJsonValue::toInt has it; so does one out of range.
    const int index = value.toInt(0);
    // Negative indexes are refused; no upper bound against the number of monitors is checked here.
    if (index < 0)
        return NRCommandResult::failure(command.id, resultType, QStringLiteral("monitorIndex must not be negative"));
    NR_LOG_INFO(QStringLiteral("Monitor switch requested over the management channel"), {QStringLiteral("index"), index});
    // An empty callback is skipped, yet the reply still reports accepted as true.
    if (request)
        request(index);
    return NRCommandResult::success(command.id, resultType,
                                    QJsonObject{{QStringLiteral("monitorIndex"), index}, {QStringLiteral("accepted"), true}});
}

} // namespace Norvik::Agent
