/*
 * Runs one VNC client connection on a worker thread through libvncclient. run sets up the client
 * with a 32-bit pixel format and static callbacks, connects, then stays in loop until requestStop
 * or an error. The callbacks find their worker through the client data stored under g_clientTag.
 * Input from the GUI thread goes into m_queue under m_queueMutex, and a write to the eventfd wakes
 * the loop's poll so it can send it. Each finished update is copied into a QImage and published to
 * the frame slot shared with the viewer. queue drops input until m_ready is set after the
 * handshake, and again after the loop ends.
 */
#include "Norvik/Ui/NRVncViewerWorker.h"

#include "Norvik/Core/NRLogger.h"

#include <rfb/rfbclient.h>
#include <turbojpeg.h>

#include <QJsonObject>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace Norvik::Ui {

using Core::NRLogger;

namespace {

// The tag under which each client finds its worker.
char g_clientTag;

// poll timeout: even with no wake-up, m_stop is checked at least every 50 ms.
constexpr int kWaitMs = 50;

// Counts live workers across all threads; liveCount reads it.
std::atomic<int> g_liveWorkers{0};

void logLibrary(bool error, const char *format, va_list args)
{
    // vsnprintf cuts longer messages to 511 bytes.
    char buffer[512];
    std::vsnprintf(buffer, sizeof buffer, format, args);
    const QJsonObject context{{QStringLiteral("msg"), QString::fromUtf8(buffer).trimmed()}};
    if (error)
        NRLogger::instance()->warn(QStringLiteral("libvncclient"), context, __FILE__, __LINE__);
    else
        NRLogger::instance()->debug(QStringLiteral("libvncclient"), context, __FILE__, __LINE__);
}

} // namespace

NRVncViewerWorker::NRVncViewerWorker(const QString &host, int port, const QString &password,
                                     std::shared_ptr<NRVncFrameSlot> slot)
    : m_host(host)
    , m_port(port)
    , m_password(password)
    , m_slot(std::move(slot))
{
    // The counter starts at 0. Non-blocking, so reading it with nothing pending does not hang;
    // each write adds to the counter.
    m_wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    ++g_liveWorkers;
}

int NRVncViewerWorker::liveCount()
{
    return g_liveWorkers.load();
}

NRVncViewerWorker::~NRVncViewerWorker()
{
    // run may already have called releaseClient. A second call finds everything null and frees
    // nothing.
    releaseClient();
    if (m_wakeFd >= 0)
        ::close(m_wakeFd);
    --g_liveWorkers;
}

void NRVncViewerWorker::releaseClient()
{
    {
        QMutexLocker lock(&m_queueMutex);
        // Pending input is discarded with the connection.
        m_queue.clear();
    }
    if (m_client) {
        // Pointers this class owns are cleared from the client before the library cleanup, and
        // this class frees them itself.
        std::free(m_hostCopy);
        m_client->serverHost = nullptr;
        m_client->frameBuffer = nullptr;
        // This library version's cleanup forgets the Tight decoder's JPEG
        // handle: a leak per connection. The handle came from libturbojpeg
        // (the process binds every tj* call there), so it goes back there.
        if (m_client->tjhnd) {
            tjDestroy(static_cast<tjhandle>(m_client->tjhnd));
            m_client->tjhnd = nullptr;
        }
        rfbClientCleanup(m_client);
        m_client = nullptr;
    }
    m_hostCopy = nullptr;
    std::free(m_frameBuffer);
    m_frameBuffer = nullptr;
}

NRVncViewerWorker *NRVncViewerWorker::workerOf(rfbClient *client)
{
    // Returns null for a null client; otherwise the pointer that run stored with
    // rfbClientSetClientData.
    return client ? static_cast<NRVncViewerWorker *>(rfbClientGetClientData(client, &g_clientTag)) : nullptr;
}

void NRVncViewerWorker::requestStop()
{
    // The flag is set before the wake-up, so the loop sees it as soon as poll returns.
    m_stop.store(true);
    if (m_wakeFd >= 0) {
        const quint64 one = 1;
        [[maybe_unused]] const auto n = ::write(m_wakeFd, &one, sizeof one);
    }
}

