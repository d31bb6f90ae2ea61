#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

class QIODevice;

namespace Norvik::Server {

// Reads the WebSocket frames a client sends straight from its TCP socket, for
// a relay that reads its ends itself instead of through QWebSocket: that
// reader unmasks byte by byte (a fifth of the relay's time when forwarding
// 16 KiB messages), its writer copies every message again and writes each with
// a syscall of its own, and Qt 6.4's reader refuses a valid text message whose
// frames cut a UTF-8 character. Whole messages come from here, unmasked a word
// at a time; appendFrame writes server frames so that forwarded messages can
// go out in batches.
//
// A frame is consumed only once it is complete; what is left in the device
// stays there for the next call, so the caller may stop reading at any
// message (as a relay does when a receiver falls behind).
class NRRelayFrameReader
{
public:
    enum class Kind { None, Text, Binary, Ping, Pong, Close, Error };

    struct Item
    {
        Kind kind = Kind::None;
        QByteArray payload; // the message, or the control frame's payload
        int closeCode = 0;  // Close: the peer's code; Error: the code to close with
        QString reason;     // Close: the peer's reason; Error: why
    };

    NRRelayFrameReader() = default;
    explicit NRRelayFrameReader(qint64 maxMessageBytes)
        : m_maxMessageBytes(maxMessageBytes)
    {
    }

    // The next whole message or control frame in `device`; Kind::None when it
    // needs more bytes. After Kind::Error or Kind::Close nothing more is read.
    Item next(QIODevice &device);

    // Bytes of a fragmented message whose last frame has not come yet.
    qint64 bufferedBytes() const { return m_message.size(); }

    // A server frame (unmasked, final) with `payload`, appended to `out`.
    static void appendFrame(QByteArray &out, Kind kind, QByteArrayView payload);
    static void unmask(char *data, qint64 size, const uchar key[4]);

private:
    Item fail(int code, const QString &reason);
    Item controlFrame(int opcode, QByteArray payload);

    qint64 m_maxMessageBytes = 64LL * 1024 * 1024;
    QByteArray m_message; // the frames so far of a fragmented message
    int m_messageOpcode = -1; // its opcode; -1 when no message is in progress
    bool m_ended = false;
};

} // namespace Norvik::Server
