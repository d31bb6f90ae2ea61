#pragma once

#include "Norvik/Network/NRIceServer.h"
#include "Norvik/Network/NRReplayGuard.h"
#include "Receiver/NRHeldGatewayRequest.h"

#include <QByteArray>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFuture>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QRect>
#include <QSet>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

class QTimer;

namespace Norvik::Network {
class NRRestClient;
class NRWebRtcTransport;
class NRWebSocket;
struct NRRestResponse;
} // namespace Norvik::Network

namespace Norvik::Input {
class NRIInputInjector;
} // namespace Norvik::Input

namespace Norvik::Agent {

class NRTcpTunnelAgent;
class NRWatermarkWindow;

// The receiving PC's session state machine: learns of a technician's invitation
// (by polling, or at once when the management channel pushes one), checks it
// against the owner's access policy, asks the person at the PC or approves by
// policy, answers the server, joins the relay and ends the session locally and
// on the server. Lives for the whole run on the GUI thread.
class NRSessionHandler : public QObject
{
    Q_OBJECT

public:
    enum SessionState { Idle = 0, PendingApproval = 1, Connecting = 2, Active = 3, Ending = 4 };
    Q_ENUM(SessionState)

    NRSessionHandler(Norvik::Network::NRRestClient *rest, Norvik::Network::NRWebSocket *relay,
                     QObject *parent = nullptr);
    ~NRSessionHandler() override;

    SessionState state() const { return m_state; }
    QString technicianName() const { return m_technicianName; }
    QString technicianIp() const { return m_technicianIp; }
    QString currentSessionId() const { return m_currentSessionId; }
    bool isP2PReady() const;

    void setDeviceId(const QString &id);
    void setFingerprintAndAgentSecret(const QString &fingerprint, const QString &agentSecret);
    void setAutoApprove(bool on);
    bool autoApprove() const { return m_autoApprove; }
    // The session of the gateway tunnel this PC serves; empty when none.
    QString gatewayTunnelSessionId() const { return m_gatewaySessionId; }
    void setInputTargetArea(const QRect &area);

    // The session key comes back from the application controller after
    // encryptionKeyReceived; it is announced only for the session this PC
    // accepted and is forgotten whenever the handler returns to Idle.
    // A new key starts the replay records afresh; a key set while a peer
    // connection runs leaves that connection as it is.
    void setSessionKey(const QByteArray &key);
    QByteArray sessionKey() const { return m_sessionKey; }

    void startPolling();
    void stopPolling();

    void onSessionInviteReady(const QString &sessionId);
    void approveSession(const QString &sessionId);
    void rejectSession(const QString &sessionId);
    void withdrawPendingInvite(const QString &reason);
    // Gives the request that ends the session on the server (ready when none was sent).
    QFuture<void> endSession();

    static QString relayUrl();

    // ---- Access checks and server policy ------------------------------------
    static bool isAutoApproveMode(const QString &mode);
    bool checkAccessPolicy(const QString &technicianName, const QString &technicianIp,
                           QString *reason = nullptr) const;
    static bool checkAccessWindow(const QString &technicianIp, QString *reason = nullptr);
    // The same check at a given local time.
    static bool checkAccessWindowAt(const QString &technicianIp, const QDateTime &now, QString *reason = nullptr);
    bool isTechnicianTrusted(const QString &technicianName, const QString &technicianIp) const;
    bool adoptServerApprovalMode(const QString &mode, const QString &via);
    bool adoptTunnelPortPolicy(const QList<int> &ports, const QString &via);
    static std::optional<QSet<int>> parseAllowedTunnelPorts(const QJsonValue &value);
    QSet<int> storedTunnelPorts() const;
    void applyTunnelPorts();
    static QString formatPortSet(const QSet<int> &ports);

    // ---- Overlays and time limits -------------------------------------------
    void updateOverlays();
    void showPrivacyOverlay(bool on);
    void showWatermarkOverlay(bool on, const QString &label);
    static QString watermarkText();

    // ---- Gateway tunnels (served on a second relay socket) -------------------
    void onGatewayTunnelRequested(const QString &relayToken, const QString &relayEndpoint,
                                  const QString &sessionId, const QJsonValue &allowedTunnelPorts,
                                  const QString &technicianName, const QString &technicianIp,
                                  const QString &deviceId, const QString &approvalMode,
                                  const QString &gatewayProtocol);
    void approveGateway(const QString &sessionId);
    void rejectGateway(const QString &sessionId);
    void joinGatewayTunnel(const QString &relayToken, const QString &relayEndpoint, const QString &sessionId,
                           const QJsonValue &allowedTunnelPorts);
    void withdrawGatewayQuestion(const QString &reason);
    void rememberReleasedGateway(const QString &sessionId);
    void onGatewayPeerDisconnected(const QString &text);
    // Whether a gateway request in this server approval mode is put to the
    // person at the PC before any local port opens.
    bool gatewayRequestAsks(const QString &approvalMode, const QString &technicianName,
                            const QString &technicianIp) const;

