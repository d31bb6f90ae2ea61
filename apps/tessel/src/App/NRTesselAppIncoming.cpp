// The application's side of an incoming session: what the QML shows about
// it, the person's answers, capture from activation to the end, and the
// technician's requests for the capture.

#include "App/NRTesselApp.h"

#include "Agent/NRManagementChannel.h"
#include "Capture/NRAgentAudio.h"
#include "Capture/NRCaptureManager.h"
#include "FileTransfer/NRReceiverFileTransfer.h"
#include "Norvik/Core/NRConfig.h"
#include "Norvik/Core/NRLogger.h"
#include "Norvik/Network/NRWebSocket.h"
#include "Norvik/Platform/NRCodecType.h"
#include "Receiver/NRSessionHandler.h"

#include <QCoreApplication>
#include <QTimer>

using Norvik::Agent::NRCaptureManager;
using Norvik::Agent::NRManagementChannel;
using Norvik::Agent::NRSessionHandler;
using Norvik::Core::NRConfig;

namespace Norvik::Tessel {

// Each call adds another set of connections, so a second call would run every handler twice; the
// picture and message wiring is added at the end.
void NRTesselApp::wireIncomingSession()
{
    // The key goes to both the handler and the capture manager; onSessionIdle later clears only
    // the capture manager's copy, by setting an empty key.
    connect(m_sessionHandler, &NRSessionHandler::encryptionKeyReceived, this, [this](const QByteArray &key) {
        NR_LOG_INFO(QStringLiteral("E2E encryption key received"), {QStringLiteral("keyLen"), int(key.size())});
        if (m_sessionHandler)
            m_sessionHandler->setSessionKey(key);
        // Relay pictures are sealed with the same key, as the viewer opens them.
        if (m_captureManager)
            m_captureManager->setSessionKey(key);
    });
    // A capture failure shows the person a translated reason and then ends the whole session
    // through endIncomingSession. That call stops capture, ends the handler's session and closes
    // the relay socket.
    connect(m_captureManager, &NRCaptureManager::captureError, this, [this](const QString &error) {
        showFailure(captureFailureText(error));
        endIncomingSession();
    });
    connect(m_sessionHandler, &NRSessionHandler::qualityPresetReceived, this, &NRTesselApp::applyControllerQualityPreset);
    // Only the exact strings "jpeg" and "h264" switch the codec; any other value, or another case
    // such as "JPEG", is ignored without a log line.
    connect(m_sessionHandler, &NRSessionHandler::codecChangeRequested, this, [this](const QString &codec) {
        if (!m_captureManager)
            return;
        if (codec == QLatin1String("jpeg")) {
            m_captureManager->setCodec(Capture::NRCodecType::JPEG);
            NR_LOG_INFO(QStringLiteral("Codec switched to JPEG (controller fallback request)"));
        } else if (codec == QLatin1String("h264")) {
            m_captureManager->setCodec(Capture::NRCodecType::H264);
            NR_LOG_INFO(QStringLiteral("Codec switched to H.264"));
        }
    });
    // An unchanged value does nothing, and a change to false also asks for a keyframe.
    // onSessionActive resets the flag to false at each start, so the viewer's true is needed anew
    // in every session.
    connect(m_sessionHandler, &NRSessionHandler::pictureCapsReceived, this, [this](bool drawsRegions) {
        if (!m_captureManager || m_captureManager->viewerDrawsRegions.load() == drawsRegions)
            return;
        m_captureManager->viewerDrawsRegions.store(drawsRegions);
        if (!drawsRegions)
            m_captureManager->requestKeyframe();
    });
    connect(m_sessionHandler, &NRSessionHandler::p2pBufferLoadChanged, this, [this](double ratio) {
        if (m_captureManager)
            m_captureManager->adaptToBufferLoad(ratio);
    });
    // Monitor switches come from two sources, the session's own messages and the management
    // channel, and both pass the same range check in switchCaptureMonitor.
    connect(m_sessionHandler, &NRSessionHandler::monitorSwitchRequested, this, &NRTesselApp::switchCaptureMonitor);
    connect(m_managementChannel, &NRManagementChannel::monitorSwitchRequested, this, &NRTesselApp::switchCaptureMonitor);
    wirePictures();
    wireMessages();
}

QString NRTesselApp::currentIncomingSessionId() const
{
    return m_sessionHandler ? m_sessionHandler->currentSessionId() : QString();
}

// Gives an empty string when nobody records. Example: when only the technician records and no name
// is known, the text is "The technician is recording this screen."
QString NRTesselApp::incomingRecordingNotice() const
{
    const QString who = m_incomingTechnicianName.isEmpty() ? tr("The technician") : m_incomingTechnicianName;
    if (m_serverRecording && m_technicianRecording)
        return tr("This session is being recorded on the server, and %1 is recording this screen too.").arg(who);
    if (m_serverRecording)
        return tr("This session is being recorded on the server.");
    if (m_technicianRecording)
        return tr("%1 is recording this screen.").arg(who);
    return {};
}

// Known backend error strings map to a short translated phrase; any other string goes into the
// sentence word for word. Example: "Invalid monitor resolution" gives "...could not be captured
// (the monitor's resolution could not be read)." QT_TRANSLATE_NOOP only marks each text for
// extraction, and the lambda translates it at run time under the same context.
QString NRTesselApp::captureFailureText(const QString &error)
{
    const auto t = [](const char *text) { return QCoreApplication::translate("NRSessionFailure", text); };
    QString phrase = error;
    if (error == QLatin1String("Failed to initialize screen capture backend"))
        phrase = t(QT_TRANSLATE_NOOP("NRSessionFailure", "the screen capture did not start"));
    else if (error == QLatin1String("Invalid monitor resolution"))
        phrase = t(QT_TRANSLATE_NOOP("NRSessionFailure", "the monitor's resolution could not be read"));
    else if (error == QLatin1String("Failed to initialize encoder"))
        phrase = t(QT_TRANSLATE_NOOP("NRSessionFailure", "the video encoder did not start"));
    else if (error == QLatin1String("Screen capture stopped responding"))
        phrase = t(QT_TRANSLATE_NOOP("NRSessionFailure", "the screen capture stopped responding"));
    return t(QT_TRANSLATE_NOOP("NRSessionFailure",
                               "The remote session ended: this PC's screen could not be captured (%1)."))
        .arg(phrase);
}

// Works on copies of the name and address. Idle blanks them, Active reads them fresh from the
// handler, and any other state keeps them, so changed is false there. The recording notice is
// re-emitted only while the technician records, because only that sentence holds the name.
void NRTesselApp::settleTechnician(int sessionState, bool &changed)
{
    QString name = m_incomingTechnicianName;
    QString ip = m_incomingTechnicianIp;
    if (sessionState == NRSessionHandler::Idle) {
        name.clear();
        ip.clear();
    } else if (sessionState == NRSessionHandler::Active) {
        name = m_sessionHandler ? m_sessionHandler->technicianName() : QString();
        ip = m_sessionHandler ? m_sessionHandler->technicianIp() : QString();
    }
    changed = name != m_incomingTechnicianName || ip != m_incomingTechnicianIp;
    if (!changed)
        return;
    m_incomingTechnicianName = name;
    m_incomingTechnicianIp = ip;
    if (m_technicianRecording)
        Q_EMIT incomingRecordingChanged();
}

void NRTesselApp::onIncomingSessionStateChanged(int sessionState)
{
    bool technicianChanged = false;
    // The technician is settled before the switch so the Idle branch learns whether the name or
    // address just changed.
    settleTechnician(sessionState, technicianChanged);
    switch (sessionState) {
    case NRSessionHandler::Connecting:
        NR_LOG_INFO(QStringLiteral("Connecting to relay for incoming session"));
        break;
    case NRSessionHandler::Active:
        onSessionActive();
        break;
    // Ending stops capture and audio before the handler reaches Idle; onSessionIdle calls stop on
    // both again if the session was running.
    case NRSessionHandler::Ending:
        if (m_captureManager)
            m_captureManager->stop();
        if (m_agentAudio)
            m_agentAudio->stop();
        break;
    case NRSessionHandler::Idle:
        onSessionIdle(technicianChanged);
        break;
    default:
        break;
    }
}

void NRTesselApp::onSessionActive()
{
    // The flag and state are set before the capture-manager check, so the QML shows an active
    // session even when there is no capture to start.
    m_incomingSessionRunning = true;
    setReceiverState(IncomingSessionActive);
    Q_EMIT incomingSessionChanged();
    if (!m_captureManager)
        return;
    NRConfig *config = NRConfig::instance();
    bool ok = false;
    // A stored value that does not convert falls back. Example: "capture.fps" holding "abc" leaves
    // ok false and sets 30 fps, and the scale falls back to 1.0 the same way. The second
    // conversion overwrites ok.
    int fps = config->get<QVariant>(QStringLiteral("capture.fps"), 30).toInt(&ok);
    m_captureManager->setFps(ok ? fps : 30);
    double scale = config->get<QVariant>(QStringLiteral("capture.resolutionScale"), 1.0).toDouble(&ok);
    m_captureManager->setResolutionScale(ok ? scale : 1.0);
    const bool timing = config->get<bool>(QStringLiteral("diagnostics.inputTiming"), false);
    m_captureManager->inputTimingEnabled.store(timing);
    m_inputTiming.store(timing);
    // Both per-viewer flags restart as false in each session, so an earlier viewer's capabilities
    // do not carry over.
    m_captureManager->picturesOnDataChannel.store(false);
    m_captureManager->viewerDrawsRegions.store(false);
    m_captureManager->start();
    startSessionRedirection();
    // The technician learns of further monitors once the stream runs.
    QTimer::singleShot(1200, this, &NRTesselApp::advertiseMonitorCount);
    // The second try repeats the advertisement; advertiseMonitorCount returns early while the
    // relay socket is not connected or fewer than two monitors are found.
    QTimer::singleShot(3000, this, &NRTesselApp::advertiseMonitorCount);
    startSessionAudio();
}

// Runs on every move to Idle, even when no session was running: file transfer is told the session
// ended, the capture key is cleared and the recording flags are dropped either way.
void NRTesselApp::onSessionIdle(bool technicianChanged)
{
    if (m_receiverFileTransfer)
        m_receiverFileTransfer->onIncomingSessionEnded();
    if (m_captureManager)
        m_captureManager->setSessionKey({});
    const bool wasRecording = m_serverRecording || m_technicianRecording;
    m_serverRecording = false;
    m_technicianRecording = false;
    if (wasRecording)
        Q_EMIT incomingRecordingChanged();

    // Only a session that reached Active is torn down here. A waiting re-registration then runs at
    // once, in place of the return to Online.
    if (m_incomingSessionRunning) {
        m_incomingSessionRunning = false;
        if (m_captureManager)
            m_captureManager->stop();
        if (m_agentAudio)
            m_agentAudio->stop();
        clearReceiverSessionMessages();
        endSessionRedirection();
        if (m_reRegistrationWaiting) {
            m_reRegistrationWaiting = false;
            resetRegistration();
        } else if (m_receiverState == IncomingSessionActive) {
            setReceiverState(Online);
        }
        Q_EMIT incomingSessionChanged();
        return;
    }
    // With no session running, a waiting re-registration is posted to the event loop. The captured
    // generation drops the call if m_serverGeneration moved on meanwhile. If by then a session
    // runs or the handler is not Idle, the wait flag is set again for a later Idle.
    if (m_reRegistrationWaiting) {
        m_reRegistrationWaiting = false;
        const int generation = m_serverGeneration;
        QTimer::singleShot(0, this, [this, generation] {
            if (generation != m_serverGeneration)
                return;
            if (!m_incomingSessionRunning && (!m_sessionHandler || m_sessionHandler->state() == NRSessionHandler::Idle)) {
                NR_LOG_INFO(QStringLiteral("Re-registering after the request that it waited for"));
                resetRegistration();
            } else {
                m_reRegistrationWaiting = true;
            }
        });
    }
    if (technicianChanged)
        Q_EMIT incomingSessionChanged();
}

// Turning on auto-approve sets the handler's flag and stores "session.autoApprove" in the config
// before this session is approved.
void NRTesselApp::approveSession(const QString &sessionId, bool autoApproveNext)
{
    NR_LOG_INFO(QStringLiteral("User approved incoming session"), {QStringLiteral("sessionId"), sessionId},
                {QStringLiteral("autoApproveNext"), autoApproveNext});
    if (!m_sessionHandler)
        return;
    if (autoApproveNext) {
        m_sessionHandler->setAutoApprove(true);
        NRConfig::instance()->setValue(QStringLiteral("session.autoApprove"), true);
        Q_EMIT preferencesChanged();
    }
    m_sessionHandler->approveSession(sessionId);
}

// Approves without changing the auto-approve setting.
void NRTesselApp::approveSession(const QString &sessionId)
{
    approveSession(sessionId, false);
}

void NRTesselApp::rejectSession(const QString &sessionId)
{
    NR_LOG_INFO(QStringLiteral("User rejected incoming session"), {QStringLiteral("sessionId"), sessionId});
    if (m_sessionHandler)
        m_sessionHandler->rejectSession(sessionId);
}

void NRTesselApp::approveGateway(const QString &sessionId)
{
    if (m_sessionHandler)
        m_sessionHandler->approveGateway(sessionId);
}

void NRTesselApp::rejectGateway(const QString &sessionId)
{
    if (m_sessionHandler)
        m_sessionHandler->rejectGateway(sessionId);
}

// Capture stops first. Then the handler is asked to end, and its return value is kept in
// m_incomingEndRequest. The relay socket is closed whether it is connected or still connecting.
// Only a receiver still in IncomingSessionActive returns to Online and resumes polling, and
// incomingSessionChanged is emitted in every case.
void NRTesselApp::endIncomingSession()
{
    NR_LOG_INFO(QStringLiteral("Ending current incoming session"));
    if (m_captureManager)
        m_captureManager->stop();
    if (m_sessionHandler)
        m_incomingEndRequest = m_sessionHandler->endSession();
    if (m_relaySocket && (m_relaySocket->isConnected() || m_relaySocket->isConnecting()))
        m_relaySocket->disconnect();
    if (m_receiverState == IncomingSessionActive) {
        setReceiverState(Online);
        if (m_sessionHandler)
            m_sessionHandler->startPolling();
    }
    Q_EMIT incomingSessionChanged();
}

// A reported count of zero is not used as a bound. With 0 monitors reported, index 5 passes; with
// 2 reported, index 2 is refused. A negative index is always refused.
void NRTesselApp::switchCaptureMonitor(int index)
{
    if (!m_captureManager) {
        NR_LOG_WARN(QStringLiteral("Monitor switch requested with no capture manager"), {QStringLiteral("requested"), index});
        return;
    }
    const int available = m_captureManager->monitorCount();
    if (index < 0 || (available > 0 && index >= available)) {
        NR_LOG_WARN(QStringLiteral("Monitor switch requested out of range"), {QStringLiteral("requested"), index},
                    {QStringLiteral("available"), available});
        return;
    }
    m_captureManager->setMonitorIndex(index);
    NR_LOG_INFO(QStringLiteral("Monitor switched"), {QStringLiteral("index"), index}, {QStringLiteral("available"), available});
}

// The preset is trimmed and lower-cased, so " High " matches "high". Unknown names, the empty
// string included, keep 24 fps, scale 0.75 and quality 75. "quality" and "high" change only scale
// and quality. All three values are applied together and override what onSessionActive read from
// the config.
void NRTesselApp::applyControllerQualityPreset(const QString &preset)
{
    if (!m_captureManager)
        return;
    const QString p = preset.trimmed().toLower();
    int fps = 24;
    double scale = 0.75;
    int quality = 75;
    if (p == QLatin1String("speed")) {
        fps = 15;
        scale = 0.5;
        quality = 60;
    } else if (p == QLatin1String("quality") || p == QLatin1String("high")) {
        scale = 0.85;
        quality = 85;
    } else if (p == QLatin1String("lossless")) {
        fps = 20;
        scale = 1.0;
        quality = 92;
    }
    m_captureManager->setFps(fps);
    m_captureManager->setResolutionScale(scale);
    m_captureManager->setJpegQuality(quality);
    NR_LOG_INFO(QStringLiteral("Capture params updated from controller quality preset"), {QStringLiteral("preset"), p},
                {QStringLiteral("fps"), fps}, {QStringLiteral("scale"), scale}, {QStringLiteral("quality"), quality});
}

} // namespace Norvik::Tessel
