// Bytes from a relay end as the relay reads them: any stream, in any cuts,
// gives whole messages or a refusal, never a crash, an over-read or a message
// past the limit; what is read writes back and reads again unchanged.
#include "NRRelayFrameReader.h"

#include <QBuffer>

#include <cstdint>
#include <cstdlib>

using Norvik::Server::NRRelayFrameReader;
using Kind = NRRelayFrameReader::Kind;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    constexpr qint64 kLimit = 2048;
    if (size < 1)
        return 0;
    // The first byte says where the stream is cut into two deliveries.
    const QByteArray all(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
    const qsizetype cut = all.isEmpty() ? 0 : data[0] % (all.size() + 1);
    QByteArray delivered = all.left(cut);
    QBuffer buffer(&delivered);
    buffer.open(QIODevice::ReadOnly);
    NRRelayFrameReader reader(kLimit);
    bool secondDelivery = false;
    for (;;) {
        const auto item = reader.next(buffer);
        if (item.kind == Kind::None) {
            if (secondDelivery)
                break;
            // More bytes arrive: what was not read stays in front.
            const qint64 at = buffer.pos();
            buffer.close();
            delivered = delivered.mid(at) + all.mid(cut);
            buffer.setBuffer(&delivered);
            buffer.open(QIODevice::ReadOnly);
            secondDelivery = true;
            continue;
        }
        if (item.kind == Kind::Error || item.kind == Kind::Close) {
            if (item.closeCode < 1000 || item.closeCode >= 5000)
                std::abort();
            break;
        }
        if (item.payload.size() > kLimit)
            std::abort();
        if ((item.kind == Kind::Ping || item.kind == Kind::Pong) && item.payload.size() > 125)
            std::abort();
        if (item.kind == Kind::Text && !QByteArrayView(item.payload).isValidUtf8())
            std::abort();
        QByteArray again;
        NRRelayFrameReader::appendFrame(again, item.kind, item.payload);
        QBuffer back(&again);
        back.open(QIODevice::ReadOnly);
        NRRelayFrameReader check(kLimit);
        const auto copy = check.next(back);
        if (copy.kind != item.kind || copy.payload != item.payload || back.bytesAvailable() != 0)
            std::abort();
    }
    return 0;
}
