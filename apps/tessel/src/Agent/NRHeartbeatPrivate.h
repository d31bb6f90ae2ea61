#pragma once

#include "Agent/NRHeartbeat.h"

#include "Norvik/Network/NRRestResponse.h"

#include <QElapsedTimer>
#include <QFuture>
#include <QHash>
#include <QJsonObject>
#include <QPointer>
#include <QTimer>

#include <functional>
#include <optional>

namespace Norvik::Agent {

class NRHeartbeatPrivate
{
public:
    static constexpr int kIntervalMs = 30000;
    static constexpr int kWatchdogTickMs = 100;
    static constexpr int kStallMs = 15000;
    static constexpr int kBackoffBaseMs = 1000;
    static constexpr int kBackoffCapMs = 60000;

    explicit NRHeartbeatPrivate(NRHeartbeat *owner, Norvik::Network::NRRestClient *client);

    static NRHeartbeatPrivate *get(NRHeartbeat *heartbeat) { return heartbeat->d.get(); }

    // The delay before the next heartbeat for the current health.
    int nextDelayMs() const;
    // 1000 × 2^(failures−1), capped at 60000.
    static int backoffDelayMs(int failures);

    QJsonObject buildPayload();
    void parsePolicy(const QJsonObject &policy);
    void scheduleNext();
    void onWatchdogTick(QTimer *watchdog);
    void handleReply(const Norvik::Network::NRRestResponse &response, quint64 sentGeneration);
    void startServiceProbe();

    NRHeartbeat *q;
    Norvik::Network::NRRestClient *restClient;
    QTimer timer;
    QString deviceId;
    QString connectionId;
    int intervalMs = kIntervalMs;
    int consecutiveFailures = 0;
    quint64 generation = 0;
    bool inBackoff = false;
    std::optional<bool> printRedirectSeen;
    std::optional<bool> usbRedirectSeen;
    QJsonObject detectedServices;
    bool probeRunning = false;

    // The request the watchdog polls, with the generation and clock it was sent under.
    struct Pending
    {
        QFuture<Norvik::Network::NRRestResponse> future;
        quint64 generation = 0;
        QElapsedTimer clock;
    };
    QHash<QTimer *, Pending> pending;

    // Scheduled heartbeats run their real delays divided by this; tests shorten
    // the waits with it while the computed and logged delays stay the real ones.
    int delayDivisor = 1;
    // Milliseconds without a reply after which a request counts as stalled.
    int stallMs = kStallMs;
    // Starts the probe's thread; false when the system refused one. Tests replace it.
    std::function<bool(std::function<void()>)> startThread;
    // Runs the probe itself (tests replace it with a quick one).
    std::function<QJsonObject()> probe;
};

} // namespace Norvik::Agent
