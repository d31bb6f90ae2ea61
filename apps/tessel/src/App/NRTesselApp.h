#pragma once

#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QElapsedTimer>
#include <QFuture>
#include <QMap>
#include <QPointer>
#include <QVariantList>

#include "App/NRHandoffTimings.h"
#include "App/SessionTab.h"
#include "App/NRRelayPictureStats.h"
#include "Norvik/Core/NRConnectionId.h"

#include <atomic>
#include <functional>
#include <memory>

#include <QQmlEngine>

namespace Norvik::Network {
struct NRRestResponse;
class NRRestClient;
class NRWebSocket;
} // namespace Norvik::Network

namespace Norvik::Agent {
class NRAgentAudio;
class NRAutoUpdater;
class NRCaptureManager;
class NRHeartbeat;
class NRInventoryCollector;
class NRManagementChannel;
class NRReceiverFileTransfer;
class NRSessionHandler;
class NRSystemInfo;
} // namespace Norvik::Agent

namespace Norvik::Redirect {
class NRIPrinterRedirect;
class NRIUsbRedirect;
class NRRedirectChannel;
struct NRPrinterInfo;
struct NRUsbDeviceInfo;
} // namespace Norvik::Redirect

namespace Norvik::Hub {
class NRUsbShareLedger;
class NRCanvasRenderer;
class NRSessionViewer;
class NRDirectConnect;
class NRRdpClipboardGuard;
class NRSessionRecorder;
} // namespace Norvik::Hub

class QTimer;

namespace Norvik::Tessel {

class NRAuthController;
class NRControlTransfer;
class NROidcDesktopFlow;
class NRQuitSequence;
class NRSavedSignInCheck;

// The program's central object and composition root: one per process, created
// by main, initialised once, published to QML as "tesselApp" (also "hubApp" and
// "agentApp") and deleted at exit. It owns the REST client, the receiver's
// relay socket, the session handler, the capture manager and the management
// channel, carries the receiver state and the status texts, and stops
// everything in a fixed order at shutdown. Every property is read-only; QML
// changes state through the invokables.
class NRTesselApp : public QObject
{
    Q_OBJECT
    // ---- Receiver: state machine, registration and claims, incoming session
    // (NRTesselAppReceiver.cpp, NRTesselAppRegistration.cpp, NRTesselAppIncoming.cpp)
    Q_PROPERTY(QString connectionId READ connectionId NOTIFY connectionIdChanged)
    Q_PROPERTY(QString deviceId READ deviceId NOTIFY deviceIdChanged)
    Q_PROPERTY(bool requireApproval READ requireApproval NOTIFY preferencesChanged)
    Q_PROPERTY(bool startOnBoot READ startOnBoot NOTIFY preferencesChanged)
    Q_PROPERTY(QVariantList pendingClaims READ pendingClaims NOTIFY pendingClaimsChanged)
    Q_PROPERTY(bool claimAcceptAllowed READ claimAcceptAllowed NOTIFY claimAcceptAllowedChanged)
    Q_PROPERTY(bool isIncomingSessionActive READ isIncomingSessionActive NOTIFY receiverStateChanged)
    Q_PROPERTY(bool isReceiverOnline READ isReceiverOnline NOTIFY receiverStateChanged)
    Q_PROPERTY(QString currentIncomingSessionId READ currentIncomingSessionId NOTIFY incomingSessionChanged)
    Q_PROPERTY(QString incomingTechnicianName READ incomingTechnicianName NOTIFY incomingSessionChanged)
    Q_PROPERTY(QString incomingTechnicianIp READ incomingTechnicianIp NOTIFY incomingSessionChanged)
    Q_PROPERTY(bool incomingSessionRecording READ incomingSessionRecording NOTIFY incomingRecordingChanged)
    Q_PROPERTY(QString incomingRecordingNotice READ incomingRecordingNotice NOTIFY incomingRecordingChanged)
    Q_PROPERTY(bool isP2PActive READ isP2PActive NOTIFY p2pStateChanged)
    Q_PROPERTY(QVariantList receiverChatMessages READ receiverChatMessages NOTIFY receiverChatChanged)
    Q_PROPERTY(QVariantList receiverAnnotationStrokes READ receiverAnnotationStrokes NOTIFY receiverAnnotationChanged)

public:
    // Registration delays; tests shorten them.
    struct ReceiverTimings
    {
        int replyWatchMs = 100;
        int claimPollMs = 15000;
        int pendingClaimsMs = 30000;
        int retryBaseMs = 2000;
        int restartMs = 60000;
        int reannounceFirstMs = 30000;
        int reannounceMaxMs = 300000;
        int annotationExpiryMs = 30000;
    };
    void setReceiverTimings(const ReceiverTimings &timings) { m_receiverTimings = timings; }
    // Tests only: several simulated PCs on one server need their own fingerprints.
    void setFingerprintForTesting(const QString &fingerprint) { m_fingerprintOverride = fingerprint; }
    // Tests only: where the motherboard serial is read from.
    void setSerialSourcesForTesting(const Norvik::Core::NRSerialSources &sources) { m_serialSources = sources; }