void NRVncViewerWorker::queue(const Outgoing &message)
{
    if (!m_ready.load())
        return;
    {
        QMutexLocker lock(&m_queueMutex);
        m_queue.push_back(message);
    }
    const quint64 one = 1;
    // Wakes a loop waiting in poll, so the message goes out without waiting for the 50 ms timeout.
    [[maybe_unused]] const auto n = ::write(m_wakeFd, &one, sizeof one);
}

void NRVncViewerWorker::queueKey(quint32 keysym, bool down)
{
    Outgoing m{Outgoing::Key};
    m.keysym = keysym;
    m.down = down;
    queue(m);
}

void NRVncViewerWorker::queuePointer(int x, int y, int buttonMask)
{
    Outgoing m{Outgoing::Pointer};
    m.x = x;
    m.y = y;
    m.mask = buttonMask;
    queue(m);
}

void NRVncViewerWorker::queueRefresh()
{
    queue(Outgoing{Outgoing::Refresh});
}

bool NRVncViewerWorker::writeQueued()
{
    // The queue is swapped out under the lock and sent without it, so GUI-thread callers never
    // wait on the socket.
    std::deque<Outgoing> pending;
    {
        QMutexLocker lock(&m_queueMutex);
        pending.swap(m_queue);
    }
    for (const Outgoing &m : pending) {
        bool ok = true;
        switch (m.kind) {
        case Outgoing::Key:
            ok = SendKeyEvent(m_client, m.keysym, m.down ? TRUE : FALSE);
            break;
        case Outgoing::Pointer:
            ok = SendPointerEvent(m_client, m.x, m.y, m.mask);
            break;
        case Outgoing::Refresh:
            // A full-screen, non-incremental request, so the server sends the whole picture again.
            ok = SendFramebufferUpdateRequest(m_client, 0, 0, m_client->width, m_client->height, FALSE);
            break;
        }
        // The first failed send ends the batch, and the messages after it are dropped.
        if (!ok)
            return false;
    }
    return true;
}

void NRVncViewerWorker::run()
{
    const QJsonObject where{{QStringLiteral("host"), m_host}, {QStringLiteral("port"), m_port}};
    NRLogger::instance()->info(QStringLiteral("VNC worker started"), where, __FILE__, __LINE__);
    Q_EMIT statusChanged(QStringLiteral("connecting"));

    // Arguments are 8 bits per sample, 3 samples per pixel and 4 bytes per pixel; the format
    // fields below are then set explicitly.
    m_client = rfbGetClient(8, 3, 4);
    if (!m_client) {
        Q_EMIT errorOccurred(QStringLiteral("rfbGetClient failed"));
        Q_EMIT disconnected();
        return;
    }
    // Must be set before rfbInitClient, because the MallocFrameBuffer and GetPassword callbacks
    // look up the worker through it.
    rfbClientSetClientData(m_client, &g_clientTag, this);
    // 0xXXRRGGBB in memory: a QImage of format RGB32 without any swapping
    // once the unused byte is made 0xFF (see setOpaque).
    rfbPixelFormat &format = m_client->format;
    format.bitsPerPixel = 32;
    format.depth = 24;
    format.bigEndian = 0;
    format.trueColour = 1;
    format.redMax = format.greenMax = format.blueMax = 255;
    format.redShift = 16;
    format.greenShift = 8;
    format.blueShift = 0;
    m_client->MallocFrameBuffer = &NRVncViewerWorker::mallocFrameBuffer;
    m_client->GotFrameBufferUpdate = &NRVncViewerWorker::onFramebufferRegion;
    m_client->FinishedFrameBufferUpdate = &NRVncViewerWorker::onFramebufferUpdate;
    m_client->GetPassword = &NRVncViewerWorker::getPassword;
    // The log hooks are library-wide globals, not settings of this client.
    rfbClientLog = &NRVncViewerWorker::onClientLog;
    rfbClientErr = &NRVncViewerWorker::onClientError;
    // The library frees serverHost itself when a connection attempt fails;
    // the placeholder it put there goes first.
    std::free(m_client->serverHost);
    m_hostCopy = ::strdup(m_host.toUtf8().constData());
    m_client->serverHost = m_hostCopy;
    m_client->serverPort = m_port;
    // RFB security types 2 (VNC authentication) and 1 (None), in that order of preference.
    const uint32_t schemes[] = {2, 1};
    SetClientAuthSchemes(m_client, schemes, 2);

    if (!rfbInitClient(m_client, nullptr, nullptr)) {
        // The library released the client and the host copy, not our frame buffer.
        m_client = nullptr;
        m_hostCopy = nullptr;
        releaseClient();
        Q_EMIT errorOccurred(QStringLiteral("VNC connect failed: %1:%2").arg(m_host).arg(m_port));
        Q_EMIT disconnected();
        return;
    }
    // queue accepts input only from here on.
    m_ready.store(true);
    Q_EMIT statusChanged(QStringLiteral("connected"));
    Q_EMIT remoteSize(m_client->width, m_client->height);
    QJsonObject connected = where;
    connected.insert(QStringLiteral("width"), m_client->width);
    connected.insert(QStringLiteral("height"), m_client->height);
    NRLogger::instance()->info(QStringLiteral("VNC connected"), connected, __FILE__, __LINE__);

    // false after an error, whose signal loop has already emitted.
    const bool clean = loop();
    // What was queued before the stop (releases of held keys and buttons)
    // still reaches the server.
    if (clean)
        writeQueued();
    // Cleared before releaseClient, so queue stops accepting input for a client being torn down.
    m_ready.store(false);
    releaseClient();
    Q_EMIT statusChanged(QStringLiteral("disconnected"));
    Q_EMIT disconnected();
    NRLogger::instance()->info(QStringLiteral("VNC worker exited"), {}, __FILE__, __LINE__);
}

