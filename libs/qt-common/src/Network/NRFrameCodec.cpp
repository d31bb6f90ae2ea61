#include "Norvik/Network/NRFrameCodec.h"

#include "Norvik/Network/NRAesGcm.h"
#include "NRAesGcmDetail.h"

#include <QtEndian>

#include <cstring>
#include <limits>

namespace Norvik::Network::NRFrameCodec {

namespace {

void writeHeader(char *out, quint8 type, quint32 sequence, quint32 timestamp, quint32 payloadLength, quint8 flags)
{
    std::memset(out, 0, kHeaderSize);
    out[0] = static_cast<char>(type);
    qToBigEndian<quint32>(sequence, out + 1);
    qToBigEndian<quint32>(timestamp, out + 5);
    qToBigEndian<quint32>(payloadLength, out + 9);
    out[13] = static_cast<char>(flags);
}

constexpr quint8 kSealedBit = static_cast<quint8>(NRFrameFlags::Sealed);

} // namespace

QByteArray encodeHeader(const NRFrameHeader &header)
{
    QByteArray out(kHeaderSize, Qt::Uninitialized);
    writeHeader(out.data(), header.type, header.sequence, header.timestamp, header.payloadLength, header.flags);
    return out;
}

QByteArray encodeFrame(std::atomic<quint32> &counter, quint8 type, const QByteArray &payload, quint8 flags,
                       quint32 timestamp)
{
    const quint32 sequence = counter.fetch_add(1, std::memory_order_relaxed);
    QByteArray out(kHeaderSize + payload.size(), Qt::Uninitialized);
    writeHeader(out.data(), type, sequence, timestamp, static_cast<quint32>(payload.size()), flags);
    if (!payload.isEmpty())
        std::memcpy(out.data() + kHeaderSize, payload.constData(), payload.size());
    return out;
}

QByteArray encodeOrSealFrame(std::atomic<quint32> &counter, quint8 type, const QByteArray &payload,
                             const QByteArray &sessionKey, quint8 flags, quint32 timestamp)
{
    if (sessionKey.isEmpty())
        return encodeFrame(counter, type, payload, flags, timestamp);
    return sealFrame(counter, type, payload, sessionKey, flags, timestamp);
}

QByteArray sealFrame(std::atomic<quint32> &counter, quint8 type, const QByteArray &payload,
                     const QByteArray &sessionKey, quint8 flags, quint32 timestamp)
{
    if (sessionKey.isEmpty())
        return {};
    const quint32 sequence = counter.fetch_add(1, std::memory_order_relaxed);
    // The length field is 32 bits; a payload that cannot be described by it
    // would produce a frame whose header lies about its size.
    if (payload.size() > qsizetype(std::numeric_limits<quint32>::max()) - NRAesGcm::kOverhead)
        return {};
    if (sessionKey.size() != NRAesGcm::kKeySize)
        return {};

    const qsizetype sealedSize = payload.size() + NRAesGcm::kOverhead;
    QByteArray frame(kHeaderSize + sealedSize, Qt::Uninitialized);
    char *header = frame.data();
    writeHeader(header, type, sequence, timestamp, static_cast<quint32>(sealedSize), flags | kSealedBit);

    // Layout: header | iv | ciphertext | tag, sealed in place with the header
    // as associated data.
    char *iv = header + kHeaderSize;
    qToBigEndian<quint32>(sequence, iv);
    NRAesGcmDetail::fillRandom(iv + 4, NRAesGcm::kIvSize - 4);
    if (!NRAesGcmDetail::sealInto(sessionKey.constData(), payload.constData(), payload.size(), iv, header,
                                  kHeaderSize, iv + NRAesGcm::kIvSize))
        return {};
    if (frame.size() != payload.size() + kHeaderSize + NRAesGcm::kOverhead)
        return {};
    return frame;
}

std::optional<NRFrame> decodeFrame(const QByteArray &bytes)
{
    if (bytes.size() < kHeaderSize)
        return std::nullopt;
    const char *p = bytes.constData();
    NRFrame frame;
    frame.type = static_cast<quint8>(p[0]);
    frame.sequence = qFromBigEndian<quint32>(p + 1);
    frame.timestamp = qFromBigEndian<quint32>(p + 5);
    frame.payloadLength = qFromBigEndian<quint32>(p + 9);
    frame.flags = static_cast<quint8>(p[13]);
    // Compared in 64 bits: 18 + a length near 2^32 must not wrap around.
    if (qint64(bytes.size()) - kHeaderSize < qint64(frame.payloadLength))
        return std::nullopt;
    frame.payload = bytes.mid(kHeaderSize, frame.payloadLength);
    return frame;
}

QByteArray encodeKeyInput(const NRKeyInput &record)
{
    QByteArray out(kKeyInputSize, Qt::Uninitialized);
    qToBigEndian<quint32>(record.keyCode, out.data());
    out[4] = static_cast<char>(record.state);
    out[5] = static_cast<char>(record.modifiers);
    return out;
}

std::optional<NRKeyInput> decodeKeyInput(const QByteArray &bytes)
{
    if (bytes.size() < kKeyInputSize)
        return std::nullopt;
    NRKeyInput record;
    record.keyCode = qFromBigEndian<quint32>(bytes.constData());
    record.state = static_cast<quint8>(bytes[4]);
    record.modifiers = static_cast<quint8>(bytes[5]);
    return record;
}

QByteArray encodeMouseInput(const NRMouseInput &record)
{
    QByteArray out(kMouseInputSize, Qt::Uninitialized);
    quint32 bits = 0;
    std::memcpy(&bits, &record.x, 4);
    qToBigEndian<quint32>(bits, out.data());
    std::memcpy(&bits, &record.y, 4);
    qToBigEndian<quint32>(bits, out.data() + 4);
    out[8] = static_cast<char>(record.button);
    out[9] = static_cast<char>(record.action);
    return out;
}

std::optional<NRMouseInput> decodeMouseInput(const QByteArray &bytes)
{
    if (bytes.size() < kMouseInputSize)
        return std::nullopt;
    NRMouseInput record;
    quint32 bits = qFromBigEndian<quint32>(bytes.constData());
    std::memcpy(&record.x, &bits, 4);
    bits = qFromBigEndian<quint32>(bytes.constData() + 4);
    std::memcpy(&record.y, &bits, 4);
    record.button = static_cast<quint8>(bytes[8]);
    record.action = static_cast<quint8>(bytes[9]);
    return record;
}

} // namespace Norvik::Network::NRFrameCodec
