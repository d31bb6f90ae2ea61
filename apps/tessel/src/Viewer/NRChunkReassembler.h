#pragma once

#include <QByteArray>
#include <QList>
#include <QtGlobal>

#include <map>
#include <optional>

namespace Norvik::Hub {

// Gathers the chunks of picture messages that arrived split on the peer's
// frames channel. The table is bounded so that a hostile or broken sender
// cannot grow the console's memory: at most 50 unfinished messages, each for
// at most 2000 ms, at most 4096 chunks and 32 MiB per message and 64 MiB in
// all. Every message given up on counts as dropped; the caller turns a non-zero
// dropped count into a keyframe request.
class NRChunkReassembler
{
public:
    static constexpr int kMaxEntries = 50;
    static constexpr qint64 kMaxAgeMs = 2000;
    static constexpr int kMaxChunkCount = 4096;
    static constexpr qint64 kMaxMessageBytes = qint64(32) * 1024 * 1024;
    static constexpr qint64 kMaxTableBytes = qint64(64) * 1024 * 1024;
    static constexpr qint64 kWarnIntervalMs = 1000;

    // The whole message once its last missing chunk arrived, else nothing.
    std::optional<QByteArray> addChunk(quint32 id, quint16 index, quint16 count, const QByteArray &payload,
                                       qint64 nowMs);
    // Removes the entries whose first chunk is more than 2000 ms old.
    int purgeExpired(qint64 nowMs);

    int droppedCount() const { return m_dropped; }
    void setDroppedCount(int count) { m_dropped = count; }

    int entryCount() const { return int(m_entries.size()); }
    qint64 bytesHeld() const { return m_bytes; }
    qint64 peakBytes() const { return m_peakBytes; }
    void clear();

private:
    struct Entry
    {
        QList<QByteArray> slots;
        qint64 received = 0;
        qint64 firstMs = 0;
        qint64 bytes = 0;
    };
    using Table = std::map<quint32, Entry>;

    Table::iterator oldest();
    void drop(Table::iterator it);
    void refuse(const char *what, quint32 id, qint64 size, qint64 nowMs);

    Table m_entries;
    int m_dropped = 0;
    qint64 m_bytes = 0;
    qint64 m_peakBytes = 0;
    qint64 m_lastWarnMs = 0;
    bool m_warned = false;
    int m_suppressed = 0;
};

} // namespace Norvik::Hub
