#pragma once

#include <QtGlobal>

namespace Norvik::Ui {

// The X11 keysym of a key without text (Escape, arrows, modifiers, F1-F12,
// ...) from its toolkit key code; 0 for any other key. Enter is the keypad's
// (KP_Enter); a client that sends Return for it maps that key first.
quint32 namedKeysym(int qtKey);

} // namespace Norvik::Ui
