#include "Agent/NRCommandCodec.h"

#include <QHash>

#include <cmath>

namespace Norvik::Agent {

namespace {

struct NameEntry
{
    const char *name;
    NRCommandType type;
};

// The older command names; set_monitor has none.
constexpr NameEntry kOlderNames[] = {
    {"exec", NRCommandType::Exec},
    {"restart", NRCommandType::Restart},
    {"shutdown", NRCommandType::Shutdown},
    {"sleep", NRCommandType::Sleep},
    {"wol", NRCommandType::Wol},
    {"process_list", NRCommandType::ProcessList},
    {"process_kill", NRCommandType::ProcessKill},
    {"service_list", NRCommandType::ServiceList},
    {"service_start", NRCommandType::ServiceStart},
    {"service_stop", NRCommandType::ServiceStop},
    {"metrics", NRCommandType::Metrics},
    {"inventory_sync", NRCommandType::InventorySync},
    {"file_upload", NRCommandType::FileUpload},
    {"monitor_list", NRCommandType::MonitorList},
    {"service_restart", NRCommandType::ServiceRestart},
};

QString text(const QJsonObject &message, const char *key)
{
    return message.value(QLatin1String(key)).toString();
}

} // namespace

qint64 NRCommandCodec::integerOr(const QJsonValue &value, qint64 fallback)
{
    if (!value.isDouble())
        return fallback;
    const double d = value.toDouble();
    if (!std::isfinite(d) || std::trunc(d) != d || std::fabs(d) > 9.0e15)
        return fallback;
    return static_cast<qint64>(d);
}

NRManagementCommand NRCommandCodec::parseCommand(const QJsonObject &message)
{
    NRManagementCommand command;
    const QString type = text(message, "type");
    const bool requestForm = message.contains(QLatin1String("requestId")) && type == type.toUpper()
        && type.contains(QLatin1Char('_'));
    if (requestForm) {
        command.id = text(message, "requestId");
        command.type = commandTypeFromRequest(type, message);
        command.params = paramsFromRequest(type, message);
        command.resultType = resultTypeFor(type);
    } else {
        command.id = text(message, "id");
        command.type = commandTypeFromName(type);
        command.params = message.value(QLatin1String("params")).toObject();
    }
    return command;
}

NRCommandType NRCommandCodec::commandTypeFromRequest(const QString &type, const QJsonObject &message)
{
    if (type == QLatin1String("EXEC_COMMAND"))
        return NRCommandType::Exec;
    if (type == QLatin1String("POWER_ACTION")) {
        const QString action = text(message, "action");
        if (action == QLatin1String("restart"))
            return NRCommandType::Restart;
        if (action == QLatin1String("shutdown"))
            return NRCommandType::Shutdown;
        if (action == QLatin1String("sleep"))
            return NRCommandType::Sleep;
        return NRCommandType::Unknown;
    }
    if (type == QLatin1String("PROCESS_LIST_REQUEST"))
        return NRCommandType::ProcessList;
    if (type == QLatin1String("PROCESS_KILL_REQUEST"))
        return NRCommandType::ProcessKill;
    if (type == QLatin1String("SERVICE_LIST_REQUEST"))
        return NRCommandType::ServiceList;
    if (type == QLatin1String("SERVICE_ACTION_REQUEST")) {
        const QString action = text(message, "action");
        if (action == QLatin1String("stop"))
            return NRCommandType::ServiceStop;
        if (action == QLatin1String("restart"))
            return NRCommandType::ServiceRestart;
        return NRCommandType::ServiceStart;
    }
    if (type == QLatin1String("MONITOR_LIST_REQUEST"))
        return NRCommandType::MonitorList;
    if (type == QLatin1String("SET_MONITOR"))
        return NRCommandType::SetMonitor;
    if (type == QLatin1String("INVENTORY_REFRESH_REQUEST"))
        return NRCommandType::InventorySync;
    return NRCommandType::Unknown;
}

QJsonObject NRCommandCodec::paramsFromRequest(const QString &type, const QJsonObject &message)
{
    QJsonObject params;
    const auto copy = [&](const char *from, const char *to) {
        if (message.contains(QLatin1String(from)))
            params.insert(QLatin1String(to), message.value(QLatin1String(from)));
    };
    copy("actor", "actor");
    if (type == QLatin1String("EXEC_COMMAND")) {
        copy("command", "command");
        params.insert(QStringLiteral("timeoutMs"), integerOr(message.value(QLatin1String("timeout")), 30000));
    } else if (type == QLatin1String("POWER_ACTION")) {
        params.insert(QStringLiteral("delaySecs"), integerOr(message.value(QLatin1String("delaySeconds")), 5));
    } else if (type == QLatin1String("PROCESS_KILL_REQUEST")) {
        copy("pid", "pid");
    } else if (type == QLatin1String("SERVICE_ACTION_REQUEST")) {
        copy("name", "name");
    } else if (type == QLatin1String("SET_MONITOR")) {
        copy("monitorIndex", "monitorIndex");
    }
    return params;
}

QString NRCommandCodec::resultTypeFor(const QString &type)
{
    static const QHash<QString, QString> kReplies{
        {QStringLiteral("EXEC_COMMAND"), QStringLiteral("EXEC_RESULT")},
        {QStringLiteral("PROCESS_LIST_REQUEST"), QStringLiteral("PROCESS_LIST_RESULT")},
        {QStringLiteral("PROCESS_KILL_REQUEST"), QStringLiteral("PROCESS_KILL_RESULT")},
        {QStringLiteral("SERVICE_LIST_REQUEST"), QStringLiteral("SERVICE_LIST_RESULT")},
        {QStringLiteral("SERVICE_ACTION_REQUEST"), QStringLiteral("SERVICE_ACTION_RESULT")},
        {QStringLiteral("MONITOR_LIST_REQUEST"), QStringLiteral("MONITOR_LIST_RESULT")},
        {QStringLiteral("SET_MONITOR"), QStringLiteral("SET_MONITOR_RESULT")},
        {QStringLiteral("POWER_ACTION"), QStringLiteral("POWER_ACTION_RESULT")},
    };
    return kReplies.value(type);
}

NRCommandType NRCommandCodec::commandTypeFromName(const QString &name)
{
    // Built once, thread-safely, on first use.
    static const QHash<QString, NRCommandType> kTable = [] {
        QHash<QString, NRCommandType> table;
        for (const NameEntry &entry : kOlderNames)
            table.insert(QString::fromLatin1(entry.name), entry.type);
        return table;
    }();
    return kTable.value(name, NRCommandType::Unknown);
}

QString NRCommandCodec::olderResultType(NRCommandType type)
{
    if (type == NRCommandType::SetMonitor)
        return QStringLiteral("set_monitor_result");
    for (const NameEntry &entry : kOlderNames) {
        if (entry.type == type)
            return QString::fromLatin1(entry.name) + QStringLiteral("_result");
    }
    return {};
}

std::optional<NRCommandResult> NRCommandCodec::unsupportedRequestResult(const NRManagementCommand &command,
                                                                        const QJsonObject &message)
{
    if (command.id.isEmpty() || command.resultType.isEmpty())
        return std::nullopt;
    const QString action = text(message, "action");
    NRCommandResult result;
    result.id = command.id;
    result.status = QStringLiteral("error");
    result.resultType = command.resultType;
    result.error = action.isEmpty() ? QStringLiteral("POWER_ACTION without an action")
                                    : QStringLiteral("Unknown power action: %1").arg(action);
    return result;
}

QJsonObject NRCommandCodec::resultToJson(const NRCommandResult &result)
{
    QJsonObject json;
    const bool failed = result.status == QLatin1String("error");
    if (result.resultType.isEmpty()) {
        json.insert(QStringLiteral("type"), result.type);
        json.insert(QStringLiteral("id"), result.id);
        json.insert(QStringLiteral("status"), result.status);
        if (!result.data.isEmpty())
            json.insert(QStringLiteral("data"), result.data);
        if (!result.error.isEmpty())
            json.insert(QStringLiteral("error"), result.error);
        return json;
    }
    json.insert(QStringLiteral("type"), result.resultType);
    json.insert(QStringLiteral("requestId"), result.id);
    for (auto it = result.data.begin(); it != result.data.end(); ++it)
        json.insert(it.key(), it.value());
    if (failed) {
        if (result.resultType == QLatin1String("EXEC_RESULT")) {
            const auto fill = [&](const QString &key, const QJsonValue &value) {
                if (!json.contains(key))
                    json.insert(key, value);
            };
            fill(QStringLiteral("exitCode"), -1);
            fill(QStringLiteral("stdout"), QString());
            fill(QStringLiteral("stderr"), result.error);
        } else {
            json.insert(QStringLiteral("error"), result.error);
        }
    }
    return json;
}

} // namespace Norvik::Agent
