/*
 * Strips telnet commands from a byte stream and answers option negotiation. feed returns the plain
 * data and a run of three-byte answers, and carries an incomplete command over to the next call in
 * m_carry. The last verb seen for each option and side suppresses repeated answers, and reset
 * clears both tables along with the carry.
 */
#include "Norvik/Ui/NRTelnetParser.h"

namespace Norvik::Ui {

// Accepts the peer's WILL for ECHO and SUPPRESS-GO-AHEAD with DO and refuses any other WILL with
// DONT. It agrees to DO only for SUPPRESS-GO-AHEAD, and answers a WONT with DONT and a DONT with
// WONT.
quint8 NRTelnetParser::answerVerb(quint8 verb, quint8 option)
{
    switch (verb) {
    case kWill:
        return option == kEcho || option == kSuppressGoAhead ? kDo : kDont;
    case kWont:
        return kDont;
    case kDo:
        return option == kSuppressGoAhead ? kWill : kWont;
    default: // DONT
        return kWont;
    }
}

void NRTelnetParser::reset()
{
    m_carry.clear();
    m_lastPeerSide.fill(0);
    m_lastOurSide.fill(0);
}

void NRTelnetParser::negotiate(quint8 verb, quint8 option, QByteArray &answers)
{
    // WILL and WONT concern the peer's side, DO and DONT ours. A verb repeated for the same option
    // is not answered again, so WILL ECHO twice yields one DO ECHO.
    quint8 &last = (verb == kWill || verb == kWont) ? m_lastPeerSide[option] : m_lastOurSide[option];
    if (last == verb)
        return;
    last = verb;
    answers.append(char(kIac));
    answers.append(char(answerVerb(verb, option)));
    answers.append(char(option));
}

NRTelnetParser::Result NRTelnetParser::feed(const QByteArray &bytes)
{
    const QByteArray data = m_carry + bytes;
    m_carry.clear();
    Result result;
    const qsizetype n = data.size();
    const auto at = [&data](qsizetype k) { return quint8(data.at(k)); };
    qsizetype i = 0;
    while (i < n) {
        const quint8 b = at(i);
        if (b != kIac) {
            result.data.append(char(b));
            ++i;
            continue;
        }
        // A lone IAC at the end may start a command in the next chunk, so it is carried.
        if (i == n - 1) {
            m_carry = data.mid(i);
            break;
        }
        const quint8 command = at(i + 1);
        if (command == kIac) {
            result.data.append(char(kIac));
            i += 2;
        } else if (command == kSb) {
            if (i + 1 == n - 1)
                break; // IAC SB closes the data: nothing to keep
            qsizetype k = i + 2;
            while (k < n - 1 && !(at(k) == kIac && at(k + 1) == kSe))
                ++k;
            // Unterminated: dropped up to the last byte, which is scanned
            // like any other (an IAC there is kept for the next read).
            i = k < n - 1 ? k + 2 : n - 1;
        } else if (command >= kWill && command <= kDont) {
            // Example: a chunk ending in IAC WILL is carried, and a next chunk starting with ECHO
            // completes the triple.
            if (i + 2 >= n) {
                m_carry = data.mid(i);
                break;
            }
            negotiate(command, at(i + 2), result.answers);
            i += 3;
        } else {
            i += 2; // two-byte commands (NOP, GA, ...)
        }
    }
    return result;
}

} // namespace Norvik::Ui
