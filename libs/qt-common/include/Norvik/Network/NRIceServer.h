#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

namespace Norvik::Network {

// One entry of an ICE server list as the management server hands it out.
struct NRIceServer
{
    QStringList urls;   // "urls": one string or an array of strings
    QString username;   // "username"
    QString credential; // "credential"

    bool operator==(const NRIceServer &) const = default;
};

// Reads one ICE server object; never fails (missing or mistyped keys stay empty).
NRIceServer parseIceServer(const QJsonObject &object);
// Reads an "iceServers" array; elements that are not objects are skipped.
QList<NRIceServer> parseIceServers(const QJsonArray &array);

} // namespace Norvik::Network
