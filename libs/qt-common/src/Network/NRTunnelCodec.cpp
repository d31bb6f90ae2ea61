#include "Norvik/Network/NRTunnelCodec.h"

#include <QtEndian>

namespace Norvik::Network::NRTunnelCodec {

namespace {

QByteArray frame(quint32 connId, quint8 flags, const QByteArray &payload)
{
    QByteArray out = encodeHeader(connId, flags, static_cast<quint32>(payload.size()));
    out.append(payload);
    return out;
}

} // namespace

QByteArray encodeHeader(quint32 connId, quint8 flags, quint32 length)
{
    QByteArray out(kHeaderSize, '\0');
    out[0] = static_cast<char>(kMarker);
    qToBigEndian<quint32>(connId, out.data() + 1);
    out[7] = static_cast<char>(flags);
    qToBigEndian<quint32>(length, out.data() + 8);
    return out;
}

QByteArray encodeOpen(quint32 connId, const QString &host, quint16 port)
{
    QByteArray payload = host.toUtf8();
    payload.append('\0');
    payload.append(QByteArray::number(port));
    return frame(connId, kOpen, payload);
}

QByteArray encodeData(quint32 connId, const QByteArray &bytes)
{
    return frame(connId, kData, bytes);
}

QByteArray encodeClose(quint32 connId)
{
    return encodeHeader(connId, kClose, 0);
}

QByteArray encodeError(quint32 connId, const QString &reason)
{
    return frame(connId, kError, reason.toUtf8());
}

std::optional<NRTunnelFrame> decode(const QByteArray &bytes)
{
    if (bytes.size() < kHeaderSize || static_cast<quint8>(bytes[0]) != kMarker)
        return std::nullopt;
    const char *p = bytes.constData();
    NRTunnelFrame out;
    out.connId = qFromBigEndian<quint32>(p + 1);
    out.reserved = qFromBigEndian<quint16>(p + 5);
    out.flags = static_cast<quint8>(p[7]);
    const quint32 length = qFromBigEndian<quint32>(p + 8);
    if (quint64(length) > quint64(bytes.size() - kHeaderSize))
        return std::nullopt;
    out.payload = bytes.mid(kHeaderSize, length);
    return out;
}

std::optional<NRTunnelTarget> parseOpenPayload(const QByteArray &payload)
{
    const qsizetype zero = payload.indexOf('\0');
    if (zero <= 0)
        return std::nullopt;
    const QString host = QString::fromUtf8(payload.constData(), zero);
    bool ok = false;
    const int port = payload.mid(zero + 1).toInt(&ok, 10);
    if (!ok || port < 1 || port > 65535 || host.isEmpty())
        return std::nullopt;
    return NRTunnelTarget{host, port};
}

} // namespace Norvik::Network::NRTunnelCodec
