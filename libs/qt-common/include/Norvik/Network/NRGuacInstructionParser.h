#pragma once

#include "Norvik/Network/NRGuacInstruction.h"

#include <QByteArray>
#include <QStringList>

#include <optional>

namespace Norvik::Network {

// Incremental reader of gateway instructions: received bytes are appended
// however the transport split them, and next() hands out whole instructions
// one at a time. The read position stays at the start of the instruction
// being received until it is whole; the scan of an unfinished instruction
// resumes where it stopped, so a large value arriving in many pieces is
// scanned once.
//
// Malformed input (a non-digit in a length, an impossible UTF-8 lead byte, a
// byte other than "," or ";" after a value, or an unfinished instruction of
// more than kMaxPendingBytes) is never handed out; isMalformed() reports it and
// the parser stays stuck until clear(), so its owner can drop the stream.
class NRGuacInstructionParser
{
public:
    // Consumed bytes are dropped from the buffer only beyond this much.
    static constexpr qsizetype kCompactThreshold = 131072;
    static constexpr qsizetype kMaxPendingBytes = 16 * 1024 * 1024;

    void append(const QByteArray &bytes);
    std::optional<NRGuacInstruction> next();
    void clear();

    bool isMalformed() const { return m_malformed; }
    qsizetype readPosition() const { return m_pos; }
    qsizetype bufferedBytes() const { return m_buffer.size(); }

private:
    enum class Phase { Length, Value };

    std::optional<NRGuacInstruction> parseNext();
    std::optional<NRGuacInstruction> incomplete(qsizetype scanAt);
    std::optional<NRGuacInstruction> malformed();
    void restartInstruction();

    QByteArray m_buffer;
    qsizetype m_pos = 0;          // start of the instruction being read
    // Resumable scan of that instruction.
    qsizetype m_scan = 0;
    Phase m_phase = Phase::Length;
    qint64 m_length = 0;
    bool m_lengthOverflow = false;
    qsizetype m_valueStart = 0;
    qint64 m_units = 0;
    QStringList m_elements;
    bool m_malformed = false;
};

} // namespace Norvik::Network
