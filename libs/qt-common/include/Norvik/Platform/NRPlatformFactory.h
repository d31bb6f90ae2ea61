#pragma once

#include "Norvik/Platform/NRCodecType.h"

#include <QString>

#include <memory>

namespace Norvik::Capture {
class NRICaptureBackend;
class NRIEncoder;
} // namespace Norvik::Capture
namespace Norvik::Input {
class NRIInputInjector;
}
namespace Norvik::Redirect {
class NRIPrinterRedirect;
class NRIUsbRedirect;
} // namespace Norvik::Redirect

namespace Norvik::Platform {

class NRISessionPresence;

// Creates this platform's implementations of the device interfaces. Every
// object is new, owned by the caller and not yet initialised. A null result
// means the platform (or this build) has no implementation; callers take their
// "not available" path.
class NRPlatformFactory
{
public:
    NRPlatformFactory() = delete;

    // fallback: the primary backend stalled; use the compatible one.
    static std::unique_ptr<Capture::NRICaptureBackend> createCaptureBackend(bool fallback);
    static std::unique_ptr<Capture::NRIEncoder> createEncoder(Capture::NRCodecType codec);
    static std::unique_ptr<Input::NRIInputInjector> createInputInjector();
    static std::unique_ptr<Redirect::NRIPrinterRedirect> createPrinterRedirect();
    static std::unique_ptr<Redirect::NRIUsbRedirect> createUsbRedirect();
    // Follows the display of the desktop session this process runs in.
    static std::unique_ptr<NRISessionPresence> createSessionPresence();
    static QString platformName();
};

} // namespace Norvik::Platform
