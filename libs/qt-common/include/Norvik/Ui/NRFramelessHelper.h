#pragma once

#include <QBasicTimer>
#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QSize>

class QWindow;

namespace Norvik::Ui {

// What a frameless top-level window needs to behave like a decorated one
// while it draws its own title bar: its title bar and resize handles call the
// drag, resize, maximise, minimise, full-screen and close operations here with
// global logical pointer positions. The window manager does the rest (a
// maximised window gets the work area). The helper never owns the window.
//
// Resize edges are bit sets: left 1, right 2, top 4, bottom 8 (corners are
// sums); not the values of Qt::Edge.
class NRFramelessHelper : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool fullscreen READ fullscreen NOTIFY fullscreenChanged)
    Q_PROPERTY(bool resizable READ resizable WRITE setResizable NOTIFY resizableChanged)
    Q_PROPERTY(QSize minimumSize READ minimumSize WRITE setMinimumSize NOTIFY minimumSizeChanged)
    Q_PROPERTY(QRect maximizeButtonRect READ maximizeButtonRect WRITE setMaximizeButtonRect NOTIFY
                   maximizeButtonRectChanged)
    Q_PROPERTY(QRect controlsRect READ controlsRect WRITE setControlsRect NOTIFY controlsRectChanged)
    Q_PROPERTY(int titleBarHeight READ titleBarHeight WRITE setTitleBarHeight NOTIFY titleBarHeightChanged)
    Q_PROPERTY(bool windowActive READ windowActive NOTIFY windowActiveChanged)

public:
    enum Edge { Left = 1, Right = 2, Top = 4, Bottom = 8 };
    // At least this much of the window stays on the screen's available area.
    static constexpr int kKeepVisible = 40;

    explicit NRFramelessHelper(QObject *parent = nullptr);
    ~NRFramelessHelper() override;

    bool fullscreen() const { return m_fullscreen; }
    bool resizable() const { return m_resizable; }
    void setResizable(bool resizable);
    QSize minimumSize() const { return m_minimumSize; }
    void setMinimumSize(const QSize &size);
    QRect maximizeButtonRect() const { return m_maximizeButtonRect; }
    void setMaximizeButtonRect(const QRect &rect);
    QRect controlsRect() const { return m_controlsRect; }
    void setControlsRect(const QRect &rect);
    int titleBarHeight() const { return m_titleBarHeight; }
    void setTitleBarHeight(int height);
    // True while no window is attached; else whether the window is active.
    bool windowActive() const;

    // Attaches to a window (any QWindow); anything else leaves the helper
    // unattached. Every other operation does nothing while unattached.
    Q_INVOKABLE void install(QObject *window);
    Q_INVOKABLE void startDrag(int screenX, int screenY);
    Q_INVOKABLE void updateDrag(int screenX, int screenY);
    Q_INVOKABLE void endDrag();
    Q_INVOKABLE void startResize(int edge, int screenX, int screenY);
    Q_INVOKABLE void updateResize(int screenX, int screenY);
    Q_INVOKABLE void endResize();
    Q_INVOKABLE void toggleFullscreen();
    Q_INVOKABLE void enterFullscreen();
    Q_INVOKABLE void exitFullscreen();
    Q_INVOKABLE void minimize();
    Q_INVOKABLE void toggleMaximize();
    Q_INVOKABLE void closeWindow();

Q_SIGNALS:
    void fullscreenChanged();
    void resizableChanged();
    void minimumSizeChanged();
    void maximizeButtonRectChanged();
    void controlsRectChanged();
    void titleBarHeightChanged();
    void windowActiveChanged();

protected:
    void timerEvent(QTimerEvent *event) override;

private:
    static constexpr int kReapplyWindowMs = 1000;

    void detach();
    void reapplyOnNextMove(const QRect &geometry);
    void dropReapply();

    QPointer<QWindow> m_window;
    QMetaObject::Connection m_activeConnection;
    QMetaObject::Connection m_destroyedConnection;
    QList<QMetaObject::Connection> m_reapplyConnections;
    QBasicTimer m_reapplyTimer;
    bool m_dragging = false;
    bool m_resizing = false;
    bool m_fullscreen = false;
    bool m_resizable = true;
    int m_resizeEdge = 0;
    QPoint m_dragOffset;
    QPoint m_resizeStartPoint;
    QRect m_resizeStartGeometry;
    QRect m_savedGeometry;
    QSize m_minimumSize{480, 320};
    QRect m_maximizeButtonRect;
    QRect m_controlsRect;
    int m_titleBarHeight = 44;
};

} // namespace Norvik::Ui
