#include "Redirect/NRWebSocketRedirectTransport.h"

#include "Norvik/Network/NRWebSocket.h"
#include "Norvik/Redirect/NRRedirectChannel.h"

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

// The channel's relay-socket constructor sits with the adapter it builds, so
// that the channel's own source compiles and fuzzes without the relay client.
NRRedirectChannel::NRRedirectChannel(Network::NRWebSocket *transport, QObject *parent)
    : NRRedirectChannel(transport ? new NRWebSocketRedirectTransport(transport, nullptr) : nullptr, parent)
{
    // The adapter lives exactly as long as the channel.
    if (this->transport)
        this->transport->setParent(this);
}

} // namespace Norvik::Redirect
