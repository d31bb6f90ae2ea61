#pragma once

#include <QtGlobal>

namespace Norvik::Input {

// What input log records carry instead of a key code, so that no log holds
// what a technician typed.
enum class NRKeyCategory : quint8 {
    Alphanumeric = 0,
    Whitespace = 1,
    Editing = 2,
    Navigation = 3,
    Modifier = 4,
    Function = 5,
    Punctuation = 6,
    System = 7,
    Unknown = 8,
};

// The kind of a Qt key code.
NRKeyCategory classifyKey(int key);
// "alphanumeric", "whitespace", ...; "unknown" for Unknown and any other value.
const char *keyCategoryName(NRKeyCategory category);

} // namespace Norvik::Input
