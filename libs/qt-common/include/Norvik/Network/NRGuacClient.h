#pragma once

#include "Norvik/Network/NRGuacInstruction.h"
#include "Norvik/Network/NRGuacInstructionParser.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

class QNetworkAccessManager;
class QNetworkReply;
class QSslError;
class QWebSocket;

namespace Norvik::Network {

enum class NRGuacStatus { Idle, Connecting, Connected, Disconnected, Error };
enum class NRGuacProtocol { Rdp, Vnc, Ssh, Telnet };

// One connectToDevice call, kept for the prepare reply.
struct NRGuacConnectParams
{
    NRGuacProtocol protocol = NRGuacProtocol::Rdp;
    QString deviceId;
    int width = 1280;
    int height = 800;
    int dpi = 96;
    QString username;
    QString password;
    QString domain;
    QString privateKey;
    QString passphrase;
    QString route;
};

// Connects the console to a managed device through the server's gateway:
// asks the server to prepare the gateway (HTTPS), then opens the tunnel
// WebSocket with the one-time prepare token, keeps it alive and emits every
// instruction that arrives. The display item draws them and sends input back
// through sendInstruction().
class NRGuacClient : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString statusLabel READ statusLabel NOTIFY statusChanged)
    Q_PROPERTY(int canvasWidth READ canvasWidth NOTIFY canvasSizeChanged)
    Q_PROPERTY(int canvasHeight READ canvasHeight NOTIFY canvasSizeChanged)
    Q_PROPERTY(QString route READ route NOTIFY routeChanged)

public:
    static constexpr int kKeepAliveIntervalMs = 5000;
    static constexpr int kPingIntervalMs = 30000;
    static constexpr int kDeadSocketDelayMs = 35000;
    static constexpr int kPrepareTimeoutMs = 10000;

    explicit NRGuacClient(QObject *parent = nullptr);
    ~NRGuacClient() override;

    QString statusLabel() const;
    NRGuacStatus status() const { return m_status; }
    int canvasWidth() const { return m_canvasWidth; }
    int canvasHeight() const { return m_canvasHeight; }
    QString route() const { return m_route; }

    Q_INVOKABLE void connectToDevice(const QString &apiBaseUrl, const QString &accessTokenCookie, const QString &deviceId,
                                     const QString &protocol, int width, int height, int dpi,
                                     const QString &username, const QString &password, const QString &domain,
                                     const QString &privateKey, const QString &passphrase, const QString &route);
    Q_INVOKABLE void disconnectFromServer();

    // Sends one instruction when the tunnel is connected; otherwise drops it.
    void sendInstruction(const QString &opcode, const QStringList &args = {});

    static QString protocolName(NRGuacProtocol protocol);
    static NRGuacProtocol protocolFromText(const QString &text);
    // The user's text for a failed prepare request (or a refused tunnel opening).
    static QString prepareErrorText(int httpStatus, const QString &code);

    // Test seam: shorter keep-alive, ping and dead-socket intervals.
    void setIntervalsForTest(int keepAliveMs, int pingMs, int deadSocketMs);

Q_SIGNALS:
    void instructionReceived(const Norvik::Network::NRGuacInstruction &instr);
    void statusChanged();
    void canvasSizeChanged();
    void routeChanged();
    void connectionError(const QString &reason);
    void disconnected();

private Q_SLOTS:
    void onSocketConnected();
    void onTextMessage(const QString &msg);
    void onBinaryMessage(const QByteArray &bytes);
    void onSocketDisconnected();
    void onSocketError();

private:
    void sendPrepareRequest(const QString &apiBaseUrl, const QString &accessToken, const NRGuacConnectParams &params);
    void onPrepareFinished(QNetworkReply *reply, const QString &apiBaseUrl, const QString &accessToken,
                           const NRGuacConnectParams &params);
    void openTunnel(const QString &apiBaseUrl, const QString &accessToken, const NRGuacConnectParams &params,
                    const QString &prepareToken);
    void onSslErrors(const QList<QSslError> &errors);
    void onKeepAlive();
    void onPingTimer();
    void onDeadSocket();
    void feed(const QByteArray &bytes);
    void handleInstruction(const NRGuacInstruction &instr);
    void failMalformed();
    void setStatus(NRGuacStatus status);
    void setRoute(const QString &route);
    void stopTimers();
    void dropSocket();

    QNetworkAccessManager *m_network = nullptr;
    QPointer<QNetworkReply> m_pendingPrepare;
    QString m_route;
    QWebSocket *m_socket = nullptr;
    QTimer m_pingTimer;
    QTimer m_deadSocketTimer;
    QTimer m_keepAliveTimer;
    int m_pingIntervalMs = kPingIntervalMs;
    int m_deadSocketDelayMs = kDeadSocketDelayMs;
    int m_prepareTimeoutMs = kPrepareTimeoutMs;
    bool m_asksPerson = false;
    NRGuacInstructionParser m_parser;
    NRGuacStatus m_status = NRGuacStatus::Idle;
    int m_canvasWidth = 0;
    int m_canvasHeight = 0;
};

} // namespace Norvik::Network
