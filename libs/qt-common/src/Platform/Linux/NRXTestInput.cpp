#include "Norvik/Platform/NRXTestInput.h"

#include "Norvik/Core/NRLogger.h"
#include "Platform/Linux/NRXErrorTrap.h"

#include <QDebug>
#include <QHash>
#include <QList>

#include <cmath>
#include <mutex>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace Norvik::Input {

using Platform::NRXErrorTrap;

namespace {

constexpr int kShift = 0x1;
constexpr int kControl = 0x2;
constexpr int kAlt = 0x4;
constexpr int kMeta = 0x8;

constexpr int kQtDelete = 0x01000007;

// Qt key code -> keysym; 0 when the key has no counterpart.
KeySym qtKeyToKeysym(int key)
{
    if ((key >= 0x30 && key <= 0x39) || key == 0x20)
        return KeySym(key);
    if (key >= 0x41 && key <= 0x5A)
        return KeySym(key + 0x20); // the letter key; Shift gives the capital
    if (key >= 0x01000030 && key <= 0x01000052)
        return XK_F1 + KeySym(key - 0x01000030);
    switch (key) {
    case 0x01000000: return XK_Escape;
    case 0x01000001: return XK_Tab;
    case 0x01000002: return XK_Tab;
    case 0x01000003: return XK_BackSpace;
    case 0x01000004: return XK_Return;
    case 0x01000005: return XK_Return;
    case 0x01000006: return XK_Insert;
    case 0x01000007: return XK_Delete;
    case 0x01000008: return XK_Pause;
    case 0x01000009: return XK_Print;
    case 0x01000010: return XK_Home;
    case 0x01000011: return XK_End;
    case 0x01000012: return XK_Left;
    case 0x01000013: return XK_Up;
    case 0x01000014: return XK_Right;
    case 0x01000015: return XK_Down;
    case 0x01000016: return XK_Prior;
    case 0x01000017: return XK_Next;
    case 0x01000020: return XK_Shift_L;
    case 0x01000021: return XK_Control_L;
    case 0x01000022: return XK_Super_L;
    case 0x01000023: return XK_Alt_L;
    case 0x01000024: return XK_Caps_Lock;
    case 0x01000025: return XK_Num_Lock;
    case 0x01000026: return XK_Scroll_Lock;
    // The receiver hands the numeric-keypad operators over as the Windows
    // virtual-key numbers 106, 107, 109, 110 and 111.
    case 106: return XK_KP_Multiply;
    case 107: return XK_KP_Add;
    case 109: return XK_KP_Subtract;
    case 110: return XK_KP_Decimal;
    case 111: return XK_KP_Divide;
    default: break;
    }
    // Other codes below 0x100 are characters (punctuation, shifted symbols,
    // Latin-1 letters): their Latin-1 keysym has the same value.
    if ((key >= 0x21 && key <= 0x7E) || (key >= 0xA0 && key <= 0xFF))
        return KeySym(key);
    return 0;
}

// The keysym that types one Unicode code point; 0 for control characters.
KeySym charToKeysym(char32_t cp)
{
    if (cp == '\n' || cp == '\r')
        return XK_Return;
    if (cp == '\t')
        return XK_Tab;
    if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0) || cp > 0x10FFFF)
        return 0;
    if (cp <= 0xFF)
        return KeySym(cp);
    return KeySym(0x01000000 + cp);
}

struct KeyPlace
{
    KeyCode code = 0;
    bool shifted = false;
};

struct HeldKey
{
    KeyCode code = 0;
    bool addedShift = false;
};

} // namespace

struct NRXTestInput::Private
{
    Display *display = nullptr;
    int minKeycode = 0;
    int maxKeycode = 0;
    QHash<KeySym, KeyPlace> places;   // where each keysym sits in the keyboard map
    QList<KeyCode> spare;             // keycodes without any keysym
    QHash<KeySym, KeyCode> bound;     // keysyms we bound to spare keycodes
    int nextSpare = 0;
    QHash<int, HeldKey> held;         // pressed Qt keys, released on the same keycode
    QList<KeyCode> heldModifiers;
    int wheelRemainder = 0;

