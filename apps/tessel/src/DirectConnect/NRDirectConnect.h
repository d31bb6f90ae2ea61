#pragma once

#include "DirectConnect/NRLaunchCredential.h"
#include "Norvik/Core/NRCredentialStore.h"

#include <QFuture>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <memory>
#include <optional>

class QQmlEngine;

namespace Norvik::Network {
class NRRestClient;
struct NRRestResponse;
} // namespace Norvik::Network

namespace Norvik::Hub {

// The console's work that starts from a Connection ID or a host rather than a
// session tab: connecting to a PC by its Connection ID (with its password, or
// waiting for the person there to approve), claiming a PC for the
// organisation, probing which remote-access protocols answer on a host and
// registering it as an endpoint; opening the built-in VNC and gateway viewer
// windows or the web console for a managed device, with per-device launch
// credentials from the user's credential store. One instance, owned by the application
// object and published to QML as "directConnect". Every reply and timer is
// bound to the object, so nothing arrives after it is gone.
class NRDirectConnect : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool loading READ loading NOTIFY loadingChanged)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY errorMessageChanged)

public:
    enum class TicketOutcome { Ready, Declined, Expired, Gone, Waiting };

    explicit NRDirectConnect(Norvik::Network::NRRestClient *restClient, QObject *parent = nullptr);
    ~NRDirectConnect() override;

    bool loading() const { return m_loading; }
    QString errorMessage() const { return m_errorMessage; }

    Q_INVOKABLE void connectById(const QString &connectionId);
    Q_INVOKABLE void connectWithPassword(const QString &connectionId, const QString &password);
    Q_INVOKABLE void registerDevice(const QString &connectionId);
    Q_INVOKABLE void probeHost(const QString &host);
    Q_INVOKABLE void bulkRegister(const QString &host, const QString &displayName, bool rdpEnabled, bool vncEnabled,
                                  bool sshEnabled, bool telnetEnabled);
    Q_INVOKABLE void launchRdp(const QString &deviceId);
    Q_INVOKABLE void launchWebProtocol(const QString &deviceId, const QString &protocol);
    Q_INVOKABLE void launchVncNative(const QString &deviceId);
    Q_INVOKABLE void launchSshNative(const QString &deviceId);
    Q_INVOKABLE void launchTelnetNative(const QString &deviceId);
    Q_INVOKABLE void launchGuacNative(const QString &deviceId, const QString &protocol);
    Q_INVOKABLE bool hasRdpCredentials(const QString &deviceId) const;
    // Both saves return whether everything was stored.
    Q_INVOKABLE bool saveRdpCredentials(const QString &deviceId, const QString &host, const QString &username,
                                        const QString &password, const QString &domain);
    Q_INVOKABLE bool hasCredentialsFor(const QString &deviceId, const QString &protocol) const;
    Q_INVOKABLE QVariantMap loadCredentialsFor(const QString &deviceId, const QString &protocol) const;
    Q_INVOKABLE bool saveCredentialsFor(const QString &deviceId, const QString &protocol, const QString &username,
                                        const QString &password, const QString &domain);
    Q_INVOKABLE static bool credentialStoreAvailable();
    Q_INVOKABLE void useCredentialsOnce(const QString &deviceId, const QString &protocol, const QString &username,
                                        const QString &password, const QString &domain);
    Q_INVOKABLE void clearError();
    // Abandons the connect by Connection ID under way, if any (nothing else the
    // object runs): its polls stop, `loading` ends, the values kept for its
    // session are dropped and the session the server issued for it is ended,
    // also one that the server names only after the cancel.
    Q_INVOKABLE void cancelConnect();
    // The same, for a caller that must wait for the session's end: the future
    // of its DELETE, or of the late answer and then its DELETE; a finished
    // future when nothing was under way or nothing was issued.
    QFuture<Norvik::Network::NRRestResponse> cancelPendingConnect();

    // The engine that creates the viewer windows; held as a guarded pointer.
    void setQmlEngine(QQmlEngine *engine);
    // A window made from QML is the program's from now on, and is deleted
    // once the user closes it. Anything but a QQuickWindow is left alone.
    static void adoptViewerWindow(QObject *window);
    // A hidden window of a "Norvik.Tessel" type made with its first
    // properties; null when none is made, with the component's errors in
    // `componentError` when it would not load.
    static QObject *createViewerWindow(QQmlEngine *engine, const char *typeName, const QVariantMap &properties,
                                       QString *componentError);
    // "Could not open the %1 connection." (protocol in capitals) and the reason.
    static QString launchFailureText(const QString &protocol, const QString &reason);
    // The server address without the API path: everything before the first "/api".
    static QString serverBaseOf(const QString &apiBaseUrl);
    // The web console's page for a protocol launch; empty for an unknown protocol.
    static QString webProtocolUrl(const QString &apiBaseUrl, const QString &deviceId, const QString &protocol);

    // The resume secret and device host name a direct-connect reply gave for
    // the session; each is handed out once.
    QString takeResumeSecret(const QString &sessionId);
    QString takeDeviceHostname(const QString &sessionId);

    // Sorts one reply of the ticket poll; status words compare exactly.
    static TicketOutcome classifyTicketStatus(int httpStatus, const QString &status, const QString &relayToken);
    static QString directConnectFailureText(const Norvik::Network::NRRestResponse &response);
    static QString claimFailureText(const Norvik::Network::NRRestResponse &response);
    static QString probeFailureText(const Norvik::Network::NRRestResponse &response);
    static QString bulkRegisterFailureText(const Norvik::Network::NRRestResponse &response);

    // Tests shorten the pause between ticket polls (3000 ms) and their number (30).
    void setTicketPollingForTest(int pauseMs, int maxAttempts);

