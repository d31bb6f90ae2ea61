/*
 * Shows a VNC session as a painted Quick item. connectToHost starts a worker on its own thread,
 * and the worker's signals come back here, queued to the GUI thread, to update status, remote size
 * and the picture. Frames pass through a frame slot shared with the worker. They are taken into
 * m_image under m_imageMutex, and paint and stats read that image under the same lock. A
 * generation number tags each connection so that signals of a replaced worker are ignored. stop
 * ends the connection and is reached from disconnectFromHost and the destructor.
 */
#include "Norvik/Ui/NRVncViewer.h"

#include "Norvik/Core/NRLogger.h"
#include "Norvik/Ui/NRVncViewerWorker.h"

#include <QPainter>
#include <QThread>

namespace Norvik::Ui {

NRVncViewer::NRVncViewer(QQuickItem *parent)
    : QQuickPaintedItem(parent)
{
    // Hover events are accepted so plain pointer motion, with no button held, still reaches the
    // server through hoverMoveEvent.
    setAcceptedMouseButtons(Qt::AllButtons);
    setAcceptHoverEvents(true);
    setFlag(ItemHasContents, true);
    // Tab focus lets the keyboard reach the remote desktop without a click first.
    setActiveFocusOnTab(true);
    setFillColor(Qt::black);
}

NRVncViewer::~NRVncViewer()
{
    // Ends any running connection so no worker thread is left running for a destroyed item.
    stop();
}

void NRVncViewer::setHost(const QString &host)
{
    if (m_host == host)
        return;
    m_host = host;
    Q_EMIT hostChanged();
}

void NRVncViewer::setPort(int port)
{
    if (m_port == port)
        return;
    m_port = port;
    Q_EMIT portChanged();
}

void NRVncViewer::setPassword(const QString &password)
{
    if (m_password == password)
        return;
    m_password = password;
    Q_EMIT passwordChanged();
}

void NRVncViewer::setViewOnly(bool on)
{
    if (m_viewOnly == on)
        return;
    // Released before the flag is set, because releaseHeld only sends while canSend is true, and
    // canSend turns false once m_viewOnly is set.
    if (on)
        releaseHeld(); // nothing may stay pressed once input stops
    m_viewOnly = on;
    Q_EMIT viewOnlyChanged();
}

void NRVncViewer::setScaleToFit(bool on)
{
    if (m_scaleToFit == on)
        return;
    m_scaleToFit = on;
    Q_EMIT scaleToFitChanged();
    // Scaling only changes how paint draws the frame, so a repaint is enough.
    update();
}

void NRVncViewer::connectToHost()
{
    // A running thread means a connection already exists, so a second call does nothing until
    // stop.
    if (m_thread)
        return;
    if (m_host.isEmpty() || m_port < 1) {
        Q_EMIT errorOccurred(QStringLiteral("host/port not set"));
        return;
    }
    // Each connection gets a new generation. The lambdas below capture it and drop any signal once
    // a later connect has raised m_generation.
    const quint64 generation = ++m_generation;
    // A fresh slot each time: stop resets the viewer's share, and the worker gets this one at
    // construction.
    m_slot = std::make_shared<NRVncFrameSlot>();
    // Keys and buttons held during an earlier connection are not carried into this one.
    m_heldKeys.clear();
    m_buttonMask = 0;
    m_thread = new QThread;
    m_worker = new NRVncViewerWorker(m_host, m_port, m_password, m_slot);
    m_worker->moveToThread(m_thread);
    // The worker goes with its thread: at once after a normal stop, or when a
    // connection attempt that outlived the stop's wait returns.
    connect(m_thread, &QThread::finished, m_worker, &QObject::deleteLater);
    connect(m_thread, &QThread::started, m_worker, &NRVncViewerWorker::run);
    // Signals of a worker replaced by a newer connection are stale.
    const auto current = [this, generation]() { return generation == m_generation; };
    // Queued because the worker emits from its own thread and these handlers change viewer state
    // on the GUI thread.
    connect(m_worker, &NRVncViewerWorker::statusChanged, this,
            [this, current](const QString &s) { if (current()) onWorkerStatus(s); }, Qt::QueuedConnection);
    connect(m_worker, &NRVncViewerWorker::errorOccurred, this,
            [this, current](const QString &r) { if (current()) onWorkerError(r); }, Qt::QueuedConnection);
    connect(m_worker, &NRVncViewerWorker::frameAvailable, this,
            [this, current]() { if (current()) onFrameAvailable(); }, Qt::QueuedConnection);
    connect(m_worker, &NRVncViewerWorker::remoteSize, this,
            [this, current](int w, int h) { if (current()) onWorkerRemoteSize(w, h); }, Qt::QueuedConnection);
    connect(m_worker, &NRVncViewerWorker::disconnected, this,
            [this, current]() { if (current()) onWorkerDisconnected(); }, Qt::QueuedConnection);
    // Set here as well as by the worker, so QML sees the change before the thread has even
    // started.
    m_status = QStringLiteral("connecting");
    Q_EMIT statusChanged();
    m_thread->start(QThread::InheritPriority);
}

void NRVncViewer::disconnectFromHost()
{
    stop();
}

void NRVncViewer::stop()
{
    // With nothing running, a repeated stop, or the destructor after disconnectFromHost, returns
    // here.
    if (!m_thread)
        return;
    // Releases are queued before the stop; the worker writes them first.
    releaseHeld();
    // The members are cleared before the wait, so canSend and sendKey see no worker from here on
    // and a later connect starts afresh.
    QThread *thread = m_thread;
    NRVncViewerWorker *worker = m_worker;
    m_thread = nullptr;
    m_worker = nullptr;
    // The worker runs its own blocking loop, not the thread's event loop, so the stop flag and its
    // wake-up end the run; quit then lets the thread finish.
    worker->requestStop();
    thread->quit();
    // Waits at most m_stopWaitMs. A handshake still inside rfbInitClient never checks the stop
    // flag, so it can outlast this wait.
    if (thread->wait(m_stopWaitMs)) {
        delete thread;
    } else {
        // Still inside the handshake: the thread is released once it ends.
        connect(thread, &QThread::finished, thread, &QObject::deleteLater);
        if (thread->isFinished())
            thread->deleteLater();
    }
    // Drops only the viewer's share; the worker keeps its own.
    m_slot.reset();
    // exchange returns the old value, so connectedChanged fires only on a change from true to
    // false.
    if (m_connected.exchange(false))
        Q_EMIT connectedChanged();
}

void NRVncViewer::onWorkerStatus(const QString &status)
{
    if (m_status == status)
        return;
    m_status = status;
    Q_EMIT statusChanged();
}

void NRVncViewer::onWorkerError(const QString &reason)
{
    Core::NRLogger::instance()->warn(QStringLiteral("NRVncViewer error"), {{QStringLiteral("reason"), reason}},
                                     __FILE__, __LINE__);
    Q_EMIT errorOccurred(reason);
}

void NRVncViewer::onFrameAvailable()
{
    // After stop or a disconnect there is no slot, so frames still queued from that worker are
    // dropped.
    if (!m_slot)
        return;
    const QImage frame = m_slot->take();
    if (frame.isNull())
        return;
    // connected turns true with the first real frame, not with the worker's "connected" status, so
    // firstFrameReceived fires once per connection.
    const bool wasConnected = m_connected.exchange(true);
    {
        QMutexLocker lock(&m_imageMutex);
        m_image = frame;
    }
    if (!wasConnected) {
        Q_EMIT connectedChanged();
        Q_EMIT firstFrameReceived();
    }
    update();
}

void NRVncViewer::onWorkerRemoteSize(int width, int height)
{
    if (m_remoteWidth == width && m_remoteHeight == height)
        return;
    m_remoteWidth = width;
    m_remoteHeight = height;
    Q_EMIT remoteSizeChanged();
}

void NRVncViewer::onWorkerDisconnected()
{
    {
        QMutexLocker lock(&m_imageMutex);
        // A null image makes paint draw only the black fill.
        m_image = QImage();
    }
    m_slot.reset();
    // The remote side let go of everything with the connection.
    m_heldKeys.clear();
    m_buttonMask = 0;
    if (m_connected.exchange(false))
        Q_EMIT connectedChanged();
    update();
}

QVariantMap NRVncViewer::stats() const
{
    QMutexLocker lock(&m_imageMutex);
    // A null image reports 0 by 0, and its byte size is 0 as well.
    return {{QStringLiteral("width"), m_image.isNull() ? 0 : m_image.width()},
            {QStringLiteral("height"), m_image.isNull() ? 0 : m_image.height()},
            {QStringLiteral("bytes"), qint64(m_image.sizeInBytes())},
            {QStringLiteral("connected"), m_connected.load()},
            {QStringLiteral("remoteWidth"), m_remoteWidth},
            {QStringLiteral("remoteHeight"), m_remoteHeight}};
}

void NRVncViewer::paint(QPainter *painter)
{
    QImage image;
    {
        QMutexLocker lock(&m_imageMutex);
        // Only the image handle is copied under the lock; drawing happens after the lock is
        // released.
        image = m_image;
    }
    const QRect whole(0, 0, int(width()), int(height()));
    painter->fillRect(whole, Qt::black);
    if (image.isNull())
        return;
    if (m_scaleToFit) {
        // Example: a 1920x1080 frame in a 960x720 item scales to 960x540 and is centred 90 pixels
        // down, with black bands above and below.
        const QSizeF scaled = QSizeF(image.size()).scaled(QSizeF(width(), height()), Qt::KeepAspectRatio);
        const QRectF target(QPointF((width() - scaled.width()) / 2, (height() - scaled.height()) / 2), scaled);
        painter->setRenderHint(QPainter::SmoothPixmapTransform, true);
        painter->drawImage(target, image);
    } else {
        // Unscaled, the frame sits at the top-left corner and is cut off wherever the item is
        // smaller.
        painter->drawImage(QPointF(0, 0), image);
    }
}

} // namespace Norvik::Ui
