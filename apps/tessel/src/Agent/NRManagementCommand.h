#pragma once

#include <QJsonObject>
#include <QMetaType>
#include <QString>
#include <QStringList>

#include <cstdint>

namespace Norvik::Agent {

// A management command, named after the command names of the older message
// form. The request form ("EXEC_COMMAND", "POWER_ACTION", ...) maps onto them.
enum class NRCommandType : std::uint8_t {
    Exec = 0,
    Restart = 1,
    Shutdown = 2,
    Sleep = 3,
    Wol = 4,
    ProcessList = 5,
    ProcessKill = 6,
    ServiceList = 7,
    ServiceStart = 8,
    ServiceStop = 9,
    Metrics = 10,
    InventorySync = 11,
    FileUpload = 12,
    MonitorList = 13,
    ServiceRestart = 14,
    SetMonitor = 15,
    Unknown = 255,
};

// One command as the server sent it, in either form; the arguments always
// under the older names.
struct NRManagementCommand
{
    QString id;
    NRCommandType type = NRCommandType::Unknown;
    QJsonObject params;
    QString resultType; // reply type of a request-form command; empty: answer in the older form
};

// A command's outcome. `type` is the older result type ("exec_result"), or
// "permission_denied" when the device policy refused it.
struct NRCommandResult
{
    QString id;
    QString type;
    QString status;
    QJsonObject data;
    QString error;
    QString resultType;

    static NRCommandResult success(const QString &id, const QString &type, const QJsonObject &data = {})
    {
        return {id, type, QStringLiteral("success"), data, QString(), QString()};
    }
    static NRCommandResult failure(const QString &id, const QString &type, const QString &error,
                                   const QJsonObject &data = {})
    {
        return {id, type, QStringLiteral("error"), data, error, QString()};
    }
};

// The system call that starts a power action: the logind method and its
// arguments as text, so that the logic can be checked without calling it.
struct NRPowerCommand
{
    QString program;
    QStringList arguments;
};

} // namespace Norvik::Agent

Q_DECLARE_METATYPE(Norvik::Agent::NRManagementCommand)
Q_DECLARE_METATYPE(Norvik::Agent::NRCommandResult)
