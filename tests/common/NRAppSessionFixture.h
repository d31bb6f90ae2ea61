#pragma once

#include "App/NRTesselApp.h"
#include "NRTestServer.h"
#include "Norvik/Core/NRConfig.h"
#include "Norvik/Network/NRWebSocket.h"
#include "Receiver/NRSessionHandler.h"

#include <QSignalSpy>
#include <QTest>

#include <functional>

// An incoming session inside the program against the reference server: a PC
// registered by the administrator that approves sessions by itself, and a
// technician on the relay.
namespace NRAppSessionFixture {

constexpr int kWaitMs = 30000;

// Registers the PC, gives the app its credentials, starts its receiver and
// waits until it approves by itself. prepare runs after initialize (timings,
// fingerprint).
inline bool startAutoApprovingPc(NRTestServer &server, const QString &admin, Norvik::Tessel::NRTesselApp &app, const QString &name,
                                 const QString &connectionId, const std::function<void(Norvik::Tessel::NRTesselApp &)> &prepare,
                                 NRTestServer::Device *deviceOut = nullptr)
{
    const auto device = server.registerDevice(admin, name);
    if (server.post(QStringLiteral("/devices/%1/approval-config").arg(device.id),
                    {{QStringLiteral("approvalMode"), QStringLiteral("auto")}}, {{"x-device-secret", device.secret.toUtf8()}})
            .status
        != 200)
        return false;
    Norvik::Core::NRConfig *config = Norvik::Core::NRConfig::instance();
    config->setValue(QStringLiteral("server.url"), server.baseUrl());
    config->setValue(QStringLiteral("device.connectionId"), connectionId);
    config->setValue(QStringLiteral("device.id"), device.id);
    config->setValue(QStringLiteral("device.secret"), device.secret);
    app.initialize();
    if (prepare)
        prepare(app);
    app.startReceiver();
    if (deviceOut)
        *deviceOut = device;
    return QTest::qWaitFor([&] { return app.sessionHandler()->autoApprove(); }, kWaitMs);
}

// The technician joins the relay of a new session; joined runs once it is
// connected (a viewer attaches there), then the PC is invited and the
// session becomes active. An empty session id: something failed.
inline NRTestServer::Session startSession(NRTestServer &server, const QString &admin, Norvik::Tessel::NRTesselApp &app,
                                          const QString &deviceId, Norvik::Network::NRWebSocket &technician,
                                          const std::function<void(const NRTestServer::Session &)> &joined = {})
{
    const NRTestServer::Session session = server.createSession(admin, deviceId);
    technician.setAutoReconnect(false);
    QSignalSpy up(&technician, &Norvik::Network::NRWebSocket::connected);
    technician.connectToRelay(session.relayUrl, session.technicianToken, QStringLiteral("technician"));
    if (!(up.wait(kWaitMs) || up.size() == 1))
        return {};
    if (joined)
        joined(session);
    app.sessionHandler()->onSessionInviteReady(session.id);
    if (!QTest::qWaitFor([&] { return app.receiverState() == 3; }, kWaitMs))
        return {};
    return session;
}

} // namespace NRAppSessionFixture