    // ---- Relay messages ------------------------------------------------------
    void onRelayTextMessage(const QString &text);
    void onRelayBinaryFrame(const QByteArray &bytes);
    void sendP2PKeyframe(const QByteArray &jpeg);
    void sendP2PDirtyRegion(int x, int y, int width, int height, const QByteArray &jpeg);
    void handleChatFrame(const QByteArray &payload);
    void routeTunnelFrame(const QByteArray &frame);
    void routeGatewayFrame(const QByteArray &frame);
    void resumeGatewayTunnelReading(bool onlyWhenDrained);
    // Relay backlog marks of tunnel reading: pause at, resume at or below.
    static constexpr qint64 kRelayTunnelPauseBytes = 0x20000;
    static constexpr qint64 kRelayTunnelResumeBytes = 32768;
    void onRelayBytesWritten();

    // ---- Relay join and peer signalling --------------------------------------
    void pingUntilPong(QTimer *timer, const std::shared_ptr<int> &counter);
    void stopPingTimer();
    void sendSignaling(const QJsonObject &message);
    void flushSignalingQueue();
    void initWebRtcTransport();
    void releaseWebRtcTransport();
    void sendOffer(const QString &sdp);
    void sendP2PStatus(const QString &status);
    void resumeScreenTunnelReading();

    // ---- Remote input ----------------------------------------------------------
    bool createInputInjector();
    void releaseInputInjector();
    bool hasInputInjector() const { return bool(m_inputInjector); }
    void handleInputFrame(const QByteArray &payload);
    void handleJsonInput(const QJsonObject &message);
    // A DOM key code ("KeyA", "F5", "ArrowLeft") as the injector's key code;
    // 0 when it has no mapping.
    static int domCodeToKeyCode(const QString &code);
    void reportElevatedForeground();
    // Tests drive the PING timer by hand: the interval, and one tick.
    void setPingIntervalMs(int ms) { m_pingIntervalMs = ms; }
    void pingTickNow();
    // Where the pointer is now, as fractions of the input target area.
    QPointF currentPointerFraction() const;

    // Ends a session on the server; the future follows the request, which
    // callers need not await.
    static QFuture<void> terminateOnServer(Norvik::Network::NRRestClient *rest, const QString &sessionId,
                                           const QString &deviceId, const QString &reason);

Q_SIGNALS:
    void gatewayTunnelActiveChanged();
    void gatewayApprovalRequested(const QString &sessionId, const QString &protocol,
                                  const QString &technicianName, const QString &technicianIp);
    void gatewayApprovalWithdrawn(const QString &sessionId);
    void stateChanged(int newState);
    void serverApprovalModeAdopted();
    void sessionInviteReceived(const QString &sessionId, const QString &technicianName,
                               const QString &technicianIp);
    void sessionInviteWithdrawn(const QString &sessionId, const QString &reason);
    void encryptionKeyReceived(const QByteArray &key);
    void chatMessageReceived(const QString &message);
    void annotationReceived(const QByteArray &data);
    void keyframeRequested();
    void qualityPresetReceived(const QString &preset);
    void p2pBufferLoadChanged(double ratio);
    void codecChangeRequested(const QString &codec);
    void pictureCapsReceived(bool drawsRegions);
    void recordingStateReceived(bool recording, bool byController);
    void sessionEnded(const QString &reason);
    void p2pConnected();
    void p2pDisconnected();
    void clipboardReceived(const QString &text);
    void monitorSwitchRequested(int index);
    void inputPressInjected(qint64 steadyNs);
    void inputRefusedByForeground();

public Q_SLOTS:
    void pollSessionInvite();
    void onWebRtcAnswerReady(const QString &sdp);
    void onWebRtcIceCandidateReady(const QJsonObject &candidate);
    void onWebRtcInputReceived(const QByteArray &data, bool fromControlChannel = true);
    void onWebRtcConnected();
    void onWebRtcDisconnected();
    void onAutoRejectTimeout();
    void onRelayConnected();
    void onRelayDisconnected(const QString &reason);

private:
    friend class TestNRSessionHandler;
    friend class TestNRRemoteInput;
    friend class TestNRRelayJoin;
    friend class TestNRGatewayTunnel;
    friend struct NRSessionHandlerFuzzAccess;

    enum class Outcome { Ask, Approve, Refuse };