    void startReceiver();
    void resetRegistration();
    void startPostRegistrationModules();
    // Part of a change of server: replies and retries of the old one are dropped.
    int serverGeneration() const { return m_serverGeneration; }
    QString connectionId() const;
    QString rawConnectionId() const { return m_connectionId; }
    QString agentSecret() const { return m_agentSecret; }
    // The signed-in user's organisation; a claim of this PC also sets it.
    QString tenantId() const { return m_tenantId; }
    bool requireApproval() const;
    bool startOnBoot() const { return m_startOnBoot; }
    QVariantList pendingClaims() const { return m_pendingClaims; }
    bool claimAcceptAllowed() const;
    bool isIncomingSessionActive() const { return m_receiverState == IncomingSessionActive; }
    bool isReceiverOnline() const { return m_receiverState == Online || m_receiverState == IncomingSessionActive; }
    QString currentIncomingSessionId() const;
    QString incomingTechnicianName() const { return m_incomingTechnicianName; }
    QString incomingTechnicianIp() const { return m_incomingTechnicianIp; }
    bool incomingSessionRecording() const { return m_serverRecording || m_technicianRecording; }
    QString incomingRecordingNotice() const;
    bool incomingSessionRunning() const { return m_incomingSessionRunning; }
    bool reRegistrationWaiting() const { return m_reRegistrationWaiting; }
    int registrationAttempts() const { return m_registrationAttempts; }

    QJsonObject collectDeviceInfo() const;
    QJsonObject buildAnnouncePayload() const;
    void announceDevice();
    void startRegistration();
    void pollClaims();
    void refreshPendingClaims();
    void reannounceDevice();
    void startPendingClaimsPolling();
    void switchCaptureMonitor(int index);
    void applyControllerQualityPreset(const QString &preset);
    static QString canonicalUuidText(const QString &text);
    static QVariantList pendingClaimsFromData(const QJsonObject &data);
    static QString captureFailureText(const QString &error);
    bool isP2PActive() const;
    void switchPicturePath(bool toPeer, bool peerReady);
    void sendRelayPictureFrame(NRRelayPictureStats &stats, const QByteArray &frame);
    void recordHandoff(int path, qint64 bytes, qint64 backlog, bool sent);
    void logHandoffTimings();
    void sendAudioFrame(const QByteArray &encoded);
    const NRRelayPictureStats &frameStats() const { return m_frameStats; }
    QVariantList receiverChatMessages() const { return m_receiverChatMessages; }
    QVariantList receiverAnnotationStrokes() const { return m_receiverAnnotationStrokes; }
    void showInputBlockedNotice();
    void advertiseMonitorCount();

    Q_INVOKABLE void setRequireApproval(bool enabled);
    Q_INVOKABLE void setStartOnBoot(bool enabled);
    Q_INVOKABLE void answerClaim(const QString &deviceId, bool accept);
    Q_INVOKABLE void approveSession(const QString &sessionId, bool autoApproveNext);
    Q_INVOKABLE void approveSession(const QString &sessionId);
    Q_INVOKABLE void rejectSession(const QString &sessionId);
    Q_INVOKABLE void approveGateway(const QString &sessionId);
    Q_INVOKABLE void rejectGateway(const QString &sessionId);
    Q_INVOKABLE void endIncomingSession();
    Q_INVOKABLE void sendReceiverChat(const QString &text);
    Q_INVOKABLE void clearReceiverAnnotations();

public Q_SLOTS:
    void onHeartbeatFailed(const QString &error);
    void onHeartbeatDeviceNotFound();
    void onHeartbeatRecovered();
    void onRegistrationComplete(const QString &deviceId, const QString &deviceSecret);
    void onRegistrationFailed(const QString &error);
    void onIncomingSessionStateChanged(int sessionState);
    // The PC's clipboard changed (Qt's notice, or the guard's for a tunnelled RDP session).
    void onLocalClipboardChanged();

Q_SIGNALS:
    void connectionIdChanged();
    void deviceIdChanged();
    void pendingClaimsChanged();
    void claimAcceptAllowedChanged();
    void claimAnswerFailed(const QString &deviceId);
    void criticalError(const QString &title, const QString &message);
    void incomingSessionChanged();
    void incomingRecordingChanged();
    void sessionInviteReceived(const QString &sessionId, const QString &technicianName, const QString &technicianIp);
    void sessionInviteWithdrawn(const QString &sessionId);
    void gatewayApprovalRequested(const QString &sessionId, const QString &protocol, const QString &technicianName,
                                  const QString &technicianIp);
    void gatewayApprovalWithdrawn(const QString &sessionId);
    void p2pStateChanged();
    void receiverChatChanged();
    void receiverAnnotationChanged();

private:
    void wireReceiver();
    void wireIncomingSession();
    void wirePictures();
    void routeRelayPicture(NRRelayPictureStats &stats, const QByteArray &frame);
    void dropPeerPicture();
    void startSessionAudio();
    void wireMessages();
    void onAnnotationReceived(const QByteArray &data);
    void clearReceiverSessionMessages();
    bool localClipboardMaySend(const QString &sessionId) const;
    void pushLocalClipboard(const QString &sessionId, const QString &text);
    // Sealed as `frameType` with a session key, else `json` as a text message.
    void sendSessionMessage(quint8 frameType, const QByteArray &sealedPayload, const QByteArray &json);
    void seedAndSyncApprovalMode();
    void applyPendingClaims(const QJsonObject &data);
    void ensureClaimPolling();
    // Creates the repeating timer on first need and starts it when it is idle.
    void startRepeating(QTimer *&timer, int intervalMs, void (NRTesselApp::*slot)());
    QString claimsPath() const;
    static bool isSuccessfulReply(const Norvik::Network::NRRestResponse &reply);
    void finishRegistrationSteps();
    // Sends a request and runs `done` with the reply, unless the server changed meanwhile.
    void watchReply(const QFuture<Norvik::Network::NRRestResponse> &future,
                    std::function<void(const Norvik::Network::NRRestResponse &)> done);
    void settleTechnician(int sessionState, bool &changed);
    void onSessionActive();
    void onSessionIdle(bool technicianChanged);

