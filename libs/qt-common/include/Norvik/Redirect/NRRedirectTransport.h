#pragma once

#include <QByteArray>
#include <QObject>

namespace Norvik::Redirect {

// What the redirect channel needs of the socket it rides on: whether it is up,
// a send path outside any rate limit, and every binary message it delivers.
// The relay WebSocket is adapted to this; tests supply their own.
class NRRedirectTransport : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    virtual bool isConnected() const = 0;
    // One binary message; false when it could not be handed to the socket.
    virtual bool sendUnthrottled(const QByteArray &message) = 0;

Q_SIGNALS:
    void binaryMessageReceived(const QByteArray &message);
};

} // namespace Norvik::Redirect
