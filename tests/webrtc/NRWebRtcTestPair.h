#pragma once

#include "Norvik/Network/NRWebRtcTransport.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QtEndian>

#include <memory>

namespace Norvik::Network {

// Wires an offerer and an answerer to each other as the relay would carry
// their signalling (in order, through the event loop).
inline void wireSignalling(NRWebRtcTransport *offerer, NRWebRtcTransport *answerer)
{
    QObject::connect(offerer, &NRWebRtcTransport::offerReady, answerer, &NRWebRtcTransport::handleOffer,
                     Qt::QueuedConnection);
    QObject::connect(answerer, &NRWebRtcTransport::answerReady, offerer, &NRWebRtcTransport::handleAnswer,
                     Qt::QueuedConnection);
    QObject::connect(offerer, &NRWebRtcTransport::iceCandidateReady, answerer,
                     &NRWebRtcTransport::addRemoteIceCandidate, Qt::QueuedConnection);
    QObject::connect(answerer, &NRWebRtcTransport::iceCandidateReady, offerer,
                     &NRWebRtcTransport::addRemoteIceCandidate, Qt::QueuedConnection);
}

// Reads the frames channel as the viewer does: chunks (first byte 0xFE) are
// gathered by message identifier and placed by index; a message is complete
// when all its chunks are there; anything else is complete in itself.
class NRTestChunkReader
{
public:
    // Returns the messages completed by this one (zero or one).
    QList<QByteArray> feed(const QByteArray &message)
    {
        ++m_raw;
        if (message.isEmpty() || static_cast<quint8>(message.at(0)) != 0xFE)
            return {message};
        if (message.size() < 9) {
            ++m_malformed;
            return {};
        }
        const auto *p = reinterpret_cast<const uchar *>(message.constData());
        const quint32 id = qFromBigEndian<quint32>(p + 1);
        const quint16 index = qFromBigEndian<quint16>(p + 5);
        const quint16 count = qFromBigEndian<quint16>(p + 7);
        if (count < 2 || index >= count) {
            ++m_malformed;
            return {};
        }
        Partial &partial = m_partial[id];
        if (partial.slices.isEmpty()) {
            partial.slices.resize(count);
        } else if (partial.slices.size() != count) {
            ++m_malformed;
            return {};
        }
        if (partial.slices[index].isNull()) {
            partial.slices[index] = message.mid(9);
            if (partial.slices[index].isNull())
                partial.slices[index] = QByteArray("", 0);
            ++partial.have;
        }
        if (partial.have < count)
            return {};
        QByteArray whole;
        for (const QByteArray &slice : std::as_const(partial.slices))
            whole.append(slice);
        m_partial.remove(id);
        return {whole};
    }
    int rawCount() const { return m_raw; }
    int incomplete() const { return m_partial.size(); }
    int malformed() const { return m_malformed; }

private:
    struct Partial
    {
        QList<QByteArray> slices;
        int have = 0;
    };
    QHash<quint32, Partial> m_partial;
    int m_raw = 0;
    int m_malformed = 0;
};

} // namespace Norvik::Network
