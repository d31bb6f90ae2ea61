/*
 * Reads an instruction's arguments by index and builds the wire form: each element is its length,
 * a ".", then its text; elements are joined by "," and the instruction ends with ";".
 */
#include "Norvik/Network/NRGuacInstruction.h"

namespace Norvik::Network {

std::optional<int> NRGuacInstruction::intArg(int index) const
{
    if (index < 0 || index >= args.size())
        return std::nullopt;
    bool ok = false;
    const int value = args.at(index).toInt(&ok, 10);
    if (!ok)
        return std::nullopt;
    return value;
}

QString NRGuacInstruction::arg(int index) const
{
    if (index < 0 || index >= args.size())
        return {};
    return args.at(index);
}

namespace {

void appendElement(QByteArray &out, const QString &value)
{
    // The length is value.size(), a count of UTF-16 units, not bytes: "é" is written "1." followed
    // by its two UTF-8 bytes, matching how the parser counts.
    out += QByteArray::number(value.size());
    out += '.';
    out += value.toUtf8();
}

} // namespace

QByteArray encodeGuacInstruction(const QString &opcode, const QStringList &args)
{
    QByteArray out;
    qsizetype estimate = opcode.size() + 4;
    for (const QString &a : args)
        estimate += a.size() + 8;
    out.reserve(estimate);
    appendElement(out, opcode);
    for (const QString &a : args) {
        out += ',';
        appendElement(out, a);
    }
    out += ';';
    return out;
}

} // namespace Norvik::Network
