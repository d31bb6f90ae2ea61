#include "Norvik/Network/NRP2PConnection.h"

namespace Norvik::Network {

NRP2PConnection::NRP2PConnection(QObject *parent)
    : QObject(parent)
{
}

bool NRP2PConnection::isP2PConnected() const
{
    return m_state == 2;
}

bool NRP2PConnection::isRelayFallback() const
{
    return m_state == 3;
}

int NRP2PConnection::rttMs() const
{
    return m_rttMs;
}

} // namespace Norvik::Network
