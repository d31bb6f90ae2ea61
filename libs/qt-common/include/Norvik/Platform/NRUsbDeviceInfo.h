#pragma once

#include <QString>
#include <QtGlobal>

namespace Norvik::Redirect {

struct NRUsbDeviceInfo
{
    quint16 vendorId = 0;
    quint16 productId = 0;
    QString manufacturer;
    QString product;
    QString serial;
    QString busId;
    bool isShared = false;
};

} // namespace Norvik::Redirect