    QString sessionDeviceId() const;
    bool checkHeldInvite(const Norvik::Network::NRRestResponse &reply);
    void pollAgainIfPushed(bool pushed, const QString &answeredSessionId);
    void handleInviteResponse(const Norvik::Network::NRRestResponse &reply, quint64 generation);
    void handleApproveResponse(const Norvik::Network::NRRestResponse &reply, const QString &sessionId,
                               quint64 generation);
    void handleRejectResponse(const Norvik::Network::NRRestResponse &reply, const QString &sessionId,
                              const QString &deviceId);
    void withdrawInvite(const QString &reason);
    void setState(SessionState state);
    void announceSessionKey();
    void connectToRelay(const QString &relayToken, const QString &relayEndpoint);
    void lockWorkstation();
    void closeScreenTunnels();
    void ensureTunnelAgent();
    static QSet<int> defaultTunnelPorts();
    void onInactivityTimeout();
    void onMaxDurationTimeout();
    static void remember(QStringList &list, const QString &id);
    // Where an inbound message came from; each path keeps its own replay record.
    enum class Path { Relay, ControlChannel, FramesChannel };
    void dispatchBinaryFrame(const QByteArray &bytes, Path path);
    bool refusePlainWhenKeyed(const QString &type, qsizetype bytes);
    bool acceptSealedSequence(Path path, quint32 sequence, int frameType);
    void handleOfferMessage(const QJsonObject &message);
    void handleAnswerMessage(const QJsonObject &message);
    bool fingerprintVouched(const QJsonObject &message, const QString &sdp, const QString &kind) const;
    QJsonObject withFingerprintMac(QJsonObject message, const QString &sdp) const;

    // Members: rate limits and overlays
    qint64 m_lastDroppedFrameLogMs = 0;
    bool m_privacyShown = false;
    QPointer<NRWatermarkWindow> m_watermarkWindow;

    Norvik::Network::NRRestClient *m_rest = nullptr;
    Norvik::Network::NRWebSocket *m_relay = nullptr;
    QRect m_inputTargetArea;
    bool m_relayConnectGuard = false;
    bool m_pongReceived = false;
    QList<QJsonObject> m_signalingQueue;
    QMutex m_signalingMutex;
    QPointer<QTimer> m_pingTimer;
    std::shared_ptr<int> m_pingCounter;
    int m_pingIntervalMs = 50;
    Norvik::Network::NRWebRtcTransport *m_webRtc = nullptr;
    std::unique_ptr<Norvik::Input::NRIInputInjector> m_inputInjector;
    QElapsedTimer m_foregroundRefusalThrottle;
    QList<QJsonObject> m_heldIceCandidates;
    // Replay records of sealed frames, one per path.
    Norvik::Network::NRReplayGuard m_relayReplay{Norvik::Network::NRReplayGuard::Mode::Ordered};
    Norvik::Network::NRReplayGuard m_controlReplay{Norvik::Network::NRReplayGuard::Mode::Ordered};
    Norvik::Network::NRReplayGuard m_framesReplay{Norvik::Network::NRReplayGuard::Mode::Window};
    quint32 m_replayDrops = 0;
    // When the last offer was taken; a renegotiation waits this long.
    QElapsedTimer m_lastOfferTaken;
    int m_offerIntervalMs = 2000;
    NRTcpTunnelAgent *m_tunnelAgent = nullptr;
    std::optional<QSet<int>> m_sessionTunnelPorts;
    std::optional<QSet<int>> m_gatewayTunnelPorts;

    QTimer *m_pollTimer = nullptr;
    bool m_pollInFlight = false;
    bool m_relayTunnelThrottled = false;
    bool m_gatewayTunnelThrottled = false;
    bool m_repollPending = false;
    QString m_pushedSessionId;
    bool m_invitePushed = false;
    quint64 m_pollGeneration = 0;
    quint64 m_approvalGeneration = 0;
    QStringList m_rejectedSessions;
    QStringList m_releasedGateways;
    QStringList m_letGoLogged;
    // Sessions this receiver approved itself: a later invite for one of them
    // that already carries a relay token may join without asking again.
    QStringList m_approvedSessions;
    QTimer *m_gatewayQuestionTimer = nullptr;
    std::optional<NRHeldGatewayRequest> m_heldGateway;
    void onGatewaySocketConnected();
    void onGatewaySocketDisconnected(const QString &reason);
    void onGatewayBinaryFrame(const QByteArray &bytes);
    void onGatewayQuestionTimeout();
    QTimer *m_autoRejectTimer = nullptr;
    QTimer *m_inactivityTimer = nullptr;
    QTimer *m_maxDurationTimer = nullptr;
    SessionState m_state = Idle;

    QByteArray m_sessionKey;
    // Key that came with the invite being decided on; announced only once the
    // session is accepted.
    QByteArray m_offeredSessionKey;
    QString m_deviceId;
    QString m_fingerprint;
    QString m_agentSecret;
    QString m_sessionDeviceId;
    QString m_currentSessionId;
    Norvik::Network::NRWebSocket *m_gatewaySocket = nullptr;
    QString m_gatewaySessionId;
    QString m_technicianName;
    QString m_technicianIp;
    QString m_relayToken;
    QString m_relayEndpoint;
    QList<Norvik::Network::NRIceServer> m_iceServers;
    int m_pollIntervalMs = 5000;
    int m_approvalTimeoutMs = 60000;
    bool m_autoApprove = false;
    QString m_adoptedServerMode;
    QString m_adoptedForDevice;
};

} // namespace Norvik::Agent