    void loadKeymap();
    void drainEvents();
    KeyCode modifierCode(KeySym sym);
    KeyPlace place(KeySym sym);
    KeyPlace bindSpare(KeySym sym);
    void key(KeyCode code, bool down);
};

void NRXTestInput::Private::loadKeymap()
{
    places.clear();
    spare.clear();
    bound.clear();
    nextSpare = 0;
    XDisplayKeycodes(display, &minKeycode, &maxKeycode);
    int perCode = 0;
    KeySym *map = XGetKeyboardMapping(display, KeyCode(minKeycode), maxKeycode - minKeycode + 1, &perCode);
    if (!map)
        return;
    for (int kc = minKeycode; kc <= maxKeycode; ++kc) {
        const KeySym *syms = map + (kc - minKeycode) * perCode;
        bool empty = true;
        for (int i = 0; i < perCode; ++i)
            empty = empty && syms[i] == NoSymbol;
        if (empty) {
            spare.append(KeyCode(kc));
            continue;
        }
        // Level 1 and 2 of the first group; an unshifted place wins.
        for (int level = 0; level < qMin(perCode, 2); ++level) {
            const KeySym s = syms[level];
            if (s == NoSymbol)
                continue;
            auto it = places.find(s);
            if (it == places.end() || (it->shifted && level == 0))
                places.insert(s, KeyPlace{KeyCode(kc), level == 1});
        }
        // A key with one keysym is that keysym on both levels (letters
        // listed only in lower case type their capital with Shift).
        if (perCode >= 1 && (perCode < 2 || syms[1] == NoSymbol) && syms[0] != NoSymbol) {
            KeySym lower = 0;
            KeySym upper = 0;
            XConvertCase(syms[0], &lower, &upper);
            if (upper != lower && !places.contains(upper))
                places.insert(upper, KeyPlace{KeyCode(kc), true});
        }
    }
    XFree(map);
}

// Keyboard map changes (another client, a layout switch) reach every client
// as events; the map is read again when one arrives.
void NRXTestInput::Private::drainEvents()
{
    bool remap = false;
    while (XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == MappingNotify) {
            XRefreshKeyboardMapping(&event.xmapping);
            remap = remap || event.xmapping.request == MappingKeyboard;
        }
    }
    if (remap) {
        // Our own bindings are kept as they are: the keycodes stay bound.
        const QHash<KeySym, KeyCode> keep = bound;
        const int next = nextSpare;
        loadKeymap();
        for (auto it = keep.begin(); it != keep.end(); ++it) {
            bound.insert(it.key(), it.value());
            spare.removeAll(it.value());
            spare.insert(0, it.value());
        }
        nextSpare = qMin(next, int(spare.size()));
        for (auto it = keep.begin(); it != keep.end(); ++it)
            places.insert(it.key(), KeyPlace{it.value(), false});
    }
}

KeyCode NRXTestInput::Private::modifierCode(KeySym sym)
{
    return XKeysymToKeycode(display, sym);
}

KeyPlace NRXTestInput::Private::place(KeySym sym)
{
    auto it = places.constFind(sym);
    return it == places.constEnd() ? KeyPlace{} : it.value();
}

// Binds a keysym the keyboard map lacks to the next spare keycode, taking
// the keycode from whatever it typed before. No spare keycode: no place.
KeyPlace NRXTestInput::Private::bindSpare(KeySym sym)
{
    if (spare.isEmpty())
        return {};
    const KeyCode code = spare.at(nextSpare % spare.size());
    nextSpare = (nextSpare + 1) % int(spare.size());
    for (auto b = bound.begin(); b != bound.end();) {
        if (b.value() == code) {
            places.remove(b.key());
            b = bound.erase(b);
        } else {
            ++b;
        }
    }
    KeySym pair[2] = {sym, sym};
    XChangeKeyboardMapping(display, code, 2, pair, 1);
    bound.insert(sym, code);
    places.insert(sym, KeyPlace{code, false});
    return KeyPlace{code, false};
}

