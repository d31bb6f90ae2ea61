#pragma once

#include <QFuture>
#include <QString>

namespace Norvik::Tessel {

class NRTesselApp;

// Sends a newly committed unattended password to the server's approval
// configuration of this device. Success is logged; a refused or unanswered
// push is logged and shown to the user. Gives the future of the reaction (a
// finished one when nothing was sent).
QFuture<void> pushUnattendedPassword(NRTesselApp *app, const QString &deviceId, const QString &password);

} // namespace Norvik::Tessel
