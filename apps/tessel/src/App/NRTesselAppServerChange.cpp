#include "App/NRTesselApp.h"

#include "Agent/NRAutoUpdater.h"
#include "Agent/NRHeartbeat.h"
#include "Agent/NRInventoryCollector.h"
#include "Agent/NRManagementChannel.h"
#include "App/NRSavedSignInCheck.h"
#include "Console/NRAuthController.h"
#include "Console/NROidcDesktopFlow.h"
#include "Norvik/Core/NRConfig.h"
#include "Norvik/Core/NRLogger.h"
#include "Norvik/Network/NRLogoutCourier.h"
#include "Norvik/Network/NRRestClient.h"
#include "Receiver/NRSessionHandler.h"

#include <QTimer>

using Norvik::Core::NRConfig;

namespace Norvik::Tessel {

void NRTesselApp::setServerUrl(const QString &url)
{
    if (url == m_serverUrl)
        return;
    NRConfig *config = NRConfig::instance();
    const QString serverKey = QStringLiteral("server.url");
    // The same server written differently: only the spelling is kept.
    if (apiBaseUrlFor(url) == apiBaseUrlFor(m_serverUrl)) {
        m_serverUrl = url;
        config->setValue(serverKey, url);
        Q_EMIT serverUrlChanged();
        return;
    }

    NR_LOG_INFO(QStringLiteral("Server URL changed"), {QStringLiteral("url"), url});
    m_reRegistrationWaiting = false;
    if (m_incomingSessionRunning)
        endIncomingSession();
    else if (m_sessionHandler)
        m_sessionHandler->endSession();
    ++m_serverGeneration;
    m_registrationAttempts = 0;
    if (!m_pendingClaims.isEmpty()) {
        m_pendingClaims.clear();
        Q_EMIT pendingClaimsChanged();
    }
    if (!m_accessToken.isEmpty() || !m_refreshToken.isEmpty())
        endConsoleSignIn();
    if (m_authController)
        m_authController->cancel();
    if (m_ssoFlow)
        m_ssoFlow->cancel();

    m_serverUrl = url;
    config->setValue(serverKey, url);
    configureRestClient();
    m_deploymentMode.clear();
    Q_EMIT deploymentModeChanged();
    probeDeploymentMode();
    Q_EMIT serverUrlChanged();

    if (m_sessionHandler)
        m_sessionHandler->withdrawPendingInvite(QStringLiteral("server address changed"));
    const bool receiverStarted = m_receiverState != Initializing;
    if (receiverStarted) {
        if (m_heartbeat)
            m_heartbeat->stop();
        if (m_autoUpdater)
            m_autoUpdater->stop();
        if (m_sessionHandler) {
            m_sessionHandler->stopPolling();
            m_sessionHandler->setDeviceId(QString());
        }
        if (m_inventoryCollector)
            m_inventoryCollector->stop();
        if (m_managementChannel)
            m_managementChannel->disconnectFromServer();
        if (m_claimPollTimer)
            m_claimPollTimer->stop();
    }
    m_deviceId.clear();
    m_deviceSecret.clear();
    m_agentSecret.clear();
    m_tenantId.clear();
    for (const char *key : {"device.id", "device.secret", "device.agentSecret", "tenant.id"})
        config->remove(QLatin1String(key));
    m_restClient->setDeviceSecret(QString());
    m_restClient->setAgentSecret(QString());
    if (m_sessionHandler)
        m_sessionHandler->setFingerprintAndAgentSecret(QString(), QString());
    if (receiverStarted)
        startReceiver();
}

// The console's sign-in ends with the old server: its logout goes there, with
// the old token, before the REST client is pointed elsewhere.
void NRTesselApp::endConsoleSignIn()
{
    if (m_savedSignInCheck)
        m_savedSignInCheck->stop();
    NR_LOG_INFO(QStringLiteral("Server changed - ending the console sign-in"), {QStringLiteral("user"), m_username});
    // The logout waits (without blocking) for the tabs' session ends, and for
    // the end of a connect by Connection ID still waiting for its PC, so that
    // no late approval opens a tab for the next user.
    Norvik::Network::sendLogoutAfter(this, m_restClient->baseUrl(), m_restClient->accessToken(), m_refreshToken,
                                     endSessionsOfSignIn(), signInTimings().logoutWaitMs);
    forgetSignIn();
    m_vestraIdToken.clear();
    m_rememberMe = false;
    m_clearPersistedTokens();
    Q_EMIT userChanged();
    setControllerState(0);
    Q_EMIT signedOut();
    endDeviceGroups();
}

} // namespace Norvik::Tessel
