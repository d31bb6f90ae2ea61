#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QObject>
#include <QString>

#include <memory>

namespace Norvik::Network {
class NRRestClient;
}

namespace Norvik::Agent {

class NRHeartbeatPrivate;

// Tells the management server every 30 seconds that this registered PC is alive,
// with live metrics, the remote-access services listening here, its primary
// address, the receiver's permissions and the program version. The server's
// answer may carry a policy block, which becomes signals for the receiver.
// Failures retry with back-off; a reply that does not come within 15 s counts
// as a failure. GUI thread only, apart from the service probe's own thread.
class NRHeartbeat : public QObject
{
    Q_OBJECT

public:
    explicit NRHeartbeat(Norvik::Network::NRRestClient *restClient, QObject *parent = nullptr);
    ~NRHeartbeat() override;

    void setDeviceId(const QString &deviceId);
    void setConnectionId(const QString &connectionId);
    void start();
    void stop();

    // The primary IPv4 address and its adapter's MAC address ("" when none).
    struct PrimaryAddress
    {
        QString ip;
        QString mac;
    };
    static PrimaryAddress primaryAdapter();
    // {"rdp", "vnc", "ssh", "telnet"}: the first listening port of each, or false.
    // Blocking (up to 1.4 s); the probe thread runs it.
    static QJsonObject detectServices();
    static QJsonValue probeLocalPort(const QList<int> &ports);

public Q_SLOTS:
    void sendHeartbeat();

Q_SIGNALS:
    void heartbeatSent();
    void redirectPolicyReceived(bool printRedirectEnabled, bool usbRedirectEnabled);
    void approvalPolicyReceived(const QString &mode);
    void tunnelPortPolicyReceived(const QList<int> &ports);
    void heartbeatFailed(const QString &error);
    void deviceNotFound();

private:
    friend class NRHeartbeatPrivate;
    std::unique_ptr<NRHeartbeatPrivate> d;
};

} // namespace Norvik::Agent
