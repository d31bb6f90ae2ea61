/*
 * Runs the heartbeat cycle. start sends at once, and each later send comes from the single-shot
 * timer that scheduleNext arms after a reply or a stall. Each send posts the payload and creates a
 * 100 ms watchdog timer, which is stored in the pending table with the generation current at send
 * time. The watchdog hands a finished reply to handleReply, or counts a failure once stallMs has
 * passed. start and stop bump the generation, so requests from an older cycle end without
 * rescheduling. Successes reset the failure count and apply any policy block, and failures choose
 * an exponential back-off delay.
 */
#include "Agent/NRHeartbeat.h"
#include "Agent/NRHeartbeatPrivate.h"

#include "Norvik/Core/NRLogger.h"
#include "Norvik/Network/NRRestClient.h"

#include <QJsonArray>

#include <algorithm>

namespace Norvik::Agent {

using Norvik::Network::NRRestClient;
using Norvik::Network::NRRestResponse;

NRHeartbeatPrivate::NRHeartbeatPrivate(NRHeartbeat *owner, NRRestClient *client)
    : q(owner)
    , restClient(client)
{
}

NRHeartbeat::NRHeartbeat(NRRestClient *restClient, QObject *parent)
    : QObject(parent)
    , d(std::make_unique<NRHeartbeatPrivate>(this, restClient))
{
    // Single-shot, so that only a reply or stall re-arms it. This keeps at most one send
    // scheduled, and a stopped cycle sends nothing more on its own.
    d->timer.setSingleShot(true);
    connect(&d->timer, &QTimer::timeout, this, &NRHeartbeat::sendHeartbeat);
}

NRHeartbeat::~NRHeartbeat()
{
    // Stopping the timer keeps any further send from being queued while the object is torn down.
    stop();
}

void NRHeartbeat::setDeviceId(const QString &deviceId)
{
    d->deviceId = deviceId;
}

void NRHeartbeat::setConnectionId(const QString &connectionId)
{
    d->connectionId = connectionId;
}

void NRHeartbeat::start()
{
    // Without a device id nothing is sent or scheduled, so the cycle never begins.
    if (d->deviceId.isEmpty()) {
        NR_LOG_WARN(QStringLiteral("Cannot start heartbeat: deviceId not set"));
        return;
    }
    NR_LOG_INFO(QStringLiteral("Heartbeat started"), {QStringLiteral("intervalMs"), d->intervalMs},
                {QStringLiteral("deviceId"), d->deviceId});
    // Clearing health makes the first delay after a successful reply the normal interval. Bumping
    // the generation orphans any request still pending from an earlier cycle.
    d->consecutiveFailures = 0;
    d->inBackoff = false;
    ++d->generation;
    // The first heartbeat goes out immediately instead of after a full interval.
    sendHeartbeat();
}

void NRHeartbeat::stop()
{
    d->timer.stop();
    // Requests still in flight keep being polled until they finish or stall. They are then dropped
    // because their generation no longer matches.
    ++d->generation;
    d->consecutiveFailures = 0;
    d->inBackoff = false;
    NR_LOG_DEBUG(QStringLiteral("Heartbeat stopped"));
}

void NRHeartbeat::sendHeartbeat()
{
    // Returning here schedules nothing, so a timer-driven send with an emptied id ends the cycle.
    if (d->deviceId.isEmpty()) {
        NR_LOG_WARN(QStringLiteral("Skipping heartbeat: deviceId is empty"));
        return;
    }
    // The probe's result goes out with a later heartbeat, never with this one.
    d->startServiceProbe();
    // buildPayload includes detectedServices from the previous probe, not the one just started.
    const QJsonObject payload = d->buildPayload();
    NR_LOG_TRACE(QStringLiteral("Sending heartbeat"), {QStringLiteral("deviceId"), d->deviceId},
                 {QStringLiteral("cpu"), payload.value(QStringLiteral("cpuUsage"))},
                 {QStringLiteral("memMb"), payload.value(QStringLiteral("memoryUsageMb"))});
    const QString path = NRRestClient::formatPath(QStringLiteral("/devices/%1/heartbeat"), {d->deviceId});
    NRHeartbeatPrivate::Pending request;
    request.future = d->restClient->post(path, payload);
    // Stamped with the generation at send time, so the watchdog can tell whether start or stop
    // came in between.
    request.generation = d->generation;
    request.clock.start();

    // The reply is polled rather than awaited, so that a request the network
    // never completes still ends the cycle after the stall threshold.
    auto *watchdog = new QTimer(this);
    // With 100 ms ticks, a finished reply is handled within about 100 ms. A stall with stallMs
    // 15000 is declared at the first tick after 15 s.
    watchdog->setInterval(NRHeartbeatPrivate::kWatchdogTickMs);
    d->pending.insert(watchdog, request);
    connect(watchdog, &QTimer::timeout, this, [this, watchdog] { d->onWatchdogTick(watchdog); });
    watchdog->start();
}

void NRHeartbeatPrivate::onWatchdogTick(QTimer *watchdog)
{
    // A watchdog that is no longer in the table has already been handled.
    const auto it = pending.constFind(watchdog);
    if (it == pending.constEnd())
        return;
    const bool finished = it->future.isFinished();
    // The reply counts as stalled only once elapsed exceeds stallMs strictly.
    if (!finished && it->clock.elapsed() <= stallMs)
        return;
    // Copied out before erase, which invalidates the iterator.
    const Pending request = *it;
    pending.erase(it);
    watchdog->stop();
    watchdog->deleteLater();
    if (request.generation != generation)
        return; // stopped or restarted meanwhile

    // Finished is checked first, so a reply that arrives just past the threshold is still handled
    // as a reply.
    if (finished) {
        handleReply(request.future.result(), request.generation);
        return;
    }
    // A stall counts the same as a failed reply toward back-off.
    ++consecutiveFailures;
    inBackoff = true;
    NR_LOG_WARN(QStringLiteral("Heartbeat watchdog: request stalled — rescheduling"), {QStringLiteral("thresholdMs"), stallMs},
                {QStringLiteral("consecutiveFailures"), consecutiveFailures});
    Q_EMIT q->heartbeatFailed(QStringLiteral("watchdog_timeout"));
    // This is checked again after the emit because a slot connected to heartbeatFailed may call
    // start or stop. The new generation then owns the timer.
    if (generation == request.generation)
        scheduleNext();
}

void NRHeartbeatPrivate::handleReply(const NRRestResponse &response, quint64 sentGeneration)
{
    // Success needs a 2xx status and no transport error text.
    if (response.status >= 200 && response.status <= 299 && response.error.isEmpty()) {
        if (consecutiveFailures > 0)
            NR_LOG_INFO(QStringLiteral("Heartbeat recovered after failures"), {QStringLiteral("previousFailures"), consecutiveFailures});
        consecutiveFailures = 0;
        inBackoff = false;
        // The policy sits at data.policy. When it is missing, the lookup yields an empty object,
        // and the last seen redirect flags are kept.
        const QJsonObject policy =
            response.data.value(QStringLiteral("data")).toObject().value(QStringLiteral("policy")).toObject();
        if (!policy.isEmpty())
            parsePolicy(policy);
        Q_EMIT q->heartbeatSent();
        // This is re-checked because a slot on heartbeatSent or on a policy signal may have
        // restarted or stopped the cycle.
        if (generation == sentGeneration)
            scheduleNext();
        return;
    }
    ++consecutiveFailures;
    inBackoff = true;
    // With no error text the status is reported instead, e.g. "HTTP 503".
    const QString failure = response.error.isEmpty() ? QStringLiteral("HTTP %1").arg(response.status) : response.error;
    NR_LOG_WARN(QStringLiteral("Heartbeat failed"), {QStringLiteral("error"), failure},
                {QStringLiteral("consecutiveFailures"), consecutiveFailures});
    const QString code = response.data.value(QStringLiteral("error")).toObject().value(QStringLiteral("code")).toString();
    // This specific rejection gets its own signal instead of heartbeatFailed. Back-off and
    // rescheduling still apply.
    if (response.status == 404 && code == QLatin1String("DEVICE_NOT_FOUND"))
        Q_EMIT q->deviceNotFound();
    else
        Q_EMIT q->heartbeatFailed(failure);
    if (generation == sentGeneration)
        scheduleNext();
}

void NRHeartbeatPrivate::parsePolicy(const QJsonObject &policy)
{
    // Missing flags read as false and are still recorded as seen, so the next payload reports
    // false for them.
    const bool usb = policy.value(QStringLiteral("usbRedirectEnabled")).toBool(false);
    const bool print = policy.value(QStringLiteral("printRedirectEnabled")).toBool(false);
    printRedirectSeen = print;
    usbRedirectSeen = usb;
    Q_EMIT q->redirectPolicyReceived(print, usb);
    const QString mode = policy.value(QStringLiteral("approvalMode")).toString();
    // A missing or empty mode emits nothing, so the receiver keeps its current mode.
    if (!mode.isEmpty())
        Q_EMIT q->approvalPolicyReceived(mode);
    const QJsonValue ports = policy.value(QStringLiteral("allowedTunnelPorts"));
    // A non-array leaves the signal unsent, while an empty array sends an empty list.
    if (ports.isArray()) {
        QList<int> list;
        const QJsonArray array = ports.toArray();
        for (const QJsonValue &v : array)
            list.append(v.toInt(0));
        Q_EMIT q->tunnelPortPolicyReceived(list);
    }
}

int NRHeartbeatPrivate::backoffDelayMs(int failures)
{
    // Zero or negative counts fall back to the base delay of 1000 ms.
    if (failures <= 0)
        return kBackoffBaseMs;
    // 2^6 × 1000 already passes the cap; larger shifts would only overflow.
    const int shift = std::min(failures - 1, 6);
    // Failures 1→1000, 2→2000 and 6→32000. At 7, the shift stops at 6 and 64000 is capped to
    // 60000. Every higher count stays at 60000.
    return std::min(kBackoffBaseMs << shift, kBackoffCapMs);
}

int NRHeartbeatPrivate::nextDelayMs() const
{
    // Back-off delays apply only while inBackoff is set with a positive count; otherwise the
    // normal 30 s interval applies.
    return (inBackoff && consecutiveFailures > 0) ? backoffDelayMs(consecutiveFailures) : intervalMs;
}

void NRHeartbeatPrivate::scheduleNext()
{
    const int delay = nextDelayMs();
    NR_LOG_TRACE(QStringLiteral("Scheduling next heartbeat"), {QStringLiteral("delayMs"), delay},
                 {QStringLiteral("inBackoff"), inBackoff});
    // Dividing by delayDivisor 1000 turns 30000 into 30 ms. The max keeps the delay at least 1 ms,
    // even for a large divisor.
    timer.start(std::max(1, delay / delayDivisor));
}

} // namespace Norvik::Agent
