/*
 * Splits a byte stream into instructions incrementally: append adds bytes, and next returns one
 * complete instruction or nothing. Between calls it keeps where it stopped (scan offset, phase,
 * declared length and units counted so far), so bytes already scanned are not scanned again when
 * more data arrives. Declared lengths count UTF-16 units, so values are walked one UTF-8 sequence
 * at a time. Consumed bytes stay until m_pos passes kCompactThreshold and are removed on a later
 * append. A bad byte, a wrong terminator or an unfinished instruction longer than kMaxPendingBytes
 * sets a malformed flag that only clear resets.
 */
#include "Norvik/Network/NRGuacInstructionParser.h"

#include <cstring>
#include <limits>

namespace Norvik::Network {

void NRGuacInstructionParser::append(const QByteArray &bytes)
{
    if (bytes.isEmpty())
        return;
    m_buffer.append(bytes);
    // All saved offsets shift together. Compaction happens only here, never inside parseNext, so
    // the data pointer it takes stays valid for the whole parse.
    if (m_pos > kCompactThreshold) {
        m_buffer.remove(0, m_pos);
        m_scan -= m_pos;
        m_valueStart -= m_pos;
        m_pos = 0;
    }
}

std::optional<NRGuacInstruction> NRGuacInstructionParser::next()
{
    if (m_malformed)
        return std::nullopt;
    return parseNext();
}

void NRGuacInstructionParser::clear()
{
    m_buffer.clear();
    m_pos = 0;
    m_malformed = false;
    restartInstruction();
}

void NRGuacInstructionParser::restartInstruction()
{
    m_scan = m_pos;
    m_phase = Phase::Length;
    m_length = 0;
    m_lengthOverflow = false;
    m_valueStart = m_pos;
    m_units = 0;
    m_elements.clear();
}

std::optional<NRGuacInstruction> NRGuacInstructionParser::incomplete(qsizetype scanAt)
{
    // The pending limit counts from m_pos, the start of the unfinished instruction, not from the
    // start of the buffer.
    m_scan = scanAt;
    if (m_buffer.size() - m_pos > kMaxPendingBytes)
        return malformed();
    return std::nullopt;
}

std::optional<NRGuacInstruction> NRGuacInstructionParser::malformed()
{
    m_malformed = true;
    return std::nullopt;
}

std::optional<NRGuacInstruction> NRGuacInstructionParser::parseNext()
{
    const char *data = m_buffer.constData();
    const qsizetype size = m_buffer.size();
    qsizetype i = m_scan;
    // Digits beyond this limit are still consumed but no longer added, so m_length cannot
    // overflow.
    constexpr qint64 kMaxLength = std::numeric_limits<qint32>::max();

    for (;;) {
        if (m_phase == Phase::Length) {
            while (i < size) {
                const char c = data[i];
                // Digits run up to the "."; any other byte is fatal. "4.size;" reads a length of
                // 4.
                if (c == '.')
                    break;
                if (c < '0' || c > '9')
                    return malformed();
                if (!m_lengthOverflow) {
                    m_length = m_length * 10 + (c - '0');
                    if (m_length > kMaxLength)
                        m_lengthOverflow = true;
                }
                ++i;
            }
            if (i >= size)
                return incomplete(i);
            if (m_lengthOverflow)
                m_length = 0;
            ++i; // the "."
            m_phase = Phase::Value;
            m_valueStart = i;
            m_units = 0;
        }

        // The value: one UTF-8 sequence at a time until the UTF-16 count is reached.
        while (m_units < m_length) {
            if (i >= size)
                return incomplete(i);
            const auto lead = static_cast<unsigned char>(data[i]);
            qsizetype bytes = 1;
            int units = 1;
            if (lead < 0x80) {
                // Plain ASCII runs take the short path: one unit per byte.
                qsizetype end = i + 1;
                // The fast scan stops at the end of the value, so the following "," or ";" is
                // never counted: for "4.size;" the limit is four bytes past "s".
                const qsizetype limit = std::min<qint64>(size, i + (m_length - m_units));
                // Eight bytes at a time while none has its high bit set.
                while (end + 8 <= limit) {
                    quint64 word;
                    std::memcpy(&word, data + end, sizeof word);
                    if (word & 0x8080808080808080ULL)
                        break;
                    end += 8;
                }
                while (end < limit && static_cast<unsigned char>(data[end]) < 0x80)
                    ++end;
                m_units += end - i;
                i = end;
                continue;
            } else if (lead >= 0xC0 && lead <= 0xDF) {
                bytes = 2;
            } else if (lead >= 0xE0 && lead <= 0xEF) {
                bytes = 3;
            } else if (lead >= 0xF0 && lead <= 0xF7) {
                bytes = 4;
                // A four-byte sequence stands for one character outside the BMP, which takes two
                // UTF-16 units. Lead bytes from 0x80 to 0xBF, or 0xF8 and above, are fatal.
                units = 2;
            } else {
                return malformed();
            }
            // A sequence cut off at the end of the buffer is resumed from its lead byte once more
            // bytes arrive.
            if (i + bytes > size)
                return incomplete(i);
            i += bytes;
            m_units += units;
        }
        // Checked before the element is stored, so a retry after more bytes arrive does not store
        // it twice.
        if (i >= size)
            return incomplete(i);

        m_elements.append(QString::fromUtf8(data + m_valueStart, i - m_valueStart));
        const char terminator = data[i];
        if (terminator == ',') {
            ++i;
            m_phase = Phase::Length;
            m_length = 0;
            m_lengthOverflow = false;
            continue;
        }
        if (terminator != ';') {
            // The element is removed and the scan left at the bad terminator.
            m_elements.removeLast();
            m_scan = i;
            return malformed();
        }
        NRGuacInstruction instr;
        // The first element is the opcode and the rest are arguments; m_pos moves past ";" so the
        // next call starts on the following instruction.
        instr.opcode = m_elements.takeFirst();
        instr.args = std::move(m_elements);
        m_pos = i + 1;
        restartInstruction();
        return instr;
    }
}

} // namespace Norvik::Network
