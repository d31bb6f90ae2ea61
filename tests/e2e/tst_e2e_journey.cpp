// A technician's whole visit to a PC, with both ends the real program driven
// as people drive them. The technician's program runs on this test's own
// display (saved sign-in), the PC's on a PC of its own (NRE2ePc, approval by
// prompt, the pattern window as the person's screen); a UI driver on each
// display finds the controls by their accessible names and works them with
// the pointer and the keyboard.
//
// One session serves every case, in order: the technician types the PC's
// Connection ID into the home screen's connect panel and clicks Connect, the
// person clicks Approve, the session window shows the PC's screen; a file
// dropped on the window's file panel lands at the PC byte for byte; the
// technician's chat and the person's reply reach the other side; a line drawn
// with the window's pen shows on the PC's screen where it was drawn, and the
// pen's clear takes it away there.

#include "NRAppTestLog.h"
#include "NRE2eReceiver.h"
#include "NRUiDriver.h"
#include "NRUiProgram.h"
#include "e2e_pattern.h"

#include <QColor>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QRandomGenerator>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <algorithm>
#include <functional>

namespace {

constexpr int kWaitMs = 60000;
const QString kApplication = QStringLiteral("Norvik Tessel");
const QString kPcName = QStringLiteral("journey-pc");

// Points inside each quadrant of the PC's pattern, clear of the block and the stripe.
const QPoint kQuadrantPoints[] = {{700, 200}, {1500, 300}, {500, 800}, {1400, 800}};

// A command on a display (the test's own when `env` is empty); its output.
QByteArray run(const QString &program, const QStringList &arguments, const QProcessEnvironment &env = {})
{
    QProcess process;
    if (!env.isEmpty())
        process.setProcessEnvironment(env);
    process.start(program, arguments);
    if (!process.waitForFinished(30000))
        return {};
    return process.readAllStandardOutput();
}

QImage grab(const QString &path, const QProcessEnvironment &env = {})
{
    run(QStringLiteral(NR_E2E_GRAB_SCREEN), {path}, env);
    return QImage(path);
}

bool waitUntil(const std::function<bool()> &done, int timeoutMs = kWaitMs)
{
    return QTest::qWaitFor(done, timeoutMs);
}

// The pen's red as the PC paints it (0.85 opaque over whatever lies below),
// told apart from the pattern, the program's windows and the desktop.
bool inked(const QColor &c)
{
    return c.red() >= 150 && c.green() <= 110 && c.blue() <= 110 && c.red() - c.green() >= 90;
}

// Whether a short vertical run of pixels through (x, y) holds the ink.
bool inkedNear(const QImage &image, int x, int y)
{
    for (int dy = -3; dy <= 3; ++dy) {
        if (image.valid(x, y + dy) && inked(image.pixelColor(x, y + dy)))
            return true;
    }
    return false;
}

} // namespace

class TestE2eJourney : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();

    void technicianConnectsAndThePersonApproves();
    void droppedFileLandsAtThePc();
    void chatGoesBothWays();
    void inkShowsOnThePc();

private:
    QString sessionStatus(const QString &sessionId) const
    {
        return m_server.get(QStringLiteral("/sessions/") + sessionId, NRTestServer::bearer(m_admin))
            .data()
            .value(QStringLiteral("status"))
            .toString();
    }
    // The screen point of the session window that shows a point of the PC's
    // screen: fit below the 44-pixel title bar, letterboxed.
    QPoint local(QPoint remote) const
    {
        const QRectF viewport(m_frame.x(), m_frame.y() + 44, m_frame.width(), m_frame.height() - 44);
        const double scale = qMin(viewport.width() / 1920.0, viewport.height() / 1080.0);
        const QPointF origin(viewport.x() + (viewport.width() - 1920 * scale) / 2,
                             viewport.y() + (viewport.height() - 1080 * scale) / 2);
        return QPoint(qRound(origin.x() + (remote.x() + 0.5) * scale), qRound(origin.y() + (remote.y() + 0.5) * scale));
    }
    // The session toolbar hangs folded from its tab at the top of the window;
    // a button out of its row's view shows once the row is turned to it.
    bool clickToolbarButton(const QString &name);
    QProcessEnvironment pcEnvironment() const;
    void raiseOnPc(const QString &title);

    NRTestServer m_server;
    QString m_admin;
    NRE2eReceiver m_pc;
    NRUiDriver m_technicianUi;
    NRUiDriver m_pcUi;
    std::unique_ptr<NRUiProgram> m_technician;
    QString m_busAddress;
    QString m_sessionId;
    QRect m_frame;
    QTemporaryDir m_files;
};

