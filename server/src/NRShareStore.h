#pragma once

#include "NRServerDatabase.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QString>

#include <optional>

namespace Norvik::Server {

struct NRUser;

// Devices shared between organisations. The owner creates an invite for a
// recipient's e-mail; a user of another organisation with that e-mail accepts
// it by its code, and the device then lists there with where it came from.
// Either side may revoke. A pending invite past its expiry reads as EXPIRED.
class NRShareStore
{
public:
    enum class Outcome { Done, NotFound, Expired, NotPending, OwnOrganisation, WrongRecipient, Failed };

    explicit NRShareStore(NRServerDatabase &db);

    std::optional<QJsonObject> invite(const NRUser &owner, const QString &deviceId, const QString &targetEmail,
                                      int expiresInDays, const QString &note);
    Outcome accept(const NRUser &user, const QString &inviteCode, QJsonObject *share);
    Outcome revoke(const QString &tenantId, const QString &shareId, QJsonObject *share);
    // "outbound": the tenant's own shares; "inbound": those granted to it.
    QJsonArray list(const QString &tenantId, bool outbound);

private:
    std::optional<QJsonObject> share(const QString &column, const QString &value);

    NRServerDatabase &m_db;
};

} // namespace Norvik::Server
