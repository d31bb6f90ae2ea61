// One PC sees and drives another. The receiving PC is the real program on a
// PC of its own inside this test (NRE2ePc: X server, bus, keyring, folders),
// registered by the administrator and approving automatically, with a window
// that paints a known pattern and reports the input it gets. The technician
// is the program's application object in this test process, signed in, its
// canvas in a window on this test's display, driven through the interface
// the session window uses; and, last, a second copy of the program on a PC
// of its own, started with a saved sign-in and a Connection ID to dial.

#include "NRE2eCanvas.h"
#include "NRE2eReceiver.h"
#include "NRTestPolicy.h"
#include "e2e_pattern.h"

#include "App/NRTesselApp.h"
#include "Norvik/Core/NRConfig.h"
#include "Viewer/NRInputSender.h"
#include "Viewer/NRSessionViewer.h"

#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QFile>
#include <QQuickWindow>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>

using Norvik::Core::NRConfig;
using Norvik::Hub::NRInputSender;
using Norvik::Hub::NRSessionViewer;
using namespace Norvik::Tessel;

namespace {

constexpr int kWaitMs = 60000;

// Points inside each quadrant, clear of the block and the stripe.
const QPoint kQuadrantPoints[] = {{700, 200}, {1500, 300}, {500, 800}, {1400, 800}};

} // namespace

class TestE2eSession : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();

    void receiverIsOnlineWithItsPattern();
    void relayOnlySessionShowsThePatternAndTakesInput();
    void peerToPeerKeepsPicturesOffTheRelay();
    void droppedTechnicianSocketResumes();
    void closingTheTabEndsTheSessionAndANewOneWorks();
    void technicianProgramConnectsByConnectionId();
    void sessionWindowShowsThePcAndDrivesIt();
    void receiverEndingTheSessionClosesTheTab();

private:
    // A session from the technician's application object to the receiver,
    // its canvas bound and showing the pattern.
    struct Open
    {
        QString sessionId;
        int tab = -1;
        NRE2eCanvas *canvas = nullptr;
        std::unique_ptr<QQuickWindow> window;
        NRInputSender *input = nullptr;
        NRSessionViewer *viewer = nullptr;
    };
    bool openSession(Open &s, bool relayOnly);
    bool showsPattern(NRE2eCanvas &canvas);
    QString sessionStatus(const QString &sessionId) const;
    QJsonObject relayBytes(const QString &sessionId) const;
    void press(NRInputSender &input, int key, int modifiers);
    // A command on the technician's PC (its display and bus); its output.
    static QByteArray onPc(const NRE2ePc &pc, const QString &program, const QStringList &arguments);

    NRTestServer m_server;
    QString m_admin;
    NRE2eReceiver m_receiver;
    std::unique_ptr<NRTesselApp> m_app;
    QElapsedTimer m_sinceCreate;
};

void TestE2eSession::initTestCase()
{
    // The canvas paints on this thread, into a pixmap the test can read.
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    QVERIFY2(m_server.start(), qPrintable(m_server.output()));
    m_admin = m_server.adminToken();
    QVERIFY(!m_admin.isEmpty());
    const QString failure = m_receiver.start(m_server, m_admin, QStringLiteral("e2e-receiver"), QStringLiteral("E2E-RCV-234"));
    QVERIFY2(failure.isEmpty(), qPrintable(failure));

    NRConfig::instance()->setValue(QStringLiteral("server.url"), m_server.baseUrl());
    m_app = std::make_unique<NRTesselApp>();
    m_app->initialize();
    QSignalSpy signedIn(m_app.get(), &NRTesselApp::loginSuccess);
    m_app->login(m_server.adminEmail(), m_server.adminPassword(), false);
    QVERIFY(QTest::qWaitFor([&] { return !signedIn.isEmpty(); }, kWaitMs));
}

void TestE2eSession::cleanupTestCase()
{
    if (m_receiver.pc && !qEnvironmentVariableIsEmpty("NR_E2E_KEEP")) {
        QFile out(qEnvironmentVariable("NR_E2E_KEEP") + QStringLiteral("/receiver.log"));
        if (out.open(QIODevice::WriteOnly))
            out.write(m_receiver.pc->output());
    }
    if (m_app)
        m_app->shutdown();
    m_app.reset();
    m_receiver.pc.reset();
}

