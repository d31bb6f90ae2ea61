#pragma once

#include <QJsonObject>

namespace Norvik::Agent {

// What a RECORDING_STATE or RECORDING_STOPPED message says about the
// technician's recording of the session.
struct NRRecordingStateMessage
{
    bool recording = false;
    bool byController = false;
    bool valid = false;
};

NRRecordingStateMessage parseRecordingStateMessage(const QJsonObject &message);

} // namespace Norvik::Agent
