// Window parking while the desktop session has no display.

#include "App/NRWindowParking.h"

#include "App/NRSessionDisplayWatch.h"
#include "App/NRWindowShownFilter.h"
#include "Norvik/Core/NRLogger.h"

#include <QGuiApplication>

namespace Norvik::Hub {

// Uses the platform's watch and operations, with a re-check every 5000 ms.
NRWindowParking::NRWindowParking()
    : NRWindowParking(std::make_unique<NRSessionDisplayWatch>(), NRNativeWindowOps{}, kRecheckMs)
{
}

NRWindowParking::NRWindowParking(std::unique_ptr<NRSessionDisplayWatch> watch, NRNativeWindowOps ops, int recheckMs)
    : m_watch(std::move(watch))
{
    // Without nativeHandle, all four window operations are taken from the platform together.
    // hasDisplay is filled in on its own, so a caller may supply only window operations or only
    // hasDisplay.
    if (!ops.nativeHandle) {
        const NRNativeWindowOps platform = platformWindowOps(m_watch.get());
        ops.nativeHandle = platform.nativeHandle;
        ops.isNativeVisible = platform.isNativeVisible;
        ops.hideNative = platform.hideNative;
        ops.showNative = platform.showNative;
    }
    if (!ops.hasDisplay)
        ops.hasDisplay = platformWindowOps(m_watch.get()).hasDisplay;
    m_parker = std::make_unique<WindowParker>(std::move(ops));
    // Installed only when an application object exists. Each shown window is reported to onShown.
    m_filter = std::make_unique<NRWindowShownFilter>([this](QWindow *window) { onShown(window); });
    if (QCoreApplication *app = QCoreApplication::instance())
        app->installEventFilter(m_filter.get());
    // Single-shot: it is restarted each time the parker asks for another check, which gives one
    // check every recheckMs while windows are parked.
    m_recheck.setSingleShot(true);
    m_recheck.setInterval(recheckMs);
}

NRWindowParking::~NRWindowParking()
{
    // The timer is stopped and the filter removed before the members go, so no re-check or shown
    // report runs during destruction.
    m_recheck.stop();
    if (QCoreApplication *app = QCoreApplication::instance())
        app->removeEventFilter(m_filter.get());
    m_filter.reset();
    m_watch.reset();
}

void NRWindowParking::start()
{
    connect(m_watch.get(), &NRSessionDisplayWatch::watchingStarted, this, [](int attempt) {
        NR_LOG_INFO(QStringLiteral("Session change notifications available"), {QStringLiteral("attempt"), attempt});
    });
    connect(m_watch.get(), &NRSessionDisplayWatch::watchingAbandoned, this, [](int attempts) {
        NR_LOG_WARN(QStringLiteral("Session change notifications refused - windows keep drawing without a display"),
                    {QStringLiteral("attempts"), attempts});
    });
    connect(&m_recheck, &QTimer::timeout, this, &NRWindowParking::recheck);
    connect(m_watch.get(), &NRSessionDisplayWatch::sessionChanged, this, &NRWindowParking::onSessionChange);
    // The session manager answers later than the set-up: the warning waits for it.
    connect(m_watch.get(), &NRSessionDisplayWatch::firstAttemptFailed, this, [] {
        NR_LOG_WARN(QStringLiteral("Session change notifications are not available yet - trying again"));
    });

    // Hides the windows at once when the session has no display at start, and starts the re-check
    // cycle.
    if (m_parker->parkAllWindows(QGuiApplication::topLevelWindows())) {
        m_recheck.start();
        NR_LOG_INFO(QStringLiteral("Started without a display - windows hidden until the session has one"),
                    {QStringLiteral("parkedWindows"), int(m_parker->parkedWindows.size())});
    }
}

void NRWindowParking::onSessionChange(int wtsCode)
{
    // Only codes 1 to 4 lead to a display check. Any other code is just logged.
    if (wtsCode < 1 || wtsCode > 4) {
        NR_LOG_INFO(QStringLiteral("Session change"), {QStringLiteral("wtsCode"), wtsCode});
        return;
    }
    // parkAllWindows gives true while parked, with or without a display, so the re-check keeps
    // running until the windows are restored.
    if (m_parker->parkAllWindows(QGuiApplication::topLevelWindows()))
        m_recheck.start();
    NR_LOG_INFO(QStringLiteral("Session change"), {QStringLiteral("wtsCode"), wtsCode},
                {QStringLiteral("display"), m_parker->displayPresent},
                {QStringLiteral("parkedWindows"), int(m_parker->parkedWindows.size())});
}

void NRWindowParking::recheck()
{
    int shown = 0;
    // True while still waiting, which restarts the timer. False once the windows are restored or
    // when nothing was parked, which ends the cycle.
    if (m_parker->restoreParkedWindows(shown))
        m_recheck.start();
    if (shown > 0)
        NR_LOG_INFO(QStringLiteral("Session has a display again - windows shown"), {QStringLiteral("shown"), shown});
}

void NRWindowParking::onShown(QWindow *window)
{
    if (!m_parker->parked)
        return;
    // Comparing the counts means only a newly listed window is logged. A window already listed is
    // hidden again without a log line.
    const qsizetype before = m_parker->parkedWindows.size();
    m_parker->parkWindow(window);
    if (m_parker->parkedWindows.size() > before)
        NR_LOG_INFO(QStringLiteral("Window shown while the session has no display - hidden until it has one"));
}

} // namespace Norvik::Hub
