#include "Receiver/NRRecordingStateMessage.h"

namespace Norvik::Agent {

NRRecordingStateMessage parseRecordingStateMessage(const QJsonObject &message)
{
    NRRecordingStateMessage result;
    const QString type = message.value(QStringLiteral("type")).toString();
    if (type == QLatin1String("RECORDING_STOPPED")) {
        result.valid = true;
    } else if (type == QLatin1String("RECORDING_STATE")) {
        result.recording = message.value(QStringLiteral("recording")).toBool(false);
        result.byController = message.value(QStringLiteral("by")).toString() == QLatin1String("controller");
        result.valid = true;
    }
    return result;
}

} // namespace Norvik::Agent
