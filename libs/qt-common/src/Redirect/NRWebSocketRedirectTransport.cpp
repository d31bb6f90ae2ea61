#include "Redirect/NRWebSocketRedirectTransport.h"

#include "Norvik/Network/NRWebSocket.h"

namespace Norvik::Redirect {

NRWebSocketRedirectTransport::NRWebSocketRedirectTransport(Network::NRWebSocket *socket, QObject *parent)
    : NRRedirectTransport(parent)
    , m_socket(socket)
{
    connect(socket, &Network::NRWebSocket::binaryFrameReceived, this,
            &NRRedirectTransport::binaryMessageReceived);
}

bool NRWebSocketRedirectTransport::isConnected() const
{
    return m_socket && m_socket->isConnected();
}

bool NRWebSocketRedirectTransport::sendUnthrottled(const QByteArray &message)
{
    return m_socket && m_socket->sendBinaryFrameUnthrottled(message);
}

} // namespace Norvik::Redirect
