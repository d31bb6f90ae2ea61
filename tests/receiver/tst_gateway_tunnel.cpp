// Gateway tunnels: how a gateway request is decided, and a real tunnel from a
// gateway end on the reference relay to a loopback echo server.

#include "Receiver/NRSessionHandler.h"
#include "Security/NRSecuritySettings.h"
#include "SideChannels/NRTcpTunnelAgent.h"
#include "Agent/NRManagementChannel.h"

#include "../common/NRTestServer.h"

#include "Norvik/Network/NRRestClient.h"
#include "Norvik/Network/NRTunnelCodec.h"
#include "Norvik/Network/NRWebSocket.h"

#include <QJsonArray>
#include <QSettings>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

#include <memory>

using Norvik::Network::NRRestClient;
using Norvik::Network::NRWebSocket;
using Norvik::Tessel::NRSecuritySettings;
namespace Tunnel = Norvik::Network::NRTunnelCodec;

namespace Norvik::Agent {

class TestNRGatewayTunnel : public QObject
{
    Q_OBJECT

    NRTestServer m_server;
    QString m_admin;

    static void putPolicy(const QString &key, const QVariant &value)
    {
        auto store = NRSecuritySettings::openUserStore();
        if (value.isValid())
            store->setValue(key, value);
        else
            store->remove(key);
        store->sync();
    }

    static void request(NRSessionHandler &h, const QString &sessionId, const QString &mode,
                        const QString &endpoint = QStringLiteral("ws://127.0.0.1:9/relay"))
    {
        h.onGatewayTunnelRequested(QStringLiteral("token-") + sessionId, endpoint, sessionId, QJsonValue(),
                                   QStringLiteral("tech@example.test"), QStringLiteral("127.0.0.1"),
                                   QStringLiteral("device-1"), mode, QStringLiteral("ssh"));
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(m_server.start(), qPrintable(m_server.output()));
        m_admin = m_server.adminToken();
        QVERIFY(!m_admin.isEmpty());
    }

    void init() { putPolicy(QStringLiteral("security/approvalMode"), QVariant()); }

    // Only a mode this receiver knows as automatic, with the PC's own policy
    // agreeing, opens ports without asking.
    void requestAsksOrJoins_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QVariant>("pcMode");
        QTest::addColumn<bool>("asks");
        QTest::newRow("prompt") << "prompt" << QVariant() << true;
        QTest::newRow("Prompt") << "Prompt" << QVariant() << true;
        QTest::newRow("MANUAL") << "MANUAL" << QVariant() << true;
        QTest::newRow("unknown mode") << "sometimes" << QVariant() << true;
        QTest::newRow("empty mode") << "" << QVariant() << true;
        QTest::newRow("auto") << "auto" << QVariant() << false;
        QTest::newRow("AUTO_APPROVE") << "AUTO_APPROVE" << QVariant() << false;
        QTest::newRow("auto, PC asks") << "auto" << QVariant(0) << true;
        QTest::newRow("prompt, PC approves") << "prompt" << QVariant(2) << true;
    }

    void requestAsksOrJoins()
    {
        QFETCH(QString, mode);
        QFETCH(QVariant, pcMode);
        QFETCH(bool, asks);
        putPolicy(QStringLiteral("security/approvalMode"), pcMode);
        NRSessionHandler h(nullptr, nullptr);
        QSignalSpy asked(&h, &NRSessionHandler::gatewayApprovalRequested);
        request(h, QStringLiteral("g1"), mode);
        QCOMPARE(asked.size(), asks ? 1 : 0);
        QCOMPARE(h.m_heldGateway.has_value(), asks);
        QCOMPARE(h.m_gatewaySessionId, asks ? QString() : QStringLiteral("g1"));
        if (asks) {
            QCOMPARE(asked.at(0).at(0).toString(), QStringLiteral("g1"));
            QCOMPARE(asked.at(0).at(1).toString(), QStringLiteral("ssh"));
        }
    }

    // The question's life: asked once, replaced, refused, timed out.
    void questionLifecycle()
    {
        NRSessionHandler h(nullptr, nullptr);
        QSignalSpy asked(&h, &NRSessionHandler::gatewayApprovalRequested);
        QSignalSpy withdrawn(&h, &NRSessionHandler::gatewayApprovalWithdrawn);
        request(h, QStringLiteral("A"), QStringLiteral("prompt"));
        request(h, QStringLiteral("A"), QStringLiteral("prompt"));
        QCOMPARE(asked.size(), 1);
        QVERIFY(h.m_gatewayQuestionTimer->isActive());

        request(h, QStringLiteral("B"), QStringLiteral("prompt"));
        QCOMPARE(asked.size(), 2);
        QCOMPARE(withdrawn.size(), 1);
        QCOMPARE(withdrawn.at(0).at(0).toString(), QStringLiteral("A"));
        QVERIFY(h.m_releasedGateways.contains(QStringLiteral("A")));

        h.approveGateway(QStringLiteral("A")); // not asked about any more
        h.rejectGateway(QStringLiteral("A"));
        QCOMPARE(h.m_heldGateway->sessionId, QStringLiteral("B"));
        h.rejectGateway(QStringLiteral("B"));
        QVERIFY(!h.m_heldGateway);
        QVERIFY(!h.m_gatewayQuestionTimer->isActive());
        QCOMPARE(withdrawn.size(), 2);

        h.m_approvalTimeoutMs = 10;
        request(h, QStringLiteral("C"), QStringLiteral("manual"));
        QTRY_VERIFY(!h.m_heldGateway);
        QCOMPARE(withdrawn.size(), 3);
        QVERIFY(h.m_releasedGateways.contains(QStringLiteral("C")));
        QVERIFY(h.m_gatewaySessionId.isEmpty());
    }

