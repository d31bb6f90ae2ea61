#pragma once

#include "Security/NRSecuritySettings.h"

#include <QSettings>
#include <QString>

// Sets one of the device policy's permissions in the user's store, as the
// settings page would; the readers see it at their next read.
inline void nrSetUserPermission(const QString &key, bool allowed)
{
    auto user = Norvik::Tessel::NRSecuritySettings::openUserStore();
    user->setValue(QStringLiteral("permissions/") + key, allowed);
    user->sync();
}
