/*
 * Turns a failed list-fetch reply into one translated sentence, chosen by HTTP status; the
 * server's error code is used only for statuses that no case covers.
 */
#include "Console/NRListFetchFailure.h"

#include "Norvik/Network/NRRestResponse.h"

#include <QCoreApplication>
#include <QJsonObject>

namespace Norvik::Hub {

QString listFetchFailureText(const Norvik::Network::NRRestResponse &response)
{
    const auto t = [](const char *text) { return QCoreApplication::translate("NRListFetchFailure", text); };
    const int status = response.status;
    // Status 0 means no HTTP reply arrived at all.
    if (status == 0)
        return t(QT_TRANSLATE_NOOP("NRListFetchFailure", "Cannot reach the server. Check your network connection."));
    if (status == 401)
        return t(QT_TRANSLATE_NOOP("NRListFetchFailure", "Your sign-in has expired. Please sign in again."));
    if (status == 403)
        return t(QT_TRANSLATE_NOOP("NRListFetchFailure", "You do not have permission to view this list."));
    if (status == 408)
        return t(QT_TRANSLATE_NOOP("NRListFetchFailure",
                                   "The server took too long to answer. Please try again in a moment."));
    if (status == 429)
        return t(QT_TRANSLATE_NOOP("NRListFetchFailure", "Too many requests. Please try again in a moment."));
    // Every 5xx status shares one text.
    if (status >= 500)
        return t(QT_TRANSLATE_NOOP("NRListFetchFailure", "The server could not answer. Please try again in a moment."));
    // Example: a 404 whose body has error.code "NOT_FOUND" reads "An unknown error occurred
    // (NOT_FOUND)."; without a code it reads "(404)".
    const QString code =
        response.data.value(QLatin1String("error")).toObject().value(QLatin1String("code")).toString();
    return t(QT_TRANSLATE_NOOP("NRListFetchFailure", "An unknown error occurred (%1)."))
        .arg(code.isEmpty() ? QString::number(status) : code);
}

} // namespace Norvik::Hub
