/*
 * Writes and reads the chunk payload with the layout given in the header. encode sizes one buffer
 * for everything and fills it in place. parse accepts a payload that stops inside the digest and
 * reports where the data begins.
 */
#include "FileTransfer/NRFileChunkHeader.h"

#include <QtEndian>

#include <algorithm>
#include <cstring>

namespace Norvik::Agent {

QByteArray NRFileChunkHeader::encode(const char *data, qint64 size) const
{
    const QByteArray utf8 = name.toUtf8();
    const qsizetype n = utf8.size();
    // Uses a single allocation: 2 bytes of length, the name, 48 bytes of fixed fields and digest,
    // then the data. For example, the name "a.txt" with 100 bytes of data gives 155 bytes.
    QByteArray out(2 + n + 48 + qsizetype(size), Qt::Uninitialized);
    char *p = out.data();
    // Only the low 16 bits of the length fit; readers take them unsigned.
    qToBigEndian<quint16>(quint16(n & 0xFFFF), p);
    std::memcpy(p + 2, utf8.constData(), size_t(n));
    p += 2 + n;
    qToBigEndian<qint64>(totalSize, p);
    qToBigEndian<qint32>(chunkIndex, p + 8);
    qToBigEndian<qint32>(totalChunks, p + 12);
    // Zeroing first means a short digest is padded and an empty one becomes the all-zero digest.
    std::memset(p + 16, 0, kDigestSize);
    std::memcpy(p + 16, digest.constData(), size_t(std::min<qsizetype>(digest.size(), kDigestSize)));
    if (size > 0)
        std::memcpy(p + 48, data, size_t(size));
    return out;
}

std::optional<NRFileChunkHeader> NRFileChunkHeader::parse(const QByteArray &payload, qsizetype *dataOffset)
{
    if (payload.size() < 2)
        return std::nullopt;
    const char *p = payload.constData();
    const qsizetype n = qFromBigEndian<quint16>(p);
    // Requiring N + 18 bytes guarantees that total size, chunk index and total chunks are all
    // present, so only the digest can be short.
    if (payload.size() < n + kMinimumSize)
        return std::nullopt;
    NRFileChunkHeader header;
    header.name = QString::fromUtf8(p + 2, n);
    const char *fields = p + 2 + n;
    header.totalSize = qFromBigEndian<qint64>(fields);
    header.chunkIndex = qFromBigEndian<qint32>(fields + 8);
    // The digest field may be cut short (or missing); what is missing reads as zero.
    char rest[4 + kDigestSize] = {};
    // The check above leaves at least 4 bytes here, so totalChunks always comes from the payload.
    // For example, N = 5 and a 40-byte payload give 21 bytes: the count and 17 digest bytes.
    const qsizetype available = std::min<qsizetype>(payload.size() - (n + 14), qsizetype(sizeof rest));
    std::memcpy(rest, fields + 12, size_t(available));
    header.totalChunks = qFromBigEndian<qint32>(rest);
    header.digest = QByteArray(rest + 4, kDigestSize);
    // Clamped so that a payload ending inside the digest gives an offset at its end and an empty
    // data range.
    const qsizetype start = std::min<qsizetype>(n + kFixedSize, payload.size());
    if (dataOffset)
        *dataOffset = start;
    return header;
}

bool NRFileChunkHeader::isZeroDigest(const QByteArray &digest)
{
    return std::all_of(digest.cbegin(), digest.cend(), [](char c) { return c == 0; });
}

} // namespace Norvik::Agent
