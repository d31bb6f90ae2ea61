#pragma once

#include <QObject>
#include <QPointer>
#include <QWindow>

namespace Norvik::Agent {

// Keeps a top-level window of the receiver free of any transient parent, in
// the toolkit and on the X server. A window declared in the main window's
// scene is given that window as transient parent, and the toolkit makes every
// tool window without a parent the transient of its client leader each time
// it shows; the receiver's prompts and notices must show while the main
// window is hidden, so both go again.
class NRStandaloneWindow : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QWindow *window READ window WRITE setWindow NOTIFY windowChanged)

public:
    using QObject::QObject;

    QWindow *window() const { return m_window; }
    void setWindow(QWindow *window);

Q_SIGNALS:
    void windowChanged();

private:
    void dropParent();
    void onVisibleChanged(bool visible);

    QPointer<QWindow> m_window;
    QMetaObject::Connection m_watch;
    QMetaObject::Connection m_parentWatch;
};

} // namespace Norvik::Agent
