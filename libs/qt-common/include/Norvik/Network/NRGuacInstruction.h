#pragma once

#include <QByteArray>
#include <QMetaType>
#include <QString>
#include <QStringList>

#include <optional>

namespace Norvik::Network {

// One instruction of the gateway's drawing protocol: an opcode and its
// arguments. On the wire every element is "<length>.<value>", the length
// counting UTF-16 units of the value, elements joined by "," and the
// instruction ended by ";" (for example "3.key,5.65307,1.1;").
struct NRGuacInstruction
{
    QString opcode;
    QStringList args;

    // The argument as a base-10 integer (an optional sign allowed); nothing when
    // the index is out of range or the text is not a number that fits.
    std::optional<int> intArg(int index) const;
    // The argument, or an empty text when the index is out of range.
    QString arg(int index) const;

    bool operator==(const NRGuacInstruction &other) const = default;
};

// The wire form of one instruction.
QByteArray encodeGuacInstruction(const QString &opcode, const QStringList &args = {});

} // namespace Norvik::Network

Q_DECLARE_METATYPE(Norvik::Network::NRGuacInstruction)
