#pragma once

#include <QObject>
#include <QString>

namespace Norvik::Input {

// Model of an on-screen keyboard with latching Control, Alt and Shift keys:
// a latch applies to the next special key or committed text, then clears.
class NRVirtualKeyboard : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool visible READ isVisible WRITE setVisible NOTIFY visibleChanged)
    Q_PROPERTY(bool ctrlPressed READ ctrlPressed WRITE setCtrlPressed NOTIFY modifierChanged)
    Q_PROPERTY(bool altPressed READ altPressed WRITE setAltPressed NOTIFY modifierChanged)
    Q_PROPERTY(bool shiftPressed READ shiftPressed WRITE setShiftPressed NOTIFY modifierChanged)

public:
    Q_INVOKABLE explicit NRVirtualKeyboard(QObject *parent = nullptr);

    bool isVisible() const { return m_visible; }
    void setVisible(bool visible);
    bool ctrlPressed() const { return m_ctrl; }
    void setCtrlPressed(bool on);
    bool altPressed() const { return m_alt; }
    void setAltPressed(bool on);
    bool shiftPressed() const { return m_shift; }
    void setShiftPressed(bool on);

    Q_INVOKABLE void sendSpecialKey(Qt::Key key);
    Q_INVOKABLE void commitText(const QString &text);
    Q_INVOKABLE void toggleModifier(Qt::Key key);

Q_SIGNALS:
    void visibleChanged(bool visible);
    void textInput(const QString &text);
    void specialKeyPressed(Qt::Key key, Qt::KeyboardModifiers mods);
    void modifierChanged();

private:
    void clearLatches();

    bool m_visible = false;
    bool m_ctrl = false;
    bool m_alt = false;
    bool m_shift = false;
};

} // namespace Norvik::Input
