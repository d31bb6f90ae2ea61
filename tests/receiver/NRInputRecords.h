#pragma once

// Input frame payloads as a technician's viewer builds them: a kind byte (0
// mouse, 1 key) and the fixed record.

#include "Norvik/Network/NRFrameCodec.h"

#include <QByteArray>

inline QByteArray mouseRecord(float x, float y, quint8 button, quint8 action)
{
    Norvik::Network::NRMouseInput m;
    m.x = x;
    m.y = y;
    m.button = button;
    m.action = action;
    return QByteArray(1, '\0') + Norvik::Network::NRFrameCodec::encodeMouseInput(m);
}

inline QByteArray keyRecord(quint32 key, quint8 state, quint8 modifiers = 0)
{
    Norvik::Network::NRKeyInput k;
    k.keyCode = key;
    k.state = state;
    k.modifiers = modifiers;
    return QByteArray(1, '\x01') + Norvik::Network::NRFrameCodec::encodeKeyInput(k);
}