void NRXTestInput::Private::key(KeyCode code, bool down)
{
    if (code != 0)
        XTestFakeKeyEvent(display, code, down ? True : False, CurrentTime);
}

NRXTestInput::NRXTestInput()
    : d(std::make_unique<Private>())
{
}

NRXTestInput::~NRXTestInput()
{
    QMutexLocker lock(&m_mutex);
    m_initialized = false;
    if (d->display) {
        if (!NRXErrorTrap::broken(d->display))
            releaseHeldLocked();
        NRXErrorTrap::detach(d->display);
        XCloseDisplay(d->display);
        d->display = nullptr;
    }
}

bool NRXTestInput::openDisplay()
{
    if (d->display)
        return true;
    d->display = XOpenDisplay(nullptr);
    if (!d->display)
        return false;
    NRXErrorTrap::attach(d->display);
    int event = 0;
    int error = 0;
    int major = 0;
    int minor = 0;
    if (!XTestQueryExtension(d->display, &event, &error, &major, &minor)) {
        NRXErrorTrap::detach(d->display);
        XCloseDisplay(d->display);
        d->display = nullptr;
        return false;
    }
    d->loadKeymap();
    return true;
}

bool NRXTestInput::initialize()
{
    QMutexLocker lock(&m_mutex);
    if (m_initialized)
        return true;
    if (!openDisplay()) {
        qWarning().noquote() << "[NRXTestInput] No X11 display with XTEST — input injection unavailable";
        return false;
    }
    readVirtualDesktop();
    m_initialized = true;
    qDebug().noquote() << "[NRXTestInput] Initialized. Virtual desktop:" << m_desktopWidth << "x" << m_desktopHeight
                       << "offset:" << m_desktopX << "," << m_desktopY << "SAS: not available on X11";
    return true;
}

void NRXTestInput::shutdown()
{
    QMutexLocker lock(&m_mutex);
    // Keys still down would stay down on the desktop after the session.
    if (d->display && !NRXErrorTrap::broken(d->display))
        releaseHeldLocked();
    m_initialized = false;
}

void NRXTestInput::releaseHeldLocked()
{
    for (const HeldKey &h : std::as_const(d->held)) {
        d->key(h.code, false);
        if (h.addedShift)
            d->key(d->modifierCode(XK_Shift_L), false);
    }
    d->held.clear();
    // Spare keycodes go back to unbound.
    if (!d->bound.isEmpty()) {
        for (KeyCode code : std::as_const(d->bound)) {
            KeySym none = NoSymbol;
            XChangeKeyboardMapping(d->display, code, 1, &none, 1);
        }
        d->bound.clear();
    }
    d->wheelRemainder = 0;
    XSync(d->display, False);
    NRXErrorTrap::take(d->display);
    d->drainEvents();
}

void NRXTestInput::readVirtualDesktop()
{
    if (!openDisplay()) {
        m_desktopWidth = m_desktopHeight = m_desktopX = m_desktopY = 0;
        return;
    }
    const int screen = DefaultScreen(d->display);
    // X11 has one root window per screen; its origin is always 0,0.
    m_desktopWidth = DisplayWidth(d->display, screen);
    m_desktopHeight = DisplayHeight(d->display, screen);
    m_desktopX = 0;
    m_desktopY = 0;
}

void NRXTestInput::setTargetArea(const QRect &area)
{
    QMutexLocker lock(&m_mutex);
    readVirtualDesktop();
    m_targetArea = area;
    auto text = [](const QRect &r) {
        return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
    };
    NR_LOG_INFO(QStringLiteral("Input target area"),
                {QStringLiteral("area"), area.isEmpty() ? QStringLiteral("whole desktop") : text(area)},
                {QStringLiteral("desktop"), text(QRect(m_desktopX, m_desktopY, m_desktopWidth, m_desktopHeight))});
}

