#include "Norvik/Platform/NRKeyCategory.h"

namespace Norvik::Input {

NRKeyCategory classifyKey(int key)
{
    if ((key >= 0x30 && key <= 0x39) || (key >= 0x41 && key <= 0x5A))
        return NRKeyCategory::Alphanumeric;
    if (key == 0x20)
        return NRKeyCategory::Whitespace;
    if (key == 0x01001103) // AltGr
        return NRKeyCategory::Modifier;
    if (key == 0x01000000 || (key >= 0x01000008 && key <= 0x0100000A) || key == 0x01000055 || key == 0x01000058)
        return NRKeyCategory::System;
    if ((key >= 0x01000001 && key <= 0x01000002) || (key >= 0x01000010 && key <= 0x01000017))
        return NRKeyCategory::Navigation;
    if (key >= 0x01000003 && key <= 0x01000007)
        return NRKeyCategory::Editing;
    if (key >= 0x01000020 && key <= 0x01000026)
        return NRKeyCategory::Modifier;
    if (key >= 0x01000030 && key <= 0x01000052)
        return NRKeyCategory::Function;
    if (key >= 0x01000061 && key <= 0x0100010E)
        return NRKeyCategory::System;
    if (key >= 0x21 && key <= 0x7E)
        return NRKeyCategory::Punctuation;
    return NRKeyCategory::Unknown;
}

const char *keyCategoryName(NRKeyCategory category)
{
    switch (category) {
    case NRKeyCategory::Alphanumeric:
        return "alphanumeric";
    case NRKeyCategory::Whitespace:
        return "whitespace";
    case NRKeyCategory::Editing:
        return "editing";
    case NRKeyCategory::Navigation:
        return "navigation";
    case NRKeyCategory::Modifier:
        return "modifier";
    case NRKeyCategory::Function:
        return "function";
    case NRKeyCategory::Punctuation:
        return "punctuation";
    case NRKeyCategory::System:
        return "system";
    case NRKeyCategory::Unknown:
        break;
    }
    return "unknown";
}

} // namespace Norvik::Input
