#pragma once

#include <QHash>
#include <QJsonObject>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

class QTimer;

namespace Norvik::Server {

class NRManagementHub;

// Sends a request over a device's management channel under a fresh
// "requestId" and hands its answer (the message of that device carrying the
// same "requestId") to the caller, or nothing once the wait has passed.
class NRDeviceActionBroker : public QObject
{
    Q_OBJECT

public:
    using Done = std::function<void(const std::optional<QJsonObject> &answer)>;

    explicit NRDeviceActionBroker(NRManagementHub &hub, QObject *parent = nullptr);
    ~NRDeviceActionBroker() override;

    // False (and `done` is not called) when the device has no open channel.
    bool ask(const QString &deviceId, QJsonObject request, int timeoutMs, Done done);
    // The same in the older command form: {"type": command, "id", "params"},
    // answered by {"type": command + "_result", "id", "status", ...}.
    bool askOlderForm(const QString &deviceId, const QString &command, const QJsonObject &params, int timeoutMs,
                      Done done);

private:
    struct Pending
    {
        QString deviceId;
        QTimer *timer = nullptr;
        Done done;
    };
    void onMessage(const QString &deviceId, const QJsonObject &message);
    bool send(const QString &deviceId, const QString &idKey, QJsonObject request, int timeoutMs, Done done);
    void finish(const QString &requestId, const std::optional<QJsonObject> &answer);

    NRManagementHub &m_hub;
    QHash<QString, Pending> m_pending;
};

} // namespace Norvik::Server