void TestE2eSession::cleanup()
{
    if (m_app) {
        m_app->terminateAllSessions();
        QTest::qWait(200);
    }
}

bool TestE2eSession::openSession(Open &s, bool relayOnly)
{
    nrPutPolicy(QStringLiteral("network/connectionMode"), relayOnly ? 1 : 0);
    s.window = NRE2eCanvas::makeWindow(s.canvas);
    s.canvas->keepCopies(true);
    // A second request for the same device within 3 s is taken for a double click.
    if (m_sinceCreate.isValid() && m_sinceCreate.elapsed() < 3100)
        QTest::qWait(int(3100 - m_sinceCreate.elapsed()));
    m_sinceCreate.start();
    QSignalSpy created(m_app.get(), &NRTesselApp::sessionTabCreated);
    m_app->createSession(m_receiver.device.id);
    if (!QTest::qWaitFor([&] { return !created.isEmpty(); }, kWaitMs)) {
        qWarning("no tab was created");
        return false;
    }
    s.tab = created.first().at(0).toInt();
    s.sessionId = m_app->sessionTabs().value(s.tab).toMap().value(QStringLiteral("sessionId")).toString();
    m_app->setCanvasRenderer(s.canvas, s.tab);
    s.input = qobject_cast<NRInputSender *>(m_app->inputSenderFor(s.sessionId));
    s.viewer = qobject_cast<NRSessionViewer *>(m_app->sessionViewerFor(s.sessionId));
    if (!s.input || !s.viewer) {
        qWarning("the tab has no viewer or input sender");
        return false;
    }
    if (!QTest::qWaitFor([&] { return showsPattern(*s.canvas); }, kWaitMs)) {
        QStringList seen;
        for (const QPoint &p : kQuadrantPoints)
            seen << s.canvas->colourAt(p).name();
        qWarning("the canvas never showed the pattern: %dx%d, %d paints, colours %s", s.canvas->sourceWidth(),
                 s.canvas->sourceHeight(), s.canvas->paints(), qPrintable(seen.join(QLatin1Char(' '))));
        if (!qEnvironmentVariableIsEmpty("NR_E2E_KEEP"))
            s.canvas->lastPainted().save(qEnvironmentVariable("NR_E2E_KEEP") + QStringLiteral("/canvas.png"));
        return false;
    }
    return true;
}

bool TestE2eSession::showsPattern(NRE2eCanvas &canvas)
{
    if (canvas.sourceWidth() != 1920 || canvas.sourceHeight() != 1080)
        return false;
    for (int i = 0; i < 4; ++i) {
        if (!NRE2ePattern::near(canvas.colourAt(kQuadrantPoints[i]), NRE2ePattern::quadrant(i)))
            return false;
    }
    return true;
}

QString TestE2eSession::sessionStatus(const QString &sessionId) const
{
    return m_server.get(QStringLiteral("/sessions/") + sessionId, NRTestServer::bearer(m_admin))
        .data()
        .value(QStringLiteral("status"))
        .toString();
}

QJsonObject TestE2eSession::relayBytes(const QString &sessionId) const
{
    return m_server.get(QStringLiteral("/test/sessions/%1/relay/bytes").arg(sessionId), NRTestServer::bearer(m_admin)).data();
}

void TestE2eSession::press(NRInputSender &input, int key, int modifiers)
{
    input.onKeyPress(key, modifiers);
    input.onKeyRelease(key, modifiers);
}

QByteArray TestE2eSession::onPc(const NRE2ePc &pc, const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.setProcessEnvironment(pc.environment());
    process.start(program, arguments);
    if (!process.waitForFinished(30000))
        return {};
    return process.readAllStandardOutput();
}

// The receiver took its seeded identity: registered, not announced.
void TestE2eSession::receiverIsOnlineWithItsPattern()
{
    NRE2ePc &pc = *m_receiver.pc;
    QCOMPARE(pc.first(QStringLiteral("Device already registered")).value(QStringLiteral("deviceId")).toString(),
             m_receiver.device.id);
    QCOMPARE(m_receiver.connectionId, QStringLiteral("E2ERCV234"));
    QCOMPARE(pc.count(QStringLiteral("No device credentials found, starting announce/claim flow")), 0);
}

