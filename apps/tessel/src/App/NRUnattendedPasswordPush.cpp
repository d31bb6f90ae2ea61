/*
 * Sends an unattended password to the device's approval-config endpoint on the server. A 2xx reply
 * with no error text is only logged. Any other reply is logged with its status and shown to the
 * user through the app's failure message.
 */
#include "App/NRUnattendedPasswordPush.h"

#include "App/NRTesselApp.h"
#include "Norvik/Core/NRLogger.h"
#include "Norvik/Network/NRRestClient.h"
#include "Shared/NRFailureTexts.h"

#include <QCoreApplication>
#include <QJsonObject>

using Norvik::Network::NRRestClient;
using Norvik::Network::NRRestResponse;

namespace Norvik::Tessel {

QFuture<void> pushUnattendedPassword(NRTesselApp *app, const QString &deviceId, const QString &password)
{
    // An empty password sends nothing and gives a future that has already finished.
    if (password.isEmpty())
        return QtFuture::makeReadyFuture();
    NRRestClient *rest = app ? app->restClient() : nullptr;
    // With no device id or REST client, the skip is logged and nothing is sent.
    if (deviceId.isEmpty() || !rest) {
        NR_LOG_WARN(QStringLiteral("Unattended password not pushed — no device identity yet"));
        return QtFuture::makeReadyFuture();
    }
    const QString path = NRRestClient::formatPath(QStringLiteral("/devices/%1/approval-config"), {deviceId});
    return rest->post(path, QJsonObject{{QStringLiteral("unattendedPassword"), password}})
        .then(app, [app, deviceId](const NRRestResponse &reply) {
            // Success needs a 2xx status and an empty error. A 204 succeeds, and so does a 200
            // with an empty error. A 200 that carries error text, or a status of 500, takes the
            // failure path.
            if (reply.status >= 200 && reply.status <= 299 && reply.error.isEmpty()) {
                NR_LOG_INFO(QStringLiteral("Unattended password pushed to API (approval-config)"),
                            {QStringLiteral("deviceId"), deviceId});
                return;
            }
            NR_LOG_WARN(QStringLiteral("Unattended password push failed"), {QStringLiteral("deviceId"), deviceId},
                        {QStringLiteral("status"), reply.status});
            app->showFailure(actionFailureMessage(
                QCoreApplication::translate("NRActionFailure", "Could not send the unattended password to the server."),
                reply));
        });
}

} // namespace Norvik::Tessel
