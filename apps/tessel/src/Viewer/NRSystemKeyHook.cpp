/*
 * Forwards Tab, Escape, Print, Super and Menu from the owning sender's session window to the
 * remote PC instead of the local window. install checks for a GUI application on the xcb platform,
 * adds the application-wide event filter once and rebinds the owner. updateGrab then follows
 * focus-window changes and the owner's enabledChanged, holding a keyboard grab on the owner's
 * window only while that window is active and the sender is enabled. eventFilter forwards only key
 * events addressed to that window, and it swallows each key it forwards.
 */
#include "Viewer/NRSystemKeyHook.h"

#include "Viewer/NRCanvasRenderer.h"
#include "Viewer/NRInputSender.h"

#include "Norvik/Core/NRLogger.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QQuickWindow>

namespace Norvik::Hub {

NRSystemKeyHook &NRSystemKeyHook::instance()
{
    // Allocated on first call and never destroyed, so the hook outlives every sender and window
    // that refers to it.
    static NRSystemKeyHook *hook = new NRSystemKeyHook();
    return *hook;
}

int NRSystemKeyHook::mappedKey(int qtKey)
{
    switch (qtKey) {
    case Qt::Key_Tab:
    // Backtab (Shift+Tab) goes out as Tab; the Shift state travels in the modifiers that
    // eventFilter reads.
    case Qt::Key_Backtab:
        return Qt::Key_Tab;
    case Qt::Key_Escape:
        return Qt::Key_Escape;
    case Qt::Key_Print:
        return Qt::Key_Print;
    case Qt::Key_Meta:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
        return Qt::Key_Meta;
    case Qt::Key_Menu:
        return Qt::Key_Menu;
    default:
        return 0;
    }
}

bool NRSystemKeyHook::install(NRInputSender *owner, QString &error)
{
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        error = QStringLiteral("no GUI application");
        return false;
    }
    if (QGuiApplication::platformName() != QLatin1String("xcb")) {
        error = QStringLiteral("no X11 display (platform %1)").arg(QGuiApplication::platformName());
        return false;
    }
    // The filter and the focus connection are added once per process; later installs only rebind
    // the owner.
    if (!m_filterInstalled) {
        qApp->installEventFilter(this);
        connect(qApp, &QGuiApplication::focusWindowChanged, this, &NRSystemKeyHook::updateGrab);
        m_filterInstalled = true;
    }
    // Drops the replaced sender's enabledChanged link so it no longer triggers grabs.
    if (m_owner && m_owner != owner)
        m_owner->disconnect(this);
    m_owner = owner;
    connect(owner, &NRInputSender::enabledChanged, this, &NRSystemKeyHook::updateGrab, Qt::UniqueConnection);
    updateGrab();
    return true;
}

void NRSystemKeyHook::remove(NRInputSender *sender)
{
    if (sender)
        sender->disconnect(this);
    // Any hooked sender's removal ends the catching, as one shared hook would.
    m_owner = nullptr;
    releaseGrab();
}

void NRSystemKeyHook::ownerChanged()
{
    updateGrab();
}

QWindow *NRSystemKeyHook::ownerWindow() const
{
    if (!m_owner || !m_owner->canvas())
        return nullptr;
    return m_owner->canvas()->window();
}

void NRSystemKeyHook::updateGrab()
{
    QWindow *window = ownerWindow();
    // Example: moving focus to the console's main window makes the session window inactive, so the
    // grab is released.
    const bool want = window && m_owner->isEnabled() && window->isActive();
    if (!want) {
        releaseGrab();
        return;
    }
    if (m_grabbed == window)
        return;
    // Another window held the grab, so it is released before this one is grabbed.
    releaseGrab();
    if (!window->setKeyboardGrabEnabled(true)) {
        NR_LOG_WARN(QStringLiteral("Failed to install low-level keyboard hook"),
                    {QStringLiteral("error"), QStringLiteral("the X server refused the keyboard grab")});
        return;
    }
    m_grabbed = window;
}

void NRSystemKeyHook::releaseGrab()
{
    if (m_grabbed)
        m_grabbed->setKeyboardGrabEnabled(false);
    m_grabbed = nullptr;
}

bool NRSystemKeyHook::eventFilter(QObject *watched, QEvent *event)
{
    const QEvent::Type type = event->type();
    if (type != QEvent::KeyPress && type != QEvent::KeyRelease)
        return false;
    // Key events reach the window first and its items after; the window's
    // copy is the one judged, so nothing is sent twice.
    auto *window = qobject_cast<QWindow *>(watched);
    if (!window || !m_owner || !m_owner->isEnabled() || window != ownerWindow() || !window->isActive())
        return false;
    const auto *key = static_cast<QKeyEvent *>(event);
    const int mapped = mappedKey(key->key());
    if (mapped == 0)
        return false;
    // Only Ctrl+Esc is the desktop's; a plain Escape is the window's own
    // (it leaves full screen there, and goes to the PC otherwise).
    if (mapped == Qt::Key_Escape && !(key->modifiers() & Qt::ControlModifier))
        return false;
    // Modifiers come from the live keyboard state, not the event. A release is sent with 1 and a
    // press with 0.
    const quint8 modifiers = NRInputSender::wireModifiers(int(QGuiApplication::queryKeyboardModifiers()));
    m_owner->sendKey(quint32(mapped), type == QEvent::KeyRelease ? 1 : 0, modifiers);
    // Returning true swallows the key, so the local window never sees it.
    return true;
}

} // namespace Norvik::Hub