bool NRVncViewerWorker::loop()
{
    while (!m_stop.load()) {
        if (!writeQueued()) {
            Q_EMIT errorOccurred(QStringLiteral("VNC connection lost"));
            return false;
        }
        // Bytes the library has already read count as a message waiting.
        bool readable = m_client->buffered > 0;
        if (!readable) {
            pollfd fds[2] = {{m_client->sock, POLLIN, 0}, {m_wakeFd, POLLIN, 0}};
            // Waits on the socket and the wake fd together, for at most kWaitMs.
            const int n = ::poll(fds, 2, kWaitMs);
            if (n < 0 && errno != EINTR) {
                Q_EMIT errorOccurred(QStringLiteral("VNC connection lost"));
                return false;
            }
            // On a timeout or EINTR the loop goes back to the top, which checks the stop flag and
            // sends queued input.
            if (n <= 0)
                continue;
            if (fds[1].revents & POLLIN) {
                quint64 count;
                // A read resets the eventfd counter to 0, however many writes came before.
                [[maybe_unused]] const auto r = ::read(m_wakeFd, &count, sizeof count);
            }
            if (fds[0].revents & (POLLERR | POLLNVAL)) {
                Q_EMIT errorOccurred(QStringLiteral("VNC connection lost"));
                return false;
            }
            // A hang-up counts as readable, so the next read meets the closed socket and the loop
            // ends through the error branch below.
            readable = fds[0].revents & (POLLIN | POLLHUP);
        }
        if (readable && !HandleRFBServerMessage(m_client)) {
            Q_EMIT errorOccurred(QStringLiteral("VNC protocol error"));
            return false;
        }
    }
    return true;
}

// Called by the library once the server's size is known, and again if it changes. The old buffer
// is freed before the new one is made.
std::int8_t NRVncViewerWorker::mallocFrameBuffer(rfbClient *client)
{
    NRVncViewerWorker *self = workerOf(client);
    if (!self)
        return FALSE;
    std::free(self->m_frameBuffer);
    self->m_frameBuffer = nullptr;
    client->frameBuffer = nullptr;
    // Example: 32 bits per pixel at 1920x1080 gives 4 * 1920 * 1080 = 8,294,400 bytes. The product
    // is formed in size_t rather than int.
    const size_t bytes = size_t(client->format.bitsPerPixel / 8) * size_t(client->width) * size_t(client->height);
    // calloc zeroes the buffer, and setOpaque then sets the fourth byte of every pixel, so the
    // blank picture is black.
    void *buffer = bytes > 0 ? std::calloc(bytes, 1) : nullptr;
    if (!buffer)
        return FALSE;
    self->m_frameBuffer = buffer;
    client->frameBuffer = static_cast<uint8_t *>(buffer);
    setOpaque(client, 0, 0, client->width, client->height);
    // Emitted on every allocation, so the viewer follows a remote resize.
    Q_EMIT self->remoteSize(client->width, client->height);
    return TRUE;
}

