#pragma once

// The two ends of one session's relay room on a reference server, as plain
// sockets, and this process's peak memory: shared by the file-transfer tests
// and the file-transfer benchmark.

#include "NRTestServer.h"

#include "Norvik/Network/NRWebSocket.h"

#include <QFile>
#include <QTest>

#include <memory>

struct NRRelayPair
{
    std::unique_ptr<Norvik::Network::NRWebSocket> tech;
    std::unique_ptr<Norvik::Network::NRWebSocket> agent;

    // Registers a device, creates and approves a session and joins both ends.
    bool join(NRTestServer &server, const QString &deviceName)
    {
        const QString admin = server.adminToken();
        const auto device = server.registerDevice(admin, deviceName);
        const auto session = server.createSession(admin, device.id);
        const QString agentToken = server.approve(device, session.id);
        tech = std::make_unique<Norvik::Network::NRWebSocket>();
        agent = std::make_unique<Norvik::Network::NRWebSocket>();
        tech->setAutoReconnect(false);
        agent->setAutoReconnect(false);
        tech->connectToRelay(session.relayUrl, session.technicianToken, QStringLiteral("technician"));
        agent->connectToRelay(session.relayUrl, agentToken, QStringLiteral("agent"));
        return QTest::qWaitFor([this] { return tech->isConnected() && agent->isConnected(); }, 15000);
    }
};

// VmHWM of this process in KiB, -1 when unknown.
inline qint64 nrPeakKiB()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : f.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}
