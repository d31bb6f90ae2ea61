#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QVariantList>

namespace Norvik::Tessel {

// One agentless endpoint to register: its address, a display name and, for
// RDP, VNC, SSH and Telnet, whether the protocol is offered and on which port.
struct BulkRegisterEntry
{
    QString host;
    QString displayName;
    bool rdpEnabled = false;
    int rdpPort = 0;
    bool vncEnabled = false;
    int vncPort = 0;
    bool sshEnabled = false;
    int sshPort = 0;
    bool telnetEnabled = false;
    int telnetPort = 0;
};

// The server's verdict on a bulk registration; the last three fields describe
// the first device of the reply.
struct BulkRegisterResult
{
    int created = 0;
    int updated = 0;
    int skipped = 0;
    QStringList protocols;
    QString reason;
    QVariantList sharedWith; // maps with "id" and "name"
};

// {"devices": [entry]}: "host" and "displayName" trimmed (the name only when
// not empty), the four flags always, a port only for an enabled protocol
// whose port is above 0.
QJsonObject bulkRegisterBody(const BulkRegisterEntry &entry);
// Reads the whole reply body of POST /devices/bulk-register.
BulkRegisterResult parseBulkRegisterResult(const QJsonObject &body);
// The message for a registration the server skipped, by its reason, with the
// host in place of %1 (context "NRBulkRegister").
QString bulkRegisterSkipMessage(const QString &reason, const QString &host);

} // namespace Norvik::Tessel