// The PC has no window manager: a window the program shows again keeps its
// old place in the stack, under the pattern. Raising it stands for what the
// desktop's window manager does with a window that asks to stay on top.
void TestE2eJourney::raiseOnPc(const QString &title)
{
    run(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"), title,
                                    QStringLiteral("windowraise")},
        pcEnvironment());
}

QProcessEnvironment TestE2eJourney::pcEnvironment() const
{
    QProcessEnvironment env = m_pc.pc->environment();
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_busAddress);
    return env;
}

void TestE2eJourney::initTestCase()
{
    QVERIFY2(m_server.start(), qPrintable(m_server.output()));
    m_admin = m_server.adminToken();
    QVERIFY(!m_admin.isEmpty());

    // The PC: the person approves each session; English texts; readable by
    // the driver, which needs the PC's session bus (written out before the
    // program starts).
    const QString prelude = QStringLiteral(
        "mkdir -p \"$XDG_CONFIG_HOME/Norvik\" && printf '[ui]\\nlanguage=en\\n' > \"$XDG_CONFIG_HOME/Norvik/Tessel.conf\""
        " && echo \"$DBUS_SESSION_BUS_ADDRESS\" > \"$NORVIK_TEST_TMP/bus-address\"");
    const QString failure = m_pc.start(m_server, m_admin, kPcName, QStringLiteral("JNY-PCS-234"), QStringLiteral("prompt"),
                                       NRUiDriver::accessibilityEnvironment(QProcessEnvironment()), prelude);
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    QFile bus(m_pc.pc->folder() + QStringLiteral("/bus-address"));
    QVERIFY(bus.open(QIODevice::ReadOnly));
    m_busAddress = QString::fromUtf8(bus.readAll().trimmed());
    QVERIFY(!m_busAddress.isEmpty());
    // The PC has no window manager: the pattern keeps itself in front and
    // the program's windows show above it when they appear.
    QProcessEnvironment pcDriver = pcEnvironment();
    pcDriver.insert(QStringLiteral("NR_UI_DRIVER_NO_WM"), QStringLiteral("1"));
    m_pcUi.setEnvironment(pcDriver);
    QVERIFY2(m_pcUi.start(), qPrintable(m_pcUi.lastError()));
    QVERIFY(m_pcUi.setApplication(kApplication));

    // The technician: a saved sign-in in this display's keyring, English
    // texts, relay only.
    const auto login = m_server.post(QStringLiteral("/auth/login"), {{QStringLiteral("email"), m_server.adminEmail()},
                                                                     {QStringLiteral("password"), m_server.adminPassword()}});
    QCOMPARE(login.status, 200);
    QProcessEnvironment seedEnv = QProcessEnvironment::systemEnvironment();
    seedEnv.insert(QStringLiteral("NR_E2E_ACCESS_TOKEN"), login.data().value(QStringLiteral("accessToken")).toString());
    seedEnv.insert(QStringLiteral("NR_E2E_REFRESH_TOKEN"), login.data().value(QStringLiteral("refreshToken")).toString());
    QProcess seed;
    seed.setProcessEnvironment(seedEnv);
    seed.setProcessChannelMode(QProcess::ForwardedChannels);
    seed.start(QStringLiteral(NR_E2E_SEED_SIGNIN), {});
    QVERIFY(seed.waitForFinished(30000));
    QCOMPARE(seed.exitCode(), 0);
    const QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    QVERIFY(QDir().mkpath(config + QStringLiteral("/Norvik")));
    {
        QFile ui(config + QStringLiteral("/Norvik/Tessel.conf"));
        QVERIFY(ui.open(QIODevice::WriteOnly));
        ui.write("[ui]\nlanguage=en\n");
    }
    {
        QSettings policy(config + QStringLiteral("/Norvik/Norvik Tessel.conf"), QSettings::IniFormat);
        policy.setValue(QStringLiteral("network/connectionMode"), 1);
    }
    QVERIFY2(m_technicianUi.start(), qPrintable(m_technicianUi.lastError()));
    QVERIFY(m_technicianUi.setApplication(kApplication));
    m_technician = std::make_unique<NRUiProgram>(m_server.baseUrl());
    m_technician->start();
    QVERIFY(m_technician->m_process.waitForStarted());
}

