#pragma once

#include <QString>

namespace Norvik::Core {

class NRConfig;

// Where the motherboard serial is read from. The defaults are the system's;
// other values serve machines with a different layout, and tests.
struct NRSerialSources
{
    QString boardSerialFile = QStringLiteral("/sys/class/dmi/id/board_serial");
    QString dmidecodeProgram = QStringLiteral("dmidecode");
    int commandWaitMs = 15000;
    int killWaitMs = 1000;
};

// The PC's Connection ID: nine symbols of a 31-symbol alphabet, shown as
// ABC-DEF-GHJ, derived from the motherboard serial so that it survives a
// reinstall. Free functions without state.
namespace NRConnectionId {

inline constexpr char kAlphabet[] = "23456789ABCDEFGHJKMNPQRSTUVWXYZ";
inline constexpr int kLength = 9;

// The ID to use now; never empty. Reads the serial (blocking, see
// readBaseboardSerial) only while no derived ID is stored.
QString resolve(NRConfig *config, const NRSerialSources &sources = {});
// The ID derived from the serial, or empty when no usable serial was found.
QString deriveFromHardware(const NRSerialSources &sources = {});
// The motherboard serial, trimmed, or empty. Blocks for up to about 32 s
// when the command hangs.
QString readBaseboardSerial(const NRSerialSources &sources = {});

QString format(const QString &text);
bool isValid(const QString &text);
QString normalize(const QString &text);

} // namespace NRConnectionId

} // namespace Norvik::Core
