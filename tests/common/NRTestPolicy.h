#pragma once

#include "Security/NRSecuritySettings.h"

#include <QSettings>
#include <QString>
#include <QVariant>

// Sets one of the device policy's permissions in the user's store, as the
// settings page would; the readers see it at their next read.
inline void nrSetUserPermission(const QString &key, bool allowed)
{
    auto user = Norvik::Tessel::NRSecuritySettings::openUserStore();
    user->setValue(QStringLiteral("permissions/") + key, allowed);
    user->sync();
}

// Writes one value of the device policy into the user's store (an invalid
// value removes it), as the settings page would.
inline void nrPutPolicy(const QString &key, const QVariant &value)
{
    auto store = Norvik::Tessel::NRSecuritySettings::openUserStore();
    if (value.isValid())
        store->setValue(key, value);
    else
        store->remove(key);
    store->sync();
}
