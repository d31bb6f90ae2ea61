#include "Norvik/Platform/NRTouchMapper.h"

#include <QtMath>

#include <cmath>

namespace Norvik::Input {

namespace {

constexpr int kQtTab = 0x01000001;
constexpr int kQtControl = 0x01000021;

double distance(double x1, double y1, double x2, double y2)
{
    return std::hypot(x1 - x2, y1 - y2);
}

} // namespace

NRTouchMapper::NRTouchMapper(QObject *parent)
    : QObject(parent)
{
    m_longPressTimer.setSingleShot(true);
    m_doubleTapTimer.setSingleShot(true);
    connect(&m_longPressTimer, &QTimer::timeout, this, &NRTouchMapper::onLongPress);
    connect(&m_doubleTapTimer, &QTimer::timeout, this, &NRTouchMapper::onDoubleTapTimeout);
}

NRTouchMapper::~NRTouchMapper()
{
    m_longPressTimer.stop();
    m_doubleTapTimer.stop();
}

void NRTouchMapper::setSensitivity(double value)
{
    value = qBound(0.5, value, 2.0);
    if (qFuzzyCompare(value, m_sensitivity))
        return;
    m_sensitivity = value;
    Q_EMIT sensitivityChanged();
}

void NRTouchMapper::setTapThresholdMs(int value)
{
    value = qBound(50, value, 1000);
    if (value == m_tapThresholdMs)
        return;
    m_tapThresholdMs = value;
    Q_EMIT tapThresholdMsChanged();
}

void NRTouchMapper::setLongPressMs(int value)
{
    value = qBound(200, value, 2000);
    if (value == m_longPressMs)
        return;
    m_longPressMs = value;
    Q_EMIT longPressMsChanged();
}

void NRTouchMapper::setScreenSize(int width, int height)
{
    m_screenWidth = qMax(1, width);
    m_screenHeight = qMax(1, height);
}

void NRTouchMapper::reset()
{
    m_longPressTimer.stop();
    m_doubleTapTimer.stop();
    m_gestureState = GestureState::Idle;
    m_startX = m_startY = 0.0;
    m_startTimeMs = 0;
    m_lastTapTimeMs = 0;
    m_lastTapX = m_lastTapY = 0.0;
}

void NRTouchMapper::beginContact(const NRTouchEvent &event)
{
    m_startX = event.x;
    m_startY = event.y;
    m_startTimeMs = event.timestampMs;
    m_gestureState = GestureState::Pressed;
    m_longPressTimer.start(m_longPressMs);
}

void NRTouchMapper::handlePinch(const NRTouchEvent &event)
{
    if (qFuzzyCompare(event.scale, 1.0))
        return;
    const int delta = int((event.scale - 1.0) * 1200.0);
    if (delta == 0)
        return;
    // Control with the wheel zooms on the remote side.
    Q_EMIT keyPress(kQtControl, Qt::ControlModifier);
    Q_EMIT mouseScroll(delta, event.x, event.y);
    Q_EMIT keyRelease(kQtControl, Qt::NoModifier);
}

void NRTouchMapper::handleDrag(const NRTouchEvent &event)
{
    if (event.kind == 5) {
        Q_EMIT mouseMove(qBound(0.0, event.x + m_sensitivity * event.dx, 1.0),
                         qBound(0.0, event.y + m_sensitivity * event.dy, 1.0));
    } else if (event.kind == 6) {
        Q_EMIT mouseScroll(int(event.dy * -120.0 * m_sensitivity), event.x, event.y);
    }
}

void NRTouchMapper::processTouchEvent(NRTouchEvent event)
{
    switch (m_gestureState) {
    case GestureState::Idle:
        switch (event.kind) {
        case 0:
            beginContact(event);
            break;
        case 3:
            Q_EMIT mouseClick(Qt::RightButton, event.x, event.y);
            break;
        case 4:
            m_gestureState = GestureState::Pinching;
            handlePinch(event);
            break;
        case 7:
            Q_EMIT keyPress(kQtTab, Qt::ControlModifier);
            Q_EMIT keyRelease(kQtTab, Qt::ControlModifier);
            break;
        default:
            break;
        }
        break;

    case GestureState::Pressed: {
        const double d = distance(event.x, event.y, m_startX, m_startY);
        switch (event.kind) {
        case 0:
            m_longPressTimer.stop();
            if (event.timestampMs - m_startTimeMs <= m_tapThresholdMs && d <= kTapSlop) {
                if (m_lastTapTimeMs > 0 && event.timestampMs - m_lastTapTimeMs <= kDoubleTapMs
                    && distance(event.x, event.y, m_lastTapX, m_lastTapY) <= kDoubleTapSlop) {
                    m_doubleTapTimer.stop();
                    m_lastTapTimeMs = 0;
                    m_gestureState = GestureState::Idle;
                    Q_EMIT mouseDoubleClick(event.x, event.y);
                } else {
                    m_lastTapTimeMs = event.timestampMs;
                    m_lastTapX = event.x;
                    m_lastTapY = event.y;
                    m_gestureState = GestureState::AwaitingSecondTap;
                    m_doubleTapTimer.start(kDoubleTapMs);
                }
            } else {
                m_gestureState = GestureState::Idle;
            }
            break;
        case 3:
            m_longPressTimer.stop();
            m_gestureState = GestureState::Idle;
            Q_EMIT mouseClick(Qt::RightButton, event.x, event.y);
            break;
        case 4:
            m_longPressTimer.stop();
            m_gestureState = GestureState::Pinching;
            handlePinch(event);
            break;
        case 5:
        case 6:
            if (d > kTapSlop) {
                m_longPressTimer.stop();
                m_gestureState = GestureState::Dragging;
                handleDrag(event);
            }
            break;
        default:
            break;
        }
        break;
    }

    case GestureState::Dragging:
        if (event.kind == 0)
            m_gestureState = GestureState::Idle;
        else
            handleDrag(event);
        break;

    case GestureState::Pinching:
        if (event.kind != 4)
            m_gestureState = GestureState::Idle;
        else
            handlePinch(event);
        break;

    case GestureState::AwaitingSecondTap:
        if (event.kind != 0)
            break;
        if (distance(event.x, event.y, m_lastTapX, m_lastTapY) > kDoubleTapSlop) {
            m_doubleTapTimer.stop();
            const double x = m_lastTapX;
            const double y = m_lastTapY;
            m_lastTapTimeMs = 0;
            beginContact(event);
            Q_EMIT mouseClick(Qt::LeftButton, x, y);
        } else {
            m_doubleTapTimer.stop();
            m_lastTapTimeMs = 0;
            m_gestureState = GestureState::Idle;
            Q_EMIT mouseDoubleClick(event.x, event.y);
        }
        break;

    case GestureState::LongPressed:
        break;
    }
}

void NRTouchMapper::onLongPress()
{
    if (m_gestureState != GestureState::Pressed)
        return;
    m_gestureState = GestureState::LongPressed;
    Q_EMIT mouseClick(Qt::RightButton, m_startX, m_startY);
    m_gestureState = GestureState::Idle;
}

void NRTouchMapper::onDoubleTapTimeout()
{
    if (m_gestureState != GestureState::AwaitingSecondTap)
        return;
    m_gestureState = GestureState::Idle;
    Q_EMIT mouseClick(Qt::LeftButton, m_lastTapX, m_lastTapY);
}

} // namespace Norvik::Input