// Relay only (the technician's policy): the picture crosses the relay, clicks
// land on the pixel the canvas point stands for, typed text with Shift and
// Enter arrives.
void TestE2eSession::relayOnlySessionShowsThePatternAndTakesInput()
{
    Open s;
    QVERIFY(openSession(s, true));
    QCOMPARE(sessionStatus(s.sessionId), QStringLiteral("ACTIVE"));
    QVERIFY(!s.viewer->isP2PConnected());
    QVERIFY(relayBytes(s.sessionId).value(QStringLiteral("agentToTechnician")).toDouble() > 10000);

    NRE2ePc &pc = *m_receiver.pc;
    pc.clearPatternLines();
    // Even remote pixels: the half-size canvas has an exact point for each.
    for (const QPoint remote : {QPoint(1500, 300), QPoint(640, 802), QPoint(1900, 1060)}) {
        const QPointF local = s.canvas->localOf(remote);
        s.input->onMouseMove(local.x(), local.y());
        s.input->onMousePress(local.x(), local.y(), Qt::LeftButton);
        s.input->onMouseRelease(local.x(), local.y(), Qt::LeftButton);
        const QList<QByteArray> click = pc.waitForPatternLine("click ", kWaitMs).split(' ');
        QCOMPARE(click.size(), 4);
        QVERIFY2(qAbs(click.at(1).toInt() - remote.x()) <= 1 && qAbs(click.at(2).toInt() - remote.y()) <= 1,
                 qPrintable(QStringLiteral("clicked %1,%2 for %3,%4").arg(QString::fromLatin1(click.at(1)), QString::fromLatin1(click.at(2))).arg(remote.x()).arg(remote.y())));
        QCOMPARE(click.at(3).toInt(), int(Qt::LeftButton));
    }

    pc.clearPatternLines();
    s.input->onKeyPress(Qt::Key_Shift, Qt::ShiftModifier);
    press(*s.input, Qt::Key_H, Qt::ShiftModifier);
    s.input->onKeyRelease(Qt::Key_Shift, 0);
    press(*s.input, Qt::Key_I, 0);
    press(*s.input, Qt::Key_Return, 0);
    QString typed;
    QVERIFY(QTest::qWaitFor([&] {
        const QByteArray line = pc.waitForPatternLine("key ", 200);
        const QList<QByteArray> parts = line.split(' ');
        if (parts.size() == 3 && parts.at(2) != "-")
            typed += QString::fromUtf8(QByteArray::fromHex(parts.at(2)));
        return typed.size() >= 3;
    }, kWaitMs));
    QCOMPARE(typed, QStringLiteral("Hi\r"));
}

// Peer to peer: while the PC's screen keeps changing, its pictures reach the
// canvas and none of them crosses the relay.
void TestE2eSession::peerToPeerKeepsPicturesOffTheRelay()
{
    Open s;
    QVERIFY(openSession(s, false));
    QVERIFY(QTest::qWaitFor([&] { return s.viewer->isP2PConnected(); }, kWaitMs));
    // Pictures already on their way over the relay before the switch land first.
    QTest::qWait(1000);
    // What the relay carries without pictures (sound, keep-alives) over a
    // quiet spell, as a rate.
    QElapsedTimer spell;
    spell.start();
    const double quiet0 = relayBytes(s.sessionId).value(QStringLiteral("agentToTechnician")).toDouble();
    QTest::qWait(2000);
    const double quietRate = (relayBytes(s.sessionId).value(QStringLiteral("agentToTechnician")).toDouble() - quiet0)
        / double(spell.elapsed());

    spell.restart();
    const double before = relayBytes(s.sessionId).value(QStringLiteral("agentToTechnician")).toDouble();
    const QPoint stripe = NRE2ePattern::kStripe.center();
    const int paints = s.canvas->paints();
    QColor last = s.canvas->colourAt(stripe);
    int changes = 0;
    m_receiver.pc->patternCommand("animate on");
    QVERIFY(QTest::qWaitFor([&] {
        const QColor now = s.canvas->colourAt(stripe);
        if (now.isValid() && !NRE2ePattern::near(now, last, 10)) {
            ++changes;
            last = now;
        }
        return changes >= 10;
    }, kWaitMs));
    m_receiver.pc->patternCommand("animate off");
    const double extra = relayBytes(s.sessionId).value(QStringLiteral("agentToTechnician")).toDouble() - before
        - quietRate * double(spell.elapsed());
    QVERIFY(s.canvas->paints() > paints);
    QVERIFY(s.viewer->isP2PConnected());
    // Each changed picture of the stripe (fine lines in many colours) is tens
    // of kilobytes; beyond the quiet rate the relay carried less than one.
    QVERIFY2(extra < 8192, qPrintable(QStringLiteral("%1 bytes beyond the quiet rate of %2 bytes/ms").arg(extra).arg(quietRate)));
}

