#pragma once

#include <QList>
#include <QString>
#include <QStringList>

namespace Norvik::Tessel {

// Who may connect, from where and when, as stored at the moment of the read.
// The two approval modes are kept apart: the machine's may only restrict what
// the user's allows.
struct NRAccessPolicy
{
    QStringList allowedIpRanges;
    QString allowedTimeStart;
    QString allowedTimeEnd;
    QList<int> allowedDaysOfWeek;
    QStringList trustedTechnicians;
    int userApprovalMode = -1;
    int machineApprovalMode = -1;

    enum Decision : int { Ask = 0, Approve = 1, Refuse = 2 };

    // 0 ask the person at the PC, 1 approve, 2 refuse.
    int approvalDecision(bool localAutoApprove, bool technicianTrusted) const;
    bool isWhitelistOnly() const;
};

} // namespace Norvik::Tessel
