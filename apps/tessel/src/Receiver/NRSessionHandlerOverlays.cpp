// Privacy screen, watermark and the session time limits.

#include "Receiver/NRSessionHandler.h"

#include "Receiver/NRWatermarkWindow.h"
#include "Receiver/NRWorkstationLock.h"
#include "Security/NRSecuritySettings.h"
#include "Security/NRSessionPolicy.h"

#include "Norvik/Core/NRLogger.h"

#include <QGuiApplication>
#include <QTimer>

namespace Norvik::Agent {

using Norvik::Tessel::NRSecuritySettings;

namespace {

// Read by whoever needs the text of the watermark on screen; written on the
// GUI thread only.
QString g_watermarkText;

constexpr int kMinuteMs = 60000;

} // namespace

QString NRSessionHandler::watermarkText()
{
    return g_watermarkText;
}

void NRSessionHandler::updateOverlays()
{
    const auto policy = NRSecuritySettings::readSessionPolicy();
    if (policy.blackScreenOnConnect)
        showPrivacyOverlay(true);
    if (policy.showWatermark)
        showWatermarkOverlay(true, m_technicianName);
    if (policy.inactivityTimeoutMinutes > 0) {
        if (!m_inactivityTimer) {
            m_inactivityTimer = new QTimer;
            m_inactivityTimer->setSingleShot(true);
            connect(m_inactivityTimer, &QTimer::timeout, this, &NRSessionHandler::onInactivityTimeout);
        }
        m_inactivityTimer->start(policy.inactivityTimeoutMinutes * kMinuteMs);
    }
    if (policy.maxDurationMinutes > 0) {
        if (!m_maxDurationTimer) {
            m_maxDurationTimer = new QTimer;
            m_maxDurationTimer->setSingleShot(true);
            connect(m_maxDurationTimer, &QTimer::timeout, this, &NRSessionHandler::onMaxDurationTimeout);
        }
        m_maxDurationTimer->start(policy.maxDurationMinutes * kMinuteMs);
    }
}

void NRSessionHandler::showPrivacyOverlay(bool on)
{
    if (on && !m_privacyShown) {
        // X11 cannot keep a window out of the captured picture: a black
        // overlay would black out the technician's view as well, so the
        // session goes on without a privacy screen.
        NR_LOG_WARN(QStringLiteral("Privacy overlay: X11 cannot keep a window out of the captured picture — a black "
                                   "screen would also hide the desktop from the technician; privacy screen not shown"));
        return;
    }
    if (!on && m_privacyShown) {
        m_privacyShown = false;
        NR_LOG_INFO(QStringLiteral("Privacy screen disabled"));
    }
}

void NRSessionHandler::showWatermarkOverlay(bool on, const QString &label)
{
    if (on && !m_watermarkWindow) {
        g_watermarkText = QStringLiteral("Norvik Tessel  \u2022  %1")
                              .arg(label.isEmpty() ? QStringLiteral("remote session") : label);
        if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
            NR_LOG_WARN(QStringLiteral("Watermark overlay: no window system to show the watermark window on"));
            return;
        }
        m_watermarkWindow = new NRWatermarkWindow(g_watermarkText);
        m_watermarkWindow->show();
        NR_LOG_INFO(QStringLiteral("Session watermark enabled"), {QStringLiteral("label"), g_watermarkText});
        return;
    }
    if (!on && m_watermarkWindow) {
        delete m_watermarkWindow.data();
        m_watermarkWindow = nullptr;
        g_watermarkText.clear();
    }
}

void NRSessionHandler::onInactivityTimeout()
{
    NR_LOG_INFO(QStringLiteral("Inactivity timeout — ending session"), {QStringLiteral("sessionId"), m_currentSessionId});
    endSession();
}

void NRSessionHandler::onMaxDurationTimeout()
{
    NR_LOG_INFO(QStringLiteral("Max session duration reached — ending session"),
                {QStringLiteral("sessionId"), m_currentSessionId});
    endSession();
}

void NRSessionHandler::lockWorkstation()
{
    NRWorkstationLock::lock();
}

} // namespace Norvik::Agent
