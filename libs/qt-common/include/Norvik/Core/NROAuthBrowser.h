#pragma once

#include <QString>
#include <QUrl>

namespace Norvik::Core {

// Opens a page (the single-sign-on page) in a private browser window, so that
// the sign-in neither reuses nor leaves cookies in the user's everyday profile.
// Free functions without state.
namespace NROAuthBrowser {

// The first-choice private browser: Chromium ("chromium" on PATH), or empty.
QString findChrome();
// The second choice: Firefox ESR ("firefox-esr" on PATH), or empty.
QString findEdge();
// True when a private window was started; false when the URL went to the
// desktop's default opener instead, or was not a web address.
bool openPrivate(const QUrl &url);

} // namespace NROAuthBrowser

} // namespace Norvik::Core