Q_SIGNALS:
    void deviceRegistered(const QString &deviceId, const QString &label);
    void probeResult(const QString &host, bool rdp, bool vnc, bool ssh, bool telnet);
    void bulkRegisterDone(int created, int updated, int skipped, const QString &skipMessage,
                          const QVariantList &sharedWith);
    void connectionSuccess(const QString &sessionId, const QString &relayToken, const QString &e2eKey,
                           const QString &relayUrl);
    void connectionError(const QString &message);
    void launchFailed(const QString &message);
    void loadingChanged();
    void errorMessageChanged();

private:
    // Ports a successful probe found on one host.
    struct DetectedPorts
    {
        int rdp = 0;
        int vnc = 0;
        int ssh = 0;
        int telnet = 0;
    };
    // One connect by Connection ID, from its request to its relay token or
    // its failure; shared with its reply handlers and timers.
    struct ConnectRequest;
    using ConnectRequestPtr = std::shared_ptr<ConnectRequest>;

    void doConnect(const QString &connectionId, const QString &password);
    void pollForRelayToken(const ConnectRequestPtr &request, int attempt);
    void finishConnect(const ConnectRequestPtr &request);
    void endLateSession(const ConnectRequestPtr &request, const QString &sessionId);
    void setError(const QString &message);
    void setLaunchError(const QString &message);
    void setLoading(bool loading);
    std::optional<NRLaunchCredential> takeOneShotCredential(const QString &deviceId, const QString &protocol);
    void openVncViewer(const QString &deviceId, const std::optional<NRLaunchCredential> &credential);
    // createViewerWindow with this object's engine; component errors are logged.
    QObject *openViewerWindow(const char *typeName, const QVariantMap &properties);
    static void placeOnMainScreen(QObject *window);
    QString takeSessionValue(QHash<QString, QString> &table, const QString &sessionId);
    void forgetSession(const QString &sessionId);
    static QString hostKey(const QString &host);
    // A fixed text in the "NRDirectConnectFailure" translation context.
    static QString text(const char *source);

    Norvik::Network::NRRestClient *m_restClient = nullptr;
    Norvik::Core::NRCredentialStore m_credentialStore;
    std::optional<NRLaunchCredential> m_oneShotCredential;
    QPointer<QQmlEngine> m_qmlEngine;
    bool m_loading = false;
    QString m_errorMessage;
    // Detected ports by probed host (trimmed, lower case): a registration
    // sends only the ports probed for its own host.
    QHash<QString, DetectedPorts> m_detectedPorts;
    QHash<QString, QString> m_resumeSecrets;
    QHash<QString, QString> m_deviceHostnames;
    // The connect by Connection ID that cancelConnect() abandons; null when
    // none is under way.
    ConnectRequestPtr m_connect;
    int m_ticketPauseMs = 3000;
    int m_ticketMaxAttempts = 30;
};

} // namespace Norvik::Hub