// The relay drops the technician's socket: the tab renews its token, dials
// again and the pictures flow again, in the same tab.
void TestE2eSession::droppedTechnicianSocketResumes()
{
    Open s;
    QVERIFY(openSession(s, true));
    QSignalSpy notices(m_app.get(), &NRTesselApp::notificationRequested);
    QSignalSpy closed(m_app.get(), &NRTesselApp::sessionTabClosed);
    const auto drop = m_server.post(QStringLiteral("/test/sessions/%1/relay/drop").arg(s.sessionId),
                                    {{QStringLiteral("role"), QStringLiteral("technician")},
                                     {QStringLiteral("code"), 1011},
                                     {QStringLiteral("reason"), QStringLiteral("relay restarting")}},
                                    NRTestServer::bearer(m_admin));
    QCOMPARE(drop.status, 204);
    QVERIFY(QTest::qWaitFor([&] {
        for (const auto &n : notices) {
            if (n.at(0).toString() == QStringLiteral("다시 연결됨"))
                return true;
        }
        return false;
    }, kWaitMs));
    QCOMPARE(notices.first().at(0).toString(), QStringLiteral("다시 연결하는 중"));
    QCOMPARE(closed.size(), 0);
    QCOMPARE(m_app->sessionCount(), 1);

    // A key recolours the block on the PC; the resumed relay brings the picture.
    s.canvas->watch(NRE2ePattern::kBlock.center());
    QTest::qWait(300);
    const QColor before = s.canvas->colourAt(NRE2ePattern::kBlock.center());
    m_receiver.pc->clearPatternLines();
    press(*s.input, Qt::Key_B, 0);
    QVERIFY2(!m_receiver.pc->waitForPatternLine("block ", kWaitMs).isEmpty(),
             qPrintable(QStringLiteral("the key did not arrive after the resume; sealed frames dropped as used: %1")
                            .arg(m_receiver.pc->count(QStringLiteral("Sealed frame dropped - its sequence was already used")))));
    QVERIFY(QTest::qWaitFor([&] { return !NRE2ePattern::near(s.canvas->colourAt(NRE2ePattern::kBlock.center()), before, 60); },
                            kWaitMs));
    QCOMPARE(sessionStatus(s.sessionId), QStringLiteral("ACTIVE"));
}

// Closing the tab ends the session on the server; the next session to the
// same PC works.
void TestE2eSession::closingTheTabEndsTheSessionAndANewOneWorks()
{
    QString first;
    {
        Open s;
        QVERIFY(openSession(s, true));
        first = s.sessionId;
        QSignalSpy closed(m_app.get(), &NRTesselApp::sessionTabClosed);
        m_app->closeSession(s.tab);
        QCOMPARE(closed.size(), 1);
        QCOMPARE(m_app->sessionCount(), 0);
        QVERIFY(QTest::qWaitFor([&] { return sessionStatus(first) == QLatin1String("TERMINATED"); }, kWaitMs));
    }
    // The receiver is back to waiting before the next one.
    QVERIFY(m_receiver.pc->waitFor(QStringLiteral("Management channel connected")));
    Open next;
    QVERIFY(openSession(next, true));
    QVERIFY(next.sessionId != first);
    QCOMPARE(sessionStatus(next.sessionId), QStringLiteral("ACTIVE"));
}

