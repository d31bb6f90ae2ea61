/*
 * Starts the desktop's own clients towards a managed device, either straight to its address or
 * over a loopback TCP tunnel carried by the technician's open session viewer for that device. A
 * direct RDP launch first fetches the device over REST, writes a private settings file, and then
 * starts xfreerdp itself when a stored sign-in exists, or inside a terminal otherwise. Every
 * tunnel launch goes through openLaunchTunnel. It finds the device's viewer in m_sessionTabs,
 * opens the tunnel and returns the local port. On failure it emits launchTunnelFailed and returns
 * 0, so the caller only has to stop. Clients start detached, and on the tunnel paths a failed
 * start is reported with launchTunnelFailed.
 */
#include "App/NRTesselApp.h"

#include "App/NRDetachedStart.h"
#include "App/NRExternalClients.h"
#include "DirectConnect/NRDirectConnect.h"
#include "Norvik/Core/NRCredentialStore.h"
#include "Norvik/Core/NRLogger.h"
#include "Norvik/Network/NRRestClient.h"
#include "Norvik/Network/NRRestResponse.h"
#include "Norvik/Ui/NRSshTerminal.h"
#include "Viewer/NRSessionViewer.h"

#include <QCoreApplication>
#include <QJsonObject>

using Norvik::Network::NRRestClient;
using Norvik::Network::NRRestResponse;

// The desktop's own remote-access clients started towards a managed device:
// xfreerdp and ssh directly, or xfreerdp, ssh, telnet and the built-in VNC
// viewer through a TCP tunnel of the technician's session to that device.

