/*
 * Matches requests pushed to a device with the answers that come back over the management hub.
 * send stamps each request with a fresh UUID, pushes it and stores the device id, a single-shot
 * timer and the callback under that UUID. onMessage checks an incoming message against that table.
 * finish removes the entry and calls the callback once, either with the answer or, when the timer
 * fires first, with nothing.
 */
#include "NRDeviceActionBroker.h"

#include "NRManagementHub.h"

#include <QTimer>
#include <QUuid>

namespace Norvik::Server {

NRDeviceActionBroker::NRDeviceActionBroker(NRManagementHub &hub, QObject *parent)
    : QObject(parent)
    , m_hub(hub)
{
    connect(&hub, &NRManagementHub::messageReceived, this, &NRDeviceActionBroker::onMessage);
}

NRDeviceActionBroker::~NRDeviceActionBroker()
{
    // Each timer is created without a parent, so this object deletes them itself, including those
    // of requests still waiting.
    for (const Pending &pending : std::as_const(m_pending))
        delete pending.timer;
}

bool NRDeviceActionBroker::ask(const QString &deviceId, QJsonObject request, int timeoutMs, Done done)
{
    return send(deviceId, QStringLiteral("requestId"), std::move(request), timeoutMs, std::move(done));
}

bool NRDeviceActionBroker::askOlderForm(const QString &deviceId, const QString &command, const QJsonObject &params,
                                        int timeoutMs, Done done)
{
    return send(deviceId, QStringLiteral("id"),
                QJsonObject{{QStringLiteral("type"), command}, {QStringLiteral("params"), params}}, timeoutMs,
                std::move(done));
}

bool NRDeviceActionBroker::send(const QString &deviceId, const QString &idKey, QJsonObject request, int timeoutMs,
                                Done done)
{
    if (!m_hub.isConnected(deviceId))
        return false;
    const QString requestId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    request.insert(idKey, requestId);
    // A push that returns 0 counts as not sent. Nothing has been stored yet, so no callback is
    // ever called.
    if (m_hub.push(deviceId, request) == 0)
        return false;
    auto *timer = new QTimer;
    timer->setSingleShot(true);
    // The timeout ends the request with no answer, through the same finish path as a real answer.
    connect(timer, &QTimer::timeout, this, [this, requestId] { finish(requestId, std::nullopt); });
    timer->start(timeoutMs);
    m_pending.insert(requestId, Pending{deviceId, timer, std::move(done)});
    return true;
}

void NRDeviceActionBroker::onMessage(const QString &deviceId, const QJsonObject &message)
{
    QString requestId = message.value(QLatin1String("requestId")).toString();
    // The older command form carries its id under "id", so that key is tried when "requestId" is
    // missing or empty.
    if (requestId.isEmpty())
        requestId = message.value(QLatin1String("id")).toString(); // older-form answers
    const auto it = m_pending.constFind(requestId);
    // Only the device that was asked can answer.
    if (requestId.isEmpty() || it == m_pending.cend() || it->deviceId != deviceId)
        return;
    finish(requestId, message);
}

void NRDeviceActionBroker::finish(const QString &requestId, const std::optional<QJsonObject> &answer)
{
    // take returns a default Pending (null timer, empty callback) when the id is already gone, so
    // a late timeout or a second answer does nothing.
    Pending pending = m_pending.take(requestId);
    if (pending.timer)
        pending.timer->deleteLater();
    if (pending.done)
        pending.done(answer);
}

} // namespace Norvik::Server
