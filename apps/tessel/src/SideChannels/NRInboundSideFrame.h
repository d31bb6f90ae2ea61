#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

namespace Norvik::Hub {

// Reads one frame of the remote PC's side channels (chat, clipboard) off the
// tab's relay. With a session key only frames sealed under it, with their
// header as associated data, are taken: the relay between the two ends can
// neither read nor forge them. Without a key only plain frames are taken.
class NRInboundSideFrame
{
public:
    enum class Outcome {
        Other, // not a session frame of the wanted type: someone else's
        Opened, // payload holds what the PC sent
        Refused, // the wanted type, but not acceptable: reason says why
    };

    Outcome outcome = Outcome::Other;
    QByteArray payload;
    QString reason;

    static NRInboundSideFrame open(const QByteArray &bytes, quint8 wantedType, const QByteArray &sessionKey);
};

} // namespace Norvik::Hub
