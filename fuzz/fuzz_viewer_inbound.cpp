// libFuzzer target for the technician viewer's picture intake: whatever the
// remote PC (or the relay between) sends reaches the viewer as relay binary
// messages and as frames-channel messages, whole or in chunks. None may crash,
// read past its input, hang or grow memory beyond the chunk table's caps.
//
// Input: byte 0 chooses the door and whether a session key is set; the rest is
// the message. Doors: 0 relay binary message as is; 1 frames-channel message
// as is; 2 a session frame sealed here under the key (rest: frame type, then
// the picture bytes), so that mutations reach the decoder behind the seal;
// 3 a frames-channel message split here into chunks (rest: chunk count 1..8,
// then the message), delivered in order or, with bit 6, in reverse.

#include "Viewer/NRSessionViewer.h"

#include "../tests/viewer/NRViewerMessages.h"

#include "Norvik/Core/NRLogger.h"
#include "Norvik/Network/NRAesGcm.h"
#include "Norvik/Network/NRFrameCodec.h"

#include <QGuiApplication>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace {

const QByteArray kKey(32, '\x5a');
Norvik::Hub::NRSessionViewer *g_viewer = nullptr;
std::atomic<quint32> g_sequence{0};
quint32 g_messageId = 1;
qint64 g_clock = 1765550000000;

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static auto *app = new QGuiApplication(*argc, *argv);
    Q_UNUSED(app);
    Norvik::Core::NRLogger::instance()->setMinLevel(Norvik::Core::NRLogLevel::Fatal);
    g_viewer = new Norvik::Hub::NRSessionViewer;
    // A clock that moves on with every input, so chunk expiry is reached too.
    g_viewer->setClocks([] { return g_clock; }, [] { return g_clock; });
    g_viewer->start();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    g_clock += 97;
    const quint8 selector = data[0];
    const QByteArray message(reinterpret_cast<const char *>(data + 1), static_cast<qsizetype>(size - 1));
    g_viewer->setE2eKey((selector & 0x80) ? kKey : QByteArray());
    switch (selector % 4) {
    case 0:
        g_viewer->onBinaryFrameReceived(message);
        break;
    case 1:
        g_viewer->onDataChannelMessage(message);
        break;
    case 2: {
        if (message.isEmpty())
            break;
        const auto sealed = Norvik::Network::NRAesGcm::encrypt(kKey, message.mid(1), g_sequence.load());
        if (!sealed)
            break;
        const quint8 type = quint8(message.at(0)) & 0x03;
        g_viewer->onBinaryFrameReceived(Norvik::Network::NRFrameCodec::encodeFrame(
            g_sequence, type, sealed->iv + sealed->ciphertext + sealed->tag, 0x03, quint32(g_clock)));
        break;
    }
    default: {
        if (message.isEmpty())
            break;
        const int count = 1 + (quint8(message.at(0)) % 8);
        const QByteArray body = message.mid(1);
        const qsizetype piece = (body.size() + count - 1) / count;
        QList<QByteArray> pieces;
        for (int i = 0; i < count; ++i)
            pieces.append(NRViewerMessages::chunk(g_messageId, quint16(i), quint16(count), body.mid(i * piece, piece)));
        ++g_messageId;
        if (selector & 0x40)
            std::reverse(pieces.begin(), pieces.end());
        for (const QByteArray &p : std::as_const(pieces))
            g_viewer->onDataChannelMessage(p);
        break;
    }
    }
    QCoreApplication::processEvents();
    return 0;
}