// Two programs: the technician's copy starts with a saved sign-in and a
// Connection ID to dial; the session becomes active with both ends on the
// relay and pictures flowing; ending that program ends the session by its
// resume secret.
void TestE2eSession::technicianProgramConnectsByConnectionId()
{
    const auto login = m_server.post(QStringLiteral("/auth/login"), {{QStringLiteral("email"), m_server.adminEmail()},
                                                                     {QStringLiteral("password"), m_server.adminPassword()}});
    QCOMPARE(login.status, 200);
    NRE2ePc technician(QStringLiteral("technician"));
    QVERIFY(technician.start());
    {
        // The technician's policy on that PC: relay only, so the pictures are counted there.
        QSettings policy(technician.environment().value(QStringLiteral("XDG_CONFIG_HOME")) + QStringLiteral("/Norvik/Norvik Tessel.conf"),
                         QSettings::IniFormat);
        policy.setValue(QStringLiteral("network/connectionMode"), 1);
    }
    QProcessEnvironment env;
    env.insert(QStringLiteral("NORVIK_SERVER_URL"), m_server.baseUrl());
    env.insert(QStringLiteral("NR_E2E_ACCESS_TOKEN"), login.data().value(QStringLiteral("accessToken")).toString());
    env.insert(QStringLiteral("NR_E2E_REFRESH_TOKEN"), login.data().value(QStringLiteral("refreshToken")).toString());
    QVERIFY(technician.startProgram({QStringLiteral("--connect-to"), QStringLiteral("E2E-RCV-234")},
                                    QStringLiteral("\"" NR_E2E_SEED_SIGNIN "\""), env));
    QVERIFY2(technician.waitFor(QStringLiteral("Auto-connect: bridging connectionSuccess to connectDirect")),
             technician.output().right(8000).constData());
    const QString sessionId =
        technician.first(QStringLiteral("Auto-connect: bridging connectionSuccess to connectDirect")).value(QStringLiteral("sessionId")).toString();
    QVERIFY(!sessionId.isEmpty());
    QVERIFY2(technician.waitFor(QStringLiteral("Relay connected for outgoing session")), technician.output().right(8000).constData());
    QVERIFY(QTest::qWaitFor([&] { return sessionStatus(sessionId) == QLatin1String("ACTIVE"); }, kWaitMs));
    // Both ends on the relay: the PC's pictures to the technician (counted
    // from the technician's joining), the technician's signalling to the PC.
    const double joined = relayBytes(sessionId).value(QStringLiteral("agentToTechnician")).toDouble();
    QVERIFY(QTest::qWaitFor([&] {
        const QJsonObject bytes = relayBytes(sessionId);
        return bytes.value(QStringLiteral("agentToTechnician")).toDouble() - joined > 50000
            && bytes.value(QStringLiteral("technicianToAgent")).toDouble() > 0;
    }, kWaitMs));

    QVERIFY(technician.terminateProgram());
    if (!qEnvironmentVariableIsEmpty("NR_E2E_KEEP")) {
        QFile out(qEnvironmentVariable("NR_E2E_KEEP") + QStringLiteral("/technician.log"));
        if (out.open(QIODevice::WriteOnly))
            out.write(technician.output());
    }
    QCOMPARE(technician.programExitCode(), 0);
    QVERIFY(QTest::qWaitFor([&] { return sessionStatus(sessionId) == QLatin1String("TERMINATED"); }, kWaitMs));
    QVERIFY(m_server.output().contains("Session ended by resume secret"));
    QVERIFY(m_server.output().contains(sessionId.toUtf8()));
}

