#include "NRPromptsPeer.h"

#include "App/NRTesselApp.h"
#include "NRQmlTestSetup.h"
#include "NRTestPolicy.h"
#include "Norvik/Core/NRConfig.h"
#include "Norvik/Network/NRAesGcm.h"
#include "Norvik/Network/NRFrameCodec.h"
#include "Norvik/Network/NRWebSocket.h"
#include "Receiver/NRSessionHandler.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QQmlContext>
#include <QQmlEngine>
#include <QSignalSpy>
#include <QTest>

using Norvik::Core::NRConfig;
using Norvik::Network::NRWebSocket;
using Norvik::Tessel::NRTesselApp;
namespace NRFrameCodec = Norvik::Network::NRFrameCodec;

namespace {

constexpr int kWaitMs = 30000;
constexpr quint8 kChatFrame = 9;
constexpr quint8 kAnnotationFrame = 10;
constexpr quint8 kAnnotationClearFrame = 11;

NRPromptsPeer *thePeer = nullptr;

// One peer per runner (one PC), published to every test file's engine.
void publishPeer(QQmlEngine *engine, NRTestServer &server, NRTesselApp &app, QObject *owner)
{
    if (!thePeer)
        thePeer = new NRPromptsPeer(server, app, owner);
    engine->rootContext()->setContextProperty(QStringLiteral("peer"), thePeer);
}

const bool registered = NRQmlTestSetup::addExtension(&publishPeer);

QByteArray compact(const QVariantMap &map)
{
    return QJsonDocument(QJsonObject::fromVariantMap(map)).toJson(QJsonDocument::Compact);
}

} // namespace

NRPromptsPeer::NRPromptsPeer(NRTestServer &server, NRTesselApp &app, QObject *parent)
    : QObject(parent)
    , m_server(server)
    , m_app(app)
    , m_admin(server.adminToken())
{
    Q_UNUSED(registered);
}

NRPromptsPeer::~NRPromptsPeer()
{
    thePeer = nullptr;
}

bool NRPromptsPeer::startRegisteredPc(const QString &approvalMode)
{
    const auto device = m_server.registerDevice(m_admin, QStringLiteral("prompts-pc"));
    if (m_server.post(QStringLiteral("/devices/%1/approval-config").arg(device.id),
                      {{QStringLiteral("approvalMode"), approvalMode}}, {{"x-device-secret", device.secret.toUtf8()}})
            .status
        != 200)
        return false;
    m_deviceId = device.id;
    // The relay carries everything; no sound is captured.
    nrPutPolicy(QStringLiteral("network/connectionMode"), 1);
    NRConfig *config = NRConfig::instance();
    config->setValue(QStringLiteral("audio.enabled"), false);
    config->setValue(QStringLiteral("device.connectionId"), QStringLiteral("PRM222222"));
    config->setValue(QStringLiteral("device.id"), device.id);
    config->setValue(QStringLiteral("device.secret"), device.secret);
    m_app.setFingerprintForTesting(QStringLiteral("fp-prompts-%1").arg(QCoreApplication::applicationPid()));
    m_app.startReceiver();
    return QTest::qWaitFor([&] { return m_app.isReceiverOnline(); }, kWaitMs);
}

bool NRPromptsPeer::startAnnouncedPc()
{
    NRTesselApp::ReceiverTimings timings;
    timings.replyWatchMs = 10;
    timings.claimPollMs = 50;
    timings.pendingClaimsMs = 100;
    timings.retryBaseMs = 10;
    m_app.setReceiverTimings(timings);
    NRConfig::instance()->setValue(QStringLiteral("device.connectionId"), QStringLiteral("CLM222222"));
    m_app.setFingerprintForTesting(QStringLiteral("fp-claims-%1").arg(QCoreApplication::applicationPid()));
    m_app.startReceiver();
    return QTest::qWaitFor([&] { return !m_app.agentSecret().isEmpty(); }, kWaitMs);
}

QString NRPromptsPeer::invite(const QVariantMap &fields)
{
    // A PC that announced itself has its id once an organisation's claim of
    // it was accepted.
    const QString deviceId = m_deviceId.isEmpty() ? m_app.deviceId() : m_deviceId;
    const NRTestServer::Session session = m_server.createSession(m_admin, deviceId);
    if (session.id.isEmpty())
        return {};
    if (!fields.isEmpty()
        && m_server.post(QStringLiteral("/test/sessions/%1/invite-fields").arg(session.id), QJsonObject::fromVariantMap(fields),
                         NRTestServer::bearer(m_admin))
                   .status
            != 200)
        return {};
    m_technician = std::make_unique<NRWebSocket>();
    m_technician->setAutoReconnect(false);
    m_fromPc.clear();
    connect(m_technician.get(), &NRWebSocket::binaryFrameReceived, this, [this](const QByteArray &bytes) {
        if (!bytes.isEmpty() && quint8(bytes.at(0)) == kChatFrame)
            m_fromPc.append(bytes);
    });
    QSignalSpy up(m_technician.get(), &NRWebSocket::connected);
    m_technician->connectToRelay(session.relayUrl, session.technicianToken, QStringLiteral("technician"));
    if (!(up.size() == 1 || up.wait(kWaitMs)))
        return {};
    m_key = QByteArray::fromHex(session.e2eKey.toLatin1());
    m_sequence.store(1);
    m_sessionId = session.id;
    m_app.sessionHandler()->onSessionInviteReady(session.id);
    return session.id;
}

