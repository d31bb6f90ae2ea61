/*
 * Builds the application's central object. The constructor ties language and state signals to the
 * status-text notifiers and registers two quit steps. initialize() then creates the REST client,
 * relay socket, heartbeat, session handler, capture manager and management channel, each after the
 * objects it is given, and wires them together. Lambdas that forward relay messages and heartbeat
 * policies read m_sessionHandler when they run, so they do nothing while it is null. The remaining
 * helpers configure the REST client, keep a liveness record every second and forward notifications
 * to QML.
 */
#include "App/NRTesselApp.h"

#include "DirectConnect/NRDirectConnect.h"

#include "Agent/NRHeartbeat.h"
#include "Agent/NRManagementChannel.h"
#include "App/NRLivenessFile.h"
#include "App/NRQuitSequence.h"
#include "Capture/NRCaptureManager.h"
#include "Norvik/Core/NRConfig.h"
#include "Norvik/Core/NRLogger.h"
#include "Norvik/Network/NRRestClient.h"
#include "Norvik/Network/NRWebSocket.h"
#include "Norvik/Platform/NRCodecType.h"
#include "Norvik/Ui/NRI18nManager.h"
#include "Receiver/NRSessionHandler.h"
#include "Shared/NRVersion.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QHostInfo>
#include <QQmlEngine>
#include <QTimer>

using Norvik::Agent::NRCaptureManager;
using Norvik::Agent::NRHeartbeat;
using Norvik::Agent::NRManagementChannel;
using Norvik::Agent::NRSessionHandler;
using Norvik::Core::NRConfig;
using Norvik::Network::NRRestClient;
using Norvik::Network::NRWebSocket;

