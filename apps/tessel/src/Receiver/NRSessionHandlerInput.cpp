// Remote input of the session handler: binary input records and the JSON
// MOUSE/KEYBOARD messages of browser controllers, decoded and handed to the
// platform injector as fractions of the capture area.

#include "Receiver/NRSessionHandler.h"

#include "Security/NRSecuritySettings.h"

#include "Norvik/Core/NRLogger.h"
#include "Norvik/Network/NRFrameCodec.h"
#include "Norvik/Platform/NRIInputInjector.h"
#include "Norvik/Platform/NRKeyCategory.h"
#include "Norvik/Platform/NRPlatformFactory.h"

#include <QCursor>
#include <QGuiApplication>
#include <QHash>
#include <QJsonDocument>
#include <QScreen>
#include <QTimer>

#include <chrono>
#include <cmath>
#include <limits>

namespace Norvik::Agent {

using Norvik::Tessel::NRSecuritySettings;

namespace {

constexpr qint64 kForegroundNoticeIntervalMs = 5000;
constexpr int kWheelNotch = 120;

qint64 steadyNowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Injector buttons: 0 left, 1 right, 2 middle.
quint8 jsonButton(const QString &name)
{
    if (name == QLatin1String("right"))
        return 1;
    if (name == QLatin1String("middle"))
        return 2;
    return 0;
}

QString keyCategory(int key)
{
    return QString::fromLatin1(Norvik::Input::keyCategoryName(Norvik::Input::classifyKey(key)));
}

const QHash<QString, int> &domKeyTable()
{
    // Function-local static: built once, thread-safe on first use.
    static const QHash<QString, int> table = {
        {QStringLiteral("Space"), 0x20},
        {QStringLiteral("Enter"), 0x1000004},
        {QStringLiteral("NumpadEnter"), 0x1000005},
        {QStringLiteral("Escape"), 0x1000000},
        {QStringLiteral("Backspace"), 0x1000003},
        {QStringLiteral("Tab"), 0x1000001},
        {QStringLiteral("Delete"), 0x1000007},
        {QStringLiteral("Insert"), 0x1000006},
        {QStringLiteral("Home"), 0x1000010},
        {QStringLiteral("End"), 0x1000011},
        {QStringLiteral("ArrowLeft"), 0x1000012},
        {QStringLiteral("ArrowUp"), 0x1000013},
        {QStringLiteral("ArrowRight"), 0x1000014},
        {QStringLiteral("ArrowDown"), 0x1000015},
        {QStringLiteral("PageUp"), 0x1000016},
        {QStringLiteral("PageDown"), 0x1000017},
        {QStringLiteral("ShiftLeft"), 0x1000020},
        {QStringLiteral("ShiftRight"), 0x1000020},
        {QStringLiteral("ControlLeft"), 0x1000021},
        {QStringLiteral("ControlRight"), 0x1000021},
        {QStringLiteral("AltLeft"), 0x1000023},
        {QStringLiteral("AltRight"), 0x1000023},
        {QStringLiteral("MetaLeft"), 0x1000022},
        {QStringLiteral("MetaRight"), 0x1000022},
        {QStringLiteral("CapsLock"), 0x1000024},
        {QStringLiteral("NumLock"), 0x1000025},
        {QStringLiteral("ScrollLock"), 0x1000026},
        {QStringLiteral("PrintScreen"), 0x1000009},
        {QStringLiteral("Comma"), 44},
        {QStringLiteral("Period"), 46},
        {QStringLiteral("Slash"), 47},
        {QStringLiteral("Semicolon"), 59},
        {QStringLiteral("Quote"), 39},
        {QStringLiteral("BracketLeft"), 91},
        {QStringLiteral("BracketRight"), 93},
        {QStringLiteral("Backslash"), 92},
        {QStringLiteral("Minus"), 45},
        {QStringLiteral("Equal"), 61},
        {QStringLiteral("Backquote"), 96},
        // Windows virtual-key numbers of the keypad operators: the injector
        // presses these keypad keys for them.
        {QStringLiteral("NumpadMultiply"), 106},
        {QStringLiteral("NumpadAdd"), 107},
        {QStringLiteral("NumpadSubtract"), 109},
        {QStringLiteral("NumpadDecimal"), 110},
        {QStringLiteral("NumpadDivide"), 111},
    };
    return table;
}

} // namespace

bool NRSessionHandler::createInputInjector()
{
    m_inputInjector = Norvik::Platform::NRPlatformFactory::createInputInjector();
    if (!m_inputInjector) {
        NR_LOG_ERROR(QStringLiteral("Failed to create input injector for this platform"));
        return false;
    }
    if (!m_inputInjector->initialize()) {
        NR_LOG_ERROR(QStringLiteral("Input injector initialization failed"));
        m_inputInjector.reset();
        return false;
    }
    m_inputInjector->setTargetArea(m_inputTargetArea);
    NR_LOG_INFO(QStringLiteral("Input injector initialized"));
    return true;
}

void NRSessionHandler::releaseInputInjector()
{
    if (!m_inputInjector)
        return;
    m_inputInjector->shutdown();
    m_inputInjector.reset();
}

void NRSessionHandler::handleInputFrame(const QByteArray &payload)
{
    if (!m_inputInjector)
        return;
    if (m_inactivityTimer && m_inactivityTimer->isActive())
        m_inactivityTimer->start();
    if (payload.isEmpty())
        return;
    if (payload.at(0) == '{') {
        const QJsonDocument doc = QJsonDocument::fromJson(payload);
        if (doc.isObject())
            handleJsonInput(doc.object());
        return;
    }

    const quint8 kind = quint8(payload.at(0));
    const QByteArray record = payload.mid(1);
    if (kind == quint8(Norvik::Network::NRInputKind::Mouse)) {
        const auto mouse = Norvik::Network::NRFrameCodec::decodeMouseInput(record);
        if (!mouse) {
            NR_LOG_TRACE(QStringLiteral("Failed to decode mouse event"));
            return;
        }
        const quint8 button = mouse->button == 0 ? 0 : quint8(mouse->button - 1);
        switch (mouse->action) {
        case 0:
            NR_LOG_DEBUG(QStringLiteral("Input: mouse press"), {QStringLiteral("x"), mouse->x},
                         {QStringLiteral("y"), mouse->y}, {QStringLiteral("button"), int(button)});
            m_inputInjector->injectMouseButton(mouse->x, mouse->y, button, true);
            Q_EMIT inputPressInjected(steadyNowNs());
            reportElevatedForeground();
            break;
        case 1:
            NR_LOG_DEBUG(QStringLiteral("Input: mouse release"), {QStringLiteral("x"), mouse->x},
                         {QStringLiteral("y"), mouse->y}, {QStringLiteral("button"), int(button)});
            m_inputInjector->injectMouseButton(mouse->x, mouse->y, button, false);
            break;
        case 2:
            NR_LOG_TRACE(QStringLiteral("Input: mouse move"), {QStringLiteral("x"), mouse->x},
                         {QStringLiteral("y"), mouse->y});
            m_inputInjector->injectMouseMove(mouse->x, mouse->y);
            break;
        case 3: {
            // A wheel record's x and y are notches, not a position: the wheel
            // turns where the pointer already is.
            const QPointF at = currentPointerFraction();
            const double delta = std::trunc(double(mouse->y) * kWheelNotch);
            const int wheel = int(qBound(double(std::numeric_limits<int>::min()), delta,
                                         double(std::numeric_limits<int>::max())));
            m_inputInjector->injectMouseWheel(float(at.x()), float(at.y()), wheel);
            break;
        }
        default:
            break;
        }
        return;
    }
    if (kind == quint8(Norvik::Network::NRInputKind::Key)) {
        const auto key = Norvik::Network::NRFrameCodec::decodeKeyInput(record);
        if (!key) {
            NR_LOG_TRACE(QStringLiteral("Failed to decode key event"));
            return;
        }
        const bool pressed = key->state == 0;
        const int code = int(key->keyCode);
        NR_LOG_DEBUG(QStringLiteral("Input: key"), {QStringLiteral("category"), keyCategory(code)},
                     {QStringLiteral("press"), pressed}, {QStringLiteral("modifiers"), int(key->modifiers)});
        m_inputInjector->injectKey(code, pressed, key->modifiers);
        if (pressed)
            reportElevatedForeground();
    }
}

QPointF NRSessionHandler::currentPointerFraction() const
{
    QRect area = m_inputTargetArea;
    if (area.isEmpty()) {
        const QScreen *screen = QGuiApplication::primaryScreen();
        area = screen ? screen->virtualGeometry() : QRect();
    }
    if (area.isEmpty())
        return QPointF(0.5, 0.5);
    const QPoint pos = QCursor::pos();
    return QPointF(qBound(0.0, double(pos.x() - area.x()) / area.width(), 1.0),
                   qBound(0.0, double(pos.y() - area.y()) / area.height(), 1.0));
}

void NRSessionHandler::handleJsonInput(const QJsonObject &message)
{
    if (!m_inputInjector)
        return;
    if (m_inactivityTimer && m_inactivityTimer->isActive())
        m_inactivityTimer->start();
    if (!NRSecuritySettings::isPermissionAllowed(QStringLiteral("allowInput"))) {
        NR_LOG_TRACE(QStringLiteral("JSON input dropped — allowInput permission is off"));
        return;
    }

    const QString type = message.value(QStringLiteral("type")).toString();
    const QString event = message.value(QStringLiteral("event")).toString();
    if (type == QLatin1String("MOUSE")) {
        const float x = float(message.value(QStringLiteral("x")).toDouble(0.0));
        const float y = float(message.value(QStringLiteral("y")).toDouble(0.0));
        if (event == QLatin1String("MOVE")) {
            NR_LOG_TRACE(QStringLiteral("JSON input: mouse move"), {QStringLiteral("x"), x}, {QStringLiteral("y"), y});
            m_inputInjector->injectMouseMove(x, y);
        } else if (event == QLatin1String("DOWN") || event == QLatin1String("UP")) {
            const quint8 button = jsonButton(message.value(QStringLiteral("button")).toString());
            const bool pressed = event == QLatin1String("DOWN");
            NR_LOG_DEBUG(QStringLiteral("JSON input: mouse button"), {QStringLiteral("x"), x},
                         {QStringLiteral("y"), y}, {QStringLiteral("button"), int(button)},
                         {QStringLiteral("pressed"), pressed});
            m_inputInjector->injectMouseButton(x, y, button, pressed);
            if (pressed) {
                Q_EMIT inputPressInjected(steadyNowNs());
                reportElevatedForeground();
            }
        } else if (event == QLatin1String("SCROLL")) {
            const double deltaY = std::trunc(message.value(QStringLiteral("deltaY")).toDouble(0.0));
            const int delta = int(qBound(double(std::numeric_limits<int>::min()) + 1, -deltaY,
                                         double(std::numeric_limits<int>::max())));
            m_inputInjector->injectMouseWheel(x, y, delta);
        }
        return;
    }
    if (type == QLatin1String("KEYBOARD")) {
        const bool pressed = event == QLatin1String("DOWN");
        const int key = domCodeToKeyCode(message.value(QStringLiteral("key")).toString());
        if (key == 0) {
            NR_LOG_TRACE(QStringLiteral("JSON input: unmapped DOM code"));
            return;
        }
        NR_LOG_DEBUG(QStringLiteral("JSON input: key"), {QStringLiteral("category"), keyCategory(key)},
                     {QStringLiteral("pressed"), pressed});
        m_inputInjector->injectKey(key, pressed, 0);
        if (pressed)
            reportElevatedForeground();
    }
}

int NRSessionHandler::domCodeToKeyCode(const QString &code)
{
    if (code.size() == 4 && code.startsWith(QLatin1String("Key")) && code.at(3) >= QLatin1Char('A')
        && code.at(3) <= QLatin1Char('Z'))
        return code.at(3).unicode();
    if (code.size() == 6 && code.startsWith(QLatin1String("Digit")) && code.at(5) >= QLatin1Char('0')
        && code.at(5) <= QLatin1Char('9'))
        return code.at(5).unicode();
    if (code.size() >= 2 && code.size() <= 3 && code.at(0) == QLatin1Char('F')) {
        bool ok = false;
        const QStringView digits = QStringView(code).mid(1);
        bool allDigits = true;
        for (QChar c : digits)
            allDigits = allDigits && c >= QLatin1Char('0') && c <= QLatin1Char('9');
        const int n = allDigits ? digits.toInt(&ok) : 0;
        if (ok && n >= 1 && n <= 12)
            return 0x100002F + n;
    }
    return domKeyTable().value(code, 0);
}

void NRSessionHandler::reportElevatedForeground()
{
    if (!m_inputInjector || !m_inputInjector->isForegroundElevated())
        return;
    if (m_foregroundRefusalThrottle.isValid() && m_foregroundRefusalThrottle.elapsed() < kForegroundNoticeIntervalMs)
        return;
    m_foregroundRefusalThrottle.start();
    NR_LOG_WARN(QStringLiteral("Input dropped: the window in front belongs to a program run as administrator"));
    Q_EMIT inputRefusedByForeground();
}

} // namespace Norvik::Agent
