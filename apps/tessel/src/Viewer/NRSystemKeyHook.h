#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QWindow>

namespace Norvik::Hub {

class NRInputSender;

// The process-wide system-key hook of the session windows. On X11 it is an
// application event filter and a keyboard grab: while the owning sender's
// session window (the window of its bound canvas) is active and the sender is
// enabled, the window holds the keyboard grab, so the desktop's own bindings
// on Tab, Escape, Print, Super and Menu do not fire, and those keys go to the
// remote PC through the owner instead of to the local window. Every other
// window, the console's main window included, keeps its keys.
//
// Ownership follows the senders: the sender that installed last owns it, and
// any sender's removal ends the catching for all until the next install.
class NRSystemKeyHook : public QObject
{
    Q_OBJECT

public:
    static NRSystemKeyHook &instance();

    // False with the reason when there is no X11 display to grab on.
    bool install(NRInputSender *owner, QString &error);
    void remove(NRInputSender *sender);
    // The owner's canvas or enabled state changed: grab or release.
    void ownerChanged();

    NRInputSender *owner() const { return m_owner; }
    bool isGrabbing() const { return m_grabbed != nullptr; }

    // The key sent to the PC for a caught local key, or 0 for a key that is
    // not caught.
    static int mappedKey(int qtKey);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    NRSystemKeyHook() = default;
    QWindow *ownerWindow() const;
    void updateGrab();
    void releaseGrab();

    QPointer<NRInputSender> m_owner;
    QPointer<QWindow> m_grabbed;
    bool m_filterInstalled = false;
};

} // namespace Norvik::Hub
