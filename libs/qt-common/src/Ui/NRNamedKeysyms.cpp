/*
 * Maps toolkit key codes of keys without text (function, editing, navigation and modifier keys) to
 * X11 keysyms. It returns 0 for any other key, which keysymFor reads as having no keysym.
 */
#include "NRNamedKeysyms.h"

#include <Qt>

namespace Norvik::Ui {

quint32 namedKeysym(int key)
{
    // F1 to F12 are consecutive in both numberings, so F5 gives 0xFFBE + 4 = 0xFFC2.
    if (key >= Qt::Key_F1 && key <= Qt::Key_F12)
        return 0xFFBE + quint32(key - Qt::Key_F1);
    switch (key) {
    case Qt::Key_Escape: return 0xFF1B;
    case Qt::Key_Tab: return 0xFF09;
    case Qt::Key_Backspace: return 0xFF08;
    case Qt::Key_Return: return 0xFF0D;
    case Qt::Key_Enter: return 0xFF8D;
    case Qt::Key_Insert: return 0xFF63;
    case Qt::Key_Delete: return 0xFFFF;
    case Qt::Key_Home: return 0xFF50;
    case Qt::Key_End: return 0xFF57;
    case Qt::Key_Left: return 0xFF51;
    case Qt::Key_Up: return 0xFF52;
    case Qt::Key_Right: return 0xFF53;
    case Qt::Key_Down: return 0xFF54;
    case Qt::Key_PageUp: return 0xFF55;
    case Qt::Key_PageDown: return 0xFF56;
    case Qt::Key_Shift: return 0xFFE1;
    case Qt::Key_Control: return 0xFFE3;
    case Qt::Key_Meta: return 0xFFEB;
    case Qt::Key_Alt: return 0xFFE9;
    case Qt::Key_CapsLock: return 0xFFE5;
    default: return 0;
    }
}

} // namespace Norvik::Ui
