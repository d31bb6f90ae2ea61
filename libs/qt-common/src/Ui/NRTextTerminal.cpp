/*
 * Shared state of the terminal clients: host, port, the connecting and connected flags and the
 * last error. Each setter emits its signal only on a real change, and mayStart is the gate every
 * connect attempt goes through first.
 */
#include "Norvik/Ui/NRTextTerminal.h"

namespace Norvik::Ui {

NRTextTerminal::NRTextTerminal(int defaultPort, QObject *parent)
    : QObject(parent)
    , m_port(defaultPort)
{
}

void NRTextTerminal::setHost(const QString &host)
{
    if (m_host == host)
        return;
    m_host = host;
    Q_EMIT hostChanged();
}

void NRTextTerminal::setPort(int port)
{
    if (m_port == port)
        return;
    m_port = port;
    Q_EMIT portChanged();
}

void NRTextTerminal::setConnected(bool on)
{
    if (m_connected == on)
        return;
    m_connected = on;
    Q_EMIT connectedChanged();
}

void NRTextTerminal::setConnecting(bool on)
{
    if (m_connecting == on)
        return;
    m_connecting = on;
    Q_EMIT connectingChanged();
}

void NRTextTerminal::setLastError(const QString &text)
{
    if (m_lastError == text)
        return;
    m_lastError = text;
    Q_EMIT lastErrorChanged();
}

void NRTextTerminal::fail(const QString &text)
{
    setLastError(text);
    Q_EMIT errorOccurred(text);
}

// A second start while busy is refused with errorOccurred alone, leaving lastError as it was; an
// empty host sets it.
bool NRTextTerminal::mayStart()
{
    if (m_connected || m_connecting) {
        Q_EMIT errorOccurred(QStringLiteral("Already connecting/connected."));
        return false;
    }
    if (m_host.isEmpty()) {
        fail(QStringLiteral("host is required"));
        return false;
    }
    return true;
}

} // namespace Norvik::Ui
