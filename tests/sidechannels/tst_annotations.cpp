// Annotations at the console: the strokes' exact wire bytes as the receiving
// PC's session handler hands them on, keyed and unkeyed, through the
// reference relay; the drawing rules; and the one frame counter the tab's
// clipboard, chat and annotation senders share.

#include "SideChannels/NRAnnotationManager.h"
#include "SideChannels/NRChatManager.h"
#include "SideChannels/NRClipboardSync.h"

#include "NRSideChannelRoom.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QTest>

using Norvik::Hub::NRAnnotationManager;
namespace Codec = Norvik::Network::NRFrameCodec;

// One reference server serves the whole test case; each network test opens its own
// NRSideChannelRoom, so the frame counters and the lists of received messages start empty every
// time.
class TestAnnotations : public QObject
{
    Q_OBJECT

    NRTestServer m_server;
    // Taken once in initTestCase; every room registers its device and creates its session with
    // this admin token.
    QString m_admin;

private Q_SLOTS:
    void initTestCase()
    {
        // The server's output goes into the failure message, so a server that did not start shows
        // its own reason.
        QVERIFY2(m_server.start(), qPrintable(m_server.output()));
        m_admin = m_server.adminToken();
        QVERIFY(!m_admin.isEmpty());
    }

    void strokesReachThePc_data()
    {
        NRSideChannelRoom::addKeyedRows();
    }
    // Runs once keyed and once unkeyed; in the unkeyed row room.key is empty, so draw.sessionKey
    // is empty and the frames go out plain.
    void strokesReachThePc()
    {
        QFETCH(bool, keyed);
        NRSideChannelRoom room;
        QString why;
        QVERIFY2(room.open(m_server, m_admin, QStringLiteral("draw-pc"), keyed, why), qPrintable(why));
        NRAnnotationManager draw;
        draw.sessionKey = room.key;
        draw.attach(&room.technician, &room.sequence);
        // The first argument of annotationReceived is the stroke's JSON as the PC decoded it; the
        // spy keeps them in arrival order.
        QSignalSpy atPc(room.handler.get(), &Norvik::Agent::NRSessionHandler::annotationReceived);
        draw.setActive(true);

        draw.beginStroke(0.1, 0.2);
        draw.continueStroke(0.3, 0.4);
        draw.continueStroke(0.5, 0.625);
        draw.endStroke();
        // A begin and an end with no continue still makes a one-point pen stroke that goes out.
        draw.beginStroke(0.75, 0.5); // a click
        draw.endStroke();
        draw.addText(0.25, 0.5, QStringLiteral("Click \"here\""));
        // The stored widths 2, 4 and 6 go out as thickness levels 1, 2 and 4, by the mapping
        // thicknessLevels checks.
        for (int width : {2, 4, 6}) {
            draw.setThickness(width);
            draw.setCurrentTool(NRAnnotationManager::Rect);
            draw.beginStroke(0, 0);
            draw.continueStroke(1, 1);
            draw.endStroke();
        }
        // Taking a stroke back is the console's own affair: nothing goes out.
        draw.undo();
        // Six strokes were drawn and undo removed the last rect locally, leaving five.
        QCOMPARE(draw.strokes().size(), 5);
        draw.clearAll();

        // The six strokes as sent at each endStroke, the undone rect included, then an empty
        // payload for clearAll: seven in all. Keys come in alphabetical order.
        const QList<QByteArray> expected{
            "{\"color\":\"#d8242f\",\"points\":[[0.1,0.2],[0.3,0.4],[0.5,0.625]],\"thickness\":1,\"tool\":\"pen\"}",
            "{\"color\":\"#d8242f\",\"points\":[[0.75,0.5]],\"thickness\":1,\"tool\":\"pen\"}",
            "{\"color\":\"#d8242f\",\"points\":[[0.25,0.5]],\"text\":\"Click \\\"here\\\"\",\"thickness\":1,\"tool\":\"text\"}",
            "{\"color\":\"#d8242f\",\"points\":[[0,0],[1,1]],\"thickness\":1,\"tool\":\"rect\"}",
            "{\"color\":\"#d8242f\",\"points\":[[0,0],[1,1]],\"thickness\":2,\"tool\":\"rect\"}",
            "{\"color\":\"#d8242f\",\"points\":[[0,0],[1,1]],\"thickness\":4,\"tool\":\"rect\"}",
            QByteArray(),
        };
        // Waits until the relay has brought every message to the PC.
        QTRY_COMPARE(atPc.size(), expected.size());
        for (qsizetype i = 0; i < expected.size(); ++i)
            QCOMPARE(atPc.at(i).first().toByteArray(), expected.at(i));

        // On the wire: one counter, sealed when keyed, the clear with no payload of its own.
        QList<QByteArray> frames = NRSideChannelRoom::ofType(room.atPc, 10);
        // Type 11 frames are appended after type 10, so frames.last() is the clear.
        frames += NRSideChannelRoom::ofType(room.atPc, 11);
        QCOMPARE(frames.size(), expected.size());
        const auto clear = Codec::decodeFrame(frames.last());
        QVERIFY(clear);
        QCOMPARE(clear->type, quint8(11));
        // The counter starts at 0, so the clear, the seventh frame, carries 6, which is
        // expected.size() - 1.
        QCOMPARE(clear->sequence, quint32(expected.size() - 1));
        // Keyed, the clear's 28 payload bytes are all sealing overhead, since its own payload is
        // empty.
        QCOMPARE(clear->payloadLength, quint32(keyed ? 28 : 0));
        // Flag bit 0x02 is set exactly when the row is keyed.
        QCOMPARE(bool(clear->flags & 0x02), keyed);

        // Sealed under another key: the PC drops it.
        if (keyed) {
            // 32 bytes that are not the session's key: the PC cannot open the frame and emits
            // nothing. fenceAtPc makes sure the frame was handled before the count is checked.
            draw.sessionKey = QByteArray(32, 'w');
            draw.beginStroke(0.5, 0.5);
            draw.endStroke();
            QVERIFY(room.fenceAtPc());
            QCOMPARE(atPc.size(), expected.size());
        }
    }

