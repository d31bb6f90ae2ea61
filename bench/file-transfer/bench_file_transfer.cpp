// A file sent from the console to the PC through the reference relay, from
// the drop to the PC's confirmed FILE_RESULT, against the anchor: the same
// two relay sockets carrying messages of a chunk frame's size in a 1 MiB
// window until the far end has them all. Prints both times, the ratio
// (anchor time / file time; goal 0.8 or more) and this process's peak memory
// after each run (both ends live in this process).
//
//   bench_file_transfer [MiB ...]     default: 64 1024

#include "NRRelayPair.h"
#include "NRTestServer.h"
#include "NRTestWait.h"

#include "FileTransfer/NRFileTransfer.h"
#include "FileTransfer/NRFileTransferUI.h"
#include "FileTransfer/NRReceiverFileTransfer.h"

#include "Norvik/Core/NRLogger.h"
#include "Norvik/Network/NRWebSocket.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>

using Norvik::Agent::NRReceiverFileTransfer;
using Norvik::Hub::NRFileTransferUI;
using Norvik::Network::NRWebSocket;

namespace {

constexpr qint64 kWindow = 1048576;
constexpr int kMessageBytes = 18 + 2 + 8 + 50 + 65536; // a chunk frame of a short name

double anchorMs(NRTestServer &server, qint64 bytes)
{
    NRRelayPair e;
    if (!e.join(server, QStringLiteral("bench-pc")))
        return -1;
    const QByteArray message(kMessageBytes, '\x5a');
    const qint64 messages = (bytes + 65535) / 65536;
    qint64 sent = 0, received = 0;
    bool done = false;
    QObject::connect(e.agent.get(), &NRWebSocket::binaryFrameReceived, [&](const QByteArray &) {
        if (++received == messages)
            e.agent->sendTextMessage(QStringLiteral("done"));
    });
    QObject::connect(e.tech.get(), &NRWebSocket::textMessageReceived, [&](const QString &) { done = true; });
    const auto pump = [&] {
        while (sent < messages && e.tech->pendingWriteBytes() < kWindow) {
            e.tech->sendBinaryFrameUnthrottled(message);
            ++sent;
        }
    };
    QObject::connect(e.tech.get(), &NRWebSocket::bytesWritten, pump);
    QElapsedTimer t;
    t.start();
    pump();
    if (!nrRunUntil([&] { return done; }, 1800000))
        return -1;
    return double(t.nsecsElapsed()) / 1e6;
}

double fileMs(NRTestServer &server, const QString &source, const QString &pcFolder)
{
    NRRelayPair e;
    if (!e.join(server, QStringLiteral("bench-pc")))
        return -1;
    NRReceiverFileTransfer receiver(e.agent.get());
    receiver.engine()->setDownloadDir(pcFolder);
    NRFileTransferUI panel;
    panel.attach(e.tech.get());
    QElapsedTimer t;
    t.start();
    panel.uploadFiles({source});
    const bool ok = nrRunUntil(
        [&] {
            const QVariantMap m = panel.transfers().value(0).toMap();
            return m.value(QStringLiteral("isComplete")).toBool() || m.value(QStringLiteral("hasError")).toBool();
        },
        1800000);
    const double ms = double(t.nsecsElapsed()) / 1e6;
    if (!ok || !panel.transfers().value(0).toMap().value(QStringLiteral("isComplete")).toBool())
        return -1;
    return ms;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    Norvik::Core::NRLogger::instance()->setMinLevel(Norvik::Core::NRLogLevel::Warn);
    QList<qint64> sizesMiB;
    for (int i = 1; i < argc; ++i)
        sizesMiB.append(QByteArray(argv[i]).toLongLong());
    if (sizesMiB.isEmpty())
        sizesMiB = {64, 1024};
    NRTestServer server;
    if (!server.start()) {
        std::fprintf(stderr, "server did not start: %s\n", qPrintable(server.output()));
        return 1;
    }
    QTemporaryDir dir;
    std::printf("%8s %12s %12s %8s %14s\n", "MiB", "anchor ms", "file ms", "ratio", "peak RSS KiB");
    for (const qint64 mib : std::as_const(sizesMiB)) {
        const QString source = dir.filePath(QStringLiteral("src-%1.bin").arg(mib));
        {
            QFile f(source);
            if (!f.open(QIODevice::WriteOnly))
                return 1;
            QRandomGenerator gen{quint32(mib)};
            QByteArray block(1 << 20, Qt::Uninitialized);
            for (qint64 i = 0; i < mib; ++i) {
                gen.fillRange(reinterpret_cast<quint32 *>(block.data()), qsizetype(block.size() / 4));
                f.write(block);
            }
        }
        const QString pc = dir.filePath(QStringLiteral("pc-%1").arg(mib));
        const double anchor = anchorMs(server, mib * 1048576);
        const double file = fileMs(server, source, pc);
        std::printf("%8lld %12.1f %12.1f %8.2f %14lld\n", mib, anchor, file, file > 0 ? anchor / file : 0.0,
                    nrPeakKiB());
        std::fflush(stdout);
        QFile::remove(source);
        QDir(pc).removeRecursively();
    }
    return 0;
}
