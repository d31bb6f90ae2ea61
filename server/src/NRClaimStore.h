#pragma once

#include "NRAccountStore.h"
#include "NRDeviceStore.h"
#include "NRServerDatabase.h"

#include <QJsonObject>
#include <QString>

namespace Norvik::Server {

// Claims of announced PCs by organisations. A claim names the PC by its
// Connection ID; a PC that announced that it asks first ("claimAcceptance")
// joins the organisation only when the person at it accepts, any other PC at
// once; a PC that belongs to another organisation always waits for its own
// acceptance. Claims of several organisations may wait on one PC, oldest
// first; each has an identifier of its own, which the PC's answer names, so
// that an answer always means the organisation that was shown to the person.
//
// The device secret a claim hands the PC is never stored: it is derived from
// the PC's agent secret (which the PC presents when it reads its claims) and
// a random salt kept per device; only its digest is stored, as for any device.
class NRClaimStore
{
public:
    enum class Outcome { Created, AlreadyYours, NotFound, Failed };
    struct ClaimResult
    {
        Outcome outcome = Outcome::Failed;
        QString deviceId;
    };
    enum class Answer { Done, NoClaim, Failed };

    NRClaimStore(NRServerDatabase &db, NRDeviceStore &devices);

    // Announces say whether the PC asks before a claim takes effect.
    bool recordClaimAcceptance(const QString &deviceId, bool asks);
    ClaimResult claim(const NRUser &user, const QString &connectionId);
    // {"claims": the PC's accepted claim with its device secret,
    //  "pendingClaims": the claims that wait for the person at the PC, oldest
    //  first, each under its own identifier}
    std::optional<QJsonObject> claimsOf(const NRDevice &device, const QString &agentSecret);
    // The PC a claim (waiting or answered) was made on; empty when the
    // identifier names none.
    QString deviceOfClaim(const QString &claimId);
    Answer answer(const NRDevice &device, const QString &claimId, bool accept);
    // The organisation takes back its claim that still waits on the PC;
    // false when it holds none there.
    bool withdraw(const QString &tenantId, const QString &deviceId);

private:
    bool asksBeforeClaim(const QString &deviceId);
    bool hasAgentSecret(const QString &deviceId);
    bool acceptClaim(const QString &deviceId, const QString &tenantId);
    // The salt of the device's secret, created (with the secret's digest) on first use.
    QString deviceSecret(const NRDevice &device, const QString &agentSecret);

    NRServerDatabase &m_db;
    NRDeviceStore &m_devices;
};

} // namespace Norvik::Server
