#pragma once

#include <QString>

namespace Norvik::Network {
struct NRRestResponse;
} // namespace Norvik::Network

namespace Norvik::Tessel {

// What the console shows when a REST call failed: a reason from the server's
// error code or the HTTP status, and where the caller wants it a lead sentence
// naming the action. Every fixed text is translated when it is built, in the
// context that names its family ("NRActionFailure", "NRSignInFailure"); a
// server's own "message" is shown as it arrived.

// The reason alone, translated in "NRActionFailure".
QString actionFailureReason(const Norvik::Network::NRRestResponse &response);
// The (already translated) lead, one blank, the reason.
QString actionFailureMessage(const QString &lead, const Norvik::Network::NRRestResponse &response);
// Lead and reason given as source texts, both translated in "NRSignInFailure".
QString signInFailureText(const char *lead, const char *reason);
// The failed answer of a password sign-in.
QString loginFailureText(const Norvik::Network::NRRestResponse &response);
// The failed answer of a session start.
QString sessionStartFailureText(const Norvik::Network::NRRestResponse &response);

} // namespace Norvik::Tessel
