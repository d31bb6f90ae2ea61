#pragma once

#include "Agent/NRUpdateManifest.h"
#include "Agent/NRUpdateState.h"

#include <QString>
#include <QVersionNumber>

namespace Norvik::Agent {

// An offer from a check reply, after its signed manifest was verified: sizes
// and digests are the manifest's, the patch is kept only when the manifest
// vouches for one from the running version.
struct NRUpdateInfo
{
    QVersionNumber version;
    qint64 fullSize = 0;
    qint64 patchSize = 0;
    QString sha256Full;
    QString sha256Patch;
    QString downloadUrlFull;
    QString downloadUrlPatch;
    QString releaseNotes;
    bool mandatory = false;
    NRUpdateManifest manifest;
};

} // namespace Norvik::Agent
