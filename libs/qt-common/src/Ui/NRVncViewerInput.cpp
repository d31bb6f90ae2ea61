// Keyboard, pointer and wheel input of the VNC viewer item.
#include "Norvik/Ui/NRVncViewer.h"
#include "Norvik/Ui/NRVncViewerWorker.h"

#include "NRNamedKeysyms.h"

#include <QHoverEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWheelEvent>

#include <cmath>

namespace Norvik::Ui {

namespace {

// X11 keysyms, which RFB key events carry: Control_L, Alt_L and Delete, used together by
// sendCtrlAltDel.
constexpr quint32 kControlL = 0xFFE3;
constexpr quint32 kAltL = 0xFFE9;
constexpr quint32 kDelete = 0xFFFF;

// Maps a Qt button to its bit in the RFB pointer mask: left 1, middle 2, right 4. Any other button
// adds no bit.
int rfbButton(Qt::MouseButton button)
{
    switch (button) {
    case Qt::LeftButton: return 1;
    case Qt::MiddleButton: return 2;
    case Qt::RightButton: return 4;
    default: return 0;
    }
}

} // namespace

quint32 NRVncViewer::qtKeyToKeysym(int key, const QString &text, Qt::KeyboardModifiers modifiers)
{
    if (key == Qt::Key_Enter)
        return 0xFF0D; // Return, like the main Enter key
    if (const quint32 special = namedKeysym(key))
        return special;
    // Only the first UTF-16 unit of the text counts, and no text gives 0.
    const char16_t c = text.isEmpty() ? 0 : text.at(0).unicode();
    // Printable ASCII keysyms equal their character codes; for example, 'a' is 0x61.
    if (c >= 32 && c <= 126)
        return c;
    // Other characters use the Unicode keysym range, 0x01000000 plus the code point, so é (U+00E9)
    // becomes 0x010000E9.
    if (c >= 127)
        return 0x01000000u + c;
    // A control character (Ctrl held) or no text: the key code names the key,
    // so Ctrl+C reaches the server as Control_L and c.
    if (key >= 32 && key <= 126) {
        // Qt key codes for letters are the capitals, so without Shift the lower case is sent. For
        // Ctrl+C the text is 0x03 and the key is 'C' (0x43) with no Shift, which gives 0x63, 'c'.
        if (key >= 'A' && key <= 'Z' && !(modifiers & Qt::ShiftModifier))
            return quint32(key + 32);
        return quint32(key);
    }
    // 0 means no keysym, and the key event handlers then ignore the event.
    return 0;
}

// Inverts the placement paint uses. Example: a 1920x1080 remote in a 960x720 item with fit scales
// to 960x540, with offsets 0 and 90 and factors 2. Item point (480, 360) becomes remote (960,
// 540), while (480, 50) gives y = -80 in the top band and is refused.
bool NRVncViewer::mapToRemote(QPointF position, QSizeF itemSize, QSize remote, bool fit, QPoint *out)
{
    if (remote.width() < 1 || remote.height() < 1)
        return false;
    double factorX = 1, factorY = 1, offsetX = 0, offsetY = 0;
    if (fit) {
        const QSizeF scaled = QSizeF(remote).scaled(itemSize, Qt::KeepAspectRatio);
        factorX = scaled.width() > 0 ? remote.width() / scaled.width() : 1;
        factorY = scaled.height() > 0 ? remote.height() / scaled.height() : 1;
        offsetX = (itemSize.width() - scaled.width()) / 2;
        offsetY = (itemSize.height() - scaled.height()) / 2;
    }
    const int x = int(std::trunc((position.x() - offsetX) * factorX));
    const int y = int(std::trunc((position.y() - offsetY) * factorY));
    if (x < 0 || y < 0 || x >= remote.width() || y >= remote.height())
        return false;
    *out = QPoint(x, y);
    return true;
}

bool NRVncViewer::canSend() const
{
    // m_worker is null once stop has run, so no input goes out while disconnected.
    return !m_viewOnly && m_worker;
}

void NRVncViewer::sendKey(quint32 keysym, bool down)
{
    // Has no view-only check of its own: its callers check canSend first.
    if (m_worker)
        m_worker->queueKey(keysym, down);
}

void NRVncViewer::sendPointer(QPointF position, int mask)
{
    if (!canSend())
        return;
    QPoint remote;
    if (!mapToRemote(position, QSizeF(width(), height()), QSize(m_remoteWidth, m_remoteHeight), m_scaleToFit, &remote))
        return;
    // Remembered so releaseHeld can lift buttons at the last place the server saw the pointer.
    m_lastRemotePoint = remote;
    m_worker->queuePointer(remote.x(), remote.y(), mask);
}

void NRVncViewer::releaseHeld()
{
    // In view-only mode or with no worker, the held keys and buttons are only forgotten, not
    // released remotely.
    if (canSend()) {
        for (auto it = m_heldKeys.cbegin(); it != m_heldKeys.cend(); ++it)
            sendKey(it.value(), false);
        if (m_buttonMask != 0)
            m_worker->queuePointer(m_lastRemotePoint.x(), m_lastRemotePoint.y(), 0);
    }
    m_heldKeys.clear();
    m_buttonMask = 0;
}

void NRVncViewer::sendCtrlAltDel()
{
    if (!canSend())
        return;
    // Presses Control, Alt and Delete, then releases them in reverse order.
    for (quint32 k : {kControlL, kAltL, kDelete})
        sendKey(k, true);
    for (quint32 k : {kDelete, kAltL, kControlL})
        sendKey(k, false);
}

void NRVncViewer::sendKeySym(uint keysym)
{
    if (!canSend() || keysym == 0)
        return;
    sendKey(keysym, true);
    sendKey(keysym, false);
}

void NRVncViewer::requestRefresh()
{
    // Allowed in view-only mode, since a refresh only asks for a picture and sends no input.
    if (m_worker)
        m_worker->queueRefresh();
}

void NRVncViewer::keyPressEvent(QKeyEvent *event)
{
    if (!canSend())
        return event->ignore();
    const quint32 keysym = qtKeyToKeysym(event->key(), event->text(), event->modifiers());
    if (keysym == 0)
        return event->ignore();
    // Stores the keysym under its Qt key so the release sends the same one. An autorepeat press
    // overwrites the same entry.
    m_heldKeys.insert(event->key(), keysym);
    sendKey(keysym, true);
    event->accept();
}

void NRVncViewer::keyReleaseEvent(QKeyEvent *event)
{
    if (!canSend())
        return event->ignore();
    // The release names the keysym its press sent, whatever Shift did since.
    const auto held = m_heldKeys.constFind(event->key());
    quint32 keysym = 0;
    if (held != m_heldKeys.cend()) {
        keysym = held.value();
        m_heldKeys.erase(held);
    } else {
        // A release with no recorded press is mapped afresh from the event.
        keysym = qtKeyToKeysym(event->key(), event->text(), event->modifiers());
    }
    if (keysym == 0)
        return event->ignore();
    sendKey(keysym, false);
    event->accept();
}

void NRVncViewer::focusOutEvent(QFocusEvent *event)
{
    releaseHeld();
    QQuickPaintedItem::focusOutEvent(event);
}

void NRVncViewer::mousePressEvent(QMouseEvent *event)
{
    // Clicking the item gives it keyboard focus, so typing reaches the remote side.
    forceActiveFocus(Qt::MouseFocusReason);
    m_buttonMask |= rfbButton(event->button());
    sendPointer(event->position(), m_buttonMask);
    event->accept();
}

void NRVncViewer::mouseReleaseEvent(QMouseEvent *event)
{
    m_buttonMask &= ~rfbButton(event->button());
    sendPointer(event->position(), m_buttonMask);
    event->accept();
}

void NRVncViewer::mouseMoveEvent(QMouseEvent *event)
{
    sendPointer(event->position(), m_buttonMask);
    event->accept();
}

void NRVncViewer::hoverMoveEvent(QHoverEvent *event)
{
    sendPointer(event->position(), m_buttonMask);
    event->accept();
}

void NRVncViewer::wheelEvent(QWheelEvent *event)
{
    if (canSend()) {
        // RFB sends wheel turns as buttons 4 (bit 8, up) and 5 (bit 16, down), pressed and
        // released at once. A vertical delta of 0 or less gives 16.
        const int step = event->angleDelta().y() > 0 ? 8 : 16;
        sendPointer(event->position(), m_buttonMask | step);
        sendPointer(event->position(), m_buttonMask);
    }
    // Accepted even in view-only mode, so the event does not pass on to items below.
    event->accept();
}

} // namespace Norvik::Ui
