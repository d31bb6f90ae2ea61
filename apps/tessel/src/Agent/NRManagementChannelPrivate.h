#pragma once

#include "Agent/NRManagementChannel.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QTimer>

class QWebSocket;

namespace Norvik::Agent {
class NRCommandExecutor;
class NRFileDelivery;
}

namespace Norvik::Agent {

class NRManagementChannelPrivate
{
public:
    static constexpr int kPingIntervalMs = 30000;
    static constexpr int kPongDeadlineMs = 35000;
    static constexpr int kReconnectBaseMs = 1000;
    static constexpr int kReconnectMaxShift = 15;
    static constexpr int kReconnectCapMs = 60000;

    explicit NRManagementChannelPrivate(NRManagementChannel *owner);

    static NRManagementChannelPrivate *get(NRManagementChannel *channel) { return channel->d.get(); }

    // The back-off delay before attempt `attempt` (1 for the first after a loss).
    static int reconnectDelayMs(int attempt);
    static bool isLoopbackHost(const QString &host);

    void open(const QString &serverUrl, bool byFingerprint, const QString &identity, const QString &secret);
    void onConnected();
    void onDisconnected();
    void onError();
    void onPingTimer();
    void onPongDeadline();
    void onReconnectTimer();
    void scheduleReconnect();
    void routeText(const QString &text);
    void routeGatewayPush(const QJsonObject &message);
    void routeCommand(const QJsonObject &message);

    NRManagementChannel *q;
    QWebSocket *socket = nullptr;
    QTimer reconnectTimer;
    QTimer pingTimer;
    QTimer pongDeadline;
    QString serverUrl;
    QString deviceId;
    QString deviceSecret;
    QString fingerprint;
    QString agentSecret;
    bool disconnectRequested = false;
    bool replacingSocket = false;
    int reconnectAttempt = 0;
    NRCommandExecutor *executor = nullptr; // child of the channel
    NRFileDelivery *fileDelivery = nullptr; // child of the channel
    // The reconnect timer runs the back-off delay divided by this; tests shorten
    // the waits with it while the logged delays stay the real ones.
    int delayDivisor = 1;
};

} // namespace Norvik::Agent
