#pragma once

#include "Norvik/Network/NRIceServer.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QList>

namespace Norvik::Tessel {

// Reads one entry of a server's "iceServers" list; never fails, missing or
// mistyped members read as empty.
Norvik::Network::NRIceServer parseIceServer(const QJsonObject &entry);

// Reads a whole "iceServers" list in order, skipping entries that are not
// objects. An empty result lets the transport use its default STUN servers.
QList<Norvik::Network::NRIceServer> parseIceServers(const QJsonArray &list);

} // namespace Norvik::Tessel
