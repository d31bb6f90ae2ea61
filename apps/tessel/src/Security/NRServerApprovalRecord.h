#pragma once

#include <QString>

namespace Norvik::Tessel {

// The approval mode last adopted from the management server and the device it
// was adopted for; empty when none was recorded.
struct NRServerApprovalRecord
{
    QString lastServerApprovalMode;
    QString lastServerApprovalModeDevice;
};

} // namespace Norvik::Tessel