QPoint NRXTestInput::mapToDesktop(float x, float y) const
{
    const QRect area = m_targetArea.isEmpty() ? QRect(m_desktopX, m_desktopY, m_desktopWidth, m_desktopHeight)
                                              : m_targetArea;
    auto axis = [](float f, int origin, int length, int deskOrigin, int deskLength) {
        const double clamped = qBound(0.0, double(f), 1.0);
        long p = std::lround(clamped * length); // halves away from zero
        p = qBound(0L, p, long(qMax(length - 1, 0)));
        const long column = long(origin) + p - deskOrigin;
        return int(qBound(0L, column, long(qMax(deskLength - 1, 0))));
    };
    return QPoint(axis(x, area.x(), area.width(), m_desktopX, m_desktopWidth),
                  axis(y, area.y(), area.height(), m_desktopY, m_desktopHeight));
}

void NRXTestInput::injectMouseMove(float x, float y)
{
    QMutexLocker lock(&m_mutex);
    if (!m_initialized || NRXErrorTrap::broken(d->display))
        return;
    const QPoint p = mapToDesktop(x, y);
    XTestFakeMotionEvent(d->display, DefaultScreen(d->display), p.x(), p.y(), CurrentTime);
    XFlush(d->display);
}

void NRXTestInput::injectMouseButton(float x, float y, quint8 button, bool pressed)
{
    QMutexLocker lock(&m_mutex);
    if (!m_initialized || NRXErrorTrap::broken(d->display))
        return;
    unsigned xButton = 0;
    switch (button) {
    case 0: xButton = Button1; break;
    case 1: xButton = Button3; break;
    case 2: xButton = Button2; break;
    default:
        qWarning().noquote() << "[NRXTestInput] Unknown mouse button" << button;
        return;
    }
    const QPoint p = mapToDesktop(x, y);
    XTestFakeMotionEvent(d->display, DefaultScreen(d->display), p.x(), p.y(), CurrentTime);
    XTestFakeButtonEvent(d->display, xButton, pressed ? True : False, CurrentTime);
    XFlush(d->display);
}

void NRXTestInput::injectMouseWheel(float x, float y, int delta)
{
    QMutexLocker lock(&m_mutex);
    if (!m_initialized || NRXErrorTrap::broken(d->display))
        return;
    const QPoint p = mapToDesktop(x, y);
    XTestFakeMotionEvent(d->display, DefaultScreen(d->display), p.x(), p.y(), CurrentTime);
    // X11 scrolls in whole notches (button 4 away from the user, 5 towards):
    // parts of a notch from fine-grained wheels add up until one is complete.
    if ((d->wheelRemainder > 0 && delta < 0) || (d->wheelRemainder < 0 && delta > 0))
        d->wheelRemainder = 0;
    const qint64 total = qint64(d->wheelRemainder) + delta;
    const qint64 notches = total / 120;
    d->wheelRemainder = int(total % 120);
    const unsigned xButton = notches > 0 ? 4 : 5;
    // A single wheel event cannot carry more than a few screens of scrolling.
    for (qint64 i = 0; i < qMin<qint64>(qAbs(notches), 100); ++i) {
        XTestFakeButtonEvent(d->display, xButton, True, CurrentTime);
        XTestFakeButtonEvent(d->display, xButton, False, CurrentTime);
    }
    XFlush(d->display);
}

