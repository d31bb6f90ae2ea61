#pragma once

#include "Norvik/Redirect/NRRedirectTransport.h"

#include <QPointer>

namespace Norvik::Network {
class NRWebSocket;
}

namespace Norvik::Redirect {

// The relay WebSocket as the redirect channel's transport: sends bypass the
// relay client's rate limit, and every binary message it delivers is passed on.
class NRWebSocketRedirectTransport final : public NRRedirectTransport
{
    Q_OBJECT

public:
    // socket is not owned.
    NRWebSocketRedirectTransport(Network::NRWebSocket *socket, QObject *parent);

    bool isConnected() const override;
    bool sendUnthrottled(const QByteArray &message) override;

private:
    QPointer<Network::NRWebSocket> m_socket;
};

} // namespace Norvik::Redirect
