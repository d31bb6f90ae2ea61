/*
 * Builds the user-facing status strings for this PC (the receiver side) and for remote control
 * (the controller side). It also holds static helpers that normalise server URLs and turn a codec
 * setting into a codec value. setReceiverState is the only writer shown for m_receiverState, and
 * it signals only real transitions. statusText joins the two side texts and adds the controller
 * half only in controller states 2 and 3.
 */
#include "App/NRTesselApp.h"

#include "Norvik/Core/NRLogger.h"
#include "Norvik/Platform/NRCodecType.h"

#include <QUrl>

namespace Norvik::Tessel {

void NRTesselApp::setReceiverState(int state)
{
    // Repeated writes of the same state are dropped, so listeners never see change signals for a
    // non-transition.
    if (state == m_receiverState)
        return;
    NR_LOG_DEBUG(QStringLiteral("Receiver state transition"), {QStringLiteral("from"), m_receiverState},
                 {QStringLiteral("to"), state});
    m_receiverState = state;
    // Both signals fire after the field is updated, so a handler that reads statusText already
    // sees the new state.
    Q_EMIT receiverStateChanged(state);
    Q_EMIT stateChanged();
}

QString NRTesselApp::receiverStatusText() const
{
    switch (m_receiverState) {
    case Initializing:
        return tr("Initializing...");
    case Registering:
        return tr("Registering with server...");
    case Online:
        return tr("Online - Ready");
    case IncomingSessionActive:
        // When the technician's name is known, it replaces the generic text.
        return m_incomingTechnicianName.isEmpty() ? tr("Incoming Session Active")
                                                  : tr("Connected: %1").arg(m_incomingTechnicianName);
    case Disconnected:
        return tr("Disconnected - Reconnecting...");
    default:
        return tr("Unknown");
    }
}

QString NRTesselApp::controllerStatusText() const
{
    switch (m_controllerState) {
    case 0:
        return tr("Not Authenticated");
    case 1:
        return tr("Authenticating...");
    case 2:
        return tr("Ready");
    case 3:
        // The count covers every tab in m_sessionTabs.
        return tr("Session Active (%1)").arg(m_sessionTabs.size());
    default:
        return tr("Unknown");
    }
}

QString NRTesselApp::statusText() const
{
    // Controller states 2 (Ready) and 3 (Session Active) count as signed in; in lower states only
    // the receiver half is shown.
    return composeStatusText(receiverStatusText(), controllerStatusText(),
                             m_controllerState == 2 || m_controllerState == 3);
}

QString NRTesselApp::composeStatusText(const QString &receiverText, const QString &controllerText, bool signedIn)
{
    QString text = tr("This PC · %1").arg(receiverText);
    if (signedIn)
        text += QStringLiteral(" | ") + tr("Remote control · %1").arg(controllerText);
    return text;
}

QString NRTesselApp::apiBaseUrlFor(const QString &serverUrl)
{
    // An empty server gives an empty base rather than a bare "/api/v1".
    if (serverUrl.isEmpty())
        return QString();
    QString base = serverUrl;
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    if (!base.endsWith(QLatin1String("/api/v1")))
        base += QStringLiteral("/api/v1");
    return base;
}

QString NRTesselApp::webUrlFor(const QString &serverUrl, int apiPort, int webPort, const QString &path)
{
    QUrl url(serverUrl.trimmed(), QUrl::TolerantMode);
    // Input that fails to parse or has no host gives an empty string.
    if (!url.isValid() || url.host().isEmpty())
        return QString();
    QString basePath = url.path(QUrl::FullyDecoded);
    while (basePath.endsWith(QLatin1Char('/')))
        basePath.chop(1);
    if (basePath.endsWith(QLatin1String("/api/v1")))
        basePath.chop(7);
    // Only a URL that explicitly names the API port is moved to the web port; any other port is
    // kept.
    if (url.port() == apiPort && apiPort != webPort)
        url.setPort(webPort);
    url.setPath(basePath + path);
    url.setQuery(QString());
    url.setFragment(QString());
    return url.toString();
}

int NRTesselApp::codecFromSetting(const QString &value)
{
    // Matching ignores case; anything other than jpeg or av1 falls back to H264.
    const QString codec = value.toLower();
    if (codec == QLatin1String("jpeg"))
        return int(Capture::NRCodecType::JPEG);
    if (codec == QLatin1String("av1"))
        return int(Capture::NRCodecType::AV1);
    return int(Capture::NRCodecType::H264);
}

} // namespace Norvik::Tessel