    ReceiverTimings m_receiverTimings;
    QString m_fingerprintOverride;
    Norvik::Core::NRSerialSources m_serialSources;
    QString m_deviceSecret;
    QString m_connectionId;
    QString m_agentSecret;
    QString m_tenantId;
    QString m_incomingTechnicianIp;
    bool m_requireApproval = true;
    bool m_startOnBoot = true;
    bool m_incomingSessionRunning = false;
    bool m_reRegistrationWaiting = false;
    bool m_serverRecording = false;
    bool m_technicianRecording = false;
    bool m_reannounceRetryPending = false;
    int m_registrationAttempts = 0;
    int m_serverGeneration = 0;
    int m_reannounceDelayMs = 30000;
    QVariantList m_pendingClaims;
    QTimer *m_claimPollTimer = nullptr;
    QTimer *m_pendingClaimsTimer = nullptr;
    // The request of the last end of the incoming session on the server.
    QFuture<void> m_incomingEndRequest;
    NRRelayPictureStats m_frameStats;
    NRRelayPictureStats m_jpegFrameStats;
    QElapsedTimer m_skipSummaryClock;
    std::atomic<bool> m_inputTiming{false};
    NRHandoffTimings m_handoffs;
    Norvik::Agent::NRAgentAudio *m_agentAudio = nullptr;
    std::atomic<quint32> m_audioSequence{0};
    std::atomic<quint32> m_messageSequence{0};
    QVariantList m_receiverChatMessages;
    QVariantList m_receiverAnnotationStrokes;
    QTimer *m_annotationExpiryTimer = nullptr;
    bool m_ignoreNextClipboardChange = false;
    std::shared_ptr<Norvik::Hub::NRRdpClipboardGuard> m_clipboardGuard;
    // ---- end of the receiver block

    Q_PROPERTY(QString receiverStatusText READ receiverStatusText NOTIFY receiverStatusTextChanged)
    Q_PROPERTY(int receiverState READ receiverState NOTIFY receiverStateChanged)
    Q_PROPERTY(QString hostname READ hostname CONSTANT)
    Q_PROPERTY(int receiverCaptureMonitor READ receiverCaptureMonitor NOTIFY receiverCaptureMonitorChanged)
    Q_PROPERTY(bool notificationsEnabled READ notificationsEnabled NOTIFY preferencesChanged)
    Q_PROPERTY(QString appVersion READ appVersion CONSTANT)
    Q_PROPERTY(QString statusText READ statusText NOTIFY stateChanged)

public:
    enum ReceiverState { Initializing = 0, Registering = 1, Online = 2, IncomingSessionActive = 3, Disconnected = 4 };

    explicit NRTesselApp(QObject *parent = nullptr);
    ~NRTesselApp() override;

    void initialize();
    void shutdown();

    Norvik::Network::NRRestClient *restClient() const { return m_restClient; }
    Norvik::Network::NRWebSocket *relaySocket() const { return m_relaySocket; }
    Norvik::Agent::NRSessionHandler *sessionHandler() const { return m_sessionHandler; }
    Norvik::Agent::NRCaptureManager *captureManager() const { return m_captureManager; }
    Norvik::Agent::NRManagementChannel *managementChannel() const { return m_managementChannel; }
    NRQuitSequence *quitSequence() const { return m_quitSequence; }
    Norvik::Agent::NRHeartbeat *heartbeat() const { return m_heartbeat; }
    Norvik::Agent::NRSystemInfo *systemInfo() const { return m_systemInfo; }
    Norvik::Agent::NRInventoryCollector *inventoryCollector() const { return m_inventoryCollector; }
    Norvik::Agent::NRAutoUpdater *autoUpdater() const { return m_autoUpdater; }
    Norvik::Hub::NRSessionRecorder *sessionRecorder() const { return m_sessionRecorder; }

    void setQmlEngine(QQmlEngine *engine);
    QQmlEngine *qmlEngine() const { return m_qmlEngine; }

    // The device identifier the server gave at registration; empty until then.
    QString deviceId() const { return m_deviceId; }
    QString serverUrl() const { return m_serverUrl; }
    // Receiver state: changed only here; equal states change nothing.
    void setReceiverState(int state);

    int receiverState() const { return m_receiverState; }
    QString receiverStatusText() const;
    QString statusText() const;
    QString hostname() const;
    int receiverCaptureMonitor() const;
    bool notificationsEnabled() const { return m_notificationsEnabled; }
    static QString appVersion();

    Q_INVOKABLE void setNotificationsEnabled(bool enabled);
    Q_INVOKABLE void showNotification(const QString &title, const QString &message, const QString &type);
    Q_INVOKABLE void showNotification(const QString &title, const QString &message);
    Q_INVOKABLE void showFailure(const QString &message);