void TestE2eJourney::cleanupTestCase()
{
    if (!qEnvironmentVariableIsEmpty("NR_E2E_KEEP")) {
        QFile out(qEnvironmentVariable("NR_E2E_KEEP") + QStringLiteral("/technician.log"));
        if (m_technician && out.open(QIODevice::WriteOnly))
            out.write(m_technician->output());
        QFile pcOut(qEnvironmentVariable("NR_E2E_KEEP") + QStringLiteral("/pc.log"));
        if (m_pc.pc && pcOut.open(QIODevice::WriteOnly))
            pcOut.write(m_pc.pc->output());
    }
    m_technician.reset();
    m_pc.pc.reset();
}

bool TestE2eJourney::clickToolbarButton(const QString &name)
{
    if (m_technicianUi.find(QStringLiteral("push button"), name, 1000).isEmpty()
        && m_technicianUi.find(QStringLiteral("push button"), QStringLiteral("Disconnect"), 1000).isEmpty()
        && !m_technicianUi.click(QString(), QStringLiteral("Session toolbar")))
        return false;
    // The wheel over the row, left of Disconnect, turns it towards its end.
    const QJsonObject disconnect = m_technicianUi.find(QStringLiteral("push button"), QStringLiteral("Disconnect"));
    if (disconnect.isEmpty())
        return false;
    const int x = disconnect.value(QStringLiteral("x")).toInt() - 60;
    const int y = disconnect.value(QStringLiteral("y")).toInt() + disconnect.value(QStringLiteral("height")).toInt() / 2;
    if (!m_technicianUi.wheelUntilShown(QStringLiteral("push button"), name, x, y))
        return false;
    return m_technicianUi.click(QStringLiteral("push button"), name, 20000);
}

