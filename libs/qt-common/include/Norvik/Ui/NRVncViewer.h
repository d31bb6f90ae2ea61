#pragma once

#include "Norvik/Ui/NRVncFrameSlot.h"

#include <QHash>
#include <QImage>
#include <QMutex>
#include <QPoint>
#include <QPointer>
#include <QQuickPaintedItem>
#include <QVariantMap>

#include <atomic>
#include <memory>

class QThread;

namespace Norvik::Ui {

class NRVncViewerWorker;

// Shows the screen of a VNC server and forwards keyboard, mouse and wheel
// input to it. The connection runs on a worker thread; frames arrive through
// a shared frame slot, input leaves through the worker's send queue.
class NRVncViewer : public QQuickPaintedItem
{
    Q_OBJECT
    Q_PROPERTY(QString host READ host WRITE setHost NOTIFY hostChanged)
    Q_PROPERTY(int port READ port WRITE setPort NOTIFY portChanged)
    Q_PROPERTY(QString password READ password WRITE setPassword NOTIFY passwordChanged)
    Q_PROPERTY(bool viewOnly READ viewOnly WRITE setViewOnly NOTIFY viewOnlyChanged)
    Q_PROPERTY(bool scaleToFit READ scaleToFit WRITE setScaleToFit NOTIFY scaleToFitChanged)
    Q_PROPERTY(bool connected READ isConnected NOTIFY connectedChanged)
    Q_PROPERTY(QString status READ status NOTIFY statusChanged)
    Q_PROPERTY(int remoteWidth READ remoteWidth NOTIFY remoteSizeChanged)
    Q_PROPERTY(int remoteHeight READ remoteHeight NOTIFY remoteSizeChanged)

public:
    explicit NRVncViewer(QQuickItem *parent = nullptr);
    ~NRVncViewer() override;

    QString host() const { return m_host; }
    void setHost(const QString &host);
    int port() const { return m_port; }
    void setPort(int port);
    QString password() const { return m_password; }
    void setPassword(const QString &password);
    bool viewOnly() const { return m_viewOnly; }
    void setViewOnly(bool on);
    bool scaleToFit() const { return m_scaleToFit; }
    void setScaleToFit(bool on);
    bool isConnected() const { return m_connected.load(); }
    QString status() const { return m_status; }
    int remoteWidth() const { return m_remoteWidth; }
    int remoteHeight() const { return m_remoteHeight; }

    Q_INVOKABLE void connectToHost();
    Q_INVOKABLE void disconnectFromHost();
    Q_INVOKABLE void sendCtrlAltDel();
    Q_INVOKABLE void sendKeySym(uint keysym);
    Q_INVOKABLE void requestRefresh();
    Q_INVOKABLE QVariantMap stats() const;

    void paint(QPainter *painter) override;

    // The keysym for a key: special keys by table, else the event's text;
    // control characters (Ctrl held) fall back to the key code.
    static quint32 qtKeyToKeysym(int key, const QString &text, Qt::KeyboardModifiers modifiers);
    // Maps an item position to the remote screen; false outside the frame.
    static bool mapToRemote(QPointF position, QSizeF itemSize, QSize remote, bool fit, QPoint *out);

    // How long stop() waits for the worker's thread (3000 ms; tests shorten it).
    void setStopWaitMs(int ms) { m_stopWaitMs = ms; }

Q_SIGNALS:
    void hostChanged();
    void portChanged();
    void passwordChanged();
    void viewOnlyChanged();
    void scaleToFitChanged();
    void connectedChanged();
    void statusChanged();
    void remoteSizeChanged();
    void errorOccurred(const QString &reason);
    void firstFrameReceived();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void keyReleaseEvent(QKeyEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void hoverMoveEvent(QHoverEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    void onWorkerStatus(const QString &status);
    void onWorkerError(const QString &reason);
    void onFrameAvailable();
    void onWorkerRemoteSize(int width, int height);
    void onWorkerDisconnected();

    void stop();
    bool canSend() const;
    void sendKey(quint32 keysym, bool down);
    void sendPointer(QPointF position, int mask);
    // Lets go of every key and button held on the remote side.
    void releaseHeld();

    QString m_host;
    int m_port = 5900;
    QString m_password;
    bool m_viewOnly = false;
    bool m_scaleToFit = true;
    QString m_status = QStringLiteral("idle");
    std::atomic<bool> m_connected{false};
    int m_remoteWidth = 0;
    int m_remoteHeight = 0;

    mutable QMutex m_imageMutex;
    QImage m_image;
    std::shared_ptr<NRVncFrameSlot> m_slot;
    int m_buttonMask = 0;
    QHash<int, quint32> m_heldKeys; // key code -> keysym sent at the press
    QPoint m_lastRemotePoint;

    QThread *m_thread = nullptr;
    NRVncViewerWorker *m_worker = nullptr;
    // Signals of workers older than this are stale (a new connection began).
    quint64 m_generation = 0;
    int m_stopWaitMs = 3000;
};

} // namespace Norvik::Ui
