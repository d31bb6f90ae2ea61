#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>

#include <QQmlEngine>

namespace Norvik::Network {
struct NRRestResponse;
class NRRestClient;
class NRWebSocket;
} // namespace Norvik::Network

namespace Norvik::Agent {
class NRAutoUpdater;
class NRCaptureManager;
class NRHeartbeat;
class NRInventoryCollector;
class NRManagementChannel;
class NRSessionHandler;
class NRSystemInfo;
} // namespace Norvik::Agent

namespace Norvik::Hub {
class NRDirectConnect;
class NRSessionRecorder;
} // namespace Norvik::Hub

namespace Norvik::Tessel {

class NRQuitSequence;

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

private:
    void configureRestClient();
    QString controllerStatusText() const;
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
    Norvik::Agent::NRInventoryCollector *m_inventoryCollector = nullptr;
    Norvik::Agent::NRAutoUpdater *m_autoUpdater = nullptr;
    Norvik::Hub::NRSessionRecorder *m_sessionRecorder = nullptr;
    QPointer<QQmlEngine> m_qmlEngine;
    NRQuitSequence *m_quitSequence = nullptr;
    Norvik::Network::NRRestClient *m_restClient = nullptr;
    // Direct connect (created by initialize()).
    Norvik::Hub::NRDirectConnect *m_directConnect = nullptr;
    void createDirectConnect();
    // A single-group request's reply: success notification, group list again.
    void finishGroupRequest(const Norvik::Network::NRRestResponse &response, bool success, const QString &title,
                            const QString &message, const char *failureLead);
};

} // namespace Norvik::Tessel