// The technician types the PC's Connection ID into the connect panel and
// clicks Connect; the person clicks Approve on the prompt; the session is
// active and its window shows the PC's screen.
void TestE2eJourney::technicianConnectsAndThePersonApproves()
{
    NR_DRIVE_WITH(m_technicianUi, m_technicianUi.typeInto(QStringLiteral("text"), QStringLiteral("Connection ID segment 1"),
                                                     QStringLiteral("jnypcs234"), 90000));
    for (const auto &[segment, part] : {std::pair{1, "JNY"}, std::pair{2, "PCS"}, std::pair{3, "234"}}) {
        const QString name = QStringLiteral("Connection ID segment %1").arg(segment);
        QTRY_COMPARE_WITH_TIMEOUT(m_technicianUi.read(QStringLiteral("text"), name), QString::fromLatin1(part), 10000);
    }
    // The person works in the program's windows from here on.
    m_pc.pc->patternCommand("front off");
    NR_DRIVE_WITH(m_technicianUi, m_technicianUi.click(QStringLiteral("push button"), QStringLiteral("Connect now")));

    NR_DRIVE_WITH(m_pcUi, !m_pcUi.find(QStringLiteral("push button"), QStringLiteral("Approve"), kWaitMs).isEmpty());
    // Approve takes clicks only once the prompt has been up for a moment;
    // clicked where it stays.
    raiseOnPc(QStringLiteral("^Session Request$"));
    QJsonObject last;
    NR_DRIVE_WITH(m_pcUi, waitUntil([&] {
        const QJsonObject now = m_pcUi.find(QStringLiteral("push button"), QStringLiteral("Approve"));
        const bool settled = now.value(QStringLiteral("enabled")).toBool() && now == last;
        last = now;
        return settled;
    }));
    grab(QDir(nrScreenshotFolder()).filePath(QStringLiteral("e2e-journey-approval.png")), pcEnvironment());
    NR_DRIVE_WITH(m_pcUi, m_pcUi.click(QStringLiteral("push button"), QStringLiteral("Approve")));
    NR_DRIVE_WITH(m_pcUi, m_pcUi.waitGone(QStringLiteral("push button"), QStringLiteral("Approve"), kWaitMs));
    m_pc.pc->patternCommand("front on");

    QVERIFY2(waitUntil([&] {
        return m_technician->count(QStringLiteral("Relay connected for outgoing session")) > 0;
    }), m_technician->output().right(8000).constData());
    for (const QJsonObject &record : NRAppTestLog::parse(m_technician->output())) {
        if (record.value(QStringLiteral("msg")).toString() == QLatin1String("Relay connected for outgoing session"))
            m_sessionId = NRAppTestLog::context(record).value(QStringLiteral("sessionId")).toString();
    }
    QVERIFY(!m_sessionId.isEmpty());
    QVERIFY(waitUntil([&] { return sessionStatus(m_sessionId) == QLatin1String("ACTIVE"); }));

    // The home screen: the session's chip, and the PC's card offers a return to it.
    NR_DRIVE_WITH(m_technicianUi, !m_technicianUi.find(QStringLiteral("push button"), QStringLiteral("End session with ") + kPcName,
                                                  kWaitMs).isEmpty());
    NR_DRIVE_WITH(m_technicianUi, !m_technicianUi.find(QStringLiteral("push button"), QStringLiteral("세션 복귀 ") + kPcName, kWaitMs).isEmpty());

    // The session's own window, by its title, and what it shows.
    const QString title = kPcName + QStringLiteral(" — Norvik Tessel");
    QByteArray windowId;
    QVERIFY(waitUntil([&] {
        windowId = run(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                                   QStringLiteral("--name"), title}).trimmed().split('\n').value(0);
        return !windowId.isEmpty();
    }));
    QVERIFY(waitUntil([&] {
        QMap<QByteArray, int> g;
        for (const QByteArray &line : run(QStringLiteral("xdotool"), {QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"),
                                                                      QString::fromLatin1(windowId)}).split('\n')) {
            const qsizetype eq = line.indexOf('=');
            if (eq > 0)
                g.insert(line.left(eq), line.mid(eq + 1).toInt());
        }
        m_frame = QRect(g.value("X"), g.value("Y"), g.value("WIDTH"), g.value("HEIGHT"));
        return m_frame.width() == 1280 && m_frame.height() == 720;
    }));
    const QString shot = QDir(nrScreenshotFolder()).filePath(QStringLiteral("e2e-journey-session-window.png"));
    QVERIFY2(waitUntil([&] {
        const QImage screen = grab(shot);
        if (screen.isNull())
            return false;
        for (int i = 0; i < 4; ++i) {
            if (!NRE2ePattern::near(screen.pixelColor(local(kQuadrantPoints[i])), NRE2ePattern::quadrant(i)))
                return false;
        }
        return true;
    }), qPrintable(QStringLiteral("the window did not show the PC's screen; see %1").arg(shot)));
}