    // The tab's clipboard, chat and annotation senders number their frames
    // from one counter; the keyed PC, which refuses a number it has seen,
    // takes each of them.
    void oneCounterForTheTab()
    {
        NRSideChannelRoom room;
        QString why;
        // Keyed, so that a reused or out-of-order number would be refused at the PC.
        QVERIFY2(room.open(m_server, m_admin, QStringLiteral("counter-pc"), true, why), qPrintable(why));
        Norvik::Hub::NRClipboardSync clip;
        Norvik::Hub::NRChatManager chat;
        NRAnnotationManager draw;
        // All three senders seal with the room's key and draw numbers from the same atomic
        // counter.
        clip.sessionKey = chat.sessionKey = draw.sessionKey = room.key;
        clip.attach(&room.technician, &room.sequence);
        // Focused, so that the two clipboard changes below go out.
        clip.setFocused(true);
        chat.attach(&room.technician, &room.sequence, nullptr, room.session.id);
        draw.attach(&room.technician, &room.sequence);
        draw.setActive(true);
        QSignalSpy clipAtPc(room.handler.get(), &Norvik::Agent::NRSessionHandler::clipboardReceived);
        QSignalSpy chatAtPc(room.handler.get(), &Norvik::Agent::NRSessionHandler::chatMessageReceived);
        QSignalSpy drawAtPc(room.handler.get(), &Norvik::Agent::NRSessionHandler::annotationReceived);

        // Four sends in a fixed order: clipboard, chat, text annotation, clipboard. They should
        // carry numbers 0 to 3.
        QGuiApplication::clipboard()->setText(QStringLiteral("shared"));
        QVERIFY(chat.sendMessage(QStringLiteral("hi")));
        draw.addText(0.5, 0.5, QStringLiteral("x"));
        QGuiApplication::clipboard()->setText(QStringLiteral("again"));
        // Waits on the last send only; the counts checked next assume the earlier ones arrived
        // before it.
        QTRY_COMPARE(clipAtPc.size(), 2);
        QCOMPARE(chatAtPc.size(), 1);
        QCOMPARE(drawAtPc.size(), 1);

        QList<quint32> sequences;
        for (const QByteArray &m : std::as_const(room.atPc)) {
            const auto f = Codec::decodeFrame(m);
            // Keeps only the three senders' frame types, with 10 the annotation type checked
            // above.
            if (f && (f->type == 9 || f->type == 10 || f->type == 17))
                sequences.append(f->sequence);
        }
        // Four consecutive numbers with no gap or repeat show that the senders share one counter.
        QCOMPARE(sequences, (QList<quint32>{0, 1, 2, 3}));
    }

    void thicknessLevels_data()
    {
        // width is the value passed in, stored is what thickness() reads back, and level is the
        // thickness in the stroke's JSON.
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("stored");
        QTest::addColumn<int>("level");
        // Stored widths are held to 1..10, so 0 becomes 1 and 25 becomes 10. Levels are 1 for up
        // to 2, 2 for 3 to 4, and 4 from 5 up.
        QTest::newRow("0") << 0 << 1 << 1;
        QTest::newRow("1") << 1 << 1 << 1;
        QTest::newRow("2") << 2 << 2 << 1;
        QTest::newRow("3") << 3 << 3 << 2;
        QTest::newRow("4") << 4 << 4 << 2;
        QTest::newRow("5") << 5 << 5 << 4;
        QTest::newRow("10") << 10 << 10 << 4;
        QTest::newRow("25") << 25 << 10 << 4;
    }
    void thicknessLevels()
    {
        QFETCH(int, width);
        QFETCH(int, stored);
        QFETCH(int, level);
        NRAnnotationManager draw;
        draw.setThickness(width);
        QCOMPARE(draw.thickness(), stored);
        NRAnnotationManager::Stroke s;
        s.thickness = draw.thickness();
        // strokePayload is static; every field of the stroke but thickness keeps its default.
        const QJsonObject o = QJsonDocument::fromJson(NRAnnotationManager::strokePayload(s)).object();
        QCOMPARE(o.value(QStringLiteral("thickness")).toInt(), level);
    }

