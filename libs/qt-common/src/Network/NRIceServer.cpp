#include "Norvik/Network/NRIceServer.h"

namespace Norvik::Network {

NRIceServer parseIceServer(const QJsonObject &object)
{
    NRIceServer server;
    const QJsonValue urls = object.value(QStringLiteral("urls"));
    if (urls.isString()) {
        server.urls.append(urls.toString());
    } else if (urls.isArray()) {
        for (const QJsonValue &url : urls.toArray())
            server.urls.append(url.toString()); // not a string: empty text
    }
    server.username = object.value(QStringLiteral("username")).toString();
    server.credential = object.value(QStringLiteral("credential")).toString();
    return server;
}

QList<NRIceServer> parseIceServers(const QJsonArray &array)
{
    QList<NRIceServer> servers;
    for (const QJsonValue &value : array) {
        if (value.isObject())
            servers.append(parseIceServer(value.toObject()));
    }
    return servers;
}

} // namespace Norvik::Network