void NRVncViewerWorker::onFramebufferRegion(rfbClient *client, int x, int y, int w, int h)
{
    NRVncViewerWorker *self = workerOf(client);
    if (!self)
        return;
    // Each region is made opaque as it arrives, before the update is published.
    setOpaque(client, x, y, w, h);
    // Marks the update so that its end publishes a frame. An update without regions publishes
    // nothing.
    if (self->m_slot)
        self->m_slot->regionChanged = true;
}

void NRVncViewerWorker::setOpaque(rfbClient *client, int x, int y, int w, int h)
{
    // The server owes nothing for the byte above the colour (x11vnc sends
    // its solid fills with 0 there), but a picture of format RGB32 must hold
    // 0xFF in it: painted onto anything with an alpha channel, as the
    // software scene graph's pixmaps have, such pixels count as transparent
    // and the screen does not show.
    if (!client->frameBuffer || client->format.bitsPerPixel != 32)
        return;
    // Clamped to the buffer. For example, x = -5 and w = 10 on a screen 100 pixels wide gives
    // columns 0 to 4. Negative sizes give an empty range.
    const int left = std::clamp(x, 0, client->width);
    const int right = std::clamp(x + std::max(w, 0), left, client->width);
    const int top = std::clamp(y, 0, client->height);
    const int bottom = std::clamp(y + std::max(h, 0), top, client->height);
    const size_t stride = size_t(client->width) * 4;
    for (int row = top; row < bottom; ++row) {
        // 4 bytes per pixel. pixel[3] is the byte above blue, green and red in the little-endian
        // layout set in run.
        uint8_t *pixel = client->frameBuffer + size_t(row) * stride + size_t(left) * 4;
        for (int column = left; column < right; ++column, pixel += 4)
            pixel[3] = 0xFF;
    }
}

void NRVncViewerWorker::onFramebufferUpdate(rfbClient *client)
{
    NRVncViewerWorker *self = workerOf(client);
    if (!self || !self->m_slot || !client->frameBuffer || !self->m_slot->regionChanged || client->width <= 0
        || client->height <= 0)
        return;
    // Cleared before publishing, so the next update starts unmarked.
    self->m_slot->regionChanged = false;
    // Wraps the library's buffer without copying it. The copy passed to publish stays intact while
    // the library keeps drawing into the buffer.
    const QImage wrapped(client->frameBuffer, client->width, client->height, qsizetype(client->width) * 4,
                         QImage::Format_RGB32);
    // frameAvailable is emitted only when publish returns true.
    if (self->m_slot->publish(wrapped.copy()))
        Q_EMIT self->frameAvailable();
}

char *NRVncViewerWorker::getPassword(rfbClient *client)
{
    NRVncViewerWorker *self = workerOf(client);
    if (!self)
        return nullptr;
    const bool supplied = !self->m_password.isEmpty();
    NRLogger::instance()->debug(QStringLiteral("VNC password requested"),
                                {{QStringLiteral("supplied"), supplied ? QStringLiteral("yes") : QStringLiteral("no")}},
                                __FILE__, __LINE__);
    // The library frees a password it uses, but gives up on an empty one
    // without freeing it: none is returned then, to the same effect.
    if (!supplied)
        return nullptr;
    // A malloc'd copy, which the library frees after use.
    return ::strdup(self->m_password.toUtf8().constData());
}

void NRVncViewerWorker::onClientLog(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    logLibrary(false, format, args);
    va_end(args);
}

void NRVncViewerWorker::onClientError(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    logLibrary(true, format, args);
    va_end(args);
}

} // namespace Norvik::Ui