    static QString composeStatusText(const QString &receiverText, const QString &controllerText, bool signedIn);
    static QString apiBaseUrlFor(const QString &serverUrl);
    static QString webUrlFor(const QString &serverUrl, int apiPort, int webPort, const QString &path);
    // "capture.codec" as the capture manager's codec number.
    static int codecFromSetting(const QString &value);

    // --- Direct connect, device groups, endpoints and invite links ---
    // The direct-connect object; null before initialize().
    Norvik::Hub::NRDirectConnect *directConnect() const { return m_directConnect; }
    Q_INVOKABLE void fetchDeviceGroups();
    Q_INVOKABLE void createDeviceGroup(const QString &name);
    Q_INVOKABLE void updateDeviceGroup(const QString &groupId, const QString &name);
    Q_INVOKABLE void updateDeviceGroupPolicy(const QString &groupId, const QString &policyJson);
    Q_INVOKABLE void deleteDeviceGroup(const QString &groupId);
    Q_INVOKABLE void assignDeviceToGroup(const QString &deviceId, const QString &groupId);
    Q_INVOKABLE void bulkAssignDevicesToGroup(const QString &groupId, const QString &deviceIdsJson);
    Q_INVOKABLE void createGroupAndBulkAssign(const QString &name, const QString &deviceIdsJson);
    Q_INVOKABLE void registerEndpoint(const QString &payloadJson);
    Q_INVOKABLE QString inviteLinkFor(const QString &token) const;
    // --- end direct connect, device groups, endpoints ---
    // --- External clients towards a managed device (NRTesselAppLaunchers.cpp) ---
    Q_INVOKABLE void launchRdp(const QString &deviceId);
    Q_INVOKABLE void launchSsh(const QString &host, int port, const QString &username);
    Q_INVOKABLE void launchSsh(const QString &host, int port);
    Q_INVOKABLE void launchSsh(const QString &host);
    Q_INVOKABLE void launchRdpViaTunnel(const QString &deviceId);
    Q_INVOKABLE void launchSshViaTunnel(const QString &deviceId);
    Q_INVOKABLE void launchTelnetViaTunnel(const QString &deviceId);
    Q_INVOKABLE void launchVncViaTunnel(const QString &deviceId);
    // The maker's management server, used while no "server.url" is stored.
    static QString defaultServerUrl();

Q_SIGNALS:
    void receiverStateChanged(int newState);
    void receiverStatusTextChanged();
    void receiverCaptureMonitorChanged();
    void preferencesChanged();
    void stateChanged();
    void approvalModeAdopted();
    void notificationRequested(const QString &title, const QString &message, const QString &type);
    void redirectPolicyAdopted();
    // Device groups and endpoints.
    void deviceGroupsFetched(const QVariantList &groups);
    void bulkAssignSucceeded();
    void bulkAssignFinished();
    void endpointRegisterSucceeded();
    void endpointRegisterFailed(const QString &message, const QVariantList &sharedWith);
    void launchTunnelFailed(const QString &deviceId, const QString &reason);

private:
    void configureRestClient();
    void startLivenessRecord();
    void createAgentParts();
    void onRedirectPolicyReceived(bool printRedirectEnabled, bool usbRedirectEnabled);

    int m_receiverState = Initializing;
    QString m_deviceId;
    QString m_incomingTechnicianName;
    bool m_notificationsEnabled = true;
    int m_controllerState = 0;
    QString m_accessToken;
    QString m_refreshToken;
    QString m_serverUrl;
    Norvik::Network::NRWebSocket *m_relaySocket = nullptr;
    Norvik::Agent::NRHeartbeat *m_heartbeat = nullptr;
    Norvik::Agent::NRSessionHandler *m_sessionHandler = nullptr;
    Norvik::Agent::NRCaptureManager *m_captureManager = nullptr;
    Norvik::Agent::NRSystemInfo *m_systemInfo = nullptr;
    Norvik::Agent::NRManagementChannel *m_managementChannel = nullptr;
    // Files a technician sends to this PC, on the agent relay socket
    // (NRTesselAppFileTransfer.cpp).
    Norvik::Agent::NRReceiverFileTransfer *m_receiverFileTransfer = nullptr;
    void createReceiverFileTransfer();
    Norvik::Agent::NRInventoryCollector *m_inventoryCollector = nullptr;
    Norvik::Agent::NRAutoUpdater *m_autoUpdater = nullptr;
    Norvik::Hub::NRSessionRecorder *m_sessionRecorder = nullptr;
    QPointer<QQmlEngine> m_qmlEngine;
    NRQuitSequence *m_quitSequence = nullptr;
    Norvik::Network::NRRestClient *m_restClient = nullptr;
    // Direct connect (created by initialize()).
    Norvik::Hub::NRDirectConnect *m_directConnect = nullptr;
    void createDirectConnect();
    // The viewer of the first tab of exactly this device that has one.
    Norvik::Hub::NRSessionViewer *tunnelViewerFor(const QString &deviceId) const;
    // A new tunnel to the device's own port; 0 after `launchTunnelFailed`.
    ushort openLaunchTunnel(const QString &deviceId, int remotePort, uint *connId);
    // A single-group request's reply: success notification, group list again.
    void finishGroupRequest(const Norvik::Network::NRRestResponse &response, bool success, const QString &title,
                            const QString &message, const char *failureLead);
    // Only the newest group fetch is answered; the end of a sign-in makes
    // every pending one stale and hands the screens an empty list.
    quint64 m_groupFetchSequence = 0;
    void endDeviceGroups();
    // ---- Console sign-in: password and two-factor, saved sign-in, single
    // sign-on, sign-out and change of server (NRTesselAppSignIn*.cpp) ----
    Q_PROPERTY(bool isAuthenticated READ isAuthenticated NOTIFY controllerStateChanged)
    Q_PROPERTY(bool isLoggingIn READ isLoggingIn NOTIFY controllerStateChanged)
    Q_PROPERTY(int controllerState READ controllerState NOTIFY controllerStateChanged)
    Q_PROPERTY(QString loginError READ loginError NOTIFY loginErrorChanged)
    Q_PROPERTY(QString username READ username NOTIFY userChanged)
    Q_PROPERTY(QString tenantId READ tenantId NOTIFY userChanged)
    Q_PROPERTY(QString userRole READ userRole NOTIFY userChanged)
    Q_PROPERTY(QObject *authController READ authControllerObject CONSTANT)
    Q_PROPERTY(QString deploymentMode READ deploymentMode NOTIFY deploymentModeChanged)
    Q_PROPERTY(QString ssoState READ ssoState NOTIFY ssoStateChanged)
    Q_PROPERTY(QString vestraMembersUrl READ vestraMembersUrl CONSTANT)
    Q_PROPERTY(QString serverUrl READ serverUrl NOTIFY serverUrlChanged)
    // The cloud address the settings page compares the stored one with.
    Q_PROPERTY(QString defaultServerUrl READ defaultServerUrl CONSTANT)

public:
    // Timer lengths of the sign-in; tests shorten them before initialize().
    struct SignInTimings
    {
        int savedCheckInitialDelayMs = 2000;
        int savedCheckMaxDelayMs = 60000;
        int logoutWaitMs = 5000;
    };
    static void setSignInTimingsForTest(const SignInTimings &timings);
    // The account service's base address: the build setting, or what a test set.
    static QString accountServiceUrl();
    static void setAccountServiceUrlForTest(const QString &url);
    static constexpr auto kOidcClientId = "tessel-desktop-prod";

