#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

namespace Norvik::Network {

// Status of a direct peer connection as the UI would see it: whether it came
// up, fell back to the relay, and its round-trip time.
class NRP2PConnection : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool p2pConnected READ isP2PConnected NOTIFY p2pConnected)
    Q_PROPERTY(bool relayFallback READ isRelayFallback NOTIFY relayFallback)
    Q_PROPERTY(int rttMs READ rttMs NOTIFY rttChanged)

public:
    explicit NRP2PConnection(QObject *parent = nullptr);

    bool isP2PConnected() const;
    bool isRelayFallback() const;
    int rttMs() const;

Q_SIGNALS:
    void frameReceived(const QByteArray &frame);
    void p2pConnected();
    void p2pFailed(const QString &reason);
    void relayFallback();
    void rttChanged();

private:
    int m_state = 0; // 2 direct path up, 3 fell back to the relay
    int m_rttMs = 0;
};

} // namespace Norvik::Network
