#include "NRRelayFrameReader.h"

#include <QIODevice>
#include <QtEndian>

#include <cstring>

namespace Norvik::Server {

namespace {

constexpr int kOpContinue = 0x0;
constexpr int kOpText = 0x1;
constexpr int kOpBinary = 0x2;
constexpr int kOpClose = 0x8;
constexpr int kOpPing = 0x9;
constexpr int kOpPong = 0xA;

constexpr int kCloseNormal = 1000;
constexpr int kCloseProtocolError = 1002;
constexpr int kCloseWrongDatatype = 1007;
constexpr int kCloseTooMuchData = 1009;

constexpr qint64 kMaxControlPayload = 125;

bool isValidCloseCode(int code)
{
    return code > 999 && code < 5000 && code != 1004 && code != 1005 && code != 1006
           && (code >= 3000 || code < 1012);
}

} // namespace

NRRelayFrameReader::Item NRRelayFrameReader::fail(int code, const QString &reason)
{
    m_ended = true;
    m_message.clear();
    m_messageOpcode = -1;
    return Item{Kind::Error, {}, code, reason};
}

void NRRelayFrameReader::unmask(char *data, qint64 size, const uchar key[4])
{
    // The key repeats every four bytes; eight at a time keeps the phase.
    quint32 key32;
    std::memcpy(&key32, key, 4);
    const quint64 key64 = (quint64(key32) << 32) | key32;
    qint64 i = 0;
    for (; i + 8 <= size; i += 8) {
        quint64 word;
        std::memcpy(&word, data + i, 8);
        word ^= key64;
        std::memcpy(data + i, &word, 8);
    }
    for (; i < size; ++i)
        data[i] = char(data[i] ^ key[i % 4]);
}

NRRelayFrameReader::Item NRRelayFrameReader::controlFrame(int opcode, QByteArray payload)
{
    if (opcode == kOpPing)
        return Item{Kind::Ping, std::move(payload), 0, {}};
    if (opcode == kOpPong)
        return Item{Kind::Pong, std::move(payload), 0, {}};
    // Close: an optional code and an optional UTF-8 reason after it.
    if (payload.size() == 1)
        return fail(kCloseProtocolError, QStringLiteral("Payload of close frame is too small."));
    int code = kCloseNormal;
    QString reason;
    if (payload.size() >= 2) {
        code = qFromBigEndian<quint16>(payload.constData());
        if (!isValidCloseCode(code))
            return fail(kCloseProtocolError, QStringLiteral("Invalid close code %1 detected.").arg(code));
        const QByteArrayView text = QByteArrayView(payload).sliced(2);
        if (!text.isValidUtf8())
            return fail(kCloseWrongDatatype, QStringLiteral("Invalid UTF-8 code encountered."));
        reason = QString::fromUtf8(text);
    }
    m_ended = true;
    return Item{Kind::Close, std::move(payload), code, reason};
}

NRRelayFrameReader::Item NRRelayFrameReader::next(QIODevice &device)
{
    while (!m_ended) {
        uchar head[14];
        const qint64 got = device.peek(reinterpret_cast<char *>(head), sizeof head);
        if (got < 2)
            return {};
        const bool final = head[0] & 0x80;
        const int opcode = head[0] & 0x0F;
        const bool masked = head[1] & 0x80;
        quint64 length = head[1] & 0x7F;
        qint64 headerBytes = 2;
        if (length == 126) {
            if (got < 4)
                return {};
            length = qFromBigEndian<quint16>(head + 2);
            headerBytes = 4;
        } else if (length == 127) {
            if (got < 10)
                return {};
            length = qFromBigEndian<quint64>(head + 2);
            headerBytes = 10;
        }
        const qint64 maskAt = headerBytes;
        if (masked)
            headerBytes += 4;
        if (got < headerBytes)
            return {};

        // The relay negotiates no extensions: the reserved bits stay zero.
        if (head[0] & 0x70)
            return fail(kCloseProtocolError, QStringLiteral("Rsv field is non-zero"));
        const bool control = opcode & 0x8;
        if (control) {
            if (opcode != kOpClose && opcode != kOpPing && opcode != kOpPong)
                return fail(kCloseProtocolError, QStringLiteral("Invalid opcode detected: %1").arg(opcode));
            if (!final || length > quint64(kMaxControlPayload))
                return fail(kCloseProtocolError, QStringLiteral("Control frame is fragmented or too big."));
        } else {
            if (opcode != kOpContinue && opcode != kOpText && opcode != kOpBinary)
                return fail(kCloseProtocolError, QStringLiteral("Invalid opcode detected: %1").arg(opcode));
            if (opcode == kOpContinue && m_messageOpcode < 0)
                return fail(kCloseProtocolError,
                            QStringLiteral("Received Continuation frame, while there is nothing to continue."));
            if (opcode != kOpContinue && m_messageOpcode >= 0)
                return fail(kCloseProtocolError,
                            QStringLiteral("All data frames after the initial data frame must have opcode 0 (continuation)."));
            // Checked before anything is waited for: a length near 2^64 must not
            // overflow the sums below nor make the socket buffer it.
            if (length > quint64(m_maxMessageBytes)
                || quint64(m_message.size()) + length > quint64(m_maxMessageBytes))
                return fail(kCloseTooMuchData, QStringLiteral("Received message is too big."));
        }
        if (device.bytesAvailable() < headerBytes + qint64(length))
            return {};

        uchar key[4];
        std::memcpy(key, head + maskAt, 4);
        device.skip(headerBytes);
        QByteArray payload = device.read(qint64(length));
        if (payload.size() != qint64(length))
            return fail(kCloseProtocolError, QStringLiteral("Frame payload could not be read."));
        if (masked)
            unmask(payload.data(), payload.size(), key);

        if (control)
            return controlFrame(opcode, std::move(payload));

        if (opcode != kOpContinue)
            m_messageOpcode = opcode;
        QByteArray message;
        if (m_message.isEmpty() && final) {
            message = std::move(payload);
        } else {
            m_message.append(payload);
            if (!final)
                continue;
            message = std::move(m_message);
            m_message = QByteArray();
        }
        const bool text = m_messageOpcode == kOpText;
        m_messageOpcode = -1;
        if (text && !QByteArrayView(message).isValidUtf8())
            return fail(kCloseWrongDatatype, QStringLiteral("Invalid UTF-8 code encountered."));
        return Item{text ? Kind::Text : Kind::Binary, std::move(message), 0, {}};
    }
    return {};
}

void NRRelayFrameReader::appendFrame(QByteArray &out, Kind kind, QByteArrayView payload)
{
    int opcode = kOpBinary;
    switch (kind) {
    case Kind::Text: opcode = kOpText; break;
    case Kind::Ping: opcode = kOpPing; break;
    case Kind::Pong: opcode = kOpPong; break;
    case Kind::Close: opcode = kOpClose; break;
    default: break;
    }
    uchar head[10];
    int headerBytes = 2;
    head[0] = uchar(0x80 | opcode);
    const quint64 length = quint64(payload.size());
    if (length <= 125) {
        head[1] = uchar(length);
    } else if (length <= 0xFFFF) {
        head[1] = 126;
        qToBigEndian<quint16>(quint16(length), head + 2);
        headerBytes = 4;
    } else {
        head[1] = 127;
        qToBigEndian<quint64>(length, head + 2);
        headerBytes = 10;
    }
    out.append(reinterpret_cast<const char *>(head), headerBytes);
    out.append(payload);
}

} // namespace Norvik::Server

