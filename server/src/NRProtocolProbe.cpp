#include "NRProtocolProbe.h"

#include <QPointer>

namespace Norvik::Server {

namespace {
constexpr int kMaxGreetingBytes = 256;
} // namespace

void NRProtocolProbe::start(const QHostAddress &address, quint16 port, int waitMs, Done done, QObject *context)
{
    auto *probe = new NRProtocolProbe(waitMs, std::move(done), context);
    probe->m_timer.start(waitMs);
    probe->m_socket.connectToHost(address, port);
}

NRProtocolProbe::NRProtocolProbe(int waitMs, Done done, QObject *context)
    : QObject(context)
    , m_waitMs(waitMs)
    , m_done(std::move(done))
{
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &NRProtocolProbe::onWaitOver);
    connect(&m_socket, &QTcpSocket::connected, this, &NRProtocolProbe::onConnected);
    connect(&m_socket, &QTcpSocket::readyRead, this, &NRProtocolProbe::onData);
    connect(&m_socket, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError) {
        // A service that closes on us may still have said enough.
        onData();
        finish(QString());
    });
}

QString NRProtocolProbe::classifyGreeting(const QByteArray &bytes)
{
    if (bytes.startsWith("SSH-"))
        return QStringLiteral("ssh");
    if (bytes.startsWith("RFB "))
        return QStringLiteral("vnc");
    // IAC followed by WILL, WONT, DO or DONT.
    if (bytes.size() >= 2 && quint8(bytes[0]) == 0xFF && quint8(bytes[1]) >= 0xFB)
        return QStringLiteral("telnet");
    return QString();
}

bool NRProtocolProbe::isRdpConfirm(const QByteArray &bytes)
{
    // TPKT version 3, then an X.224 header whose code is Connection Confirm.
    return bytes.size() >= 7 && quint8(bytes[0]) == 0x03 && quint8(bytes[1]) == 0x00
        && (quint8(bytes[5]) & 0xF0) == 0xD0;
}

QByteArray NRProtocolProbe::rdpConnectionRequest()
{
    static const char request[] = {
        0x03, 0x00, 0x00, 0x13,                   // TPKT, 19 bytes
        0x0E, char(0xE0), 0x00, 0x00, 0x00, 0x00, 0x00, // X.224 connection request
        0x01, 0x00, 0x08, 0x00, 0x03, 0x00, 0x00, 0x00, // RDP_NEG_REQ: TLS | CredSSP
    };
    return QByteArray(request, sizeof request);
}

void NRProtocolProbe::onConnected()
{
    m_timer.start(m_waitMs);
}

void NRProtocolProbe::onData()
{
    if (m_finished)
        return;
    m_received += m_socket.read(kMaxGreetingBytes - m_received.size());
    if (m_askedRdp) {
        if (m_received.size() >= 7)
            finish(isRdpConfirm(m_received) ? QStringLiteral("rdp") : QString());
        return;
    }
    const QString protocol = classifyGreeting(m_received);
    if (!protocol.isEmpty() || m_received.size() >= 4)
        finish(protocol);
}

void NRProtocolProbe::onWaitOver()
{
    if (m_socket.state() != QAbstractSocket::ConnectedState || m_askedRdp) {
        finish(QString());
        return;
    }
    // Silent so far: RDP servers wait for the client to speak first.
    m_askedRdp = true;
    m_received.clear();
    m_socket.write(rdpConnectionRequest());
    m_timer.start(m_waitMs);
}

void NRProtocolProbe::finish(const QString &protocol)
{
    if (m_finished)
        return;
    m_finished = true;
    m_timer.stop();
    m_socket.abort();
    if (m_done)
        m_done(protocol);
    deleteLater();
}

} // namespace Norvik::Server
