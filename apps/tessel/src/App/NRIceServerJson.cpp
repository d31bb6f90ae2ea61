#include "App/NRIceServerJson.h"

#include <QJsonValue>

namespace Norvik::Tessel {

using Norvik::Network::NRIceServer;

NRIceServer parseIceServer(const QJsonObject &entry)
{
    NRIceServer server;
    const QJsonValue urls = entry.value(QStringLiteral("urls"));
    if (urls.isString()) {
        server.urls.append(urls.toString());
    } else if (urls.isArray()) {
        const QJsonArray list = urls.toArray();
        for (const QJsonValue &url : list)
            server.urls.append(url.toString());
    }
    server.username = entry.value(QStringLiteral("username")).toString();
    server.credential = entry.value(QStringLiteral("credential")).toString();
    return server;
}

QList<NRIceServer> parseIceServers(const QJsonArray &list)
{
    QList<NRIceServer> servers;
    for (const QJsonValue &entry : list) {
        if (entry.isObject())
            servers.append(parseIceServer(entry.toObject()));
    }
    return servers;
}

} // namespace Norvik::Tessel
