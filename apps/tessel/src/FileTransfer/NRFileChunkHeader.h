#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <optional>

namespace Norvik::Agent {

// The payload of one file-transfer session frame (type 32), all integers
// big-endian:
//   0      2  name length N (written as the low 16 bits, read unsigned)
//   2      N  name, UTF-8
//   2+N    8  total size
//   10+N   4  chunk index
//   14+N   4  total chunks
//   18+N  32  SHA-256 of the whole file in chunk 0, zeros otherwise
//   50+N   -  file bytes
struct NRFileChunkHeader
{
    static constexpr int kFixedSize = 50; // everything but the name and the data
    static constexpr int kMinimumSize = 18; // a payload shorter than N + 18 is malformed
    static constexpr int kDigestSize = 32;

    QString name;
    qint64 totalSize = 0;
    qint32 chunkIndex = 0;
    qint32 totalChunks = 0;
    QByteArray digest; // always 32 bytes once parsed or encoded

    // The payload for this header and `data`. The digest is zero-padded or cut to 32 bytes.
    QByteArray encode(const char *data, qint64 size) const;
    QByteArray encode(const QByteArray &data) const { return encode(data.constData(), data.size()); }

    // Reads a payload; nothing when it is shorter than N + 18 bytes. A
    // payload that ends inside the digest field gives a zero-padded digest and
    // no data. `dataOffset` receives where the data starts within the payload.
    static std::optional<NRFileChunkHeader> parse(const QByteArray &payload, qsizetype *dataOffset = nullptr);

    static bool isZeroDigest(const QByteArray &digest);
};

} // namespace Norvik::Agent