// A file dragged from the desktop onto the session window's file panel
// reaches the PC's download folder byte for byte, and its row reads
// "Completed".
void TestE2eJourney::droppedFileLandsAtThePc()
{
    QVERIFY(!m_sessionId.isEmpty());
    QByteArray content(300 * 1024 + 17, Qt::Uninitialized);
    QRandomGenerator generator(4711);
    for (char &c : content)
        c = char(generator.bounded(256));
    const QString path = m_files.filePath(QStringLiteral("journey-report.bin"));
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(content), content.size());
    }

    NR_DRIVE_WITH(m_technicianUi, clickToolbarButton(QStringLiteral("File Transfer")));
    NR_DRIVE_WITH(m_technicianUi, !m_technicianUi.find(QStringLiteral("push button"), QStringLiteral("Close file transfer")).isEmpty());
    // The source stands beside the session window; the drop goes to the
    // middle of the 200-pixel panel along the window's bottom.
    const QPoint target(m_frame.x() + m_frame.width() / 2, m_frame.bottom() - 100);
    const QPoint source = m_frame.right() + 140 < 1920 ? QPoint(m_frame.right() + 20, m_frame.y() + 100)
                                                       : QPoint(m_frame.x() + 40, m_frame.bottom() + 20);
    QVERIFY2(source.y() + 100 < 1080, "no room beside the session window for the drag source");
    QProcess drag;
    drag.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    drag.start(QStringLiteral(NR_DROP_SOURCE), {QString::number(source.x()), QString::number(source.y()),
                                                QString::number(target.x()), QString::number(target.y()),
                                                QUrl::fromLocalFile(path).toString()});
    QByteArray said;
    QVERIFY2(waitUntil([&] {
        said += drag.readAllStandardOutput();
        return said.contains("drop ") || drag.state() == QProcess::NotRunning;
    }), said.constData());
    QVERIFY2(said.contains("drop copied"), said.constData());

    NR_DRIVE_WITH(m_technicianUi, !m_technicianUi.find(QStringLiteral("label"), QStringLiteral("Completed"), kWaitMs).isEmpty());
    drag.kill();
    drag.waitForFinished(5000);
    QString landed;
    QDirIterator it(m_pc.pc->folder() + QStringLiteral("/home"), {QStringLiteral("journey-report*.bin")}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        landed = it.next();
    QVERIFY2(!landed.isEmpty(), "the file is nowhere in the PC's home");
    QVERIFY2(landed.contains(QStringLiteral("/downloads/"), Qt::CaseInsensitive), qPrintable(landed));
    QFile file(landed);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(file.readAll() == content);
    grab(QDir(nrScreenshotFolder()).filePath(QStringLiteral("e2e-journey-file-panel.png")));
    NR_DRIVE_WITH(m_technicianUi, m_technicianUi.click(QStringLiteral("push button"), QStringLiteral("Close file transfer")));
}

// The technician writes in the session window's chat panel; the person sees
// it in the PC's chat panel and answers there; the answer shows in the
// technician's panel.
void TestE2eJourney::chatGoesBothWays()
{
    QVERIFY(!m_sessionId.isEmpty());
    const QString hello = QStringLiteral("Hello from your technician");
    const QString answer = QStringLiteral("Thanks, I see you");
    NR_DRIVE_WITH(m_technicianUi, clickToolbarButton(QStringLiteral("Chat")));
    NR_DRIVE_WITH(m_technicianUi, m_technicianUi.typeInto(QStringLiteral("text"), QStringLiteral("메시지 입력 (Enter 전송)"), hello));
    NR_DRIVE_WITH(m_technicianUi, m_technicianUi.key({QStringLiteral("Return")}));

    // The PC: its chat panel opens with the message; the person answers.
    m_pc.pc->patternCommand("front off");
    NR_DRIVE_WITH(m_pcUi, !m_pcUi.find(QStringLiteral("label"), hello, kWaitMs).isEmpty());
    // The PC has no window manager (nor taskbar): the person's switch to
    // the program's main window, which holds the chat panel.
    m_pc.pc->patternCommand("lower");
    run(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                                    QStringLiteral("^Norvik Tessel v"), QStringLiteral("windowraise"), QStringLiteral("windowfocus")},
        pcEnvironment());
    NR_DRIVE_WITH(m_pcUi, m_pcUi.typeInto(QStringLiteral("text"), QStringLiteral("Type a message..."), answer));
    QTRY_COMPARE_WITH_TIMEOUT(m_pcUi.read(QStringLiteral("text"), QStringLiteral("Type a message...")), answer, 10000);
    NR_DRIVE_WITH(m_pcUi, m_pcUi.click(QStringLiteral("push button"), QStringLiteral("Send")));
    grab(QDir(nrScreenshotFolder()).filePath(QStringLiteral("e2e-journey-pc-chat.png")), pcEnvironment());

    NR_DRIVE_WITH(m_technicianUi, !m_technicianUi.find(QStringLiteral("label"), answer, kWaitMs).isEmpty());
    grab(QDir(nrScreenshotFolder()).filePath(QStringLiteral("e2e-journey-chat.png")));
}

