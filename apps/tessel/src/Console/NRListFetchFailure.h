#pragma once

#include <QString>

namespace Norvik::Network {
struct NRRestResponse;
} // namespace Norvik::Network

namespace Norvik::Hub {

// The text a console list shows when its fetch failed, translated in
// "NRListFetchFailure". Only the server's error code can appear in it, never
// its message.
QString listFetchFailureText(const Norvik::Network::NRRestResponse &response);

} // namespace Norvik::Hub
