// Clipboard sync at the console against the reference server and relay, the
// receiving PC's session handler on the other end, and the X clipboard of the
// test's own display (set and read with xclip, as another program would).

#include "SideChannels/NRClipboardSync.h"

#include "NRSideChannelRoom.h"

#include "../common/NRTestLog.h"

#include "Norvik/Core/NRLogger.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using Norvik::Hub::NRClipboardSync;
namespace Codec = Norvik::Network::NRFrameCodec;

namespace {

constexpr quint8 kClipboard = 17;

} // namespace

class TestClipboardSync : public QObject
{
    Q_OBJECT

    NRTestServer m_server;
    QString m_admin;
    QTemporaryDir m_dir;
    QList<QProcess *> m_owners;

    QString logPath() const { return m_dir.filePath(QStringLiteral("tessel.log")); }

    // Another program copies text: xclip holds the CLIPBOARD selection until
    // someone else takes it.
    bool copyElsewhere(const QString &text)
    {
        QSignalSpy changed(QGuiApplication::clipboard(), &QClipboard::dataChanged);
        auto *xclip = new QProcess(this);
        xclip->start(QStringLiteral("xclip"), {QStringLiteral("-quiet"), QStringLiteral("-selection"),
                                               QStringLiteral("clipboard"), QStringLiteral("-i")});
        if (!xclip->waitForStarted())
            return false;
        xclip->write(text.toUtf8());
        xclip->closeWriteChannel();
        m_owners.append(xclip);
        // Done once Qt has announced an owner change (the objects under test
        // hear it first) and reads the new text: a change announced earlier,
        // say the last owner going away, does not count.
        return nrRunUntil(
            [&] { return !changed.isEmpty() && QGuiApplication::clipboard()->text(QClipboard::Clipboard) == text; },
            10000);
    }

    // What another program reads from CLIPBOARD. The event loop runs meanwhile,
    // since the selection may be this process's own.
    QString pasteElsewhere()
    {
        QProcess xclip;
        xclip.start(QStringLiteral("xclip"), {QStringLiteral("-o"), QStringLiteral("-selection"), QStringLiteral("clipboard")});
        if (!nrRunUntil([&] { return xclip.state() == QProcess::NotRunning; }, 10000))
            return QStringLiteral("<xclip hung>");
        return QString::fromUtf8(xclip.readAllStandardOutput());
    }

    std::unique_ptr<NRSideChannelRoom> openRoom(bool keyed)
    {
        auto room = std::make_unique<NRSideChannelRoom>();
        QString why;
        if (!room->open(m_server, m_admin, QStringLiteral("clip-pc"), keyed, why)) {
            qWarning() << why;
            return nullptr;
        }
        return room;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QVERIFY(Norvik::Core::NRLogger::instance()->setLogFile(logPath()));
        QVERIFY2(m_server.start(), qPrintable(m_server.output()));
        m_admin = m_server.adminToken();
        QVERIFY(!m_admin.isEmpty());
    }

    void cleanup()
    {
        for (QProcess *p : std::as_const(m_owners)) {
            p->kill();
            p->waitForFinished();
            delete p;
        }
        m_owners.clear();
    }

    void localCopyReachesOnlyTheFocusedTabsPc_data()
    {
        NRSideChannelRoom::addKeyedRows();
    }
    // The focused tab sends each new text once, sealed when keyed; the other
    // tab on the same relay sends nothing.
    void localCopyReachesOnlyTheFocusedTabsPc()
    {
        QFETCH(bool, keyed);
        auto room = openRoom(keyed);
        QVERIFY(room);
        NRClipboardSync focused;
        NRClipboardSync other;
        for (NRClipboardSync *sync : {&focused, &other}) {
            sync->sessionKey = room->key;
            sync->attach(&room->technician, &room->sequence);
        }
        focused.setFocused(true);
        QSignalSpy atPc(room->handler.get(), &Norvik::Agent::NRSessionHandler::clipboardReceived);
        QSignalSpy sent(&focused, &NRClipboardSync::clipboardSent);
        QSignalSpy otherSent(&other, &NRClipboardSync::clipboardSent);

        const QString text = QStringLiteral("copied \u00e9 text");
        QVERIFY(copyElsewhere(text));
        QTRY_COMPARE(atPc.size(), 1);
        QCOMPARE(atPc.first().first().toString(), text);
        QCOMPARE(sent.size(), 1);

        // The same text again goes nowhere; other text, then the first again, both go.
        QVERIFY(copyElsewhere(text));
        QVERIFY(copyElsewhere(QStringLiteral("second")));
        QVERIFY(copyElsewhere(text));
        QTRY_COMPARE(atPc.size(), 3);
        QVERIFY(room->fenceAtPc());
        QCOMPARE(atPc.at(1).first().toString(), QStringLiteral("second"));
        QCOMPARE(atPc.at(2).first().toString(), text);
        QCOMPARE(otherSent.size(), 0);

        const QList<QByteArray> frames = NRSideChannelRoom::ofType(room->atPc, kClipboard);
        QCOMPARE(frames.size(), 3);
        const QByteArray utf8 = text.toUtf8();
        const auto first = Codec::decodeFrame(frames.first());
        QVERIFY(first);
        QCOMPARE(first->sequence, 0u);
        QCOMPARE(bool(first->flags & 0x02), keyed);
        QCOMPARE(first->payloadLength, quint32(utf8.size() + (keyed ? 28 : 0)));
        QCOMPARE(room->openConsoleFrame(frames.first()), utf8);
    }