    // Properties emit only on change; an unknown tool is drawn as a pen and
    // read back as set; colours compare by value and go out in lower case.
    void properties()
    {
        NRAnnotationManager draw;
        QSignalSpy thickness(&draw, &NRAnnotationManager::thicknessChanged);
        QSignalSpy color(&draw, &NRAnnotationManager::colorChanged);
        QSignalSpy tool(&draw, &NRAnnotationManager::toolChanged);
        QSignalSpy active(&draw, &NRAnnotationManager::activeChanged);
        // No signal here means each of these values equals the manager's starting value.
        draw.setThickness(2);
        draw.setCurrentColor(QColor(QStringLiteral("#D8242F")));
        draw.setActive(false);
        QCOMPARE(thickness.size() + color.size() + active.size(), 0);

        // 7 names no tool: it reads back as 7 but goes out as "pen".
        draw.setCurrentTool(7);
        QCOMPARE(tool.size(), 1);
        QCOMPARE(draw.currentTool(), 7);
        draw.setCurrentColor(QColor(0xAB, 0xCD, 0xEF));
        QCOMPARE(color.size(), 1);
        draw.setActive(true);
        draw.beginStroke(0.5, 0.5);
        draw.endStroke();
        NRAnnotationManager::Stroke s = draw.strokes().first();
        const QJsonObject o = QJsonDocument::fromJson(NRAnnotationManager::strokePayload(s)).object();
        QCOMPARE(o.value(QStringLiteral("tool")).toString(), QStringLiteral("pen"));
        // The colour is written as lower-case hex, whatever case it was given in.
        QCOMPARE(o.value(QStringLiteral("color")).toString(), QStringLiteral("#abcdef"));
        // A stroke that is not text carries no "text" key.
        QVERIFY(!o.contains(QStringLiteral("text")));
        QCOMPARE(draw.strokeList().first().toMap().value(QStringLiteral("color")).toString(), QStringLiteral("#abcdef"));
    }

    // What the overlay sees while drawing, and the calls that change nothing.
    void strokeListAndIgnoredCalls()
    {
        NRAnnotationManager draw;
        QSignalSpy strokes(&draw, &NRAnnotationManager::strokesChanged);
        // The manager is inactive, so every drawing call and the undo below is ignored and
        // strokesChanged stays silent.
        draw.beginStroke(0.1, 0.1); // not active
        draw.continueStroke(0.2, 0.2);
        draw.endStroke();
        draw.addText(0.1, 0.1, QStringLiteral("t"));
        draw.undo();
        QCOMPARE(strokes.size(), 0);

        draw.setActive(true);
        draw.continueStroke(0.2, 0.2); // no stroke begun
        // Empty text is ignored even while active.
        draw.addText(0.1, 0.1, QString());
        QCOMPARE(strokes.size(), 0);
        draw.beginStroke(0.1, 0.1);
        QCOMPARE(strokes.size(), 0);
        // strokeList leaves out a stroke in progress until it has two points.
        QVERIFY(draw.strokeList().isEmpty()); // one point: not yet shown
        draw.continueStroke(0.2, 0.2);
        QCOMPARE(draw.strokeList().size(), 1);
        QCOMPARE(draw.strokeList().first().toMap().value(QStringLiteral("points")).toList().size(), 2);

        // Switched off mid-stroke: neither stored nor sent, still shown.
        draw.setActive(false);
        // After switching off, endStroke drops the open stroke without storing or sending it;
        // strokeList keeps it until the next beginStroke.
        draw.endStroke();
        QVERIFY(draw.strokes().isEmpty());
        QCOMPARE(draw.strokeList().size(), 1);
        draw.setActive(true);
        draw.beginStroke(0.3, 0.3);
        QVERIFY(draw.strokeList().isEmpty());
        draw.endStroke();
        QCOMPARE(draw.strokes().size(), 1);
        // An ended one-point stroke is shown, unlike a one-point stroke still in progress.
        QCOMPARE(draw.strokeList().first().toMap().value(QStringLiteral("points")).toList().size(), 1);

        // Undo and clear work whether active or not, attached or not.
        draw.setActive(false);
        strokes.clear();
        draw.undo();
        QVERIFY(draw.strokes().isEmpty());
        draw.clearAll();
        // undo and clearAll each emitted once, even though clearAll found no strokes left.
        QCOMPARE(strokes.size(), 2);
    }
};

QTEST_MAIN(TestAnnotations)
#include "tst_annotations.moc"
