// Gateway instruction parser: the same bytes give the same instructions and
// the same verdict however they are cut into pieces, and every instruction
// handed out encodes back to something that parses to itself.
#include "Norvik/Network/NRGuacInstruction.h"
#include "Norvik/Network/NRGuacInstructionParser.h"

#include <cstdint>
#include <cstdlib>

using namespace Norvik::Network;

namespace {

QList<NRGuacInstruction> drain(NRGuacInstructionParser &parser)
{
    QList<NRGuacInstruction> out;
    while (auto instr = parser.next())
        out.append(*instr);
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    // The first byte seeds the cut points; the rest is the stream.
    unsigned seed = data[0];
    const QByteArray stream(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));

    NRGuacInstructionParser whole;
    whole.append(stream);
    const QList<NRGuacInstruction> expected = drain(whole);

    NRGuacInstructionParser pieces;
    QList<NRGuacInstruction> got;
    qsizetype at = 0;
    while (at < stream.size()) {
        seed = seed * 1103515245u + 12345u;
        const qsizetype length = qsizetype((seed >> 16) % 17);
        pieces.append(stream.mid(at, length));
        got += drain(pieces);
        at += length;
    }
    if (got != expected || pieces.isMalformed() != whole.isMalformed() || pieces.readPosition() > pieces.bufferedBytes())
        std::abort();

    for (const NRGuacInstruction &instr : expected) {
        NRGuacInstructionParser again;
        again.append(encodeGuacInstruction(instr.opcode, instr.args));
        const auto back = again.next();
        if (!back || *back != instr || again.next())
            std::abort();
    }
    return 0;
}
