// The console's transfer panel model against the reference relay, with a raw
// PC end that answers (or stays silent) as each case needs: local refusals,
// a relay that refuses the first chunk, a refusal that arrives mid-file,
// detaching with uploads in each state and the rows' published form.

#include "FileTransfer/NRFileChunkHeader.h"
#include "FileTransfer/NRFileTransfer.h"
#include "FileTransfer/NRFileTransferUI.h"

#include "NRFileTransferTestKit.h"
#include "NRRelayPair.h"

#include "../common/NRTestServer.h"

#include "Norvik/Network/NRUploadConfirmations.h"
#include "Norvik/Network/NRWebSocket.h"

#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace NRFileTransferTestKit;
using Norvik::Agent::NRFileChunkHeader;
using Norvik::Agent::NRFileTransfer;
using Norvik::Hub::NRFileTransferUI;
using Norvik::Network::NRWebSocket;

// One reference server and one joined relay pair serve every case. m_tech is the console side that
// the panels attach to. m_agent plays the PC and answers chunk 0 only when m_answerReason is set.
class TestNRFilePanel : public QObject
{
    Q_OBJECT

    NRTestServer m_server;
    QTemporaryDir m_dir;
    std::unique_ptr<NRWebSocket> m_tech;
    std::unique_ptr<NRWebSocket> m_agent;
    // What the raw PC end answers to a chunk 0 (empty: nothing).
    QString m_answerReason;

    // QList::value returns an empty map for a row that doesn't exist, so QTRY polls can read a row
    // before it appears.
    QVariantMap row(const NRFileTransferUI &panel, int i) { return panel.transfers().value(i).toMap(); }

    // The size doubles as the seed, so files of different sizes differ in content. An empty path
    // means the file could not be written.
    QString file(const QString &name, qint64 size)
    {
        const QString path = m_dir.filePath(name);
        return makeFile(path, size, quint32(size)) ? path : QString();
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QVERIFY2(m_server.start(), qPrintable(m_server.output()));
        NRRelayPair pair;
        QVERIFY(pair.join(m_server, QStringLiteral("panel-pc")));
        m_tech = std::move(pair.tech);
        m_agent = std::move(pair.agent);
        // Frames of type 32, the type chunkFrame writes, are parsed as chunk headers. Only chunk 0
        // gets a refusal, which carries the header's name and hex digest; later chunks go
        // unanswered.
        connect(m_agent.get(), &NRWebSocket::binaryFrameReceived, this, [this](const QByteArray &bytes) {
            const auto frame = Norvik::Network::NRFrameCodec::decodeFrame(bytes);
            if (m_answerReason.isEmpty() || !frame || frame->type != 32)
                return;
            const auto h = NRFileChunkHeader::parse(frame->payload);
            if (h && h->chunkIndex == 0)
                m_agent->sendTextMessage(NRFileTransfer::fileResultMessage(
                    h->name, QString::fromLatin1(h->digest.toHex()), false, m_answerReason));
        });
    }

    // Each case starts with a silent PC end.
    void init() { m_answerReason.clear(); }

    void notAttached()
    {
        NRFileTransferUI panel;
        QSignalSpy notices(&panel, &NRFileTransferUI::failureNotice);
        QSignalSpy errors(&panel, &NRFileTransferUI::transferError);
        // With no socket attached, the upload ends at once: one notice, a transferError whose
        // first argument is empty, no row and a hidden panel.
        panel.uploadFiles({file(QStringLiteral("a.bin"), 10)});
        QCOMPARE(notices.size(), 1);
        QCOMPARE(notices.at(0).at(0).toString(), QStringLiteral("The session is not connected, so the file cannot be sent."));
        QCOMPARE(errors.at(0).at(0).toString(), QString());
        QCOMPARE(panel.transferCount(), 0);
        QVERIFY(!panel.isPanelVisible());
    }

    void localRefusals()
    {
        NRFileTransferUI panel;
        panel.attach(m_tech.get());
        QSignalSpy notices(&panel, &NRFileTransferUI::failureNotice);
        const QString missing = m_dir.filePath(QStringLiteral("missing.bin"));
        const QString huge = m_dir.filePath(QStringLiteral("huge.bin"));
        {
            QFile f(huge);
            QVERIFY(f.open(QIODevice::WriteOnly));
            // resize makes a sparse file one byte over the limit, so the size check fires without
            // writing 2 GB.
            QVERIFY(f.resize(NRFileTransfer::kMaxFileSize + 1)); // sparse
        }
        const QString good = file(QStringLiteral("good.bin"), 1000);
        panel.uploadFiles({missing, huge, good});
        // The missing file and the oversized file each yield a notice. The first notice gives the
        // full path and the second gives only the file name. good.bin still becomes the one row.
        QCOMPARE(notices.size(), 2);
        QCOMPARE(notices.at(0).at(0).toString(), QStringLiteral("File not found: %1").arg(missing));
        QCOMPARE(notices.at(1).at(0).toString(), QStringLiteral("File too large (max 2 GB): huge.bin"));
        QCOMPARE(panel.transferCount(), 1);
        QCOMPARE(row(panel, 0).value(QStringLiteral("fileName")).toString(), QStringLiteral("good.bin"));
        QVERIFY(panel.isPanelVisible());
        QFile::remove(huge);
        // Only remote URLs: one notice each, nothing started.
        panel.uploadUrls({QUrl(QStringLiteral("https://example.com/a")), QUrl(QStringLiteral("smb://host/b"))});
        // The two remote URLs add one notice each, which brings the count to four, and they add no
        // row.
        QCOMPARE(notices.size(), 4);
        QCOMPARE(notices.at(2).at(0).toString(), QStringLiteral("Not a local file: https://example.com/a"));
        QCOMPARE(panel.transferCount(), 1);
        // A download row with no size reports progress 0.
        panel.downloadFile(QStringLiteral("/remote/dir/x.log"), m_dir.path());
        // The download row is second in the list. It has direction 1 and progress 0 because its
        // size is not known yet.
        QCOMPARE(row(panel, 1).value(QStringLiteral("progress")).toDouble(), 0.0);
        QCOMPARE(row(panel, 1).value(QStringLiteral("direction")).toInt(), 1);
        QSignalSpy state(&panel, &NRFileTransferUI::transferStateChanged);
        // An unknown id changes nothing and emits no state change.
        panel.cancelTransfer(QStringLiteral("no-such-id"));
        QCOMPARE(state.size(), 0);
        panel.cancelAll();
        QCOMPARE(panel.transferCount(), 0);
        state.clear();
        panel.cancelAll(); // an empty list still tells the view
        QCOMPARE(state.size(), 1);
    }

