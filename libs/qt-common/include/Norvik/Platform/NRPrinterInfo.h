#pragma once

#include <QString>

namespace Norvik::Redirect {

struct NRPrinterInfo
{
    QString name;
    QString driver;
    QString port;
    bool isDefault = false;
    bool isNetwork = false;
};

} // namespace Norvik::Redirect
