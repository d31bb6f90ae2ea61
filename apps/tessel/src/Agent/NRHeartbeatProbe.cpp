/*
 * Finds which remote-access services listen on this machine by trying TCP connections to the
 * loopback address, away from the GUI thread. startServiceProbe runs the probe, or a test
 * replacement, on a detached thread. It then queues the result to the application object's thread,
 * where it is stored for later payloads and the running flag is cleared. A QPointer drops the
 * result if the heartbeat object has gone by then. probeRunning keeps one heartbeat object from
 * starting a second probe while one is out.
 */
#include "Agent/NRHeartbeatPrivate.h"

#include "Agent/NRAdapterChooser.h"

#include "Norvik/Core/NRLogger.h"

#include <QCoreApplication>
#include <QTcpSocket>

#include <system_error>
#include <thread>

namespace Norvik::Agent {

namespace {

// detectServices tries seven ports, so at most 7 × 200 ms = 1.4 s are spent waiting.
constexpr int kProbeConnectMs = 200;

bool startDetachedThread(std::function<void()> body)
{
    try {
        // std::thread throws std::system_error when no thread can be created; that becomes a false
        // return instead.
        std::thread(std::move(body)).detach();
        return true;
    } catch (const std::system_error &) {
        return false;
    }
}

} // namespace

NRHeartbeat::PrimaryAddress NRHeartbeat::primaryAdapter()
{
    const NRAdapterChooser::Address a = NRAdapterChooser::systemAddress();
    return {a.ip, a.mac};
}

QJsonValue NRHeartbeat::probeLocalPort(const QList<int> &ports)
{
    for (int port : ports) {
        QTcpSocket socket;
        socket.connectToHost(QStringLiteral("127.0.0.1"), quint16(port), QIODevice::ReadWrite, QAbstractSocket::AnyIPProtocol);
        const bool connected = socket.waitForConnected(kProbeConnectMs);
        // abort drops the connection at once instead of waiting for a graceful close.
        socket.abort();
        // The first port that accepts wins. If only 5901 listens, vnc reports 5901 after the
        // attempt on 5900 fails.
        if (connected)
            return port;
    }
    // false when no port accepted, including an empty list.
    return false;
}

QJsonObject NRHeartbeat::detectServices()
{
    QJsonObject services;
    services.insert(QStringLiteral("rdp"), probeLocalPort({3389}));
    services.insert(QStringLiteral("vnc"), probeLocalPort({5900, 5901, 5902, 5903}));
    services.insert(QStringLiteral("ssh"), probeLocalPort({22}));
    services.insert(QStringLiteral("telnet"), probeLocalPort({23}));
    return services;
}

void NRHeartbeatPrivate::startServiceProbe()
{
    if (probeRunning)
        return;
    probeRunning = true;
    QPointer<NRHeartbeat> guard(q);
    // A test-supplied probe replaces the real port scan.
    std::function<QJsonObject()> run = probe ? probe : &NRHeartbeat::detectServices;
    auto body = [guard, run] {
        const QJsonObject result = run();
        QCoreApplication *app = QCoreApplication::instance();
        // Without an application instance there is no thread to hand to, and the result is
        // discarded.
        if (!app)
            return;
        // Hand the result to the GUI thread; the guard is only read there.
        QMetaObject::invokeMethod(
            app,
            [guard, result] {
                if (!guard)
                    return;
                NRHeartbeatPrivate *self = NRHeartbeatPrivate::get(guard.data());
                self->detectedServices = result;
                self->probeRunning = false;
            },
            Qt::QueuedConnection);
    };
    // A test-supplied starter replaces the detached std::thread.
    const bool started = startThread ? startThread(std::move(body)) : startDetachedThread(std::move(body));
    if (!started) {
        // Left set, the flag would keep every later heartbeat from probing.
        probeRunning = false;
        NR_LOG_WARN(QStringLiteral("Service probe thread could not start"));
    }
}

} // namespace Norvik::Agent
