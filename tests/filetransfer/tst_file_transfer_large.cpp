// Long files through the reference relay: a keyed file over wss (write
// progress counted in the TLS socket's units still reaches the end), and a
// file of 128 MiB whose transfer keeps this process's peak memory flat.

#include "FileTransfer/NRFileTransfer.h"
#include "FileTransfer/NRFileTransferUI.h"
#include "FileTransfer/NRReceiverFileTransfer.h"
#include "Security/NRSecuritySettings.h"

#include "NRFileTransferTestKit.h"
#include "NRRelayPair.h"

#include "../common/NRTestServer.h"

#include "Norvik/Network/NRWebSocket.h"

#include <QScopeGuard>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace NRFileTransferTestKit;
using Norvik::Agent::NRReceiverFileTransfer;
using Norvik::Hub::NRFileTransferUI;
using Norvik::Network::NRWebSocket;

namespace {

// Both ends of one session on a server: the panel on the technician socket,
// the receiver's object on a plain agent socket.
struct Pair : NRRelayPair
{
    std::unique_ptr<NRFileTransferUI> panel;
    std::unique_ptr<NRReceiverFileTransfer> receiver;

    bool open(NRTestServer &server, const QString &pcFolder, const QByteArray &key)
    {
        if (!join(server, QStringLiteral("large-pc")))
            return false;
        receiver = std::make_unique<NRReceiverFileTransfer>(agent.get());
        receiver->setSessionKeySource([key] { return key; });
        receiver->engine()->setDownloadDir(pcFolder);
        panel = std::make_unique<NRFileTransferUI>();
        panel->setSessionKey(key);
        panel->attach(tech.get());
        return true;
    }

    bool send(const QString &path, int timeoutMs)
    {
        const int row = panel->transferCount();
        panel->uploadFiles({path});
        return QTest::qWaitFor(
            [&] {
                const QVariantMap m = panel->transfers().value(row).toMap();
                return m.value(QStringLiteral("isComplete")).toBool() || m.value(QStringLiteral("hasError")).toBool();
            },
            timeoutMs)
            && panel->transfers().value(row).toMap().value(QStringLiteral("isComplete")).toBool();
    }
};

} // namespace

class TestNRFileTransferLarge : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        auto store = Norvik::Tessel::NRSecuritySettings::openUserStore();
        store->remove(QStringLiteral("permissions/allowFileTransfer"));
        store->sync();
    }

    void keyedOverWss()
    {
        QString cert, key;
        QVERIFY(NRTestServer::makeCertificate(m_dir.path(), QStringLiteral("tls"), QStringLiteral("127.0.0.1"),
                                              QStringLiteral("IP:127.0.0.1,DNS:localhost"), cert, key));
        NRTestServer server;
        NRTestServer::Options o;
        o.certificatePath = cert;
        o.keyPath = key;
        QVERIFY2(server.start(o), qPrintable(server.output()));
        NRWebSocket::setAllowSelfSignedRelay(true);
        const auto restore = qScopeGuard([] { NRWebSocket::setAllowSelfSignedRelay(false); });
        const QString pc = m_dir.filePath(QStringLiteral("wss-pc"));
        Pair p;
        QVERIFY(p.open(server, pc, QByteArray(32, '\x11')));
        const QString source = m_dir.filePath(QStringLiteral("tls.bin"));
        QVERIFY(makeFile(source, 6 * 1048576 + 3, 6));
        QSignalSpy progress(p.panel.get(), &NRFileTransferUI::transferProgress);
        QVERIFY(p.send(source, 60000));
        QCOMPARE(progress.last().at(1).toLongLong(), 6 * 1048576 + 3);
        QCOMPARE(sha256Of(pc + QStringLiteral("/tls.bin")), sha256Of(source));
    }

    // A small file first sets the baseline; 128 MiB (twice what the peak may
    // rise by) must not lift it by more than a few windows' worth.
    void largeFileFlatMemory()
    {
        NRTestServer server;
        QVERIFY2(server.start(), qPrintable(server.output()));
        const QString pc = m_dir.filePath(QStringLiteral("big-pc"));
        Pair p;
        QVERIFY(p.open(server, pc, {}));
        const QString warm = m_dir.filePath(QStringLiteral("warm.bin"));
        const QString big = m_dir.filePath(QStringLiteral("big.bin"));
        QVERIFY(makeFile(warm, 16 * 1048576, 1));
        QVERIFY(makeFile(big, 128 * 1048576, 2));
        QVERIFY(p.send(warm, 60000));
        const qint64 baseline = nrPeakKiB();
        QVERIFY(baseline > 0);
        QVERIFY(p.send(big, 240000));
        const qint64 peak = nrPeakKiB();
        QVERIFY2(peak - baseline < 64 * 1024,
                 qPrintable(QStringLiteral("peak rose from %1 KiB to %2 KiB").arg(baseline).arg(peak)));
        QCOMPARE(sha256Of(pc + QStringLiteral("/big.bin")), sha256Of(big));
        QFile::remove(big);
        QFile::remove(pc + QStringLiteral("/big.bin"));
    }
};

QTEST_GUILESS_MAIN(TestNRFileTransferLarge)
#include "tst_file_transfer_large.moc"
