/*
 * Assembles one live file-transfer session for a test and keeps every piece of it until the room
 * is destroyed. open() registers a device, wires its REST client, session handler and receiver
 * file-transfer onto one PC relay socket, sets the device to auto approval, creates the session,
 * connects the technician socket and waits for the handler to become Active before it attaches the
 * panel. The receiver reads the session key through the handler on each use, and the technician
 * socket fills results as FILE_RESULT texts arrive. pcEngine() and the panel can be used only
 * after open() has returned true.
 */
#pragma once

// One session through the reference relay: the PC end (the session handler,
// approved and joined, with the receiver's file-transfer object on its relay
// socket) and the console end (the transfer panel on the technician socket).

#include "FileTransfer/NRFileTransfer.h"
#include "FileTransfer/NRFileTransferUI.h"
#include "FileTransfer/NRReceiverFileTransfer.h"
#include "Receiver/NRSessionHandler.h"
#include "Security/NRSecuritySettings.h"

#include "../common/NRTestServer.h"

#include "Norvik/Network/NRRestClient.h"
#include "Norvik/Network/NRWebSocket.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>

#include <memory>

namespace Norvik::Agent {

struct NRFileTransferRoom
{
    NRTestServer::Device device;
    NRTestServer::Session session;
    std::unique_ptr<Norvik::Network::NRRestClient> rest;
    std::unique_ptr<Norvik::Network::NRWebSocket> relay; // the PC's agent socket
    std::unique_ptr<NRSessionHandler> handler;
    std::unique_ptr<NRReceiverFileTransfer> receiver;
    std::unique_ptr<Norvik::Network::NRWebSocket> technician;
    std::unique_ptr<Norvik::Hub::NRFileTransferUI> panel;
    QList<QJsonObject> results; // FILE_RESULT texts the technician socket got
    QByteArray key;

    // The receiver's engine. receiver is null until open() creates it, so call this only after a
    // successful open().
    NRFileTransfer *pcEngine() const { return receiver->engine(); }

    // Writes one policy value to the user store that NRSecuritySettings opens, or removes the key
    // when value is an invalid QVariant. It then syncs at once, so the change is written out
    // before the call returns.
    static void putPolicy(const QString &key, const QVariant &value)
    {
        auto store = Norvik::Tessel::NRSecuritySettings::openUserStore();
        if (value.isValid())
            store->setValue(key, value);
        else
            store->remove(key);
        store->sync();
    }

    // Registers a device, joins both ends and attaches the panel. `key`: the
    // session key both ends use (empty: none). False on any failure.
    bool open(NRTestServer &server, const QString &admin, const QString &name, const QString &pcFolder,
              const QString &consoleFolder, const QByteArray &sessionKey)
    {
        key = sessionKey;
        device = server.registerDevice(admin, name);
        rest = std::make_unique<Norvik::Network::NRRestClient>();
        rest->setBaseUrl(server.apiUrl());
        rest->setDeviceSecret(device.secret);
        relay = std::make_unique<Norvik::Network::NRWebSocket>();
        handler = std::make_unique<NRSessionHandler>(rest.get(), relay.get());
        handler->setDeviceId(device.id);
        // Both relay signals go to the handler, which drives the session. The receiver created
        // below uses the same socket.
        QObject::connect(relay.get(), &Norvik::Network::NRWebSocket::textMessageReceived, handler.get(),
                         &NRSessionHandler::onRelayTextMessage);
        QObject::connect(relay.get(), &Norvik::Network::NRWebSocket::binaryFrameReceived, handler.get(),
                         &NRSessionHandler::onRelayBinaryFrame);
        receiver = std::make_unique<NRReceiverFileTransfer>(relay.get());
        NRSessionHandler *h = handler.get();
        // The key is fetched from the handler on every use, so the receiver sees the key that is
        // set on the handler further down, after the session is active.
        receiver->setSessionKeySource([h] { return h->sessionKey(); });
        receiver->engine()->setDownloadDir(pcFolder);
        // Any state other than Active ends the receiver's incoming side.
        QObject::connect(handler.get(), &NRSessionHandler::stateChanged, receiver.get(), [this](int state) {
            if (state != NRSessionHandler::Active)
                receiver->onIncomingSessionEnded();
        });
        // Auto approval, sent with the device secret header, lets the invite below reach Active
        // without anyone accepting it. Any status other than 200 ends open() with false.
        const auto reply = server.post(QStringLiteral("/devices/%1/approval-config").arg(device.id),
                                       {{QStringLiteral("approvalMode"), QStringLiteral("auto")}},
                                       {{"x-device-secret", device.secret.toUtf8()}});
        if (reply.status != 200)
            return false;
        session = server.createSession(admin, device.id);
        technician = std::make_unique<Norvik::Network::NRWebSocket>();
        technician->setAutoReconnect(false);
        // Only FILE_RESULT texts are kept. The technician socket is the context, so the collector
        // goes away with it.
        QObject::connect(technician.get(), &Norvik::Network::NRWebSocket::textMessageReceived, technician.get(),
                         [this](const QString &text) {
                             const QJsonObject o = QJsonDocument::fromJson(text.toUtf8()).object();
                             if (o.value(QStringLiteral("type")).toString() == QLatin1String("FILE_RESULT"))
                                 results.append(o);
                         });
        QSignalSpy up(technician.get(), &Norvik::Network::NRWebSocket::connected);
        technician->connectToRelay(session.relayUrl, session.technicianToken, QStringLiteral("technician"));
        // Fails only when no connected signal arrived within 15 seconds.
        if (!up.wait(15000) && up.isEmpty())
            return false;
        // Polling starts before the invite is handed over. The handler then has up to 20 seconds
        // to reach Active, and its relay socket has 15 more seconds to connect.
        handler->startPolling();
        handler->onSessionInviteReady(session.id);
        if (!QTest::qWaitFor([h] { return h->state() == NRSessionHandler::Active; }, 20000))
            return false;
        Norvik::Network::NRWebSocket *agent = relay.get();
        if (!QTest::qWaitFor([agent] { return agent->isConnected(); }, 15000))
            return false;
        // An empty key leaves the handler without one, which matches the empty key the panel gets
        // below.
        if (!key.isEmpty())
            handler->setSessionKey(key);
        // The panel comes last, on the technician socket, once both ends are joined and keyed.
        panel = std::make_unique<Norvik::Hub::NRFileTransferUI>();
        panel->setDownloadFolder(consoleFolder);
        panel->setSessionKey(key);
        panel->attach(technician.get());
        return true;
    }
};

} // namespace Norvik::Agent