namespace Norvik::Tessel {

namespace {

// Title of the failure notifications that launchRdp shows.
const char kRdpFailedTitle[] = "RDP 연결 실패";

} // namespace

// Returns the first tab for the device that has a viewer. Tabs without a viewer are skipped, and
// no match gives null.
Norvik::Hub::NRSessionViewer *NRTesselApp::tunnelViewerFor(const QString &deviceId) const
{
    for (const auto &tab : m_sessionTabs) {
        if (tab->deviceId == deviceId && tab->viewer)
            return tab->viewer;
    }
    return nullptr;
}

// Returns the local port, or 0 after emitting launchTunnelFailed with the reason. The lambda holds
// opened by reference, which works only because it is disconnected before this function returns.
// If the signal does not fire during openTcpTunnel, connId receives 0.
ushort NRTesselApp::openLaunchTunnel(const QString &deviceId, int remotePort, uint *connId)
{
    Norvik::Hub::NRSessionViewer *viewer = tunnelViewerFor(deviceId);
    if (!viewer) {
        Q_EMIT launchTunnelFailed(deviceId, tr("Start a Norvik session first — the tunnel runs over its DataChannel."));
        return 0;
    }
    // The tunnel's id arrives with its opening, within openTcpTunnel.
    uint opened = 0;
    const QMetaObject::Connection watch =
        connect(viewer, &Norvik::Hub::NRSessionViewer::tcpTunnelOpened, this,
                [&opened](uint id, ushort, const QString &, int) { opened = id; });
    const ushort port = viewer->openTcpTunnel(QStringLiteral("localhost"), remotePort);
    disconnect(watch);
    if (port == 0) {
        Q_EMIT launchTunnelFailed(deviceId, tr("DataChannel not ready — wait for the session to connect."));
        return 0;
    }
    if (connId)
        *connId = opened;
    return port;
}

void NRTesselApp::launchRdp(const QString &deviceId)
{
    // Without a device id or a REST client this does nothing. Afterwards, a failed fetch or a
    // missing address is shown as a notification.
    if (deviceId.isEmpty() || !m_restClient)
        return;
    const QString path = NRRestClient::formatPath(QStringLiteral("/devices/%1"), {deviceId});
    m_restClient->get(path).then(this, [this, deviceId](const NRRestResponse &reply) {
        const QString title = QString::fromUtf8(kRdpFailedTitle);
        if (!reply.succeeded()) {
            Q_EMIT notificationRequested(title, QStringLiteral("장치 정보를 가져올 수 없습니다."), QStringLiteral("error"));
            return;
        }
        const QJsonObject data = reply.data.value(QStringLiteral("data")).toObject();
        const QString host = data.value(QStringLiteral("ipAddress")).toString();
        // An address with control characters would add settings lines of its own.
        if (host.isEmpty() || !NRExternalClients::isSafeRdpValue(host)) {
            Q_EMIT notificationRequested(title, QStringLiteral("장치 IP 주소가 없습니다."), QStringLiteral("error"));
            return;
        }
        // The port must be a JSON number with no fraction. 3390 is used as it is, while 3390.5,
        // the string "3390" or a missing field fall back to kDefaultRdpPort.
        const QJsonValue portValue = data.value(QStringLiteral("rdpPort"));
        const double portNumber = portValue.toDouble(-1);
        const int port = portValue.isDouble() && portNumber == double(int(portNumber))
                             ? int(portNumber)
                             : NRExternalClients::kDefaultRdpPort;
        const QByteArray file =
            NRExternalClients::rdpSettingsFile(host, port, data.value(QStringLiteral("rdpSettings")).toObject());
        const QString folder = NRExternalClients::privateFolder();
        const QString filePath = folder + QLatin1Char('/') + NRExternalClients::rdpFileName(deviceId);
        // If there is no private folder or the file cannot be written, the launch ends with a log
        // line only, and no notification is shown.
        if (folder.isEmpty() || !NRExternalClients::writePrivateFile(filePath, file)) {
            NR_LOG_WARN(QStringLiteral("RDP settings file could not be written"), {QStringLiteral("path"), filePath});
            return;
        }
        NR_LOG_INFO(QStringLiteral("Launching xfreerdp"), {QStringLiteral("host"), host},
                    {QStringLiteral("rdpFile"), filePath});
        // The client asks for a password only on a terminal: a stored sign-in
        // for the host goes in on its standard input, else it asks in a window.
        const Norvik::Core::NRStoredCredential autoFill =
            Norvik::Core::NRCredentialStore().readWindowsRdpAutoFill(host);
        // With a stored user name, xfreerdp starts without a terminal, and the password is written
        // to its standard input followed by a newline. An entry with an empty user name counts as
        // none.
        if (autoFill.found && !autoFill.username.isEmpty()) {
            NRDetachedStart::start(QStringLiteral("xfreerdp"),
                                   {filePath, QStringLiteral("/u:") + autoFill.username,
                                    QStringLiteral("/from-stdin:force")},
                                   autoFill.password.toUtf8() + '\n');
            return;
        }
        NRDetachedStart::start(NRExternalClients::terminalProgram(),
                               NRExternalClients::terminalArguments(QStringLiteral("RDP - ") + host,
                                                                    {QStringLiteral("xfreerdp"), filePath}));
    });
}

void NRTesselApp::launchSsh(const QString &host, int port, const QString &username)
{
    if (host.isEmpty())
        return;
    // The host and user name are ssh's arguments: one that begins with "-"
    // would be read as an option.
    if (!Norvik::Ui::NRSshTerminal::isValidHost(host) || !Norvik::Ui::NRSshTerminal::isValidUsername(username)) {
        NR_LOG_WARN(QStringLiteral("SSH launch refused: host or user name is not valid"),
                    {QStringLiteral("host"), host}, {QStringLiteral("username"), username});
        return;
    }
    NR_LOG_INFO(QStringLiteral("Launching SSH"), {QStringLiteral("host"), host}, {QStringLiteral("port"), port},
                {QStringLiteral("username"), username});
    NRDetachedStart::start(NRExternalClients::terminalProgram(),
                           NRExternalClients::terminalArguments(QStringLiteral("SSH - ") + host,
                                                                NRExternalClients::sshCommand(host, port, username)));
}

void NRTesselApp::launchSsh(const QString &host, int port)
{
    launchSsh(host, port, QString());
}

// Uses port 22 and no user name.
void NRTesselApp::launchSsh(const QString &host)
{
    launchSsh(host, 22, QString());
}

void NRTesselApp::launchRdpViaTunnel(const QString &deviceId)
{
    if (deviceId.isEmpty())
        return;
    const ushort port = openLaunchTunnel(deviceId, 3389, nullptr);
    if (port == 0)
        return;
    const QString target = QStringLiteral("127.0.0.1:%1").arg(port);
    NR_LOG_INFO(QStringLiteral("Launching xfreerdp via tunnel"), {QStringLiteral("deviceId"), deviceId},
                {QStringLiteral("target"), target});
    const bool started = NRDetachedStart::start(
        NRExternalClients::terminalProgram(),
        NRExternalClients::terminalArguments(QStringLiteral("RDP - ") + target,
                                             {QStringLiteral("xfreerdp"), QStringLiteral("/v:") + target}));
    if (!started)
        Q_EMIT launchTunnelFailed(deviceId, tr("xfreerdp failed to launch"));
}

void NRTesselApp::launchSshViaTunnel(const QString &deviceId)
{
    if (deviceId.isEmpty())
        return;
    const ushort port = openLaunchTunnel(deviceId, 22, nullptr);
    if (port == 0)
        return;
    NR_LOG_INFO(QStringLiteral("Launching ssh via tunnel"), {QStringLiteral("deviceId"), deviceId},
                {QStringLiteral("localPort"), int(port)});
    const QStringList command = NRExternalClients::keepOpenCommand(
        QStringLiteral("ssh"), {QStringLiteral("-p"), QString::number(port), QStringLiteral("--"),
                                QStringLiteral("127.0.0.1")});
    if (!NRDetachedStart::start(NRExternalClients::terminalProgram(),
                                NRExternalClients::terminalArguments(QStringLiteral("SSH - 127.0.0.1"), command)))
        Q_EMIT launchTunnelFailed(deviceId, tr("The terminal emulator failed to launch"));
}

void NRTesselApp::launchTelnetViaTunnel(const QString &deviceId)
{
    if (deviceId.isEmpty())
        return;
    const ushort port = openLaunchTunnel(deviceId, 23, nullptr);
    if (port == 0)
        return;
    NR_LOG_INFO(QStringLiteral("Launching telnet via tunnel"), {QStringLiteral("deviceId"), deviceId},
                {QStringLiteral("localPort"), int(port)});
    const QStringList command = NRExternalClients::keepOpenCommand(
        QStringLiteral("telnet"), {QStringLiteral("127.0.0.1"), QString::number(port)});
    if (!NRDetachedStart::start(NRExternalClients::terminalProgram(),
                                NRExternalClients::terminalArguments(QStringLiteral("Telnet - 127.0.0.1"), command)))
        Q_EMIT launchTunnelFailed(deviceId, tr("The terminal emulator failed to launch — is telnet installed?"));
}

void NRTesselApp::launchVncViaTunnel(const QString &deviceId)
{
    if (deviceId.isEmpty())
        return;
    // Only this launcher asks for the connection id, since only it closes its tunnel on failure.
    uint connId = 0;
    const ushort port = openLaunchTunnel(deviceId, 5900, &connId);
    if (port == 0)
        return;
    // A listener nobody uses would let any local program reach the PC's VNC
    // server: a launch that fails closes its tunnel.
    const auto fail = [this, deviceId, connId](const QString &reason) {
        if (Norvik::Hub::NRSessionViewer *viewer = tunnelViewerFor(deviceId))
            viewer->closeTcpTunnel(connId);
        Q_EMIT launchTunnelFailed(deviceId, reason);
    };
    const QString windowFailed =
        QCoreApplication::translate("NRActionFailure", "Could not open the VNC viewer window.");
    if (!m_qmlEngine) {
        NR_LOG_ERROR(QStringLiteral("No QML engine handed over — cannot open the tunnelled VNC viewer"));
        fail(tr("QML engine not found."));
        return;
    }
    QString componentError;
    // The load error is checked before the window pointer, so a QML error is logged with its text
    // even if an object came back. The label shows the first eight characters of the device id.
    QObject *window = Norvik::Hub::NRDirectConnect::createViewerWindow(
        m_qmlEngine, "VncViewerWindow",
        {{QStringLiteral("host"), QStringLiteral("127.0.0.1")},
         {QStringLiteral("port"), int(port)},
         {QStringLiteral("password"), QString()},
         {QStringLiteral("deviceLabel"), QStringLiteral("VNC via tunnel — %1").arg(deviceId.left(8))}},
        &componentError);
    if (!componentError.isEmpty()) {
        NR_LOG_ERROR(QStringLiteral("Tunnelled VNC viewer QML failed to load"), {QStringLiteral("error"), componentError});
        fail(windowFailed);
        return;
    }
    if (!window) {
        fail(windowFailed);
        return;
    }
    // The window is adopted before it is shown, and the call to show goes through the meta-object
    // system by name.
    Norvik::Hub::NRDirectConnect::adoptViewerWindow(window);
    QMetaObject::invokeMethod(window, "show");
    NR_LOG_INFO(QStringLiteral("VNC viewer launched via tunnel"), {QStringLiteral("deviceId"), deviceId},
                {QStringLiteral("localPort"), int(port)});
}

} // namespace Norvik::Tessel
