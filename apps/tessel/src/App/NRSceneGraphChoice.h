#pragma once

#include <QByteArray>

namespace Norvik::Tessel {

// The scene graph's backend, chosen once before the first window. Where the
// display's OpenGL is a software rasteriser (llvmpipe, softpipe: virtual
// machines, remote desktops, machines without a GPU), Qt Quick's software
// adaptation draws the same screens for far less processor time than OpenGL
// emulated on the processor: no shader compiles before the first frame, only
// the changed parts of a window repainted, frames paced to the display. A
// backend the user or the environment names (QT_QUICK_BACKEND,
// QSG_RHI_BACKEND) is kept.
class NRSceneGraphChoice
{
public:
    // Call after the application object exists and before any Qt Quick window.
    // Returns true when the software adaptation was chosen.
    static bool apply();

    // Whether an OpenGL renderer name (GL_RENDERER) is a software rasteriser.
    static bool isSoftwareRenderer(const QByteArray &renderer);
};

} // namespace Norvik::Tessel
