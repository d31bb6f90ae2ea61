#include "Norvik/Core/NROAuthBrowser.h"

#include "Norvik/Core/NRLogger.h"

#include <QProcess>
#include <QStandardPaths>

namespace Norvik::Core::NROAuthBrowser {

QString findChrome()
{
    return QStandardPaths::findExecutable(QStringLiteral("chromium"));
}

QString findEdge()
{
    return QStandardPaths::findExecutable(QStringLiteral("firefox-esr"));
}

bool openPrivate(const QUrl &url)
{
    // Only web addresses go to a browser: another scheme would hand the text to
    // whatever program claims it, and a relative text could pass for an option.
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != QLatin1String("https") && scheme != QLatin1String("http"))) {
        NR_LOG_WARN(QStringLiteral("OAuth: refusing to open a URL that is not http or https"),
                    {QStringLiteral("scheme"), scheme});
        return false;
    }
    const QString text = url.toString(QUrl::PrettyDecoded);

    const QString chromium = findChrome();
    if (!chromium.isEmpty() && QProcess::startDetached(chromium, {QStringLiteral("--incognito"), text})) {
        NR_LOG_INFO(QStringLiteral("OAuth: launched Chromium --incognito"), {QStringLiteral("chromium"), chromium});
        return true;
    }

    const QString firefox = findEdge();
    if (!firefox.isEmpty() && QProcess::startDetached(firefox, {QStringLiteral("--private-window"), text})) {
        NR_LOG_INFO(QStringLiteral("OAuth: launched Firefox --private-window"), {QStringLiteral("firefox"), firefox});
        return true;
    }

    NR_LOG_WARN(QStringLiteral("OAuth: no private-mode browser launcher succeeded \u2014 falling back to xdg-open "
                               "(cookies may be shared with the user's default browser session)"));
    const QString opener = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    if (!opener.isEmpty())
        QProcess::startDetached(opener, {text});
    return false;
}

} // namespace Norvik::Core::NROAuthBrowser
