#pragma once

#include <QtGlobal>

namespace Norvik::Tessel {

// One source of relay pictures: whether a dependent picture was lost (so
// frames are held back until a key frame) and how many were not sent since
// the last summary.
struct NRRelayPictureStats
{
    bool awaitingKeyframe = false;
    qint64 skipped = 0;
};

} // namespace Norvik::Tessel
