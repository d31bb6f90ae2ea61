// A file sent from the console to the PC through the reference relay, from
// the drop to the PC's confirmed FILE_RESULT, against two anchors in the same
// run: scp of the same file to a private sshd on loopback (what a person
// would reach for), and the same two relay sockets carrying messages of a
// chunk frame's size in a 1 MiB window until the far end has them all.
// Prints the three times, the ratios (anchor time / file time; goals: 0.5 or
// more of scp, 0.8 or more of the bare sockets) and this process's peak
// memory after each run (both ends live in this process).
//
// The session has a key, as sessions made by the server do, so every chunk
// and the receipt travel sealed; --plain runs it without one.
//
// Run as root inside a test environment (sshd needs root):
//   tests/testenv.sh build/bench/file-transfer/bench_file_transfer [--panel] [--plain] [MiB ...]
// default: 64 1024
//
// --panel: the same upload once more with the session window's file panel
// bound to the transfer, shown and then hidden (its rows follow every
// progress step on the GUI thread that also sends the chunks). Prints both
// times and shown/hidden as a speed ratio (hidden time / shown time; goal
// 0.95 or more).

#include "NRRelayPair.h"
#include "NRTestServer.h"
#include "NRTestWait.h"

#include "FileTransfer/NRFileTransfer.h"
#include "FileTransfer/NRFileTransferUI.h"
#include "FileTransfer/NRReceiverFileTransfer.h"

#include "Norvik/Core/NRLogger.h"
#include "Norvik/Network/NRWebSocket.h"

#include "Norvik/Ui/NRThemeManager.h"

#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>

#include <unistd.h>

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

// The file panel as the session window places it along its bottom edge,
// bound to `panel`, in a window of the session window's width.
std::unique_ptr<QQuickWindow> panelWindow(QQmlEngine &engine, QObject *panel, bool shown)
{
    QQmlComponent component(&engine);
    component.setData("import QtQuick\nimport \"qrc:/Norvik/Tessel/qml\"\n"
                      "Window { width: 1280; height: 200; visible: true\n"
                      "  property alias model: files.fileTransferUI\n"
                      "  property alias shown: files.visible\n"
                      "  FileTransferPanel { id: files; anchors.fill: parent } }",
                      QUrl());
    std::unique_ptr<QQuickWindow> window(qobject_cast<QQuickWindow *>(component.create()));
    if (!window) {
        std::fprintf(stderr, "%s\n", qPrintable(component.errorString()));
        return nullptr;
    }
    window->setProperty("model", QVariant::fromValue(panel));
    window->setProperty("shown", shown);
    return window;
}

// `engine`: when set, the upload runs with the file panel bound to it,
// shown or hidden as `shown` says.
// `key`: the session key both ends seal the chunks and the receipt with, or
// empty for a session without one.
double fileMs(NRTestServer &server, const QString &source, const QString &pcFolder, const QByteArray &key,
              QQmlEngine *engine = nullptr, bool shown = false)
{
    NRRelayPair e;
    if (!e.join(server, QStringLiteral("bench-pc")))
        return -1;
    NRReceiverFileTransfer receiver(e.agent.get());
    receiver.engine()->setDownloadDir(pcFolder);
    receiver.setSessionKeySource([key] { return key; });
    NRFileTransferUI panel;
    panel.setSessionKey(key);
    panel.attach(e.tech.get());
    std::unique_ptr<QQuickWindow> view;
    if (engine) {
        view = panelWindow(*engine, &panel, shown);
        if (!view || !QTest::qWaitForWindowExposed(view.get(), 10000))
            return -1;
    }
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

// A private sshd on a free loopback port, its keys and configuration in a
// folder of its own; scp logs in as root with a key.
class ScpAnchor
{
public:
    ~ScpAnchor()
    {
        if (m_sshd.state() != QProcess::NotRunning) {
            m_sshd.terminate();
            m_sshd.waitForFinished(5000);
        }
    }

    bool start()
    {
        if (geteuid() != 0 || !QFile::exists(QStringLiteral("/usr/sbin/sshd")) || !m_dir.isValid())
            return false;
        QDir().mkpath(QStringLiteral("/run/sshd"));
        const QDir dir(m_dir.path());
        for (const char *key : {"host_key", "client_key"}) {
            if (QProcess::execute(QStringLiteral("ssh-keygen"), {QStringLiteral("-q"), QStringLiteral("-t"),
                                                                 QStringLiteral("ed25519"), QStringLiteral("-N"), QString(),
                                                                 QStringLiteral("-f"), dir.filePath(QString::fromLatin1(key))})
                != 0)
                return false;
        }
        QFile::copy(dir.filePath(QStringLiteral("client_key.pub")), dir.filePath(QStringLiteral("authorized_keys")));
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        m_port = probe.serverPort();
        probe.close();
        QFile config(dir.filePath(QStringLiteral("sshd_config")));
        if (!config.open(QIODevice::WriteOnly))
            return false;
        config.write(QStringLiteral("Port %1\nListenAddress 127.0.0.1\nHostKey %2\nPidFile %3\nAuthorizedKeysFile %4\n"
                                    "StrictModes no\nPermitRootLogin yes\nPasswordAuthentication no\n"
                                    "KbdInteractiveAuthentication no\nUsePAM no\nLogLevel ERROR\n"
                                    "Subsystem sftp internal-sftp\n")
                         .arg(m_port)
                         .arg(dir.filePath(QStringLiteral("host_key")), dir.filePath(QStringLiteral("sshd.pid")),
                              dir.filePath(QStringLiteral("authorized_keys")))
                         .toUtf8());
        config.close();
        m_sshd.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_sshd.start(QStringLiteral("/usr/sbin/sshd"), {QStringLiteral("-D"), QStringLiteral("-e"), QStringLiteral("-f"),
                                                        config.fileName()});
        if (!m_sshd.waitForStarted())
            return false;
        return nrRunUntil([&] { return QFile::exists(dir.filePath(QStringLiteral("sshd.pid"))); }, 10000);
    }

    // Milliseconds for scp to copy `source` into `folder`, or -1.
    double copyMs(const QString &source, const QString &folder)
    {
        QDir().mkpath(folder);
        const QDir dir(m_dir.path());
        QProcess scp;
        scp.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QElapsedTimer t;
        t.start();
        scp.start(QStringLiteral("scp"),
                  {QStringLiteral("-q"), QStringLiteral("-P"), QString::number(m_port), QStringLiteral("-i"),
                   dir.filePath(QStringLiteral("client_key")), QStringLiteral("-o"), QStringLiteral("IdentitiesOnly=yes"),
                   QStringLiteral("-o"), QStringLiteral("StrictHostKeyChecking=no"), QStringLiteral("-o"),
                   QStringLiteral("UserKnownHostsFile=/dev/null"), QStringLiteral("-o"), QStringLiteral("LogLevel=ERROR"),
                   source, QStringLiteral("root@127.0.0.1:%1/").arg(folder)});
        if (!scp.waitForFinished(1800000) || scp.exitStatus() != QProcess::NormalExit || scp.exitCode() != 0)
            return -1;
        return double(t.nsecsElapsed()) / 1e6;
    }

private:
    QTemporaryDir m_dir;
    QProcess m_sshd;
    quint16 m_port = 0;
};

double ratio(double anchor, double ours)
{
    return anchor > 0 && ours > 0 ? anchor / ours : 0.0;
}

} // namespace