    bool isAuthenticated() const { return m_controllerState == 2 || m_controllerState == 3; }
    bool isLoggingIn() const { return m_controllerState == 1; }
    int controllerState() const { return m_controllerState; }
    QString loginError() const { return m_loginError; }
    QString userId() const { return m_userId; }
    QString username() const { return m_username; }
    QString userRole() const { return m_userRole; }
    NRAuthController *authController() const { return m_authController; }
    QObject *authControllerObject() const;
    NROidcDesktopFlow *ssoFlow() const { return m_ssoFlow; }
    QString deploymentMode() const { return m_deploymentMode; }
    QString ssoState() const { return m_ssoState; }
    QString vestraMembersUrl() const { return accountServiceUrl() + QStringLiteral("/tenants"); }
    bool rememberMe() const { return m_rememberMe; }

    Q_INVOKABLE void login(const QString &email, const QString &password, bool rememberMe);
    Q_INVOKABLE void login(const QString &email, const QString &password);
    Q_INVOKABLE void startSsoFlow(bool keepSignedIn);
    Q_INVOKABLE void startSsoFlow();
    Q_INVOKABLE void cancelSsoFlow();
    Q_INVOKABLE void clearLoginState();
    Q_INVOKABLE void openSsoLoginInBrowser();
    Q_INVOKABLE void logout();
    Q_INVOKABLE void setServerUrl(const QString &url);

public Q_SLOTS:
    void onTokensRefreshed(const QString &accessToken, const QString &refreshToken);
    void onAuthenticationFailed();
    void onSavedSignInAccepted(const QJsonObject &data);
    void onSavedSignInRefused(int status, const QString &error);
    void onSavedSignInUnanswered(int status, int retryInMs);

Q_SIGNALS:
    void controllerStateChanged(int newState);
    void loginErrorChanged();
    void userChanged();
    void loginSuccess();
    void loginFailed(const QString &error);
    void deploymentModeChanged();
    void ssoStateChanged();
    void loggedOut();
    void signedOut();
    void navigateToHomeRequested();
    void serverUrlChanged();

private:
    using TokenPair = std::pair<QString, QString>;
    // The answer's request: its attempt, the server and the REST session.
    struct SignInTicket
    {
        int sequence = 0;
        int serverGeneration = 0;
        quint64 restSession = 0;
    };
    void loadSignIn();
    void createSignInParts();
    void startSavedSignIn();
    static TokenPair loadStoredTokens();
    static void storeTokens(const QString &accessToken, const QString &refreshToken);
    static void eraseStoredTokens();
    void setControllerState(int state);
    void setLoginError(const QString &text);
    SignInTicket newSignInTicket();
    bool isStaleSignInAnswer(const SignInTicket &ticket);
    void completeSignIn(const QString &accessToken, const QString &refreshToken, const QJsonObject &user,
                        bool remember, const std::function<void()> &logBeforeSignals);
    void onPasswordAnswer(const QJsonObject &data, const SignInTicket &ticket, bool remember);
    void onTwoFactorVerified(const QJsonObject &data);
    void onTwoFactorFailed(const QString &error);
    // `then` runs after the answer, also when it was dropped.
    void probeDeploymentMode(const std::function<void()> &then = {});
    void sendPasswordLogin(const QString &email, const QString &password, bool remember, const SignInTicket &ticket);
    static const SignInTimings &signInTimings();
    void adoptDeploymentMode(const Norvik::Network::NRRestResponse &reply);
    void ensureSsoFlow();
    void onSsoFlowStateChanged(int state);
    void onSsoLoginSucceeded(const QString &accessToken, const QString &refreshToken, const QJsonObject &user);
    void stashVestraIdToken(const QString &idToken);
    QString takeVestraIdToken();
    void endConsoleSignIn();
    void forgetSignIn();

