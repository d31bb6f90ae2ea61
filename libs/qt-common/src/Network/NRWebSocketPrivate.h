#pragma once

#include "Norvik/Network/NRWebSocket.h"

#include <QList>
#include <QSslError>
#include <QString>
#include <QTimer>

class QWebSocket;

namespace Norvik::Network {

class NRWebSocketPrivate
{
public:
    explicit NRWebSocketPrivate(NRWebSocket *owner);

    void replaceSocket();
    void openSocket();
    void scheduleReconnect();
    void stopTimers();

    void onConnected();
    void onDisconnected();
    void onConnectTimeout();
    void onReconnectTimer();
    void onPingTick();
    void onPongTimeout();
    void onSslErrors(const QList<QSslError> &errors);

    NRWebSocket *q;
    QWebSocket *socket = nullptr;
    QString url;
    QString token;
    QString role;
    bool autoReconnect = true;
    bool shuttingDown = false;
    int reconnectAttempt = 0;
    int reconnectDelay = 1000;
    int lastCloseCode = 0;
    QTimer reconnectTimer;
    QTimer connectTimer;
    int pingInterval = 30000;
    int pongTimeout = 10000;
    bool pongReceived = true;
    QTimer pingTimer;
    QTimer pongTimer;
    int framesPerWindow = 60;
    int framesInWindow = 0;
    QTimer windowTimer;

    static constexpr int kConnectTimeoutMs = 10000;
    static constexpr int kMaxReconnectDelayMs = 60000;
    static constexpr int kWindowMs = 1000;
    // The relay passes no larger message; Qt's own default would be 2 GiB.
    static constexpr qint64 kMaxIncomingMessageBytes = 64LL * 1024 * 1024;

    static bool s_allowSelfSignedDefault;
};

} // namespace Norvik::Network
