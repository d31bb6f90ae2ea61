#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QString>
#include <QTcpSocket>
#include <QTimer>

#include <functional>

namespace Norvik::Server {

// Finds out which remote-access protocol answers on one TCP port, by what the
// service says rather than by the port being open: an SSH banner, an RFB
// version, telnet option negotiation, or (for a service that waits for the
// client) an RDP connection confirm to our connection request. Deletes itself
// after reporting once.
class NRProtocolProbe : public QObject
{
    Q_OBJECT

public:
    // "rdp", "vnc", "ssh", "telnet", or empty when nothing recognisable answered.
    using Done = std::function<void(const QString &protocol)>;

    static void start(const QHostAddress &address, quint16 port, int waitMs, Done done, QObject *context);

    // What the first bytes a service sent by itself say; empty while they do
    // not say anything yet (or never will).
    static QString classifyGreeting(const QByteArray &bytes);
    // Whether bytes answering our connection request are an RDP connection confirm.
    static bool isRdpConfirm(const QByteArray &bytes);
    // X.224 connection request with an RDP negotiation request (TLS and CredSSP).
    static QByteArray rdpConnectionRequest();

private:
    NRProtocolProbe(int waitMs, Done done, QObject *context);
    void onConnected();
    void onData();
    void onWaitOver();
    void finish(const QString &protocol);

    QTcpSocket m_socket;
    QTimer m_timer;
    QByteArray m_received;
    bool m_askedRdp = false;
    bool m_finished = false;
    int m_waitMs;
    Done m_done;
};

} // namespace Norvik::Server