// The technician's program, as a person uses it on a PC of its own with a
// window manager: the session opens in a window of its own (found by its
// title) that shows the PC's screen; a click on a pixel of it and typed text
// reach the PC; Disconnect ends the session and the window.
void TestE2eSession::sessionWindowShowsThePcAndDrivesIt()
{
    const auto login = m_server.post(QStringLiteral("/auth/login"), {{QStringLiteral("email"), m_server.adminEmail()},
                                                                     {QStringLiteral("password"), m_server.adminPassword()}});
    QCOMPARE(login.status, 200);
    NRE2ePc technician(QStringLiteral("technician-window"));
    QVERIFY(technician.start());
    {
        QSettings policy(technician.environment().value(QStringLiteral("XDG_CONFIG_HOME")) + QStringLiteral("/Norvik/Norvik Tessel.conf"),
                         QSettings::IniFormat);
        policy.setValue(QStringLiteral("network/connectionMode"), 1);
    }
    QProcess openbox;
    openbox.setProcessEnvironment(technician.environment());
    openbox.start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
    QVERIFY(openbox.waitForStarted());
    QProcessEnvironment env;
    env.insert(QStringLiteral("NORVIK_SERVER_URL"), m_server.baseUrl());
    env.insert(QStringLiteral("NR_E2E_ACCESS_TOKEN"), login.data().value(QStringLiteral("accessToken")).toString());
    env.insert(QStringLiteral("NR_E2E_REFRESH_TOKEN"), login.data().value(QStringLiteral("refreshToken")).toString());
    // Drawn by the software scene graph, so that a grab of the display shows it.
    env.insert(QStringLiteral("QT_QUICK_BACKEND"), QStringLiteral("software"));
    QVERIFY(technician.startProgram({QStringLiteral("--connect-to"), QStringLiteral("E2E-RCV-234")},
                                    QStringLiteral("\"" NR_E2E_SEED_SIGNIN "\""), env));
    QVERIFY2(technician.waitFor(QStringLiteral("Relay connected for outgoing session")), technician.output().right(8000).constData());
    const QString sessionId =
        technician.first(QStringLiteral("Auto-connect: bridging connectionSuccess to connectDirect")).value(QStringLiteral("sessionId")).toString();

    // The session's own window, by its title.
    const QString title = QStringLiteral("e2e-receiver — Norvik Tessel");
    QByteArray windowId;
    QVERIFY2(QTest::qWaitFor([&] {
        windowId = onPc(technician, QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                                                 QStringLiteral("--name"), title}).trimmed().split('\n').value(0);
        return !windowId.isEmpty();
    }, kWaitMs), technician.output().right(8000).constData());
    QRect frame;
    QVERIFY(QTest::qWaitFor([&] {
        const QList<QByteArray> lines = onPc(technician, QStringLiteral("xdotool"), {QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"),
                                                                                     QString::fromLatin1(windowId)}).split('\n');
        QMap<QByteArray, int> g;
        for (const QByteArray &line : lines) {
            const int eq = line.indexOf('=');
            if (eq > 0)
                g.insert(line.left(eq), line.mid(eq + 1).toInt());
        }
        frame = QRect(g.value("X"), g.value("Y"), g.value("WIDTH"), g.value("HEIGHT"));
        return frame.width() == 1280 && frame.height() == 720;
    }, kWaitMs));

    // Where the PC's 1920 x 1080 screen lies in the window: fit below the
    // 44-pixel title bar, letterboxed.
    const QRectF viewport(frame.x(), frame.y() + 44, frame.width(), frame.height() - 44);
    const double scale = qMin(viewport.width() / 1920.0, viewport.height() / 1080.0);
    const QPointF origin(viewport.x() + (viewport.width() - 1920 * scale) / 2, viewport.y() + (viewport.height() - 1080 * scale) / 2);
    const auto local = [&](QPoint remote) {
        return QPoint(qRound(origin.x() + (remote.x() + 0.5) * scale), qRound(origin.y() + (remote.y() + 0.5) * scale));
    };
    const QString shot = QDir(QStringLiteral(NR_BINARY_DIR "/screenshots")).filePath(QStringLiteral("e2e-session-window.png"));
    QDir().mkpath(QStringLiteral(NR_BINARY_DIR "/screenshots"));
    QImage screen;
    QVERIFY2(QTest::qWaitFor([&] {
        onPc(technician, QStringLiteral(NR_E2E_GRAB_SCREEN), {shot});
        screen = QImage(shot);
        if (screen.isNull())
            return false;
        for (int i = 0; i < 4; ++i) {
            if (!NRE2ePattern::near(screen.pixelColor(local(kQuadrantPoints[i])), NRE2ePattern::quadrant(i)))
                return false;
        }
        return true;
    }, kWaitMs), qPrintable(QStringLiteral("the window did not show the pattern; see %1").arg(shot)));

    // A click on the pixel that stands for a point of the PC's screen.
    NRE2ePc &pc = *m_receiver.pc;
    pc.clearPatternLines();
    const QPoint remote(1500, 300);
    const QPoint at = local(remote);
    onPc(technician, QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y()),
                                                  QStringLiteral("click"), QStringLiteral("1")});
    const QList<QByteArray> click = pc.waitForPatternLine("click ", kWaitMs).split(' ');
    QCOMPARE(click.size(), 4);
    QVERIFY2(qAbs(click.at(1).toInt() - remote.x()) <= 3 && qAbs(click.at(2).toInt() - remote.y()) <= 3,
             qPrintable(QStringLiteral("clicked %1,%2").arg(QString::fromLatin1(click.at(1)), QString::fromLatin1(click.at(2)))));

    // Typed into the window, the text reaches the PC.
    pc.clearPatternLines();
    onPc(technician, QStringLiteral("xdotool"), {QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("40"),
                                                  QStringLiteral("Hello, World!")});
    onPc(technician, QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("Return")});
    QString typed;
    QVERIFY2(QTest::qWaitFor([&] {
        const QList<QByteArray> parts = pc.waitForPatternLine("key ", 200).split(' ');
        if (parts.size() == 3 && parts.at(2) != "-")
            typed += QString::fromUtf8(QByteArray::fromHex(parts.at(2)));
        return typed.endsWith(QLatin1Char('\r'));
    }, kWaitMs), qPrintable(typed));
    QCOMPARE(typed, QStringLiteral("Hello, World!\r"));

    // Alt+Tab typed in the session window is the PC's: the window manager
    // here does not switch windows, the PC gets the Tab.
    pc.clearPatternLines();
    onPc(technician, QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("alt+Tab")});
    QVERIFY(!pc.waitForPatternLine("key " + QByteArray::number(int(Qt::Key_Tab)), kWaitMs).isEmpty());
    QCOMPARE(onPc(technician, QStringLiteral("xdotool"), {QStringLiteral("getactivewindow")}).trimmed(), windowId);

    // Disconnect: the tab at the top opens the toolbar; Disconnect is the
    // red item at the right end of its row.
    const int toolbarTop = frame.y() + 44;
    onPc(technician, QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QString::number(frame.x() + frame.width() / 2),
                                                  QString::number(toolbarTop + 11), QStringLiteral("click"), QStringLiteral("1")});
    const QString toolbarShot = QDir(QStringLiteral(NR_BINARY_DIR "/screenshots")).filePath(QStringLiteral("e2e-session-toolbar.png"));
    const int rowY = toolbarTop + 26 + 21;
    int disconnectX = -1;
    QVERIFY(QTest::qWaitFor([&] {
        onPc(technician, QStringLiteral(NR_E2E_GRAB_SCREEN), {toolbarShot});
        const QImage toolbar(toolbarShot);
        if (toolbar.isNull())
            return false;
        for (int x = frame.right(); x > frame.x() + frame.width() / 2; --x) {
            const QColor c = toolbar.pixelColor(x, rowY);
            if (c.red() > 150 && c.green() < 110 && c.blue() < 110) {
                disconnectX = x - 8;
                return true;
            }
        }
        return false;
    }, kWaitMs));
    onPc(technician, QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QString::number(disconnectX),
                                                  QString::number(rowY), QStringLiteral("click"), QStringLiteral("1")});
    QVERIFY(QTest::qWaitFor([&] { return sessionStatus(sessionId) == QLatin1String("TERMINATED"); }, kWaitMs));
    QVERIFY(QTest::qWaitFor([&] {
        return onPc(technician, QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                                             QStringLiteral("--name"), title}).trimmed().isEmpty();
    }, kWaitMs));

    QVERIFY(technician.terminateProgram());
    openbox.terminate();
    openbox.waitForFinished(5000);
}

