#include "Norvik/Encoding/NREncoderFactory.h"

#include "Norvik/Encoding/NRFFmpegEncoder.h"
#include "Norvik/Encoding/NRSoftwareEncoder.h"

#include <QDebug>

namespace Norvik::Capture {

std::unique_ptr<NRIEncoder> NREncoderFactory::createEncoder(NRCodecType codec)
{
    if (codec == NRCodecType::H264 || codec == NRCodecType::AV1) {
        qDebug() << "NREncoderFactory: FFmpeg available, trying H.264/AV1" << "for codec" << static_cast<int>(codec);
        return std::make_unique<NRFFmpegEncoder>();
    }
    qDebug() << "NREncoderFactory: using JPEG Software encoder (fallback)";
    return std::make_unique<NRSoftwareEncoder>();
}

} // namespace Norvik::Capture