    QString m_loginError;
    QString m_userId;
    QString m_username;
    QString m_userRole;
    QString m_vestraIdToken;
    bool m_rememberMe = false;
    bool m_pendingRememberMe = false;
    bool m_keepSignedIn = true;
    bool m_sessionExpiredShown = false;
    int m_loginServerGeneration = 0;
    int m_loginSequence = 0;
    SignInTicket m_twoFactorTicket;
    SignInTicket m_ssoTicket;
    QString m_deploymentMode;
    QString m_ssoState;
    std::function<void(const QString &, const QString &)> m_persistTokens = &NRTesselApp::storeTokens;
    std::function<void()> m_clearPersistedTokens = &NRTesselApp::eraseStoredTokens;
    // Deleted where the class is complete (NRTesselAppSignIn.cpp).
    struct SavedSignInCheckDeleter
    {
        void operator()(NRSavedSignInCheck *check) const;
    };
    std::unique_ptr<NRSavedSignInCheck, SavedSignInCheckDeleter> m_savedSignInCheck;
    NRAuthController *m_authController = nullptr;
    NROidcDesktopFlow *m_ssoFlow = nullptr;
    // ---- end of console sign-in ----
    // ---- Outgoing sessions: tabs (NRTesselAppTabs.cpp), relay lifetime and
    // resume (NRTesselAppOutgoingRelay.cpp), window actions, recording and
    // control transfer (NRTesselAppWindowActions.cpp) ----
    Q_PROPERTY(int activeTabIndex READ activeTabIndex NOTIFY activeTabChanged)
    Q_PROPERTY(int sessionCount READ sessionCount NOTIFY sessionCountChanged)
    Q_PROPERTY(QVariantList sessionTabList READ sessionTabs NOTIFY sessionTabsChanged)
    Q_PROPERTY(bool hasActiveSessions READ hasActiveSessions NOTIFY sessionCountChanged)
    Q_PROPERTY(QString controllerStatusText READ controllerStatusText NOTIFY controllerStatusTextChanged)
    Q_PROPERTY(QObject *inputSender READ inputSender NOTIFY activeTabChanged)
    Q_PROPERTY(QObject *sessionViewer READ sessionViewer NOTIFY activeTabChanged)
    Q_PROPERTY(QObject *chatManager READ chatManager NOTIFY activeTabChanged)
    Q_PROPERTY(QObject *annotationManager READ annotationManager NOTIFY activeTabChanged)
    Q_PROPERTY(QObject *fileTransferUI READ fileTransferUI NOTIFY activeTabChanged)
    Q_PROPERTY(QObject *clipboardSync READ clipboardSync NOTIFY activeTabChanged)
    Q_PROPERTY(QObject *audioStream READ audioStream NOTIFY activeTabChanged)
    Q_PROPERTY(QObject *sessionRecorder READ sessionRecorderObject CONSTANT)
    Q_PROPERTY(bool activeSessionRecording READ activeSessionRecording NOTIFY recordingStateChanged)

public:
    // Pauses of the outgoing sessions; tests scale them down. The chosen
    // pause (the table value) is what the logs report.
    struct OutgoingTimings
    {
        int pollIntervalMs = 2000;
        double pauseScale = 1.0;
    };
    void setOutgoingTimings(const OutgoingTimings &timings) { m_outgoingTimings = timings; }
    // Tests only: the clock of the duplicate-request guard (ms since the epoch).
    void setClockForTesting(std::function<qint64()> nowMs) { m_nowMs = std::move(nowMs); }
    // The pause before the next resume attempt; -1 when the session is given up.
    static int resumePauseMs(int resumeAttempts);
    static QString tunnelErrorText(const QString &reason);
    // The poll gives up on a session nobody approves after this many polls.
    static constexpr int kMaxApprovalPolls = 150;
    static constexpr int kMaxResumeAttempts = 8;

    int activeTabIndex() const { return m_activeTabIndex; }
    int sessionCount() const { return int(m_sessionTabs.size()); }
    bool hasActiveSessions() const { return !m_sessionTabs.empty(); }
    QString controllerStatusText() const;
    const SessionTab *sessionTab(int tabIndex) const;
    // The canvas of a separate session window, by tab index; null when none.
    QObject *tabCanvasRenderer(int tabIndex) const;
    QObject *inputSender() const;
    QObject *sessionViewer() const;
    QObject *chatManager() const;
    QObject *annotationManager() const;
    QObject *fileTransferUI() const;
    QObject *clipboardSync() const;
    QObject *audioStream() const;
    QObject *sessionRecorderObject() const;
    bool activeSessionRecording() const;
    QString defaultRelayUrl() const;
    // Closes one tab; with `endFutures` the end request's future is appended.
    void closeSessionTab(int tabIndex, bool endOnServer,
                         QList<QFuture<Norvik::Network::NRRestResponse>> *endFutures = nullptr);
    QFuture<Norvik::Network::NRRestResponse> endSessionOnServer(const SessionTab &tab);
    void pollSessionState(const QString &sessionId);

