/*
 * Turns a management command's "mac" parameter into a Wake-on-LAN magic packet and sends it as one
 * UDP datagram, answering with a "wol_result" success or failure. parseMac validates the address,
 * magicPacket builds the bytes and handleWakeOnLan sends them.
 */
#include "Agent/NRWakeOnLan.h"

#include "Norvik/Core/NRLogger.h"

#include <QJsonObject>
#include <QUdpSocket>

namespace Norvik::Agent {

std::optional<QByteArray> NRWakeOnLan::parseMac(const QString &mac, QString &error)
{
    QString digits = mac;
    // Only ':' and '-' are dropped, in any mix, so "AA-BB-CC-DD-EE-FF" becomes twelve digits.
    // Spaces or dots stay in and fail the checks below.
    digits.remove(QLatin1Char(':')).remove(QLatin1Char('-'));
    if (digits.size() != 12) {
        error = QStringLiteral("Invalid MAC address format");
        return std::nullopt;
    }
    for (const QChar c : digits) {
        if (!c.isDigit() && !(c.toLower() >= QLatin1Char('a') && c.toLower() <= QLatin1Char('f'))) {
            error = QStringLiteral("Failed to parse MAC address");
            return std::nullopt;
        }
    }
    return QByteArray::fromHex(digits.toLatin1());
}

QByteArray NRWakeOnLan::magicPacket(const QByteArray &mac)
{
    QByteArray packet(6, char(0xFF));
    for (int i = 0; i < 16; ++i)
        packet.append(mac);
    return packet;
}

NRCommandResult NRWakeOnLan::handleWakeOnLan(const NRManagementCommand &command, const QHostAddress &target, quint16 port)
{
    const QString resultType = QStringLiteral("wol_result");
    const QString mac = command.params.value(QLatin1String("mac")).toString();
    QString error;
    const auto address = parseMac(mac, error);
    if (!address)
        return NRCommandResult::failure(command.id, resultType, error);
    const QByteArray packet = magicPacket(*address);
    QUdpSocket socket;
    const qint64 sent = socket.writeDatagram(packet, target, port);
    // writeDatagram returns -1 on an error. A shorter count is also a failure, since the packet is
    // only of use whole.
    if (sent != packet.size())
        return NRCommandResult::failure(command.id, resultType,
                                        QStringLiteral("Failed to send magic packet: ") + socket.errorString());
    NR_LOG_INFO(QStringLiteral("WOL magic packet sent"), {QStringLiteral("mac"), mac});
    return NRCommandResult::success(command.id, resultType, QJsonObject{{QStringLiteral("mac"), mac}});
}

} // namespace Norvik::Agent
