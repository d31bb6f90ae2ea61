/*
 * Builds the agent's helper objects and ties them to the management channel, the REST client and
 * logging, then applies the redirect policies the server pushes. createAgentParts deletes and
 * recreates each object, so a repeated call replaces the earlier ones. It needs
 * m_managementChannel and m_restClient to exist already, because it connects to the one and passes
 * the other on. Management commands reach the system info and the inventory collector through one
 * lambda, and the collector sends its messages back through the channel. onRedirectPolicyReceived
 * lets NRSecuritySettings decide what to adopt, then passes the resulting USB permission to the
 * share ledger.
 */
#include "App/NRTesselApp.h"

#include "Agent/NRAutoUpdater.h"
#include "Agent/NRInventoryCollector.h"
#include "Agent/NRManagementChannel.h"
#include "Agent/NRManagementCommand.h"
#include "Agent/NRSystemInfo.h"
#include "Norvik/Core/NRLogger.h"
#include "Security/NRSecuritySettings.h"
#include "Shared/NRVersion.h"
#include "SideChannels/NRUsbShareLedger.h"
#include "Viewer/NRSessionRecorder.h"

#include <QVersionNumber>

using Norvik::Agent::NRAutoUpdater;
using Norvik::Agent::NRCommandType;
using Norvik::Agent::NRInventoryCollector;
using Norvik::Agent::NRManagementChannel;
using Norvik::Agent::NRManagementCommand;
using Norvik::Agent::NRSystemInfo;

namespace Norvik::Tessel {

// The agent's parts that hang off the management channel, the updater and the
// session recorder, in the order the rest of the program expects them.
void NRTesselApp::createAgentParts()
{
    delete m_systemInfo;
    m_systemInfo = new NRSystemInfo(this);
    m_systemInfo->refresh();

    // Commands the executor does not answer by itself: a metrics refresh and
    // an inventory sync requested by the server.
    connect(m_managementChannel, &NRManagementChannel::commandReceived, this,
            [this](const NRManagementCommand &command) {
                // The members are read when a command arrives, not when this is connected. So the
                // collector created below is found, and a command that comes before it exists is
                // dropped.
                if (command.type == NRCommandType::Metrics && m_systemInfo)
                    m_systemInfo->refresh();
                else if (command.type == NRCommandType::InventorySync && m_inventoryCollector)
                    m_inventoryCollector->forceSync();
            });

    delete m_inventoryCollector;
    m_inventoryCollector = new NRInventoryCollector(this);
    // The sender reports false when there is no channel, so the collector learns that the message
    // was not sent.
    m_inventoryCollector->setSender([this](const QJsonObject &message) {
        return m_managementChannel && m_managementChannel->sendMessage(message);
    });
    connect(m_managementChannel, &NRManagementChannel::connected, m_inventoryCollector,
            &NRInventoryCollector::onChannelConnected);

    delete m_autoUpdater;
    m_autoUpdater = new NRAutoUpdater(m_restClient, this);
    m_autoUpdater->setCurrentVersion(QVersionNumber::fromString(QString::fromLatin1(kTesselVersion)));
    connect(m_autoUpdater, &NRAutoUpdater::updateFailed, this, [](const QString &stage, const QString &error) {
        NR_LOG_ERROR(QStringLiteral("Auto-update failed"), {QStringLiteral("stage"), stage},
                     {QStringLiteral("error"), error});
    });
    connect(m_autoUpdater, &NRAutoUpdater::updateAvailable, this, [](const QString &version, qlonglong size) {
        NR_LOG_INFO(QStringLiteral("Update available"), {QStringLiteral("version"), version},
                    {QStringLiteral("size"), size});
    });

    createDirectConnect();

    delete m_sessionRecorder;
    m_sessionRecorder = new Norvik::Hub::NRSessionRecorder(this);
}

void NRTesselApp::onRedirectPolicyReceived(bool printRedirectEnabled, bool usbRedirectEnabled)
{
    // The two flags say whether the printer and the USB setting were taken from the server; when
    // neither was, nothing is logged or emitted.
    const auto [printerAdopted, usbAdopted] =
        NRSecuritySettings::adoptServerRedirectPolicy(printRedirectEnabled, usbRedirectEnabled, m_deviceId);
    if (printerAdopted || usbAdopted) {
        NR_LOG_INFO(QStringLiteral("Redirect policy adopted from the server"),
                    {QStringLiteral("allowPrinter"), printRedirectEnabled},
                    {QStringLiteral("allowUsb"), usbRedirectEnabled}, {QStringLiteral("printerAdopted"), printerAdopted},
                    {QStringLiteral("usbAdopted"), usbAdopted});
        Q_EMIT redirectPolicyAdopted();
    }
    // With USB off every share is released; with it on and no session, the
    // releases that failed before are tried again, with back-off.
    const QString detail = usbAdopted && !usbRedirectEnabled ? QStringLiteral("the console turned USB off")
                                                             : QStringLiteral("USB is not allowed on this PC");
    // Example: if the server turns USB off and that is adopted, the detail says the console turned
    // it off; in every other case the local reason is given. The permission passed is the
    // effective local one from allowUsb(), not the server's flag.
    if (m_usbShareLedger)
        m_usbShareLedger->setUsbAllowed(NRSecuritySettings::allowUsb(), detail);
}

} // namespace Norvik::Tessel
