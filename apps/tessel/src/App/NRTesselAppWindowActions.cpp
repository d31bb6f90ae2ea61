/*
 * Window actions for the controller, applied to the active session tab. Key, quality, monitor and
 * full-screen requests go to that tab's viewer, and toolbar requests go out as signals. Recording
 * allows one session at a time through the shared recorder, tracked by m_recordedSessionId and
 * m_recordedViewer. Control transfer reuses one lazily created NRControlTransfer, reconfigured for
 * the active tab each time it is fetched. Most actions do nothing when there is no active tab or
 * viewer.
 */
#include "App/NRTesselApp.h"

#include "Norvik/Core/NRLogger.h"
#include "Viewer/NRControlTransfer.h"
#include "Viewer/NRInputSender.h"
#include "Viewer/NRSessionRecorder.h"
#include "Viewer/NRSessionViewer.h"

#include <QFile>

using Norvik::Hub::NRSessionViewer;

namespace Norvik::Tessel {

// ---- Keys, quality, monitors, full screen, toolbar ----

void NRTesselApp::sendCtrlAltDel()
{
    // Does nothing when there is no active tab, viewer or input sender.
    if (SessionTab *tab = activeTab(); tab && tab->viewer && tab->viewer->inputSender())
        tab->viewer->inputSender()->sendCtrlAltDel();
}

void NRTesselApp::sendSpecialKey(const QString &key)
{
    if (SessionTab *tab = activeTab(); tab && tab->viewer && tab->viewer->inputSender())
        tab->viewer->inputSender()->sendSpecialKey(key);
}

void NRTesselApp::setQualityPreset(const QString &preset)
{
    if (SessionTab *tab = activeTab(); tab && tab->viewer)
        tab->viewer->setQualityPreset(preset);
}

void NRTesselApp::switchActiveMonitor(const QString &indexStr)
{
    SessionTab *tab = activeTab();
    if (!tab || !tab->viewer)
        return;
    bool ok = false;
    // Parsed as base 10: "1" selects index 1, while "x" or an empty string is ignored. The range
    // is not checked here.
    const int index = indexStr.toInt(&ok, 10);
    if (!ok)
        return;
    tab->viewer->setMonitorIndex(index);
    NR_LOG_INFO(QStringLiteral("Switched active monitor (Controller)"), {QStringLiteral("index"), index},
                {QStringLiteral("tab"), m_activeTabIndex});
}

int NRTesselApp::activeMonitorCount() const
{
    const SessionTab *tab = activeTab();
    // Gives 0 when there is no active tab or viewer.
    return tab && tab->viewer ? tab->viewer->monitorCount() : 0;
}

void NRTesselApp::toggleFullscreen()
{
    if (SessionTab *tab = activeTab(); tab && tab->viewer)
        tab->viewer->setFullscreen(!tab->viewer->isFullscreen());
    // Emitted even without an active tab, so the window can still react.
    Q_EMIT fullscreenToggleRequested();
}

void NRTesselApp::showSessionToolbar(int tabIndex)
{
    // Emitted only when the index names an existing tab.
    if (tabAt(tabIndex))
        Q_EMIT sessionToolbarRequested(tabIndex);
}

void NRTesselApp::showSessionToolbarActive()
{
    showSessionToolbar(m_activeTabIndex);
}

// ---- Recording: one recorded session at a time ----

QObject *NRTesselApp::sessionRecorderObject() const
{
    return m_sessionRecorder;
}

bool NRTesselApp::activeSessionRecording() const
{
    const SessionTab *tab = activeTab();
    // True only when the recorder is running for the active tab's session. While another session
    // is recorded, this gives false.
    return m_sessionRecorder && m_sessionRecorder->isRecording() && !m_recordedSessionId.isEmpty() && tab
           && tab->sessionId == m_recordedSessionId;
}

void NRTesselApp::toggleSessionRecording()
{
    if (!m_sessionRecorder)
        return;
    SessionTab *tab = activeTab();
    const QString activeSession = tab ? tab->sessionId : QString();
    // Refuses while another session is recording and names it by its device name, or by the first
    // 8 characters of its id when no name is known.
    if (m_sessionRecorder->isRecording() && m_recordedSessionId != activeSession) {
        const SessionTab *recorded = findSessionTab(m_recordedSessionId);
        const QString name =
            recorded && !recorded->deviceName.isEmpty() ? recorded->deviceName : m_recordedSessionId.left(8);
        showFailure(tr("Another session (%1) is being recorded. Stop it from that session's window first.").arg(name));
        return;
    }
    // Reaching this point while recording means the active session is the recorded one, so the
    // toggle stops it.
    if (m_sessionRecorder->isRecording()) {
        stopSessionRecording();
        NR_LOG_INFO(QStringLiteral("Session recording stopped"));
        return;
    }
    if (!tab) {
        NR_LOG_WARN(QStringLiteral("Record requested with no active session"));
        return;
    }
    // With no viewer, or when the recorder does not start, no state changes and no signal is sent.
    if (!tab->viewer || !m_sessionRecorder->startRecording(tab->sessionId, tab->deviceName))
        return;
    tab->viewer->setRecorder(m_sessionRecorder);
    tab->viewer->setRecordedHere(true);
    // Remembered so that stopping can unhook this viewer even after the user has switched tabs.
    m_recordedViewer = tab->viewer;
    m_recordedSessionId = tab->sessionId;
    Q_EMIT recordingStateChanged();
    NR_LOG_INFO(QStringLiteral("Session recording started"), {QStringLiteral("sessionId"), tab->sessionId},
                {QStringLiteral("file"), m_sessionRecorder->filePath()});
}

void NRTesselApp::stopSessionRecording()
{
    // Requires a non-null m_sessionRecorder. Both callers check for it first.
    m_sessionRecorder->stopRecording();
    if (m_recordedViewer) {
        m_recordedViewer->setRecordedHere(false);
        m_recordedViewer->setRecorder(nullptr);
        m_recordedViewer.clear();
    }
    m_recordedSessionId.clear();
    Q_EMIT recordingStateChanged();
}

void NRTesselApp::onRecordingRefusedByPc(const QString &sessionId)
{
    if (!m_sessionRecorder || !m_sessionRecorder->isRecording() || m_recordedSessionId != sessionId)
        return;
    // The path is taken before stopping, and the file is removed only after the recorder has
    // stopped.
    const QString path = m_sessionRecorder->filePath();
    stopSessionRecording();
    // Gives false when there is no path or the removal fails. The log records which case happened.
    const bool removed = !path.isEmpty() && QFile::remove(path);
    NR_LOG_INFO(QStringLiteral("Session recording stopped: the PC does not permit recording"),
                {QStringLiteral("sessionId"), sessionId}, {QStringLiteral("fileRemoved"), removed});
    showFailure(tr("This PC does not permit recording. The recording was stopped and deleted."));
}

// ---- Control transfer, always for the active tab ----

NRControlTransfer *NRTesselApp::controlTransfer()
{
    // Created and connected once, so every later call reuses the same connections.
    if (!m_controlTransfer) {
        m_controlTransfer = new NRControlTransfer(this);
        m_controlTransfer->setRestClient(m_restClient);
        connect(m_controlTransfer, &NRControlTransfer::techniciansChanged, this, &NRTesselApp::controlTechniciansChanged);
        connect(m_controlTransfer, &NRControlTransfer::transferSucceeded, this,
                [this](const QString &action, const QString &) { Q_EMIT controlTransferResult(true, action, QString()); });
        connect(m_controlTransfer, &NRControlTransfer::transferFailed, this,
                [this](const QString &action, const QString &reason) { Q_EMIT controlTransferResult(false, action, reason); });
        connect(m_controlTransfer, &NRControlTransfer::techniciansLoadFailed, this,
                [this](const QString &message) { Q_EMIT controlTransferResult(false, QStringLiteral("list"), message); });
    }
    const SessionTab *tab = activeTab();
    // Reconfigured on every fetch so that it follows the active tab. With no tab, the session and
    // technician ids are empty.
    m_controlTransfer->configure(tab ? tab->sessionId : QString(), m_userId, tab ? tab->technicianId : QString(),
                                 m_userRole);
    return m_controlTransfer;
}

bool NRTesselApp::canTransferControl() const
{
    const SessionTab *tab = activeTab();
    return NRControlTransfer::isTransferAllowed(m_userRole, m_userId, tab ? tab->technicianId : QString());
}

QVariantList NRTesselApp::controlTechnicians() const
{
    // Empty until controlTransfer() has been called at least once.
    return m_controlTransfer ? m_controlTransfer->technicians() : QVariantList();
}

void NRTesselApp::requestControlTechnicians()
{
    controlTransfer()->refreshTechnicians();
}

void NRTesselApp::transferControl(const QString &action, const QString &userId)
{
    NRControlTransfer *transfer = controlTransfer();
    if (action == QLatin1String("grant")) {
        transfer->grantControl(userId);
    } else if (action == QLatin1String("revoke")) {
        transfer->revokeControl(userId);
    } else if (action == QLatin1String("handover")) {
        transfer->handoverSession(userId);
    } else {
        // An unknown action is reported through the same result signal as a failed transfer.
        NR_LOG_WARN(QStringLiteral("Unknown control transfer action"), {QStringLiteral("action"), action});
        Q_EMIT controlTransferResult(false, action, QStringLiteral("unknown action"));
    }
}

} // namespace Norvik::Tessel
