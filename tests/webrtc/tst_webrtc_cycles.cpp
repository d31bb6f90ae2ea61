#include "NRWebRtcTestPair.h"
#include "NRWebRtcTransportTestAccess.h"

#include "Norvik/Core/NRLogger.h"
#include "Norvik/Network/NRWebRtcTransport.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <memory>

using namespace Norvik::Core;
using namespace Norvik::Network;
using Access = NRWebRtcTransportTestAccess;

namespace {

int threadCount()
{
    return QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size();
}

qint64 residentKiB()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : f.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}

} // namespace

// Sessions come and go for the whole life of the program: every connection's
// threads and pipeline must go with it.
class TestWebRtcCycles : public QObject
{
    Q_OBJECT

private:
    bool cycle(int n)
    {
        NRWebRtcTransport offerer;
        NRWebRtcTransport answerer;
        wireSignalling(&offerer, &answerer);
        QByteArray got;
        connect(&answerer, &NRWebRtcTransport::inputReceived, [&](const QByteArray &b) { got = b; });
        offerer.setIceServers({});
        offerer.createAndSendOffer();
        if (!QTest::qWaitFor([&] { return Access::bothChannelsOpen(offerer) && Access::bothChannelsOpen(answerer); }, 30000))
            return false;
        const QByteArray message = QByteArray::number(n);
        offerer.sendReliable(message);
        if (!QTest::qWaitFor([&] { return got == message; }, 30000))
            return false;
        return true;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // The hot path's records would dominate the run.
        NRLogger::instance()->setMinLevel(NRLogLevel::Warn);
    }

    void createConnectTeardown()
    {
        const int cycles = qEnvironmentVariableIsSet("NR_WEBRTC_CYCLES") ? qEnvironmentVariableIntValue("NR_WEBRTC_CYCLES") : 40;
        const int warmUp = 5;
        for (int i = 0; i < warmUp; ++i)
            QVERIFY(cycle(i));
        // Released connections close on worker threads; count once they are gone.
        QVERIFY(NRWebRtcTransport::waitForReleasedPeers(30000));
        QTest::qWait(100);
        const int threadsBefore = threadCount();
        const qint64 rssBefore = residentKiB();
        qint64 rssHalf = 0;
        for (int i = 0; i < cycles; ++i) {
            QVERIFY2(cycle(i), qPrintable(QStringLiteral("cycle %1 did not connect").arg(i)));
            if (i == cycles / 2)
                rssHalf = residentKiB();
        }
        QVERIFY(NRWebRtcTransport::waitForReleasedPeers(30000));
        // GLib keeps finished streaming threads for a while before it lets
        // them go; a leak would not shrink.
        const bool settled = QTest::qWaitFor([&] { return threadCount() <= threadsBefore + 4; }, 20000);
        Q_UNUSED(settled);
        const int threadsAfter = threadCount();
        const qint64 rssAfter = residentKiB();
        qInfo("cycles %d: threads %d -> %d, RSS KiB %lld -> %lld (half-way %lld)", cycles, threadsBefore, threadsAfter,
              rssBefore, rssAfter, rssHalf);
        // GLib's shared pools may keep a few idle threads around; one leaked per
        // cycle would show as dozens.
        QVERIFY2(threadsAfter <= threadsBefore + 4, qPrintable(QStringLiteral("threads %1 -> %2").arg(threadsBefore).arg(threadsAfter)));
    }
};

QTEST_GUILESS_MAIN(TestWebRtcCycles)
#include "tst_webrtc_cycles.moc"