namespace Norvik::Tessel {

namespace {
// Used for both the ping interval and the pong timeout: a ping every two minutes, with two minutes
// allowed for its answer.
constexpr int kRelayKeepAliveMs = 120000;
// Period of the liveness timer: one record appended per second.
constexpr int kLivenessIntervalMs = 1000;
} // namespace

NRTesselApp::NRTesselApp(QObject *parent)
    : QObject(parent)
    , m_quitSequence(new NRQuitSequence(this))
{
    // The first use of the language: the stored one and its catalogue are in
    // force before anything shows a text; texts composed in code are read
    // again after a switch.
    const auto *i18n = Norvik::Ui::NRI18nManager::instance();
    // All three texts are composed in code, so each is re-read after a language switch.
    connect(i18n, &Norvik::Ui::NRI18nManager::languageChanged, this, &NRTesselApp::receiverStatusTextChanged);
    connect(i18n, &Norvik::Ui::NRI18nManager::languageChanged, this, &NRTesselApp::controllerStatusTextChanged);
    connect(i18n, &Norvik::Ui::NRI18nManager::languageChanged, this, &NRTesselApp::stateChanged);
    connect(this, &NRTesselApp::receiverStateChanged, this, &NRTesselApp::receiverStatusTextChanged);
    // Receiver: the texts and the claim answer follow the incoming session.
    connect(this, &NRTesselApp::incomingSessionChanged, this, &NRTesselApp::receiverStatusTextChanged);
    connect(this, &NRTesselApp::incomingSessionChanged, this, &NRTesselApp::stateChanged);
    // Whether a claim may be accepted depends on the receiver state, so QML re-reads it on every
    // state change.
    connect(this, &NRTesselApp::receiverStateChanged, this, &NRTesselApp::claimAcceptAllowedChanged);
    // Outgoing sessions: a new tab count is a new tab list, state and text.
    connect(this, &NRTesselApp::sessionCountChanged, this, &NRTesselApp::sessionTabsChanged);
    connect(this, &NRTesselApp::sessionCountChanged, this, &NRTesselApp::stateChanged);
    connect(this, &NRTesselApp::sessionCountChanged, this, &NRTesselApp::controllerStatusTextChanged);
    connect(this, &NRTesselApp::controllerStateChanged, this, &NRTesselApp::controllerStatusTextChanged);
    // A quit ends the incoming session on the server before the loop stops.
    m_quitSequence->addStep([this]() -> QList<QFuture<void>> {
        // With no incoming session there is nothing to wait for, and the step adds no futures.
        if (!m_incomingSessionRunning)
            return {};
        endIncomingSession();
        // The returned future lets the quit sequence wait for the server's answer before the loop
        // stops.
        return {m_incomingEndRequest};
    });
    // ... and every outgoing tab's session, so the ends are answered before exit.
    m_quitSequence->addStep([this]() -> QList<QFuture<void>> {
        QList<QFuture<void>> ends;
        // Each typed end request is converted to QFuture<void>, the only type the quit step
        // returns; only its completion matters.
        for (const QFuture<Norvik::Network::NRRestResponse> &end : closeAllSessionTabs())
            ends.append(QFuture<void>(end));
        return ends;
    });
}

QString NRTesselApp::appVersion()
{
    return QString::fromLatin1(kTesselVersion);
}

QString NRTesselApp::defaultServerUrl()
{
    return QStringLiteral("https://manage.norvik.io");
}

void NRTesselApp::initialize()
{
    NR_LOG_INFO(QStringLiteral("Initializing Tessel unified app (receiver + controller)"));

    // Server address; on a first start the default becomes the stored value,
    // so a later build with another default keeps talking to this server.
    NRConfig *config = NRConfig::instance();
    const QString serverKey = QStringLiteral("server.url");
    m_serverUrl = config->get<QString>(serverKey, defaultServerUrl());
    // The stored value is read again with an empty default, so a missing or empty entry is
    // replaced by the address now in use.
    if (config->get<QString>(serverKey, QString()).isEmpty())
        config->setValue(serverKey, m_serverUrl);
    loadSignIn();

    // Each part is deleted before it is recreated, so a repeated initialize() replaces the objects
    // instead of leaking them.
    delete m_restClient;
    m_restClient = new NRRestClient(this);
    configureRestClient();
    createSignInParts();

    // The receiver's relay socket: a session joins it once; the session
    // handler decides about reconnecting, and a quiet technician is no reason
    // to drop it.
    delete m_relaySocket;
    m_relaySocket = new NRWebSocket(this);
    // Reconnecting is left to the session handler, which decides per session.
    m_relaySocket->setAutoReconnect(false);
    m_relaySocket->setPongTimeout(kRelayKeepAliveMs);
    m_relaySocket->setPingInterval(kRelayKeepAliveMs);

    // The heartbeat starts once the device is registered; the server's policy
    // blocks it carries are adopted from the first reply on.
    delete m_heartbeat;
    m_heartbeat = new NRHeartbeat(m_restClient, this);
    connect(m_heartbeat, &NRHeartbeat::redirectPolicyReceived, this, &NRTesselApp::onRedirectPolicyReceived);
    connect(m_heartbeat, &NRHeartbeat::approvalPolicyReceived, this, [this](const QString &mode) {
        if (m_sessionHandler)
            m_sessionHandler->adoptServerApprovalMode(mode, QStringLiteral("heartbeat"));
    });
    connect(m_heartbeat, &NRHeartbeat::tunnelPortPolicyReceived, this, [this](const QList<int> &ports) {
        if (m_sessionHandler)
            m_sessionHandler->adoptTunnelPortPolicy(ports, QStringLiteral("heartbeat"));
    });

    delete m_sessionHandler;
    // This needs the REST client and relay socket created above, which is why it comes after both.
    m_sessionHandler = new NRSessionHandler(m_restClient, m_relaySocket, this);
    connect(m_sessionHandler, &NRSessionHandler::serverApprovalModeAdopted, this, &NRTesselApp::approvalModeAdopted);
    createReceiverFileTransfer();

    delete m_captureManager;
    m_captureManager = new NRCaptureManager(this);
    connect(m_captureManager, &NRCaptureManager::monitorIndexChanged, this,
            &NRTesselApp::receiverCaptureMonitorChanged);
    // The session handler's input area follows the captured area. The handler must exist before
    // this connect.
    connect(m_captureManager, &NRCaptureManager::captureAreaChanged, m_sessionHandler,
            &NRSessionHandler::setInputTargetArea);

    const QString codec = config->get<QString>(QStringLiteral("capture.codec"), QStringLiteral("auto"));
    // The setting, "auto" by default, is mapped to the capture manager's codec number by
    // codecFromSetting().
    m_captureManager->setCodec(static_cast<Capture::NRCodecType>(codecFromSetting(codec)));

    // Relay messages reach whichever session handler is current.
    connect(m_relaySocket, &NRWebSocket::binaryFrameReceived, this, [this](const QByteArray &data) {
        if (m_sessionHandler)
            m_sessionHandler->onRelayBinaryFrame(data);
    });
    connect(m_relaySocket, &NRWebSocket::textMessageReceived, this, [this](const QString &message) {
        if (m_sessionHandler)
            m_sessionHandler->onRelayTextMessage(message);
    });
    // A keyframe request from the session handler reaches the capture manager directly.
    connect(m_sessionHandler, &NRSessionHandler::keyframeRequested, m_captureManager,
            &NRCaptureManager::requestKeyframe);

    delete m_managementChannel;
    m_managementChannel = new NRManagementChannel(this);
    connect(m_managementChannel, &NRManagementChannel::gatewayTunnelRequested, m_sessionHandler,
            &NRSessionHandler::onGatewayTunnelRequested);
    connect(m_managementChannel, &NRManagementChannel::sessionInviteReady, m_sessionHandler,
            &NRSessionHandler::onSessionInviteReady);
    createAgentParts();
    createUsbShareLedger();
    wireReceiver();

    // The saved sign-in and the liveness record start only after every part above exists.
    startSavedSignIn();
    startLivenessRecord();

    NR_LOG_INFO(QStringLiteral("Tessel unified app initialized"), {QStringLiteral("serverUrl"), m_serverUrl});
}

void NRTesselApp::configureRestClient()
{
    const QString baseUrl = apiBaseUrlFor(m_serverUrl);
    m_restClient->setBaseUrl(baseUrl);
    // Empty tokens are not passed on, so a client with no stored sign-in starts without tokens.
    if (!m_accessToken.isEmpty())
        m_restClient->setAccessToken(m_accessToken);
    if (!m_refreshToken.isEmpty())
        m_restClient->setRefreshToken(m_refreshToken);
    NR_LOG_INFO(QStringLiteral("REST client configured"), {QStringLiteral("baseUrl"), m_restClient->baseUrl()},
                {QStringLiteral("rawServerUrl"), m_serverUrl});
}

void NRTesselApp::startLivenessRecord()
{
    const QString path = NRLivenessFile::defaultPath();
    // The folder is created first, so appending works on a first run where it does not exist yet.
    QDir().mkpath(QFileInfo(path).absolutePath());
    auto *timer = new QTimer(this);
    timer->setInterval(kLivenessIntervalMs);
    // The path is captured by value. The timer is a child of this object and stops when it is
    // deleted.
    connect(timer, &QTimer::timeout, this, [path] { NRLivenessFile::appendLivenessRecord(path); });
    timer->start();
    NR_LOG_INFO(QStringLiteral("GUI liveness watchdog started"), {QStringLiteral("path"), path});
}

void NRTesselApp::setQmlEngine(QQmlEngine *engine)
{
    m_qmlEngine = engine;
    // Before direct connect exists, only m_qmlEngine keeps the engine.
    if (m_directConnect)
        m_directConnect->setQmlEngine(engine);
}

QString NRTesselApp::hostname() const
{
    return QHostInfo::localHostName();
}

int NRTesselApp::receiverCaptureMonitor() const
{
    // Before initialize() there is no capture manager, and monitor 0 is reported.
    return m_captureManager ? m_captureManager->monitorIndex() : 0;
}

void NRTesselApp::setNotificationsEnabled(bool enabled)
{
    // Setting the same value again neither stores it nor signals.
    if (m_notificationsEnabled == enabled)
        return;
    m_notificationsEnabled = enabled;
    NRConfig::instance()->setValue(QStringLiteral("agent.notificationsEnabled"), enabled);
    Q_EMIT preferencesChanged();
}

void NRTesselApp::showNotification(const QString &title, const QString &message, const QString &type)
{
    Q_EMIT notificationRequested(title, message, type);
}

void NRTesselApp::showNotification(const QString &title, const QString &message)
{
    showNotification(title, message, QStringLiteral("info"));
}

void NRTesselApp::showFailure(const QString &message)
{
    // The title is translated at each call, so it follows the current language.
    Q_EMIT notificationRequested(QCoreApplication::translate("NRActionFailure", "Error"), message,
                                 QStringLiteral("error"));
}

} // namespace Norvik::Tessel
