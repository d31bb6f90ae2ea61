#pragma once

#include <QString>

namespace Norvik::Hub {

// A credential the technician typed for the very next built-in launch of one
// device and protocol (lower case); it is never stored.
struct NRLaunchCredential
{
    QString deviceId;
    QString protocol;
    QString username;
    QString password;
    QString domain;
};

} // namespace Norvik::Hub
