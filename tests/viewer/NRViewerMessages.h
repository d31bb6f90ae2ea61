#pragma once

// Frames-channel messages as the receiving side's transport writes them, for
// the viewer's tests, fuzz target and benchmark: a chunk (0xFE, u32 message
// id, u16 index, u16 count, big-endian, then the slice) and a changed region
// (0x01, u16 x, y, width, height, then the JPEG).

#include <QByteArray>
#include <QtEndian>

namespace NRViewerMessages {

inline QByteArray chunk(quint32 id, quint16 index, quint16 count, const QByteArray &payload)
{
    QByteArray out(9, '\0');
    auto *p = reinterpret_cast<uchar *>(out.data());
    p[0] = 0xFE;
    qToBigEndian(id, p + 1);
    qToBigEndian(index, p + 5);
    qToBigEndian(count, p + 7);
    return out + payload;
}

inline QByteArray region(int x, int y, int width, int height, const QByteArray &jpeg)
{
    QByteArray out(9, '\0');
    auto *p = reinterpret_cast<uchar *>(out.data());
    p[0] = 0x01;
    qToBigEndian(quint16(x), p + 1);
    qToBigEndian(quint16(y), p + 3);
    qToBigEndian(quint16(width), p + 5);
    qToBigEndian(quint16(height), p + 7);
    return out + jpeg;
}

} // namespace NRViewerMessages
