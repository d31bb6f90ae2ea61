#pragma once

#include <cstdint>

namespace Norvik::Redirect {

// State of a USB device in redirection; carried as a JSON number.
enum class NRUsbRedirectStatus : std::uint8_t {
    Available = 0,
    Shared = 1,
    Failed = 3,
    Refused = 5,
};

} // namespace Norvik::Redirect
