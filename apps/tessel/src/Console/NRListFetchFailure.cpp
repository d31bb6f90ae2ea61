#include "Console/NRListFetchFailure.h"

#include "Norvik/Network/NRRestResponse.h"

#include <QCoreApplication>
#include <QJsonObject>

namespace Norvik::Hub {

QString listFetchFailureText(const Norvik::Network::NRRestResponse &response)
{
    const auto tr = [](const char *text) { return QCoreApplication::translate("NRListFetchFailure", text); };
    const int status = response.status;
    if (status == 0)
        return tr("Cannot reach the server. Check your network connection.");
    if (status == 401)
        return tr("Your sign-in has expired. Please sign in again.");
    if (status == 403)
        return tr("You do not have permission to view this list.");
    if (status == 408)
        return tr("The server took too long to answer. Please try again in a moment.");
    if (status == 429)
        return tr("Too many requests. Please try again in a moment.");
    if (status >= 500)
        return tr("The server could not answer. Please try again in a moment.");
    const QString code =
        response.data.value(QLatin1String("error")).toObject().value(QLatin1String("code")).toString();
    return tr("An unknown error occurred (%1).").arg(code.isEmpty() ? QString::number(status) : code);
}

} // namespace Norvik::Hub