// The technician switches the pen on in the session window and draws a line
// across the PC's picture; the person sees the ink on the PC's screen at the
// same place, under a badge saying who draws, until the pen's clear.
void TestE2eJourney::inkShowsOnThePc()
{
    QVERIFY(!m_sessionId.isEmpty());
    // A line across the lower left of the PC's screen, clear of the chat
    // panel and the palette in the session window.
    const int remoteY = 760;
    const QList<int> samples{400, 500, 600, 700, 800};
    const QString pcShot = QDir(nrScreenshotFolder()).filePath(QStringLiteral("e2e-journey-pc-ink.png"));
    const QImage before = grab(pcShot, pcEnvironment());
    QVERIFY(!before.isNull());
    for (const int x : samples)
        QVERIFY2(!inkedNear(before, x, remoteY), "the PC shows red where the ink will go before any is drawn");

    // Beside the open chat the toolbar's row is cut short: the pen's toggle
    // may have to be turned into view first.
    NR_DRIVE_WITH(m_technicianUi, clickToolbarButton(QStringLiteral("Annotation")));
    NR_DRIVE_WITH(m_technicianUi, m_technicianUi.click(QStringLiteral("push button"), QStringLiteral("Pen width 6 px")));
    // Pressed, dragged in steps and released on the picture, as a hand draws.
    QStringList drag;
    const QPoint from = local(QPoint(300, remoteY));
    drag << QStringLiteral("mousemove") << QStringLiteral("--sync") << QString::number(from.x()) << QString::number(from.y())
         << QStringLiteral("mousedown") << QStringLiteral("1");
    for (int x = 340; x <= 900; x += 40) {
        const QPoint to = local(QPoint(x, remoteY));
        drag << QStringLiteral("mousemove") << QStringLiteral("--sync") << QString::number(to.x()) << QString::number(to.y());
    }
    drag << QStringLiteral("mouseup") << QStringLiteral("1");
    run(QStringLiteral("xdotool"), drag);

    // The technician's window shows the line where it was drawn.
    const QString shot = QDir(nrScreenshotFolder()).filePath(QStringLiteral("e2e-journey-ink.png"));
    QVERIFY2(waitUntil([&] {
        const QImage screen = grab(shot);
        return !screen.isNull() && inkedNear(screen, local(QPoint(600, remoteY)).x(), local(QPoint(600, remoteY)).y());
    }), qPrintable(QStringLiteral("the session window shows no ink; see %1").arg(shot)));

    // The PC: the badge over its screen and the ink at the drawn place.
    const QJsonObject badge = m_pcUi.findMatching(QStringLiteral("label"), QStringLiteral("^Annotation from "), kWaitMs);
    NR_DRIVE_WITH(m_pcUi, !badge.isEmpty());
    QImage after;
    const bool shown = waitUntil([&] {
        after = grab(pcShot, pcEnvironment());
        return !after.isNull() && std::all_of(samples.begin(), samples.end(), [&](int x) { return inkedNear(after, x, remoteY); });
    });
    QVERIFY2(shown, qPrintable(QStringLiteral("the PC's screen shows no ink along y=%1; see %2").arg(remoteY).arg(pcShot)));

    // The pen's clear takes the ink off the PC's screen; the pen goes off.
    NR_DRIVE_WITH(m_technicianUi, m_technicianUi.click(QStringLiteral("push button"), QStringLiteral("Clear all drawings")));
    NR_DRIVE_WITH(m_pcUi, m_pcUi.waitGone(QStringLiteral("label"), badge.value(QStringLiteral("name")).toString(), kWaitMs));
    NR_DRIVE_WITH(m_technicianUi, m_technicianUi.press(QStringLiteral("push button"), QStringLiteral("Annotation")));
}

QTEST_MAIN(TestE2eJourney)
#include "tst_e2e_journey.moc"
