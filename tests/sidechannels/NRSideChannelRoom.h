#pragma once

// One session on the reference server and its relay, as the side-channel
// tests need it: the remote PC's end (an approved, joined NRSessionHandler on
// its relay socket) and the console's end (the technician's relay socket with
// the tab's frame counter). Frames the PC sends are built here as the PC's
// application will send them: sealed under the session key, header as
// associated data, when the session is keyed.

#include "Receiver/NRSessionHandler.h"

#include "../common/NRTestServer.h"
#include "../common/NRTestWait.h"

#include "Norvik/Network/NRAesGcm.h"
#include "Norvik/Network/NRFrameCodec.h"
#include "Norvik/Network/NRRestClient.h"
#include "Norvik/Network/NRWebSocket.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QSignalSpy>
#include <QTest>

#include <atomic>
#include <memory>

struct NRSideChannelRoom
{
    NRTestServer::Device device;
    NRTestServer::Session session;
    QByteArray key; // the session's key when keyed, else empty
    // Declared first so it goes last: a request of the handler still in
    // flight (its invite poll after the technician left) ends when the REST
    // client goes, and Qt 6.4 asserts when such a continuation's context is
    // already gone.
    std::unique_ptr<Norvik::Agent::NRSessionHandler> handler;
    Norvik::Network::NRRestClient agentRest;
    Norvik::Network::NRWebSocket agentRelay;
    Norvik::Network::NRWebSocket technician;
    std::atomic<quint32> sequence{0}; // the tab's counter
    std::atomic<quint32> agentSequence{0}; // the PC's
    QList<QByteArray> atPc; // binary messages the PC's relay socket received
    QList<QByteArray> atConsole; // binary messages the technician's socket received

    // Joins both ends; false (with `why`) when something did not come up.
    bool open(NRTestServer &server, const QString &adminToken, const QString &name, bool keyed, QString &why)
    {
        device = server.registerDevice(adminToken, name);
        const auto reply = server.post(QStringLiteral("/devices/%1/approval-config").arg(device.id),
                                       {{QStringLiteral("approvalMode"), QStringLiteral("auto")}},
                                       {{"x-device-secret", device.secret.toUtf8()}});
        if (reply.status != 200) {
            why = QStringLiteral("approval config: %1").arg(reply.status);
            return false;
        }
        agentRest.setBaseUrl(server.apiUrl());
        agentRest.setDeviceSecret(device.secret);
        handler = std::make_unique<Norvik::Agent::NRSessionHandler>(&agentRest, &agentRelay);
        handler->setDeviceId(device.id);
        QObject::connect(&agentRelay, &Norvik::Network::NRWebSocket::textMessageReceived, handler.get(),
                         &Norvik::Agent::NRSessionHandler::onRelayTextMessage);
        QObject::connect(&agentRelay, &Norvik::Network::NRWebSocket::binaryFrameReceived, handler.get(),
                         &Norvik::Agent::NRSessionHandler::onRelayBinaryFrame);
        QObject::connect(&agentRelay, &Norvik::Network::NRWebSocket::binaryFrameReceived, handler.get(),
                         [this](const QByteArray &b) { atPc.append(b); });
        QObject::connect(&technician, &Norvik::Network::NRWebSocket::binaryFrameReceived, &technician,
                         [this](const QByteArray &b) { atConsole.append(b); });
        technician.setAutoReconnect(false);

        session = server.createSession(adminToken, device.id);
        if (session.id.isEmpty()) {
            why = QStringLiteral("no session");
            return false;
        }
        QSignalSpy up(&technician, &Norvik::Network::NRWebSocket::connected);
        technician.connectToRelay(session.relayUrl, session.technicianToken, QStringLiteral("technician"));
        if (!nrRunUntil([&] { return up.size() == 1; }, 10000)) {
            why = QStringLiteral("technician did not join the relay");
            return false;
        }
        handler->startPolling();
        handler->onSessionInviteReady(session.id);
        if (!nrRunUntil([&] { return handler->state() == Norvik::Agent::NRSessionHandler::Active; }, 15000)) {
            why = QStringLiteral("the PC did not join the session");
            return false;
        }
        if (keyed) {
            key = QByteArray::fromHex(session.e2eKey.toLatin1());
            if (key.size() != Norvik::Network::NRAesGcm::kKeySize) {
                why = QStringLiteral("session without a key");
                return false;
            }
            handler->setSessionKey(key);
        }
        return true;
    }

    // The two kinds of session every real-part test runs in.
    static void addKeyedRows()
    {
        QTest::addColumn<bool>("keyed");
        QTest::newRow("keyed") << true;
        QTest::newRow("no key") << false;
    }

    // A frame of the PC: sealed under the session key when keyed.
    QByteArray pcFrame(quint8 type, const QByteArray &payload)
    {
        return Norvik::Network::NRFrameCodec::encodeOrSealFrame(agentSequence, type, payload, key);
    }

    static QByteArray chatJson(const QString &text, const QString &sender = QStringLiteral("agent"))
    {
        QJsonObject o{{QStringLiteral("type"), QStringLiteral("CHAT")}, {QStringLiteral("text"), text}};
        if (!sender.isNull())
            o.insert(QStringLiteral("sender"), sender);
        return QJsonDocument(o).toJson(QJsonDocument::Compact);
    }

    // Binary messages of one frame type, in arrival order.
    static QList<QByteArray> ofType(const QList<QByteArray> &messages, quint8 type)
    {
        QList<QByteArray> out;
        for (const QByteArray &m : messages) {
            if (!m.isEmpty() && quint8(m.at(0)) == type)
                out.append(m);
        }
        return out;
    }

    // The payload of a frame the console sent, opened with the session key.
    QByteArray openConsoleFrame(const QByteArray &frame) const
    {
        const auto f = Norvik::Network::NRFrameCodec::decodeFrame(frame);
        if (!f)
            return {};
        if (key.isEmpty())
            return f->payload;
        const auto plain = Norvik::Network::NRAesGcm::openSealedPayload(
            key, f->payload, frame.left(Norvik::Network::NRFrameCodec::kHeaderSize));
        return plain.value_or(QByteArray());
    }

    // Once the PC has answered a control message sent after the ones under
    // test, everything before it on the technician's socket has been handled.
    bool fenceAtPc()
    {
        QSignalSpy codec(handler.get(), &Norvik::Agent::NRSessionHandler::codecChangeRequested);
        technician.sendTextMessage(QStringLiteral("{\"type\":\"CODEC_REQUEST\",\"codec\":\"fence\"}"));
        return nrRunUntil([&] { return codec.size() == 1; }, 10000);
    }

    // The same the other way: a marker frame of a type no console object
    // reads, sent from the PC after the frames under test.
    bool fenceAtConsole()
    {
        const qsizetype before = atConsole.size();
        const QByteArray marker = Norvik::Network::NRFrameCodec::encodeFrame(agentSequence, 0x7f, "fence");
        agentRelay.sendBinaryFrameUnthrottled(marker);
        return nrRunUntil([&] { return atConsole.size() > before && atConsole.last() == marker; }, 10000);
    }
};