    void pcClipboardIsAppliedAndNotEchoed_data()
    {
        NRSideChannelRoom::addKeyedRows();
    }
    // The PC's clipboard frame lands on the console's clipboard; the change
    // that makes is not sent back, the next one is. Keyed, a plain frame is
    // not taken; unkeyed, a sealed one is not.
    void pcClipboardIsAppliedAndNotEchoed()
    {
        QFETCH(bool, keyed);
        auto room = openRoom(keyed);
        QVERIFY(room);
        NRClipboardSync sync;
        sync.sessionKey = room->key;
        sync.attach(&room->technician, &room->sequence);
        sync.setFocused(true);
        QSignalSpy received(&sync, &NRClipboardSync::clipboardReceived);
        QSignalSpy atPc(room->handler.get(), &Norvik::Agent::NRSessionHandler::clipboardReceived);

        QVERIFY(room->agentRelay.sendBinaryFrameUnthrottled(room->pcFrame(kClipboard, "from the pc")));
        QTRY_COMPARE(received.size(), 1);
        QCOMPARE(received.first().first().toString(), QStringLiteral("from the pc"));
        QCOMPARE(pasteElsewhere(), QStringLiteral("from the pc"));

        // The frame of the wrong kind for this session is ignored.
        const QString warn = QStringLiteral("Clipboard frame from the PC ignored");
        const qsizetype warnsBefore = nrLogContexts(logPath(), warn).size();
        std::atomic<quint32> forger{100};
        const QByteArray wrongKind = keyed ? Codec::encodeFrame(forger, kClipboard, "forged")
                                           : Codec::sealFrame(forger, kClipboard, "forged", QByteArray(32, 'k'));
        QVERIFY(room->agentRelay.sendBinaryFrameUnthrottled(wrongKind));
        QVERIFY(room->fenceAtConsole());
        QCOMPARE(received.size(), 1);
        QCOMPARE(pasteElsewhere(), QStringLiteral("from the pc"));
        QCOMPARE(nrLogContexts(logPath(), warn).size(), warnsBefore + 1);

        // Nothing went back; the next local copy does.
        QVERIFY(copyElsewhere(QStringLiteral("after")));
        QTRY_COMPARE(atPc.size(), 1);
        QCOMPARE(atPc.first().first().toString(), QStringLiteral("after"));
        QVERIFY(room->fenceAtPc());
        QCOMPARE(NRSideChannelRoom::ofType(room->atPc, kClipboard).size(), 1);
    }

    // With the relay down every change reports the failure and nothing counts
    // as sent: the same text goes out once the relay is back.
    void relayDownReportsAndRemembersNothing()
    {
        auto room = openRoom(false);
        QVERIFY(room);
        NRClipboardSync sync;
        sync.attach(&room->technician, &room->sequence);
        sync.setFocused(true);
        QSignalSpy errors(&sync, &NRClipboardSync::syncError);
        QSignalSpy sent(&sync, &NRClipboardSync::clipboardSent);
        room->technician.disconnect();
        QTRY_VERIFY(!room->technician.isConnected());

        QVERIFY(copyElsewhere(QStringLiteral("while down")));
        QCOMPARE(errors.size(), 1);
        QCOMPARE(errors.first().first().toString(), QStringLiteral("Failed to send clipboard data"));
        sync.syncToRemote();
        QCOMPARE(errors.size(), 2);
        QCOMPARE(sent.size(), 0);
    }

    // Off, unfocused or unattached: nothing is sent and nothing reported; off
    // also leaves remote text unapplied. Writing `enabled` emits only on change.
    void switchesAndFocus()
    {
        NRClipboardSync sync;
        QSignalSpy enabled(&sync, &NRClipboardSync::enabledChanged);
        QVERIFY(sync.isEnabled());
        QVERIFY(!sync.isFocused());
        sync.setEnabled(true);
        QCOMPARE(enabled.size(), 0);
        sync.setEnabled(false);
        sync.setEnabled(true);
        QCOMPARE(enabled.size(), 2);

        QSignalSpy received(&sync, &NRClipboardSync::clipboardReceived);
        QSignalSpy errors(&sync, &NRClipboardSync::syncError);
        sync.onRemoteClipboardReceived("unfocused");
        QCOMPARE(received.size(), 0);
        sync.setFocused(true);
        sync.setEnabled(false);
        sync.onRemoteClipboardReceived("off");
        QCOMPARE(received.size(), 0);
        sync.setEnabled(true);
        sync.onRemoteClipboardReceived("");
        QCOMPARE(received.size(), 0);
        QVERIFY(copyElsewhere(QStringLiteral("unattached")));
        sync.syncToRemote();
        QCOMPARE(errors.size(), 0);

        // A relay connection attaches; the user's "off" stays off.
        Norvik::Network::NRWebSocket relay;
        std::atomic<quint32> counter{0};
        sync.setEnabled(false);
        sync.attach(&relay, &counter);
        QVERIFY(!sync.isEnabled());
    }
};

QTEST_MAIN(TestClipboardSync)
#include "tst_clipboard_sync.moc"
