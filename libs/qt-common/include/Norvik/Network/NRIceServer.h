#pragma once

#include <QString>
#include <QStringList>

namespace Norvik::Network {

// One STUN or TURN server handed to the peer-to-peer transport.
struct NRIceServer
{
    QStringList urls;
    QString username;
    QString credential;

    bool operator==(const NRIceServer &) const = default;
};

} // namespace Norvik::Network
