/*
 * Checks the add-endpoint dialog's JSON, turns it into one bulk-register request and reports the
 * result through endpointRegisterSucceeded or endpointRegisterFailed, with a notification on
 * success. It also builds invitation links from the server URL and the configured ports.
 */
#include "App/NRTesselApp.h"

#include "Norvik/Core/NRConfig.h"
#include "Norvik/Network/NRRestClient.h"
#include "Shared/NRBulkRegister.h"
#include "Shared/NRFailureTexts.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

using Norvik::Core::NRConfig;
using Norvik::Network::NRRestResponse;

// Agentless endpoints registered from the add-endpoint dialog, and the link of
// a new user's invitation.

namespace Norvik::Tessel {

void NRTesselApp::registerEndpoint(const QString &payloadJson)
{
    if (!m_restClient) {
        Q_EMIT endpointRegisterFailed(QStringLiteral("REST client not initialized"), {});
        return;
    }
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(payloadJson.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) {
        Q_EMIT endpointRegisterFailed(QStringLiteral("Invalid payload: %1").arg(error.errorString()), {});
        return;
    }
    const QJsonObject payload = doc.object();
    const QString host = payload.value(QStringLiteral("host")).toString().trimmed();
    if (host.isEmpty()) {
        Q_EMIT endpointRegisterFailed(QStringLiteral("Host is required"), {});
        return;
    }
    // A missing or non-boolean flag counts as off. A port is used only when it is a whole JSON
    // number, so "rdpPort": "3390" given as a string falls back to 3389, and so does a number with
    // a fraction.
    const auto flag = [&payload](const char *key) { return payload.value(QLatin1String(key)).toBool(false); };
    const auto port = [&payload](const char *key, int fallback) {
        const QJsonValue v = payload.value(QLatin1String(key));
        return v.isDouble() ? v.toInt(fallback) : fallback;
    };
    BulkRegisterEntry entry;
    entry.host = host;
    entry.displayName = payload.value(QStringLiteral("alias")).toString();
    entry.rdpEnabled = flag("rdpEnabled");
    entry.rdpPort = port("rdpPort", 3389);
    entry.vncEnabled = flag("vncEnabled");
    entry.vncPort = port("vncPort", 5900);
    entry.sshEnabled = flag("sshEnabled");
    entry.sshPort = port("sshPort", 22);
    entry.telnetEnabled = flag("telnetEnabled");
    entry.telnetPort = port("telnetPort", 23);

    m_restClient->post(QStringLiteral("/devices/bulk-register"), bulkRegisterBody(entry))
        .then(this, [this, host](const NRRestResponse &reply) {
            if (!reply.succeeded()) {
                Q_EMIT endpointRegisterFailed(
                    actionFailureMessage(
                        QCoreApplication::translate("NRActionFailure", "Could not register the endpoint."), reply),
                    {});
                return;
            }
            const BulkRegisterResult result = parseBulkRegisterResult(reply.data);
            // Success needs at least one endpoint created or updated and at least one protocol;
            // otherwise the skip reason and the users it is shared with go to the failure signal.
            if (result.created + result.updated > 0 && !result.protocols.isEmpty()) {
                Q_EMIT endpointRegisterSucceeded();
                showNotification(tr("엔드포인트 등록됨"), tr("프로토콜: %1.").arg(result.protocols.join(QStringLiteral(", "))),
                                 QStringLiteral("success"));
                return;
            }
            Q_EMIT endpointRegisterFailed(bulkRegisterSkipMessage(result.reason, host), result.sharedWith);
        });
}

// Returns an empty string when no web address can be formed or the token is blank. The token goes
// after '#', so browsers keep it out of the request they send to the server.
QString NRTesselApp::inviteLinkFor(const QString &token) const
{
    const NRConfig *config = NRConfig::instance();
    const QString base = webUrlFor(m_serverUrl, config->apiPort(), config->webPort(), QStringLiteral("/invite"));
    const QString trimmed = token.trimmed();
    if (base.isEmpty() || trimmed.isEmpty())
        return QString();
    // Every byte outside RFC 3986's unreserved characters is encoded.
    return base + QLatin1Char('#') + QString::fromLatin1(QUrl::toPercentEncoding(trimmed));
}

} // namespace Norvik::Tessel
