#include "Viewer/NRChunkReassembler.h"

#include "Norvik/Core/NRLogger.h"

namespace Norvik::Hub {

std::optional<QByteArray> NRChunkReassembler::addChunk(quint32 id, quint16 index, quint16 count,
                                                      const QByteArray &payload, qint64 nowMs)
{
    if (count == 0 || index >= count)
        return std::nullopt;

    auto it = m_entries.find(id);
    if (it == m_entries.end()) {
        // Refused before any slot list exists: a count like 65535 would
        // otherwise cost a large list for every new id.
        if (count > kMaxChunkCount) {
            ++m_dropped;
            refuse("chunk count too large", id, count, nowMs);
            return std::nullopt;
        }
        while (int(m_entries.size()) >= kMaxEntries)
            drop(oldest());
        Entry entry;
        entry.slots.resize(count);
        entry.firstMs = nowMs;
        it = m_entries.emplace(id, std::move(entry)).first;
    }

    Entry &entry = it->second;
    if (index >= entry.slots.size())
        return std::nullopt;
    if (!entry.slots.at(index).isNull())
        return std::nullopt;

    if (entry.bytes + payload.size() > kMaxMessageBytes) {
        refuse("message too large", id, entry.bytes + payload.size(), nowMs);
        drop(it);
        return std::nullopt;
    }
    // Oldest first until this chunk fits; that may be this very message.
    while (m_bytes + payload.size() > kMaxTableBytes) {
        const auto victim = oldest();
        const bool self = victim == it;
        if (self)
            refuse("chunk table full", id, m_bytes + payload.size(), nowMs);
        drop(victim);
        if (self)
            return std::nullopt;
    }

    // A null slot means "not yet here"; an empty chunk still fills its slot.
    entry.slots[index] = payload.isNull() ? QByteArray("", 0) : payload;
    ++entry.received;
    entry.bytes += payload.size();
    m_bytes += payload.size();
    m_peakBytes = qMax(m_peakBytes, m_bytes);

    if (entry.received < entry.slots.size())
        return std::nullopt;

    QByteArray whole;
    whole.reserve(qsizetype(entry.bytes));
    for (const QByteArray &slice : std::as_const(entry.slots))
        whole.append(slice);
    m_bytes -= entry.bytes;
    m_entries.erase(it);
    return whole;
}

int NRChunkReassembler::purgeExpired(qint64 nowMs)
{
    int removed = 0;
    for (auto it = m_entries.begin(); it != m_entries.end();) {
        if (nowMs - it->second.firstMs > kMaxAgeMs) {
            m_bytes -= it->second.bytes;
            it = m_entries.erase(it);
            ++removed;
        } else {
            ++it;
        }
    }
    m_dropped += removed;
    return removed;
}

void NRChunkReassembler::clear()
{
    m_entries.clear();
    m_bytes = 0;
}

NRChunkReassembler::Table::iterator NRChunkReassembler::oldest()
{
    // The map is ordered by id, so the first of equal times is the lowest id.
    auto best = m_entries.begin();
    for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
        if (it->second.firstMs < best->second.firstMs)
            best = it;
    }
    return best;
}

void NRChunkReassembler::drop(Table::iterator it)
{
    m_bytes -= it->second.bytes;
    m_entries.erase(it);
    ++m_dropped;
}

void NRChunkReassembler::refuse(const char *what, quint32 id, qint64 size, qint64 nowMs)
{
    // One record a second at most: a flood of refusals must not flood the log.
    if (m_warned && nowMs - m_lastWarnMs < kWarnIntervalMs) {
        ++m_suppressed;
        return;
    }
    NR_LOG_WARN(QStringLiteral("Viewer: chunked message refused"), {"reason", QString::fromLatin1(what)},
                {"messageId", qint64(id)}, {"size", size}, {"suppressed", m_suppressed});
    m_warned = true;
    m_lastWarnMs = nowMs;
    m_suppressed = 0;
}

} // namespace Norvik::Hub
