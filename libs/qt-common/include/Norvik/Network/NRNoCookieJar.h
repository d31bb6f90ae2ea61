#pragma once

#include <QNetworkCookieJar>

namespace Norvik::Network {

// A cookie jar that keeps nothing, so that no server cookie is ever stored or sent back.
class NRNoCookieJar : public QNetworkCookieJar
{
    Q_OBJECT

public:
    using QNetworkCookieJar::QNetworkCookieJar;

    bool setCookiesFromUrl(const QList<QNetworkCookie> &cookieList, const QUrl &url) override;
};

} // namespace Norvik::Network
