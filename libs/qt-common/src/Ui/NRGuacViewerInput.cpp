// Keyboard and pointer input of the gateway display item.
#include "Norvik/Ui/NRGuacViewer.h"

#include "NRNamedKeysyms.h"

#include <QHoverEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWheelEvent>

#include <cmath>

namespace Norvik::Ui {

namespace {

// These keysyms are used by sendCtrlAltDel; namedKeysym gives the same values for Control, Alt and
// Delete.
constexpr int kControlL = 0xFFE3;
constexpr int kAltL = 0xFFE9;
constexpr int kDelete = 0xFFFF;

// Converts toolkit buttons to the remote mask bits: left 1, middle 2, right 4. Back and forward
// are accepted by the item but add nothing, so left plus right gives 5.
int buttonMask(int buttons)
{
    int mask = 0;
    if (buttons & Qt::LeftButton)
        mask |= 1;
    if (buttons & Qt::MiddleButton)
        mask |= 2;
    if (buttons & Qt::RightButton)
        mask |= 4;
    return mask;
}

} // namespace

std::optional<int> NRGuacViewer::keysymFor(const QString &text, int key, Qt::KeyboardModifiers modifiers)
{
    // A single printable character decides the keysym: Latin-1 codes are sent as they are, and
    // higher code points as 0x1000000 plus the code point. For example, 'é' (0xE9) gives 0xE9 and
    // 'ж' (0x436) gives 0x1000436. A surrogate half falls through to the key code.
    if (text.size() == 1) {
        const char16_t c = text.at(0).unicode();
        if (c >= 32 && c != 127 && !QChar::isSurrogate(c))
            return c < 256 ? int(c) : 0x1000000 + int(c);
    }
    // Control characters and keys without text: the key code decides.
    if (key >= 32 && key <= 126) {
        // Letter key codes are uppercase, so without Shift the lowercase keysym is sent. For
        // example, Ctrl+C has control text 0x03, which is rejected above, and key 'C' then gives
        // 'c' (99).
        if (key >= 'A' && key <= 'Z' && !(modifiers & Qt::ShiftModifier))
            return key + 32;
        return key;
    }
    // namedKeysym returns 0 for keys it does not know, and such keys yield no keysym here.
    if (const quint32 special = namedKeysym(key))
        return int(special);
    // Without a keysym, the press or release is swallowed and nothing is sent.
    return std::nullopt;
}

void NRGuacViewer::sendKey(int keysym, bool pressed)
{
    if (!m_client)
        return;
    m_client->sendInstruction(QStringLiteral("key"),
                              {QString::number(keysym), pressed ? QStringLiteral("1") : QStringLiteral("0")});
}

QPoint NRGuacViewer::canvasPoint(QPointF position) const
{
    // The canvas is stretched over the item, so item positions are scaled to
    // the canvas the remote side knows.
    double x = position.x();
    double y = position.y();
    // A zero-sized item passes positions through unscaled. With an 800x600 item over a 1600x1200
    // canvas, (10.7, 5.2) becomes (21.4, 10.4) and then (21, 10) after truncation toward zero.
    if (width() > 0 && height() > 0) {
        x = x * m_display.canvas().width() / width();
        y = y * m_display.canvas().height() / height();
    }
    return QPoint(static_cast<int>(std::trunc(x)), static_cast<int>(std::trunc(y)));
}

void NRGuacViewer::sendMouseMask(QPoint at, int mask)
{
    if (!m_client)
        return;
    m_client->sendInstruction(QStringLiteral("mouse"),
                              {QString::number(at.x()), QString::number(at.y()), QString::number(mask)});
}

void NRGuacViewer::sendMouse(QPointF position, int buttons)
{
    sendMouseMask(canvasPoint(position), buttonMask(buttons));
}

void NRGuacViewer::setReadOnly(bool readOnly)
{
    if (m_readOnly == readOnly)
        return;
    // Release must happen before the flag is set, because releaseHeld only sends while m_readOnly
    // is still false.
    if (readOnly)
        releaseHeld(); // nothing may stay pressed on the remote side
    m_readOnly = readOnly;
    Q_EMIT readOnlyChanged();
}

void NRGuacViewer::releaseHeld()
{
    // A read-only viewer sends nothing, but its held state is still cleared below.
    if (!m_readOnly) {
        for (auto it = m_pressedKeys.cbegin(); it != m_pressedKeys.cend(); ++it)
            sendKey(it.value(), false);
        // Buttons are released with mask 0 at the last hover or move position.
        if (m_buttons != 0)
            sendMouse(m_lastPointer, 0);
    }
    forgetHeld();
}

void NRGuacViewer::forgetHeld()
{
    m_pressedKeys.clear();
    m_buttons = 0;
}

// Keys held when focus leaves are released on the remote side, since their key-release events will
// go elsewhere.
void NRGuacViewer::focusOutEvent(QFocusEvent *event)
{
    releaseHeld();
    QQuickPaintedItem::focusOutEvent(event);
}

void NRGuacViewer::keyPressEvent(QKeyEvent *event)
{
    // Input is accepted even when read-only, so it never propagates to items beneath.
    event->accept();
    if (m_readOnly)
        return;
    const auto keysym = keysymFor(event->text(), event->key(), event->modifiers());
    if (!keysym)
        return;
    // Stored per toolkit key so the release sends the press's keysym. For example, press Shift+A
    // (keysym 'A'), let Shift go, then release A: the text is now 'a', but 'A' is released.
    m_pressedKeys.insert(event->key(), *keysym);
    sendKey(*keysym, true);
}

void NRGuacViewer::keyReleaseEvent(QKeyEvent *event)
{
    event->accept();
    if (m_readOnly)
        return;
    const auto held = m_pressedKeys.constFind(event->key());
    if (held != m_pressedKeys.constEnd()) {
        const int keysym = held.value();
        m_pressedKeys.erase(held);
        sendKey(keysym, false);
        return;
    }
    // A release whose press was not seen here is still sent, using the keysym of its own text.
    if (const auto keysym = keysymFor(event->text(), event->key(), event->modifiers()))
        sendKey(*keysym, false);
}

void NRGuacViewer::mousePressEvent(QMouseEvent *event)
{
    event->accept();
    if (m_readOnly)
        return;
    // buttons() is the state after the event, so each press or release sends the full mask.
    // Releasing left while right is held sends 4.
    m_buttons = int(event->buttons());
    // Clicking takes focus so that typed keys go to the remote side.
    forceActiveFocus(Qt::MouseFocusReason);
    sendMouse(event->position(), m_buttons);
}

void NRGuacViewer::mouseReleaseEvent(QMouseEvent *event)
{
    event->accept();
    if (m_readOnly)
        return;
    m_buttons = int(event->buttons());
    sendMouse(event->position(), m_buttons);
}

void NRGuacViewer::mouseMoveEvent(QMouseEvent *event)
{
    event->accept();
    if (m_readOnly)
        return;
    // Only moves record the pointer position; wheel steps and releaseHeld reuse it.
    m_lastPointer = event->position();
    sendMouse(m_lastPointer, m_buttons);
}

void NRGuacViewer::hoverMoveEvent(QHoverEvent *event)
{
    event->accept();
    if (m_readOnly)
        return;
    m_lastPointer = event->position();
    sendMouse(m_lastPointer, m_buttons);
}

void NRGuacViewer::wheelEvent(QWheelEvent *event)
{
    event->accept();
    if (m_readOnly || !m_client)
        return;
    // A positive vertical delta maps to bit 8; a zero or negative delta maps to 16.
    const int direction = event->angleDelta().y() > 0 ? 8 : 16;
    const int held = buttonMask(m_buttons);
    // One step per event, at the last pointer position, pressed then released.
    const QPoint at = canvasPoint(m_lastPointer);
    // Each wheel step is sent as a press of the wheel bit followed by a release, with held buttons
    // kept in both masks.
    sendMouseMask(at, held | direction);
    sendMouseMask(at, held);
}

void NRGuacViewer::sendCtrlAltDel()
{
    if (!m_client || m_readOnly)
        return;
    // Modifiers go down first, Delete is tapped, then the modifiers are released in reverse order.
    sendKey(kControlL, true);
    sendKey(kAltL, true);
    sendKey(kDelete, true);
    sendKey(kDelete, false);
    sendKey(kAltL, false);
    sendKey(kControlL, false);
}

void NRGuacViewer::sendSpecialKey(int keysym)
{
    if (!m_client || m_readOnly)
        return;
    // A tap, press followed by release, with no state recorded as held.
    sendKey(keysym, true);
    sendKey(keysym, false);
}

} // namespace Norvik::Ui
