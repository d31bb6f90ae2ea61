#pragma once

#include <QByteArray>

#include <array>
#include <cstdint>

namespace Norvik::Ui {

// Splits a received Telnet byte stream into user data and the answers owed to
// the peer's option negotiation. Commands cut by a read boundary are kept and
// completed by the next read; subnegotiations are dropped unanswered.
class NRTelnetParser
{
public:
    static constexpr quint8 kIac = 255;
    static constexpr quint8 kDont = 254;
    static constexpr quint8 kDo = 253;
    static constexpr quint8 kWont = 252;
    static constexpr quint8 kWill = 251;
    static constexpr quint8 kSb = 250;
    static constexpr quint8 kSe = 240;
    static constexpr quint8 kEcho = 1;
    static constexpr quint8 kSuppressGoAhead = 3;

    struct Result
    {
        QByteArray data;    // received bytes with commands removed, IAC IAC as one 255
        QByteArray answers; // IAC verb option triples to send back, in order
    };

    Result feed(const QByteArray &bytes);
    // Forgets the kept bytes and the negotiation history (a new connection).
    void reset();
    const QByteArray &carryOver() const { return m_carry; }

    // The fixed answer to a request: DO/DONT/WILL/WONT for WILL/WONT/DO/DONT.
    static quint8 answerVerb(quint8 verb, quint8 option);

private:
    void negotiate(quint8 verb, quint8 option, QByteArray &answers);

    QByteArray m_carry;
    // The last request answered per option, for the peer's side (WILL/WONT)
    // and ours (DO/DONT); 0 = none. A peer that repeats or acknowledges what
    // was just answered gets no second answer, so the exchange cannot loop.
    std::array<quint8, 256> m_lastPeerSide{};
    std::array<quint8, 256> m_lastOurSide{};
};

} // namespace Norvik::Ui
