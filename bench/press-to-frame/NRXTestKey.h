#pragma once

// A key pressed and released on this process's X display through XTest, as a
// person's keyboard would: the X server hands it to whichever window has the
// input focus. False when the display or the key cannot be reached.
bool nrXTestTap(const char *keysymName);
