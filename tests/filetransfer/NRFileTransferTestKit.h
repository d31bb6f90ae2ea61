#pragma once

// Small helpers shared by the file-transfer tests: files with known content,
// their digests and raw chunk frames as a hostile peer would write them.

#include "FileTransfer/NRFileChunkHeader.h"

#include "Norvik/Network/NRFrameCodec.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QString>

#include <atomic>

namespace NRFileTransferTestKit {

// A file of `size` pseudo-random bytes (seeded), written in fixed blocks.
inline bool makeFile(const QString &path, qint64 size, quint32 seed = 1)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    QRandomGenerator gen(seed);
    QByteArray block(1 << 20, Qt::Uninitialized);
    for (qint64 left = size; left > 0;) {
        const qint64 n = std::min<qint64>(left, block.size());
        gen.fillRange(reinterpret_cast<quint32 *>(block.data()), qsizetype(block.size() / 4));
        if (f.write(block.constData(), n) != n)
            return false;
        left -= n;
    }
    return true;
}

inline QString sha256Of(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash h(QCryptographicHash::Sha256);
    h.addData(&f);
    return QString::fromLatin1(h.result().toHex());
}

inline QByteArray sha256Raw(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
}

// One chunk frame; sealed with the header as associated data when a key is given.
inline QByteArray chunkFrame(std::atomic<quint32> &seq, const QString &name, qint64 total, qint32 index,
                             qint32 count, const QByteArray &digest, const QByteArray &data,
                             const QByteArray &key = {})
{
    Norvik::Agent::NRFileChunkHeader h;
    h.name = name;
    h.totalSize = total;
    h.chunkIndex = index;
    h.totalChunks = count;
    h.digest = digest;
    const QByteArray payload = h.encode(data);
    return key.isEmpty() ? Norvik::Network::NRFrameCodec::encodeFrame(seq, 32, payload)
                         : Norvik::Network::NRFrameCodec::sealFrame(seq, 32, payload, key);
}

// Every frame of a whole file held in memory.
inline QList<QByteArray> fileFrames(std::atomic<quint32> &seq, const QString &name, const QByteArray &content,
                                    const QByteArray &key = {})
{
    QList<QByteArray> out;
    const qint32 count = qint32((content.size() + 65535) / 65536);
    for (qint32 i = 0; i < count; ++i)
        out.append(chunkFrame(seq, name, content.size(), i, count, i == 0 ? sha256Raw(content) : QByteArray(),
                              content.mid(qsizetype(i) * 65536, 65536), key));
    return out;
}

// Names of the entries of a folder, hidden ones included.
inline QStringList entries(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

} // namespace NRFileTransferTestKit