    void relayRefusesFirstChunk()
    {
        NRWebSocket closed; // never connected: every send is refused
        NRFileTransferUI panel;
        panel.attach(&closed);
        panel.uploadFiles({file(QStringLiteral("c.bin"), 5000)});
        QCOMPARE(panel.transferCount(), 1);
        // The failed first send marks the row with the connection-ended message and leaves no
        // confirmation pending for its id.
        QTRY_VERIFY(row(panel, 0).value(QStringLiteral("hasError")).toBool());
        QCOMPARE(row(panel, 0).value(QStringLiteral("errorMessage")).toString(),
                 QStringLiteral("The connection ended before the file was sent."));
        QVERIFY(!panel.confirmations()->isAwaiting(row(panel, 0).value(QStringLiteral("id")).toString()));
    }

    void refusalMidFile()
    {
        // The PC end refuses at chunk 0 while the 16 MiB upload is still sending, so the refusal
        // lands in the middle of the file.
        m_answerReason = QStringLiteral("write-failed");
        NRFileTransferUI panel;
        panel.attach(m_tech.get());
        panel.uploadFiles({file(QStringLiteral("mid.bin"), 16 * 1048576)});
        QTRY_VERIFY_WITH_TIMEOUT(row(panel, 0).value(QStringLiteral("hasError")).toBool(), 15000);
        QCOMPARE(row(panel, 0).value(QStringLiteral("errorMessage")).toString(), QStringLiteral("The PC could not save the file."));
        const auto record = panel.engine()->transferInfo(row(panel, 0).value(QStringLiteral("id")).toString());
        QVERIFY(record);
        // The engine stops the upload and records it as Cancelled, while the row shows the PC's
        // reason.
        QCOMPARE(record->state, NRFileTransfer::State::Cancelled);
        panel.detach();
    }

    void unconfirmedAfterSilence()
    {
        NRFileTransferUI panel;
        // With a 100 ms timeout and a silent PC end, the finished upload turns unconfirmed soon
        // after its last chunk.
        panel.confirmations()->setTimeoutMs(100);
        panel.attach(m_tech.get());
        panel.uploadFiles({file(QStringLiteral("quiet.bin"), 3000)});
        QTRY_VERIFY_WITH_TIMEOUT(row(panel, 0).value(QStringLiteral("unconfirmed")).toBool(), 15000);
        QVERIFY(!panel.isTransferring());
        panel.detach();
    }

    void detachSettlesRows()
    {
        NRFileTransferUI panel;
        panel.attach(m_tech.get());
        panel.uploadFiles({file(QStringLiteral("answered-never.bin"), 3000)});
        // The first upload has sent everything and now waits for an answer that never comes.
        QTRY_VERIFY_WITH_TIMEOUT(row(panel, 0).value(QStringLiteral("awaitingConfirmation")).toBool(), 15000);
        // Pausing the server stalls the second, larger upload part of the way through. The guard
        // resumes the server even if a check below returns early.
        m_server.pause();
        auto resume = qScopeGuard([this] { m_server.resume(); });
        panel.uploadFiles({file(QStringLiteral("still-sending.bin"), 24 * 1048576)});
        // Either bytes shown on the row or an engine record past chunk 0 shows that the upload has
        // begun.
        QTRY_VERIFY_WITH_TIMEOUT(row(panel, 1).value(QStringLiteral("transferredBytes")).toLongLong() > 0
                                     || panel.engine()->transferInfo(row(panel, 1).value(QStringLiteral("id")).toString())
                                            ->nextChunk > 0,
                                 15000);
        QVERIFY(panel.isTransferring());
        QSignalSpy state(&panel, &NRFileTransferUI::transferStateChanged);
        // Detach emits one state change covering both rows. The waiting row becomes unconfirmed
        // with no error, the sending row fails with the connection-ended message, and the panel
        // drops its engine.
        panel.detach();
        QCOMPARE(state.size(), 1);
        QVERIFY(row(panel, 0).value(QStringLiteral("unconfirmed")).toBool());
        QVERIFY(!row(panel, 0).value(QStringLiteral("hasError")).toBool());
        QVERIFY(row(panel, 1).value(QStringLiteral("hasError")).toBool());
        QCOMPARE(row(panel, 1).value(QStringLiteral("errorMessage")).toString(),
                 QStringLiteral("The connection ended before the file was sent."));
        QVERIFY(!panel.isTransferring());
        QVERIFY(!panel.engine());
    }

    void cleanupTestCase()
    {
        // Both relay ends close here, while m_server is still running.
        m_tech.reset();
        m_agent.reset();
    }
};

QTEST_MAIN(TestNRFilePanel)
#include "tst_file_panel.moc"