    Q_INVOKABLE void createSession(const QString &deviceId);
    Q_INVOKABLE void connectDirect(const QString &sessionId, const QString &relayToken, const QString &e2eKeyHex,
                                   const QString &relayUrl);
    Q_INVOKABLE void connectDirect(const QString &sessionId, const QString &relayToken, const QString &e2eKeyHex);
    Q_INVOKABLE void connectDirect(const QString &sessionId, const QString &relayToken);
    Q_INVOKABLE void connectById(const QString &connectionId, const QString &password);
    Q_INVOKABLE void connectById(const QString &connectionId);
    Q_INVOKABLE QVariantList sessionTabs() const;
    Q_INVOKABLE int tabIndexOf(const QString &sessionId) const;
    Q_INVOKABLE QObject *inputSenderFor(const QString &sessionId) const;
    Q_INVOKABLE QObject *chatManagerFor(const QString &sessionId) const;
    Q_INVOKABLE QObject *annotationManagerFor(const QString &sessionId) const;
    Q_INVOKABLE QObject *fileTransferUIFor(const QString &sessionId) const;
    Q_INVOKABLE QObject *sessionViewerFor(const QString &sessionId) const;
    Q_INVOKABLE QObject *clipboardSyncFor(const QString &sessionId) const;
    Q_INVOKABLE QObject *audioStreamFor(const QString &sessionId) const;
    Q_INVOKABLE void switchTab(int tabIndex);
    Q_INVOKABLE void setCanvasRenderer(QObject *renderer, int tabIndex);
    Q_INVOKABLE void setCanvasRenderer(QObject *renderer);
    Q_INVOKABLE void openSessionWindow(int tabIndex);
    Q_INVOKABLE void closeSession(int tabIndex);
    Q_INVOKABLE void terminateActiveSession();
    Q_INVOKABLE void terminateAllSessions();
    Q_INVOKABLE void sendCtrlAltDel();
    Q_INVOKABLE void sendSpecialKey(const QString &key);
    Q_INVOKABLE void setQualityPreset(const QString &preset);
    Q_INVOKABLE void switchActiveMonitor(const QString &indexStr);
    Q_INVOKABLE int activeMonitorCount() const;
    Q_INVOKABLE void toggleFullscreen();
    Q_INVOKABLE void showSessionToolbar(int tabIndex);
    Q_INVOKABLE void showSessionToolbarActive();
    Q_INVOKABLE void toggleSessionRecording();
    Q_INVOKABLE bool canTransferControl() const;
    Q_INVOKABLE QVariantList controlTechnicians() const;
    Q_INVOKABLE void requestControlTechnicians();
    Q_INVOKABLE void transferControl(const QString &action, const QString &userId);

public Q_SLOTS:
    void onRelayConnected(const QString &sessionId);
    void onRelayDisconnected(const QString &sessionId, const QString &reason);
    void resumeOutgoingRelay(const QString &sessionId);

Q_SIGNALS:
    void activeTabChanged(int tabIndex);
    void sessionCountChanged(int count);
    void sessionTabCreated(int tabIndex, const QString &deviceName);
    void sessionTabsChanged();
    void controllerStatusTextChanged();
    void sessionApprovalPending(const QString &sessionId, const QString &deviceName);
    void sessionReconnectRequested(const QString &deviceId, const QString &existingSessionId);
    void sessionReconnectPrompt(const QString &deviceName, const QString &sessionId, const QString &relayToken);
    void sessionWindowRequested(int tabIndex);
    void sessionTransportFallback(const QString &sessionId, const QString &kind);
    void sessionTabClosed(int tabIndex);
    void sessionApprovalRejected(const QString &sessionId);
    void recordingStateChanged();
    void sessionToolbarRequested(int tabIndex);
    void fullscreenToggleRequested();
    void controlTechniciansChanged();
    void controlTransferResult(bool ok, const QString &action, const QString &message);

private:
    SessionTab *findSessionTab(const QString &sessionId) const;
    SessionTab *activeTab() const;
    SessionTab *tabAt(int tabIndex) const;
    // Builds the viewer, side channels and relay of a new tab.
    void buildTabObjects(SessionTab &tab, const QString &e2eKeyHex, bool directConnect);
    void wireSessionTab(SessionTab &tab);
    // Appends the tab, makes it active and announces it.
    void addSessionTab(std::unique_ptr<SessionTab> tab);
    void openDirectTab(const QString &sessionId, const QString &relayToken, const QString &e2eKeyHex,
                       const QString &relayUrl, const Norvik::Network::NRRestResponse &reply);
    void dialRelay(SessionTab &tab);
    // Only the active tab's clipboard follows the system clipboard.
    void focusActiveClipboard();
    void scheduleResume(const QString &sessionId, int pauseMs);
    void closeAfterDrop(SessionTab &tab, const QString &reason, int closeCode, bool givenUp);
    void showRelayNotice(const QString &title, const QString &message, const QString &type);
    void stopSessionRecording();
    void onRecordingRefusedByPc(const QString &sessionId);
    // Closes every tab, last first, ending each session on the server.
    QList<QFuture<Norvik::Network::NRRestResponse>> closeAllSessionTabs();
    // At the end of a console sign-in: every tab closed and a connect by
    // Connection ID under way cancelled; the session ends sent for them.
    QList<QFuture<Norvik::Network::NRRestResponse>> endSessionsOfSignIn();
    NRControlTransfer *controlTransfer();
    qint64 nowMs() const;