    // A gateway request pushed over the management channel, approved at the
    // PC: the gateway end's tunnel reaches a loopback echo server and back;
    // a port outside the request's list gets an ERROR frame.
    void tunnelRoundTrip()
    {
        QTcpServer echo;
        QVERIFY(echo.listen(QHostAddress::LocalHost));
        connect(&echo, &QTcpServer::newConnection, &echo, [&echo] {
            while (QTcpSocket *s = echo.nextPendingConnection())
                connect(s, &QTcpSocket::readyRead, s, [s] { s->write(s->readAll()); });
        });
        QTcpServer closedPort;
        QVERIFY(closedPort.listen(QHostAddress::LocalHost));

        const auto device = m_server.registerDevice(m_admin, QStringLiteral("gateway-pc"));
        NRRestClient rest;
        rest.setBaseUrl(m_server.apiUrl());
        rest.setDeviceSecret(device.secret);
        NRWebSocket relay;
        NRSessionHandler handler(&rest, &relay);
        handler.setDeviceId(device.id);
        NRManagementChannel channel;
        connect(&channel, &NRManagementChannel::gatewayTunnelRequested, &handler,
                &NRSessionHandler::onGatewayTunnelRequested);
        QSignalSpy up(&channel, &NRManagementChannel::connected);
        channel.connectToServer(m_server.baseUrl(), device.id, device.secret);
        QTRY_COMPARE(up.size(), 1);

        QSignalSpy asked(&handler, &NRSessionHandler::gatewayApprovalRequested);
        QSignalSpy active(&handler, &NRSessionHandler::gatewayTunnelActiveChanged);
        const auto reply = m_server.post(QStringLiteral("/test/gateway-tunnel"),
                                         {{QStringLiteral("deviceId"), device.id},
                                          {QStringLiteral("gatewayProtocol"), QStringLiteral("ssh")},
                                          {QStringLiteral("allowedTunnelPorts"), QJsonArray{int(echo.serverPort())}}},
                                         NRTestServer::bearer(m_admin));
        QCOMPARE(reply.status, 201);
        const QJsonObject grant = reply.body.value(QStringLiteral("data")).toObject();
        const QString sessionId = grant.value(QStringLiteral("sessionId")).toString();
        // The device's server mode is the default one: the person is asked.
        QTRY_COMPARE(asked.size(), 1);
        QCOMPARE(handler.m_gatewaySessionId, QString());
        handler.approveGateway(sessionId);
        QCOMPARE(handler.m_gatewaySessionId, sessionId);
        QCOMPARE(active.size(), 1);

        NRWebSocket gateway;
        gateway.setAutoReconnect(false);
        QList<Norvik::Network::NRTunnelFrame> frames;
        connect(&gateway, &NRWebSocket::binaryFrameReceived, &gateway, [&frames](const QByteArray &b) {
            if (auto f = Tunnel::decode(b))
                frames.append(*f);
        });
        QSignalSpy gatewayUp(&gateway, &NRWebSocket::connected);
        gateway.connectToRelay(grant.value(QStringLiteral("relayUrl")).toString(),
                               grant.value(QStringLiteral("relayToken")).toString(), QStringLiteral("gateway"));
        QTRY_COMPARE(gatewayUp.size(), 1);
        QTRY_VERIFY(handler.m_gatewaySocket->isConnected());

        gateway.sendBinaryFrame(Tunnel::encodeOpen(7, QStringLiteral("127.0.0.1"), echo.serverPort()));
        gateway.sendBinaryFrame(Tunnel::encodeData(7, "round trip"));
        QByteArray echoed;
        QTRY_VERIFY_WITH_TIMEOUT(([&] {
                                     echoed.clear();
                                     for (const auto &f : std::as_const(frames)) {
                                         if (f.connId == 7 && f.flags == Tunnel::kData)
                                             echoed += f.payload;
                                     }
                                     return echoed == "round trip";
                                 }()),
                                 10000);

        gateway.sendBinaryFrame(Tunnel::encodeOpen(8, QStringLiteral("127.0.0.1"), closedPort.serverPort()));
        QTRY_VERIFY(std::any_of(frames.cbegin(), frames.cend(),
                                [](const auto &f) { return f.connId == 8 && f.flags == Tunnel::kError; }));

        // The gateway end leaves: the tunnel closes and is remembered.
        gateway.disconnect();
        QTRY_VERIFY(handler.m_gatewaySessionId.isEmpty());
        QVERIFY(handler.m_releasedGateways.contains(sessionId));
        QCOMPARE(active.size(), 2);
        channel.disconnectFromServer();
    }
};

} // namespace Norvik::Agent

QTEST_MAIN(Norvik::Agent::TestNRGatewayTunnel)
#include "tst_gateway_tunnel.moc"
