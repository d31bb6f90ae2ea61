#pragma once

#include <QMetaType>
#include <QtGlobal>

namespace Norvik::Input {

// One event of a touch-screen gesture stream. Positions and movements are
// fractions of the screen.
struct NRTouchEvent
{
    // 0 contact (begins or ends a gesture), 3 secondary tap, 4 pinch, 5 pan,
    // 6 scroll, 7 tab switch; 1 and 2 are not used by the mapper.
    quint8 kind = 0;
    double x = 0.0;
    double y = 0.0;
    double dx = 0.0;
    double dy = 0.0;
    double scale = 1.0;
    double reserved = 0.0; // carried by the producer, not read by the mapper
    qint64 timestampMs = 0;
};

} // namespace Norvik::Input

Q_DECLARE_METATYPE(Norvik::Input::NRTouchEvent)