void NRXTestInput::injectKey(int key, bool pressed, int modifiers)
{
    QMutexLocker lock(&m_mutex);
    if (!m_initialized || NRXErrorTrap::broken(d->display))
        return;
    d->drainEvents();

    if (pressed && (modifiers & kControl) && (modifiers & kAlt) && key == kQtDelete) {
        // No secure attention sequence on X11: the keys go out as they are.
        qDebug().noquote() << "[NRXTestInput] Secure attention sequence not available on X11 — sending Ctrl+Alt+Del as keys";
    }

    const KeySym modifierSyms[4] = {XK_Control_L, XK_Shift_L, XK_Alt_L, XK_Super_L};
    const int modifierBits[4] = {kControl, kShift, kAlt, kMeta};
    if (pressed) {
        for (int i = 0; i < 4; ++i) {
            if (modifiers & modifierBits[i])
                d->key(d->modifierCode(modifierSyms[i]), true);
        }
    }

    const KeySym sym = qtKeyToKeysym(key);
    if (sym == 0) {
        qDebug().noquote() << "[NRXTestInput] Unmapped Qt key (code withheld)";
    } else if (pressed) {
        KeyPlace where = d->place(sym);
        if (where.code == 0) {
            where = d->bindSpare(sym);
            XSync(d->display, False);
        }
        if (where.code == 0) {
            qDebug().noquote() << "[NRXTestInput] Key not in the keyboard map (code withheld)";
        } else {
            HeldKey h{where.code, false};
            if (where.shifted && !(modifiers & kShift)) {
                d->key(d->modifierCode(XK_Shift_L), true);
                h.addedShift = true;
            }
            d->key(h.code, true);
            // A repeated press of a held key keeps the first record.
            if (!d->held.contains(key))
                d->held.insert(key, h);
            else if (h.addedShift)
                d->key(d->modifierCode(XK_Shift_L), false);
        }
    } else {
        auto it = d->held.find(key);
        if (it != d->held.end()) {
            const HeldKey h = it.value();
            d->held.erase(it);
            d->key(h.code, false);
            if (h.addedShift)
                d->key(d->modifierCode(XK_Shift_L), false);
        } else {
            d->key(d->place(sym).code, false);
        }
    }

    if (!pressed) {
        for (int i = 3; i >= 0; --i) {
            if (modifiers & modifierBits[i])
                d->key(d->modifierCode(modifierSyms[i]), false);
        }
    }
    XFlush(d->display);
}

void NRXTestInput::injectText(const QString &text)
{
    QMutexLocker lock(&m_mutex);
    if (!m_initialized || text.isEmpty() || NRXErrorTrap::broken(d->display))
        return;
    d->drainEvents();

    QList<KeySym> syms;
    for (char32_t cp : text.toUcs4()) {
        if (const KeySym s = charToKeysym(cp))
            syms.append(s);
    }

    const KeyCode shift = d->modifierCode(XK_Shift_L);
    qsizetype i = 0;
    while (i < syms.size()) {
        // Bind the characters the keyboard map lacks to spare keycodes, as
        // many as there are spare keycodes, then type that stretch. Bindings
        // stay until the next text needs the keycodes, because a client reads
        // the map when it sees the change, possibly after our key events.
        QList<KeySym> batch;
        qsizetype end = i;
        for (; end < syms.size(); ++end) {
            const KeySym s = syms.at(end);
            if (d->places.contains(s) || batch.contains(s))
                continue;
            if (batch.size() >= d->spare.size())
                break;
            batch.append(s);
        }
        if (end == i) {
            qDebug().noquote() << "[NRXTestInput] No spare keycode for text input";
            break;
        }
        for (const KeySym sym : std::as_const(batch))
            d->bindSpare(sym);
        if (!batch.isEmpty())
            XSync(d->display, False);

        for (; i < end; ++i) {
            const KeyPlace where = d->place(syms.at(i));
            if (where.code == 0)
                continue;
            if (where.shifted)
                d->key(shift, true);
            d->key(where.code, true);
            d->key(where.code, false);
            if (where.shifted)
                d->key(shift, false);
        }
        XSync(d->display, False);
        // Our own map changes come back as events; take them off the queue
        // without reloading over the bindings just made.
        while (XPending(d->display) > 0) {
            XEvent event;
            XNextEvent(d->display, &event);
            if (event.type == MappingNotify)
                XRefreshKeyboardMapping(&event.xmapping);
        }
    }
    NRXErrorTrap::take(d->display);
}

bool NRXTestInput::isForegroundElevated() const
{
    static std::once_flag logged;
    std::call_once(logged, [] {
        NR_LOG_INFO(QStringLiteral("Foreground integrity check not available on X11 — treated as not elevated"));
    });
    return false;
}

} // namespace Norvik::Input
