#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <optional>

namespace Norvik::Network {

// One frame of a TCP tunnel: marker 0x10, connection id, two reserved bytes,
// kind, payload length (all big-endian), then the payload.
struct NRTunnelFrame
{
    quint32 connId = 0;
    quint16 reserved = 0;
    quint8 flags = 0; // 1 OPEN, 2 DATA, 4 CLOSE, 8 ERROR
    QByteArray payload;
};

// Target named by an OPEN frame.
struct NRTunnelTarget
{
    QString host;
    int port = 0;
};

namespace NRTunnelCodec {

inline constexpr quint8 kMarker = 0x10;
inline constexpr int kHeaderSize = 12;
inline constexpr quint8 kOpen = 1;
inline constexpr quint8 kData = 2;
inline constexpr quint8 kClose = 4;
inline constexpr quint8 kError = 8;

QByteArray encodeHeader(quint32 connId, quint8 flags, quint32 length);
QByteArray encodeOpen(quint32 connId, const QString &host, quint16 port);
QByteArray encodeData(quint32 connId, const QByteArray &bytes);
QByteArray encodeClose(quint32 connId);
QByteArray encodeError(quint32 connId, const QString &reason);

std::optional<NRTunnelFrame> decode(const QByteArray &bytes);
std::optional<NRTunnelTarget> parseOpenPayload(const QByteArray &payload);

} // namespace NRTunnelCodec

} // namespace Norvik::Network
