#include "Norvik/Network/NRNoCookieJar.h"

namespace Norvik::Network {

bool NRNoCookieJar::setCookiesFromUrl(const QList<QNetworkCookie> &, const QUrl &)
{
    return false;
}

} // namespace Norvik::Network
