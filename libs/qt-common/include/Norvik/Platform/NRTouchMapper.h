#pragma once

#include "Norvik/Platform/NRTouchEvent.h"

#include <QObject>
#include <QTimer>

namespace Norvik::Input {

// Recognises taps, double taps, long presses, drags, scrolls, pinches and
// the tab-switch gesture in a stream of touch events and answers with mouse
// and key signals.
class NRTouchMapper : public QObject
{
    Q_OBJECT
    Q_PROPERTY(double sensitivity READ sensitivity WRITE setSensitivity NOTIFY sensitivityChanged)
    Q_PROPERTY(int tapThresholdMs READ tapThresholdMs WRITE setTapThresholdMs NOTIFY tapThresholdMsChanged)
    Q_PROPERTY(int longPressMs READ longPressMs WRITE setLongPressMs NOTIFY longPressMsChanged)

public:
    enum class GestureState : quint8 {
        Idle = 0,
        Pressed = 1,
        Dragging = 2,
        LongPressed = 3,
        Pinching = 4,
        AwaitingSecondTap = 5,
    };
    Q_ENUM(GestureState)

    Q_INVOKABLE explicit NRTouchMapper(QObject *parent = nullptr);
    ~NRTouchMapper() override;

    double sensitivity() const { return m_sensitivity; }
    void setSensitivity(double value);
    int tapThresholdMs() const { return m_tapThresholdMs; }
    void setTapThresholdMs(int value);
    int longPressMs() const { return m_longPressMs; }
    void setLongPressMs(int value);
    GestureState gestureState() const { return m_gestureState; }

    Q_INVOKABLE void processTouchEvent(Norvik::Input::NRTouchEvent event);
    Q_INVOKABLE void setScreenSize(int width, int height);
    Q_INVOKABLE void reset();

    static constexpr int kDoubleTapMs = 300;
    static constexpr double kTapSlop = 0.01;
    static constexpr double kDoubleTapSlop = 0.02;

Q_SIGNALS:
    void mouseMove(double x, double y);
    void mouseClick(Qt::MouseButton button, double x, double y);
    void mouseDoubleClick(double x, double y);
    void mouseScroll(int delta, double x, double y);
    void keyPress(int key, Qt::KeyboardModifiers mods);
    void keyRelease(int key, Qt::KeyboardModifiers mods);
    void sensitivityChanged();
    void tapThresholdMsChanged();
    void longPressMsChanged();

private:
    void beginContact(const NRTouchEvent &event);
    void handlePinch(const NRTouchEvent &event);
    void handleDrag(const NRTouchEvent &event);
    void onLongPress();
    void onDoubleTapTimeout();

    GestureState m_gestureState = GestureState::Idle;
    double m_startX = 0.0;
    double m_startY = 0.0;
    qint64 m_startTimeMs = 0;
    qint64 m_lastTapTimeMs = 0;
    double m_lastTapX = 0.0;
    double m_lastTapY = 0.0;
    int m_screenWidth = 1920;
    int m_screenHeight = 1080;
    double m_sensitivity = 1.0;
    int m_tapThresholdMs = 200;
    int m_longPressMs = 500;
    QTimer m_longPressTimer;
    QTimer m_doubleTapTimer;
};

} // namespace Norvik::Input