QString NRPromptsPeer::sessionStatus(const QString &sessionId) const
{
    return m_server.get(QStringLiteral("/sessions/%1").arg(sessionId), NRTestServer::bearer(m_admin))
        .data()
        .value(QStringLiteral("status"))
        .toString();
}

QString NRPromptsPeer::requestGateway(const QString &protocol)
{
    const auto reply = m_server.post(QStringLiteral("/test/gateway-tunnel"),
                                     {{QStringLiteral("deviceId"), m_deviceId}, {QStringLiteral("gatewayProtocol"), protocol}},
                                     NRTestServer::bearer(m_admin));
    return reply.data().value(QStringLiteral("sessionId")).toString();
}

void NRPromptsPeer::sendSealed(quint8 type, const QByteArray &payload)
{
    if (m_technician)
        m_technician->sendBinaryFrameUnthrottled(NRFrameCodec::encodeOrSealFrame(m_sequence, type, payload, m_key));
}

void NRPromptsPeer::sendChat(const QString &text)
{
    sendSealed(kChatFrame, compact({{QStringLiteral("type"), QStringLiteral("CHAT")}, {QStringLiteral("text"), text}}));
}

void NRPromptsPeer::sendStroke(const QVariantMap &stroke)
{
    sendSealed(kAnnotationFrame, compact(stroke));
}

void NRPromptsPeer::sendClear()
{
    sendSealed(kAnnotationClearFrame, QByteArray());
}

void NRPromptsPeer::sendRelayText(const QVariantMap &message)
{
    if (m_technician)
        m_technician->sendTextMessage(QString::fromUtf8(compact(message)));
}

int NRPromptsPeer::relayRecording(bool recording)
{
    return m_server.post(QStringLiteral("/test/sessions/%1/relay-recording").arg(m_sessionId),
                         {{QStringLiteral("recording"), recording}}, NRTestServer::bearer(m_admin))
        .data()
        .value(QStringLiteral("reached"))
        .toInt(-1);
}

QStringList NRPromptsPeer::chatsFromPc() const
{
    QStringList texts;
    for (const QByteArray &bytes : m_fromPc) {
        const auto frame = NRFrameCodec::decodeFrame(bytes);
        if (!frame || !(frame->flags & 0x02))
            continue;
        const auto plain =
            Norvik::Network::NRAesGcm::openSealedPayload(m_key, frame->payload, bytes.left(NRFrameCodec::kHeaderSize));
        if (plain)
            texts << QJsonDocument::fromJson(*plain).object().value(QStringLiteral("text")).toString();
    }
    return texts;
}

void NRPromptsPeer::leave()
{
    if (m_technician)
        m_technician->disconnect();
}

QString NRPromptsPeer::claim(int organisation)
{
    QString token = m_admin;
    QString email = m_server.adminEmail();
    if (organisation > 0) {
        // An administrator of an organisation of its own.
        email = QStringLiteral("org%1-admin@claims.test").arg(organisation);
        const QString password = QStringLiteral("pw-") + email;
        m_server.post(QStringLiteral("/test/users"),
                      {{QStringLiteral("email"), email}, {QStringLiteral("password"), password},
                       {QStringLiteral("role"), QStringLiteral("OrgAdmin")}, {QStringLiteral("newTenant"), true}},
                      NRTestServer::bearer(m_admin));
        token = m_server.post(QStringLiteral("/auth/login"), {{QStringLiteral("email"), email}, {QStringLiteral("password"), password}})
                    .data()
                    .value(QStringLiteral("accessToken"))
                    .toString();
    }
    const auto reply = m_server.post(QStringLiteral("/devices/claim"), {{QStringLiteral("connectionId"), m_app.rawConnectionId()}},
                                     NRTestServer::bearer(token));
    m_claimedDeviceId = reply.data().value(QStringLiteral("deviceId")).toString();
    // The claim as the PC reads it: the organisation's newest waiting one.
    QString claimId;
    for (const QJsonValue &v : waitingClaims()) {
        if (v.toObject().value(QStringLiteral("claimedBy")).toString() == email)
            claimId = v.toObject().value(QStringLiteral("deviceId")).toString();
    }
    return claimId;
}

QString NRPromptsPeer::claimedDeviceId() const
{
    return m_claimedDeviceId;
}

QJsonArray NRPromptsPeer::waitingClaims() const
{
    const auto reply = m_server.get(QStringLiteral("/devices/claims?fingerprint=%1")
                                        .arg(m_app.collectDeviceInfo().value(QStringLiteral("fingerprint")).toString()),
                                    {{"x-agent-secret", m_app.agentSecret().toUtf8()}});
    return reply.data().value(QStringLiteral("pendingClaims")).toArray();
}

int NRPromptsPeer::claimsWaitingOnServer() const
{
    return int(waitingClaims().size());
}
