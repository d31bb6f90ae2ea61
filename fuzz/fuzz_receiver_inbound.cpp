// libFuzzer target for the receiver's inbound dispatch: whatever a technician
// (or the relay between) sends reaches the session handler through three
// doors: relay binary messages (session frames, tunnel frames, redirect
// messages), relay text messages (JSON control messages) and the peer data
// channel. None of them may crash, read past its input or hang.
//
// Input: byte 0 chooses the door and whether a session key is set; the rest is
// the message.

#include "Receiver/NRSessionHandler.h"
#include "Security/NRSecuritySettings.h"
#include "SideChannels/NRTcpTunnelAgent.h"

#include "Norvik/Core/NRLogger.h"
#include "Norvik/Platform/NRIInputInjector.h"

#include <QCoreApplication>
#include <QDir>
#include <QSettings>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace Norvik::Agent {

// Counts nothing and moves nothing: decoding is what is under test.
class NullInjector : public Norvik::Input::NRIInputInjector
{
public:
    bool initialize() override { return true; }
    void injectMouseMove(float, float) override {}
    void injectMouseButton(float, float, quint8, bool) override {}
    void injectMouseWheel(float, float, int) override {}
    void injectKey(int, bool, int) override {}
    void injectText(const QString &) override {}
    void shutdown() override {}
    void setTargetArea(const QRect &) override {}
    bool isForegroundElevated() const override { return false; }
};

struct NRSessionHandlerFuzzAccess
{
    static NRSessionHandler *make()
    {
        auto *h = new NRSessionHandler(nullptr, nullptr);
        h->m_state = NRSessionHandler::Active;
        h->m_inputInjector = std::make_unique<NullInjector>();
        h->ensureTunnelAgent();
        // No port may be opened: a fuzzed OPEN must not reach local services.
        h->m_tunnelAgent->setAllowedPorts({});
        h->m_tunnelAgent->setGatewayAllowedPorts({});
        return h;
    }
};

} // namespace Norvik::Agent

namespace {

const QByteArray kKey(32, '\x5a');
Norvik::Agent::NRSessionHandler *g_handler = nullptr;

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    // A private, relay-only policy: an offer must not start a peer connection
    // (its pipeline and threads) for every input.
    const QByteArray dir = QDir::tempPath().toLocal8Bit() + "/nr-fuzz-receiver";
    QDir().mkpath(QString::fromLocal8Bit(dir));
    for (const char *name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "NR_MACHINE_CONFIG_DIR", "NR_MACHINE_DATA_DIR"})
        qputenv(name, dir);
    qunsetenv("DISPLAY");
    qunsetenv("WAYLAND_DISPLAY");

    static auto *app = new QCoreApplication(*argc, *argv);
    Q_UNUSED(app);
    QCoreApplication::setOrganizationName(QStringLiteral("Norvik"));
    QCoreApplication::setApplicationName(QStringLiteral("Norvik Tessel"));
    Norvik::Core::NRLogger::instance()->setMinLevel(Norvik::Core::NRLogLevel::Fatal);
    {
        auto store = Norvik::Tessel::NRSecuritySettings::openUserStore();
        store->setValue(QStringLiteral("network/connectionMode"), 1);
        store->sync();
    }
    g_handler = Norvik::Agent::NRSessionHandlerFuzzAccess::make();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const quint8 selector = data[0];
    const QByteArray message(reinterpret_cast<const char *>(data + 1), static_cast<qsizetype>(size - 1));
    g_handler->setSessionKey((selector & 0x80) ? kKey : QByteArray());
    switch (selector % 3) {
    case 0:
        g_handler->onRelayBinaryFrame(message);
        break;
    case 1:
        g_handler->onRelayTextMessage(QString::fromUtf8(message));
        break;
    default:
        g_handler->onWebRtcInputReceived(message);
        break;
    }
    // Queued work the message started (signals, deferred sends) runs here, so
    // it is exercised with the same input.
    QCoreApplication::processEvents();
    return 0;
}