    std::vector<std::unique_ptr<SessionTab>> m_sessionTabs;
    // Closed tabs wait here for their zero-delay deletion.
    std::vector<std::unique_ptr<SessionTab>> m_closedTabs;
    int m_activeTabIndex = -1;
    QPointer<Norvik::Hub::NRCanvasRenderer> m_mainCanvasRenderer;
    QMap<int, QPointer<Norvik::Hub::NRCanvasRenderer>> m_tabRenderers;
    QPointer<Norvik::Hub::NRSessionViewer> m_recordedViewer;
    QString m_recordedSessionId;
    NRControlTransfer *m_controlTransfer = nullptr;
    // The one pending bridge from direct connect to connectDirect.
    QMetaObject::Connection m_bridgeSuccess;
    QMetaObject::Connection m_bridgeError;
    OutgoingTimings m_outgoingTimings;
    std::function<qint64()> m_nowMs;
    // ---- end of outgoing sessions ----

    // ---- Printer and USB redirection: the technician's side on the session
    // tabs (NRTesselAppConsoleRedirect.cpp), the receiving PC's side and the USB
    // share ledger (NRTesselAppPrinters.cpp, NRTesselAppUsb.cpp) ----
public:
    // The fixed test page, as the remote printer receives it.
    static QByteArray remoteTestPage(const QString &printerName, const QString &sessionId);
    // One device as the session window lists it.
    static QVariantMap remoteUsbDeviceEntry(const Norvik::Redirect::NRUsbDeviceInfo &device);
    static constexpr qint64 kPrintFileLimit = 67108864;

    Q_INVOKABLE void requestRemotePrinters(int tabIndex);
    Q_INVOKABLE void requestRemotePrintersActive();
    Q_INVOKABLE QVariantList remotePrinters(int tabIndex) const;
    Q_INVOKABLE void printTestPageToRemote(int tabIndex, const QString &printerName);
    Q_INVOKABLE void printTestPageToRemoteActive(const QString &printerName);
    Q_INVOKABLE void printToRemote(int tabIndex, const QString &printerName, const QString &filePath);
    Q_INVOKABLE void showPrinterPanel(int tabIndex);
    Q_INVOKABLE void showPrinterPanelActive();
    Q_INVOKABLE void requestRemoteUsbDevices(int tabIndex);
    Q_INVOKABLE QVariantList remoteUsbDevices(int tabIndex) const;
    Q_INVOKABLE void shareRemoteUsbDevice(int tabIndex, const QString &busId);
    Q_INVOKABLE void releaseRemoteUsbDevice(int tabIndex, const QString &busId);

Q_SIGNALS:
    void remotePrintersReceived(int tabIndex);
    void remotePrintJobStatus(int tabIndex, int status, const QString &message);
    void printerPanelRequested(int tabIndex);
    void remoteUsbDevicesReceived(int tabIndex);
    void remoteUsbStatus(int tabIndex, const QString &busId, int status, const QString &message);

public:
    Norvik::Hub::NRUsbShareLedger *usbShareLedger() const { return m_usbShareLedger; }
    // The incoming session's redirect channel; null outside an active session.
    Norvik::Redirect::NRRedirectChannel *sessionRedirectChannel() const { return m_sessionRedirectChannel; }

private:
    void wireTabRedirectChannel(SessionTab &tab);
    void onRemotePrinterList(const QString &sessionId, const QList<Norvik::Redirect::NRPrinterInfo> &printers);
    void onRemoteUsbList(const QString &sessionId, const QList<Norvik::Redirect::NRUsbDeviceInfo> &devices);
    void createUsbShareLedger();
    void startSessionRedirection();
    void endSessionRedirection();
    void releaseRedirection();
    void activatePrinterRedirect();
    void hookPrintRefusals();
    void answerPrinterListRequest(const QList<Norvik::Redirect::NRPrinterInfo> &printers);
    void printIncomingJob(const QString &printerName, const QByteArray &data, const QString &documentName);
    void activateUsbRedirect();
    void hookUsbRefusals();
    void refuseUsbRequest(const QString &busId);
    void answerUsbListRequest(const QList<Norvik::Redirect::NRUsbDeviceInfo> &devices);
    void shareUsbDevice(const QString &busId);
    void releaseUsbDevice(const QString &busId);
    void onUsbReleased(const QString &busId, int reason, const QString &detail, bool forController);
    void onUsbReleaseFailed(const QString &busId, const QString &error, int reason, const QString &detail,
                            bool forController);

    Norvik::Redirect::NRRedirectChannel *m_sessionRedirectChannel = nullptr;
    // Shared with the workers that list and print, so the end of the session
    // cannot destroy them underneath.
    std::shared_ptr<Norvik::Redirect::NRIPrinterRedirect> m_printerRedirect;
    std::shared_ptr<Norvik::Redirect::NRIUsbRedirect> m_usbRedirect;
    bool m_usbRefusalsHooked = false;
    bool m_printRefusalsHooked = false;
    Norvik::Hub::NRUsbShareLedger *m_usbShareLedger = nullptr;
    // ---- end of printer and USB redirection ----
};

} // namespace Norvik::Tessel
