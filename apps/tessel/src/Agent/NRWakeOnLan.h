#pragma once

#include "Agent/NRManagementCommand.h"

#include <QByteArray>
#include <QHostAddress>
#include <QString>

#include <optional>

namespace Norvik::Agent {

// Wakes another machine of the local network with a magic packet.
class NRWakeOnLan
{
public:
    NRWakeOnLan() = delete;

    // The six address bytes of "aa:bb:cc:dd:ee:ff", "aa-bb-..." or twelve bare
    // hex digits; the error text otherwise.
    static std::optional<QByteArray> parseMac(const QString &mac, QString &error);
    // Six 0xFF bytes and the address sixteen times: 102 bytes.
    static QByteArray magicPacket(const QByteArray &mac);
    // The target is 255.255.255.255:9; tests aim it at a listener of their own.
    static NRCommandResult handleWakeOnLan(const NRManagementCommand &command,
                                           const QHostAddress &target = QHostAddress(QHostAddress::Broadcast),
                                           quint16 port = 9);
};

} // namespace Norvik::Agent
