#pragma once

#include "Agent/NRManagementCommand.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <optional>

namespace Norvik::Agent {

// Turns a management message of either form into one NRManagementCommand and
// a result back into the reply of the form the command came in.
class NRCommandCodec
{
public:
    NRCommandCodec() = delete;

    static NRManagementCommand parseCommand(const QJsonObject &message);
    static NRCommandType commandTypeFromRequest(const QString &type, const QJsonObject &message);
    static QJsonObject paramsFromRequest(const QString &type, const QJsonObject &message);
    static QString resultTypeFor(const QString &type);
    static NRCommandType commandTypeFromName(const QString &name);
    // The older result type of a command type ("exec_result"); empty for unknown.
    static QString olderResultType(NRCommandType type);
    // The one refusal that an unusable command gets: a request-form
    // "POWER_ACTION" without a usable action.
    static std::optional<NRCommandResult> unsupportedRequestResult(const NRManagementCommand &command,
                                                                   const QJsonObject &message);
    static QJsonObject resultToJson(const NRCommandResult &result);

    // A JSON number without a fractional part as an integer, else `fallback`.
    static qint64 integerOr(const QJsonValue &value, qint64 fallback);
};

} // namespace Norvik::Agent
