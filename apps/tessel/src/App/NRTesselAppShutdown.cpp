#include "App/NRTesselApp.h"

#include "Agent/NRAutoUpdater.h"
#include "Agent/NRHeartbeat.h"
#include "Agent/NRInventoryCollector.h"
#include "Agent/NRManagementChannel.h"
#include "Agent/NRSystemInfo.h"
#include "Capture/NRCaptureManager.h"
#include "Norvik/Core/NRLogger.h"
#include "Norvik/Network/NRRestClient.h"
#include "Norvik/Network/NRWebSocket.h"
#include "Receiver/NRSessionHandler.h"
#include "Viewer/NRSessionRecorder.h"
#include "Viewer/NRSessionViewer.h"

namespace Norvik::Tessel {

void NRTesselApp::shutdown()
{
    NR_LOG_INFO(QStringLiteral("Tessel shutting down gracefully"));
    if (m_incomingSessionRunning)
        endIncomingSession();
    if (m_heartbeat)
        m_heartbeat->stop();
    if (m_sessionHandler)
        m_sessionHandler->stopPolling();
    if (m_captureManager)
        m_captureManager->stop();
    if (m_autoUpdater)
        m_autoUpdater->stop();
    if (m_inventoryCollector)
        m_inventoryCollector->stop();
    if (m_managementChannel)
        m_managementChannel->disconnectFromServer();
    if (m_relaySocket && (m_relaySocket->isConnected() || m_relaySocket->isConnecting()))
        m_relaySocket->disconnect();
    // Outgoing tabs, last first, each ending its session on the server.
    while (!m_sessionTabs.empty())
        closeSessionTab(int(m_sessionTabs.size()) - 1, true);
    setReceiverState(Initializing);
    NR_LOG_INFO(QStringLiteral("Tessel shutdown complete"));
}

NRTesselApp::~NRTesselApp()
{
    // main ran shutdown already unless the receiver is still active (service
    // mode ends through the destructor alone).
    if (m_receiverState != Initializing || !m_sessionTabs.empty())
        shutdown();
    // Reverse order of declaration; the timers and the quit sequence go with
    // the QObject base.
    delete m_sessionRecorder;
    m_sessionRecorder = nullptr;
    delete m_autoUpdater;
    m_autoUpdater = nullptr;
    delete m_inventoryCollector;
    m_inventoryCollector = nullptr;
    delete m_restClient;
    m_restClient = nullptr;
    // Tabs still open (the destructor without a shutdown) and closed ones
    // whose deferred deletion never ran.
    m_sessionTabs.clear();
    m_closedTabs.clear();
    m_qmlEngine.clear();
    delete m_managementChannel;
    m_managementChannel = nullptr;
    delete m_systemInfo;
    m_systemInfo = nullptr;
    delete m_captureManager;
    m_captureManager = nullptr;
    delete m_sessionHandler;
    m_sessionHandler = nullptr;
    delete m_heartbeat;
    m_heartbeat = nullptr;
    delete m_relaySocket;
    m_relaySocket = nullptr;
}

} // namespace Norvik::Tessel
