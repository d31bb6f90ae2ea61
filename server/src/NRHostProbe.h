#pragma once

#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>

namespace Norvik::Server {

// Probes several ports of one address at once and reports, per port, the
// protocol that answered there (empty when none was recognised).
class NRHostProbe
{
public:
    using Done = std::function<void(const QHash<quint16, QString> &protocolByPort)>;
    static void run(const QHostAddress &address, const QList<quint16> &ports, int waitMs, QObject *context, Done done);
};

} // namespace Norvik::Server