// The person's side ends the session (the receiving program quits): the tab
// closes with the ended notice, then the closed one.
void TestE2eSession::receiverEndingTheSessionClosesTheTab()
{
    Open s;
    QVERIFY(openSession(s, true));
    QSignalSpy notices(m_app.get(), &NRTesselApp::notificationRequested);
    QSignalSpy closed(m_app.get(), &NRTesselApp::sessionTabClosed);
    QVERIFY(m_receiver.pc->terminateProgram());
    QVERIFY(QTest::qWaitFor([&] { return !closed.isEmpty(); }, kWaitMs));
    QCOMPARE(m_app->sessionCount(), 0);
    QVERIFY(notices.size() >= 2);
    QCOMPARE(notices.at(notices.size() - 2).at(0).toString(), QStringLiteral("세션 종료"));
    QCOMPARE(notices.at(notices.size() - 2).at(1).toString(), QStringLiteral("e2e-receiver 세션이 종료되었습니다."));
    QCOMPARE(notices.at(notices.size() - 2).at(2).toString(), QStringLiteral("info"));
    QCOMPARE(notices.last().at(0).toString(), QStringLiteral("Session Disconnected"));
    QCOMPARE(sessionStatus(s.sessionId), QStringLiteral("TERMINATED"));
}

QTEST_MAIN(TestE2eSession)
#include "tst_e2e_session.moc"