int main(int argc, char **argv)
{
    QQuickStyle::setStyle(QStringLiteral("Fusion"));
    QGuiApplication app(argc, argv);
    Norvik::Core::NRLogger::instance()->setMinLevel(Norvik::Core::NRLogLevel::Warn);
    QList<qint64> sizesMiB;
    bool withPanel = false;
    bool plain = false;
    for (int i = 1; i < argc; ++i) {
        if (QByteArray(argv[i]) == "--panel")
            withPanel = true;
        else if (QByteArray(argv[i]) == "--plain")
            plain = true;
        else
            sizesMiB.append(QByteArray(argv[i]).toLongLong());
    }
    QQmlEngine engine;
    engine.rootContext()->setContextProperty(QStringLiteral("NRThemeManager"), Norvik::Ui::NRThemeManager::instance());
    if (sizesMiB.isEmpty())
        sizesMiB = {64, 1024};
    NRTestServer server;
    if (!server.start()) {
        std::fprintf(stderr, "server did not start: %s\n", qPrintable(server.output()));
        return 1;
    }
    ScpAnchor scp;
    if (!scp.start())
        std::fprintf(stderr, "no private sshd (needs root and openssh-server): the scp column stays empty\n");
    QByteArray key;
    if (!plain) {
        key.resize(32);
        QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(key.data()), 8);
    }
    QTemporaryDir dir;
    std::printf("%s\n", plain ? "session without a key: chunks travel plain" : "keyed session: chunks travel sealed");
    std::printf("%8s %10s %12s %10s %10s %10s %14s\n", "MiB", "scp ms", "sockets ms", "file ms", "vs scp",
                "vs sockets", "peak RSS KiB");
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
        const double scpTime = scp.copyMs(source, dir.filePath(QStringLiteral("scp-%1").arg(mib)));
        QDir(dir.filePath(QStringLiteral("scp-%1").arg(mib))).removeRecursively();
        const double anchor = anchorMs(server, mib * 1048576);
        const double file = fileMs(server, source, pc, key);
        std::printf("%8lld %10.1f %12.1f %10.1f %10.2f %10.2f %14lld\n", mib, scpTime, anchor, file, ratio(scpTime, file),
                    ratio(anchor, file), nrPeakKiB());
        std::fflush(stdout);
        if (withPanel) {
            QDir(pc).removeRecursively();
            const double shownMs = fileMs(server, source, pc, key, &engine, true);
            QDir(pc).removeRecursively();
            const double hiddenMs = fileMs(server, source, pc, key, &engine, false);
            std::printf("%8s %10s %12s %10.1f (panel shown) %10.1f (hidden) %6.2f (shown speed / hidden)\n", "", "", "",
                        shownMs, hiddenMs, ratio(hiddenMs, shownMs));
            std::fflush(stdout);
        }
        QFile::remove(source);
        QDir(pc).removeRecursively();
    }
    return 0;
}
