#pragma once

#include "NRServerDatabase.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

namespace Norvik::Server {

// Agentless endpoints: devices the server reaches by address over RDP, VNC,
// SSH or Telnet. Each is a device row of its tenant plus its address, the
// ports of its protocols and which of them answered when it was registered.
class NREndpointStore
{
public:
    struct Holder
    {
        QString id;
        QString name;
        bool isEndpoint = false;
    };
    struct Endpoint
    {
        QString name;
        QString host;
        QString address;
        QHash<QString, int> ports; // protocol -> port, answering protocols only
    };

    explicit NREndpointStore(NRServerDatabase &db);

    // The tenant's devices at this host or these addresses: endpoints
    // registered under the host or an address, and other devices whose last
    // heartbeat reported one of the addresses or whose profile holds one.
    // Oldest first, each named by its display name, else its host name.
    QList<Holder> devicesAt(const QString &tenantId, const QString &host, const QStringList &addresses) const;
    // The new device's id, empty on failure.
    QString create(const QString &tenantId, const Endpoint &endpoint);
    // An empty name keeps the device's display name.
    bool update(const QString &deviceId, const Endpoint &endpoint);

private:
    NRServerDatabase &m_db;
};

} // namespace Norvik::Server
