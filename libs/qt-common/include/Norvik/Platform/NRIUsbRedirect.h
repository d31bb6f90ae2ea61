#pragma once

#include "Norvik/Platform/NRUsbDeviceInfo.h"
#include "Norvik/Platform/NRUsbRedirectStatus.h"

#include <QList>
#include <QString>

namespace Norvik::Redirect {

// Local USB devices shared over the network, and remote ones attached here.
class NRIUsbRedirect
{
public:
    virtual ~NRIUsbRedirect() = default;

    // The local devices with their bus ids and share state; listing does not
    // change what deviceStatus() reports.
    virtual QList<NRUsbDeviceInfo> enumerateDevices() = 0;
    virtual bool shareDevice(const QString &busId) = 0;
    virtual bool unshareDevice(const QString &busId) = 0;
    virtual bool attachRemoteDevice(const QString &host, const QString &busId) = 0;
    virtual bool detachDevice(const QString &busId) = 0;
    // Shared while this object has shared the device and not released it,
    // else Available.
    virtual NRUsbRedirectStatus deviceStatus(const QString &busId) const = 0;
    virtual QString lastError() const = 0;
    // Withdraws the offer like unshareDevice(); on failure copies lastError()
    // into error and deviceStatus() into status, each only when given.
    virtual bool releaseDevice(const QString &busId, QString *error, NRUsbRedirectStatus *status) = 0;

protected:
    NRIUsbRedirect() = default;
    NRIUsbRedirect(const NRIUsbRedirect &) = delete;
    NRIUsbRedirect &operator=(const NRIUsbRedirect &) = delete;
};

} // namespace Norvik::Redirect
