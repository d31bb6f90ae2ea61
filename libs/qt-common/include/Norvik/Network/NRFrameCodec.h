#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <atomic>
#include <optional>

namespace Norvik::Network {

// Kinds of session frame. Values outside this list still decode; the reader
// decides what to do with them.
enum class NRFrameType : quint8 {
    Jpeg = 0,
    H264 = 1,
    Vp9 = 2,
    Av1 = 3,
    Chat = 9,
    Annotation = 10,
    AnnotationClear = 11,
    Audio = 12,
    Input = 16,
    Clipboard = 17,
    FileChunk = 32,
};

// Bits of the header's flags byte.
enum class NRFrameFlags : quint8 {
    None = 0x00,
    KeyFrame = 0x01,
    Sealed = 0x02,
};

struct NRFrameHeader
{
    quint8 type = 0;
    quint32 sequence = 0;
    quint32 timestamp = 0;
    quint32 payloadLength = 0;
    quint8 flags = 0;
};

struct NRFrame
{
    quint8 type = 0;
    quint32 sequence = 0;
    quint32 timestamp = 0;
    quint32 payloadLength = 0;
    quint8 flags = 0;
    QByteArray payload;
};

enum class NRInputKind : quint8 {
    Mouse = 0,
    Key = 1,
};

enum class NRMouseButton : quint8 {
    None = 0,
    Left = 1,
    Right = 2,
    Middle = 3,
};

enum class NRMouseAction : quint8 {
    Press = 0,
    Release = 1,
    Move = 2,
    Wheel = 3,
};

struct NRKeyInput
{
    quint32 keyCode = 0;
    quint8 state = 0; // 0 pressed, anything else released
    quint8 modifiers = 0; // bit 0 Shift, 1 Control, 2 Alt, 3 Meta
};

struct NRMouseInput
{
    float x = 0.0f;
    float y = 0.0f;
    quint8 button = 0;
    quint8 action = 0;
};

// Session frames: an 18-byte big-endian header (type, sequence, timestamp,
// payload length, flags, four reserved bytes) and the payload. Every encode
// takes its sequence number from the producer's own counter with one atomic
// fetch-and-add, so any thread may encode.
namespace NRFrameCodec {

inline constexpr int kHeaderSize = 18;
inline constexpr int kKeyInputSize = 6;
inline constexpr int kMouseInputSize = 10;

QByteArray encodeHeader(const NRFrameHeader &header);

QByteArray encodeFrame(std::atomic<quint32> &counter, quint8 type, const QByteArray &payload,
                       quint8 flags = 0, quint32 timestamp = 0);

// Plain frame without a key, header-bound sealed frame with one; empty when
// sealing fails.
QByteArray encodeOrSealFrame(std::atomic<quint32> &counter, quint8 type, const QByteArray &payload,
                             const QByteArray &sessionKey, quint8 flags = 0, quint32 timestamp = 0);

// Header-bound sealed frame: the 18 header bytes (sealed length, bit 1 set)
// are the associated data. Empty for an empty key or a failed seal.
QByteArray sealFrame(std::atomic<quint32> &counter, quint8 type, const QByteArray &payload,
                     const QByteArray &sessionKey, quint8 flags = 0, quint32 timestamp = 0);

std::optional<NRFrame> decodeFrame(const QByteArray &bytes);

QByteArray encodeKeyInput(const NRKeyInput &record);
std::optional<NRKeyInput> decodeKeyInput(const QByteArray &bytes);

QByteArray encodeMouseInput(const NRMouseInput &record);
std::optional<NRMouseInput> decodeMouseInput(const QByteArray &bytes);

} // namespace NRFrameCodec

} // namespace Norvik::Network
