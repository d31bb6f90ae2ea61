#include "Norvik/Platform/NRVirtualKeyboard.h"

namespace Norvik::Input {

NRVirtualKeyboard::NRVirtualKeyboard(QObject *parent)
    : QObject(parent)
{
}

void NRVirtualKeyboard::setVisible(bool visible)
{
    if (visible == m_visible)
        return;
    m_visible = visible;
    Q_EMIT visibleChanged(visible);
}

void NRVirtualKeyboard::setCtrlPressed(bool on)
{
    if (on == m_ctrl)
        return;
    m_ctrl = on;
    Q_EMIT modifierChanged();
}

void NRVirtualKeyboard::setAltPressed(bool on)
{
    if (on == m_alt)
        return;
    m_alt = on;
    Q_EMIT modifierChanged();
}

void NRVirtualKeyboard::setShiftPressed(bool on)
{
    if (on == m_shift)
        return;
    m_shift = on;
    Q_EMIT modifierChanged();
}

void NRVirtualKeyboard::clearLatches()
{
    if (!m_ctrl && !m_alt && !m_shift)
        return;
    m_ctrl = m_alt = m_shift = false;
    Q_EMIT modifierChanged();
}

void NRVirtualKeyboard::sendSpecialKey(Qt::Key key)
{
    Qt::KeyboardModifiers mods;
    if (m_alt)
        mods |= Qt::AltModifier;
    if (m_ctrl)
        mods |= Qt::ControlModifier;
    if (m_shift)
        mods |= Qt::ShiftModifier;
    Q_EMIT specialKeyPressed(key, mods);
    clearLatches();
}

void NRVirtualKeyboard::commitText(const QString &text)
{
    if (text.isEmpty())
        return;
    Q_EMIT textInput(text);
    clearLatches();
}

void NRVirtualKeyboard::toggleModifier(Qt::Key key)
{
    switch (key) {
    case Qt::Key_Shift:
        m_shift = !m_shift;
        break;
    case Qt::Key_Control:
        m_ctrl = !m_ctrl;
        break;
    case Qt::Key_Alt:
        m_alt = !m_alt;
        break;
    default:
        return;
    }
    Q_EMIT modifierChanged();
}

} // namespace Norvik::Input
