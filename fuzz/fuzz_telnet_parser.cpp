// Telnet stream parser: never reads out of bounds, answers only with whole
// IAC verb option triples of the fixed policy, keeps at most an IAC and its
// verb between reads, and gives the same data and answers however a stream
// without subnegotiation is cut into reads.
#include "Norvik/Ui/NRTelnetParser.h"

#include <cstdint>
#include <cstdlib>

using Norvik::Ui::NRTelnetParser;

namespace {

void checkAnswers(const QByteArray &answers)
{
    if (answers.size() % 3 != 0)
        std::abort();
    for (qsizetype i = 0; i < answers.size(); i += 3) {
        const quint8 verb = quint8(answers.at(i + 1));
        if (quint8(answers.at(i)) != NRTelnetParser::kIac || verb < NRTelnetParser::kWill || verb > NRTelnetParser::kDont)
            std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    unsigned seed = data[0];
    const QByteArray stream(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));

    NRTelnetParser whole;
    const NRTelnetParser::Result expected = whole.feed(stream);
    checkAnswers(expected.answers);
    if (expected.data.size() > stream.size() || whole.carryOver().size() > 2)
        std::abort();

    NRTelnetParser pieces;
    QByteArray gotData;
    QByteArray gotAnswers;
    qsizetype at = 0;
    while (at < stream.size()) {
        seed = seed * 1103515245u + 12345u;
        const qsizetype length = qsizetype((seed >> 16) % 9);
        const NRTelnetParser::Result r = pieces.feed(stream.mid(at, length));
        checkAnswers(r.answers);
        if (pieces.carryOver().size() > 2)
            std::abort();
        gotData += r.data;
        gotAnswers += r.answers;
        at += length;
    }
    // Subnegotiations are dropped per read, so only streams without SB must
    // come out the same.
    if (!stream.contains(char(NRTelnetParser::kSb)) && (gotData != expected.data || gotAnswers != expected.answers))
        std::abort();
    return 0;
}
