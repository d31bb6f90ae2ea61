#include "Capture/NRCompanionEncoder.h"

#include "Norvik/Encoding/NRTurboJpegEncoder.h"

#include <QtConcurrent/QtConcurrentRun>

namespace Norvik::Agent {

NRCompanionEncoder::NRCompanionEncoder()
{
    m_pool.setMaxThreadCount(1);
}

void NRCompanionEncoder::begin(Capture::NRTurboJpegEncoder *encoder, const QImage &picture)
{
    m_pending = QtConcurrent::run(&m_pool, [encoder, picture] {
        return encoder ? encoder->encode(picture, false) : QByteArray();
    });
}

QByteArray NRCompanionEncoder::take()
{
    if (!m_pending.isValid())
        return {};
    const QByteArray jpeg = m_pending.result();
    m_pending = {};
    return jpeg;
}

bool NRCompanionEncoder::isDone() const
{
    return m_pending.isValid() && m_pending.isFinished();
}

} // namespace Norvik::Agent
