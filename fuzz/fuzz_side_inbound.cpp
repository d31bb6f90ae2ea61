// libFuzzer target for what the remote PC (or the relay between) sends to a
// console tab's side channels: relay binary messages that may be chat or
// clipboard frames, and relay text messages that may be CHAT. None may crash,
// read past its input or grow the conversation beyond its bound.
//
// Input: byte 0 chooses the door and whether a session key is set (bit 7);
// the rest is the message. Doors: 0 binary message to the chat; 1 text message
// to the chat; 2 a chat frame sealed here under the key (or plain without
// one) around the rest, so that mutations reach the JSON reading behind the
// seal; 3 binary message to the clipboard frame reader.

#include "SideChannels/NRChatManager.h"
#include "SideChannels/NRInboundSideFrame.h"

#include "Norvik/Core/NRLogger.h"
#include "Norvik/Network/NRFrameCodec.h"

#include <QCoreApplication>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

const QByteArray kKey(32, '\x5a');
Norvik::Hub::NRChatManager *g_chat = nullptr;
std::atomic<quint32> g_sequence{0};

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    static auto *app = new QCoreApplication(*argc, *argv);
    Q_UNUSED(app);
    Norvik::Core::NRLogger::instance()->setMinLevel(Norvik::Core::NRLogLevel::Fatal);
    g_chat = new Norvik::Hub::NRChatManager;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const quint8 selector = data[0];
    const QByteArray message(reinterpret_cast<const char *>(data + 1), static_cast<qsizetype>(size - 1));
    const QByteArray key = (selector & 0x80) ? kKey : QByteArray();
    g_chat->sessionKey = key;
    switch (selector % 4) {
    case 0:
        g_chat->onRelayBinaryFrame(message);
        break;
    case 1:
        g_chat->onRelayTextReceived(QString::fromUtf8(message));
        break;
    case 2:
        g_chat->onRelayBinaryFrame(Norvik::Network::NRFrameCodec::encodeOrSealFrame(
            g_sequence, quint8(Norvik::Network::NRFrameType::Chat), message, key));
        break;
    default: {
        const auto in = Norvik::Hub::NRInboundSideFrame::open(message, quint8(Norvik::Network::NRFrameType::Clipboard), key);
        if (in.outcome != Norvik::Hub::NRInboundSideFrame::Outcome::Opened && !in.payload.isEmpty())
            std::abort(); // only an opened frame hands out bytes
        break;
    }
    }
    if (g_chat->chatMessages().size() > Norvik::Hub::NRChatManager::kMaxEntries)
        std::abort();
    return 0;
}
