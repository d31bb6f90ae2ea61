#pragma once

#include "Norvik/Ui/NRVncFrameSlot.h"

#include <QMutex>
#include <QObject>
#include <QString>

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>

struct _rfbClient;

namespace Norvik::Ui {

// Runs one VNC connection on a thread of its own: the library's handshake and
// message loop, frames handed to the item through the frame slot. Messages to
// the server are queued by the item and written here, between server
// messages, so that nothing interleaves on the socket.
class NRVncViewerWorker : public QObject
{
    Q_OBJECT

public:
    NRVncViewerWorker(const QString &host, int port, const QString &password,
                      std::shared_ptr<NRVncFrameSlot> slot);
    ~NRVncViewerWorker() override;

    // Any thread. The loop sees it within 50 ms, after writing what is queued.
    void requestStop();
    bool isReady() const { return m_ready.load(); }

    // Any thread: queue a message for the server and wake the loop. Dropped
    // unless the connection is ready.
    void queueKey(quint32 keysym, bool down);
    void queuePointer(int x, int y, int buttonMask);
    void queueRefresh();

    // Workers not yet destroyed in this process (one that outlived a stop is
    // released once its connection attempt returns).
    static int liveCount();

public Q_SLOTS:
    void run();

Q_SIGNALS:
    void statusChanged(const QString &status);
    void errorOccurred(const QString &reason);
    void frameAvailable();
    void remoteSize(int width, int height);
    void disconnected();

private:
    struct Outgoing
    {
        enum Kind { Key, Pointer, Refresh } kind;
        quint32 keysym = 0;
        bool down = false;
        int x = 0;
        int y = 0;
        int mask = 0;
    };

    void queue(const Outgoing &message);
    bool writeQueued();
    bool loop();
    void releaseClient();

    static std::int8_t mallocFrameBuffer(_rfbClient *client);
    static void onFramebufferRegion(_rfbClient *client, int x, int y, int w, int h);
    // Gives every pixel of the rectangle (clipped to the screen) its 0xFF top byte.
    static void setOpaque(_rfbClient *client, int x, int y, int w, int h);
    static void onFramebufferUpdate(_rfbClient *client);
    static char *getPassword(_rfbClient *client);
    static void onClientLog(const char *format, ...);
    static void onClientError(const char *format, ...);
    static NRVncViewerWorker *workerOf(_rfbClient *client);

    _rfbClient *m_client = nullptr;
    char *m_hostCopy = nullptr;
    // The frame buffer we allocated for the client; the library never frees it.
    void *m_frameBuffer = nullptr;
    QString m_host;
    int m_port;
    QString m_password;
    std::shared_ptr<NRVncFrameSlot> m_slot;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_ready{false};

    QMutex m_queueMutex;
    std::deque<Outgoing> m_queue;
    int m_wakeFd = -1; // eventfd: wakes the loop's wait when a message is queued
};

} // namespace Norvik::Ui
