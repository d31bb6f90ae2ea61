// The console's outgoing session tabs against the reference server: how a tab
// is made (createSession, connectDirect, connectById's bridge), what it dials,
// the duplicate guard, the tab list and the active tab, closing and
// renumbering, and the tabs closed by sign-out.

#include "NRSessionTabKit.h"

#include "Agent/NRManagementChannel.h"
#include "App/NRLivenessTick.h"
#include "App/NRQuitSequence.h"
#include "DirectConnect/NRDirectConnect.h"
#include "Viewer/NRCanvasRenderer.h"
#include "Viewer/NRSessionViewer.h"
#include "SideChannels/NRChatManager.h"
#include "SideChannels/NRClipboardSync.h"
#include "Norvik/Redirect/NRRedirectChannel.h"

#include <QPointer>
#include <QTemporaryDir>

using Norvik::Core::NRLogger;
using namespace NRSessionTabKit;
using Norvik::Tessel::SessionTab;

// Each slot signs in its own app instance against the single reference server that initTestCase
// starts, and init resets the fixture before every slot, so no tab, device name count aside,
// carries over between slots.
class TestSessionTabs : public QObject
{
    Q_OBJECT

    Fixture m_kit;
    // These references bind to members of m_kit, which is declared above them and so is
    // constructed first; they stay valid for the whole life of the test object.
    NRTestServer &m_server = m_kit.server;
    const QString &m_admin = m_kit.admin;
    // Not reset by init, so device names keep counting up across slots (tab-pc-1, tab-pc-2, ...).
    // Tests read m_devices back to know the name of the device registered last.
    int m_devices = 0;


    // Pre-increments the counter, so the first device of the run is tab-pc-1. The returned device
    // carries the id and secret that openTab, approve and the management channel use.
    NRTestServer::Device device() { return m_server.registerDevice(m_admin, QStringLiteral("tab-pc-%1").arg(++m_devices)); }


private Q_SLOTS:
    // The server's own output becomes the failure message, so a server that does not start shows
    // why.
    void initTestCase() { QVERIFY2(m_kit.start("Norvik Tessel Tabs Test"), qPrintable(m_server.output())); }

    // A failed reset fails the slot before any of its steps run.
    void init() { QVERIFY(m_kit.reset()); }

    // A session to a PC that needs nobody's approval: the tab dials the relay
    // at once as technician, the viewer is bound to it and gets the ICE list,
    // and the console shows one session.
    void createdTabDialsTheRelayAndBindsTheViewer()
    {
        // signedInApp hands back an owning pointer that is null when sign-in fails, so every slot
        // checks it before use.
        auto app = signedInApp(m_server);
        QVERIFY(app);
        NoticeLog notices(app.get());
        const auto pc = device();
        // The spies are attached before openTab so that the first emission of each signal is
        // captured; first() is the argument list of that first emission.
        QSignalSpy created(app.get(), &NRTesselApp::sessionTabCreated);
        QSignalSpy count(app.get(), &NRTesselApp::sessionCountChanged);
        QSignalSpy active(app.get(), &NRTesselApp::activeTabChanged);
        QSignalSpy tabsChanged(app.get(), &NRTesselApp::sessionTabsChanged);
        QSignalSpy statusText(app.get(), &NRTesselApp::controllerStatusTextChanged);
        // The returned tab stays owned by the app and is only valid while the tab is open.
        const SessionTab *tab = openTab(*app, pc.id);
        QVERIFY(tab);
        QCOMPARE(created.count(), 1);
        // Argument 0 is the tab index, 0 for the first tab; argument 1 is the device name built
        // from the counter, e.g. tab-pc-1 on the first device of the run.
        QCOMPARE(created.first().at(0).toInt(), 0);
        QCOMPARE(created.first().at(1).toString(), QStringLiteral("tab-pc-%1").arg(m_devices));
        QCOMPARE(count.first().first().toInt(), 1);
        QCOMPARE(active.first().first().toInt(), 0);
        // These two may fire more than once while the tab is set up, so only at least one emission
        // is required.
        QVERIFY(tabsChanged.count() >= 1);
        QVERIFY(statusText.count() >= 1);
        QCOMPARE(app->controllerState(), 3);
        // The tab count appears in parentheses: one tab gives "Session Active (1)", two give
        // "Session Active (2)", and none gives "Ready", as closingRenumbers checks.
        QCOMPARE(app->property("controllerStatusText").toString(), QStringLiteral("Session Active (1)"));
        QVERIFY(app->hasActiveSessions());
        QVERIFY(!tab->technicianId.isEmpty());
        QCOMPARE(tab->deviceId, pc.id);
        QCOMPARE(tab->relayUrl, m_server.relayUrl());

        // The relay link and the ICE configuration come after the tab exists, so each is awaited
        // for up to 20 s; the relay log record must then appear exactly once.
        QVERIFY(QTest::qWaitFor([&] { return relayUp(tab); }, 20000));
        QVERIFY(QTest::qWaitFor([&] { return !m_kit.log(QStringLiteral("ICE config applied to viewer")).isEmpty(); }, 20000));
        QCOMPARE(m_kit.log(QStringLiteral("Relay connected for outgoing session")).size(), 1);
        QCOMPARE(notices.titles(), QStringList{QStringLiteral("Session Connected")});
        QCOMPARE(notices.notices.first().message, QStringLiteral("Connected to %1").arg(tab->deviceName));
        QVERIFY(tab->redirectChannel);
        // With a single tab the app-wide viewer and chat getters return that tab's objects, the
        // same ones the per-session lookup finds.
        QCOMPARE(app->sessionViewer(), static_cast<QObject *>(tab->viewer));
        QCOMPARE(app->chatManager(), static_cast<QObject *>(tab->chat));
        QCOMPARE(app->sessionViewerFor(tab->sessionId), static_cast<QObject *>(tab->viewer));
        QVERIFY(app->inputSenderFor(tab->sessionId));
        // An empty session id matches no tab: no viewer and index -1.
        QCOMPARE(app->sessionViewerFor(QString()), nullptr);
        QCOMPARE(app->tabIndexOf(QString()), -1);
        // The tab list is a list of maps, one per tab, with the keys sessionId, tabIndex and
        // isActive.
        const QVariantList list = app->sessionTabs();
        QCOMPARE(list.size(), 1);
        const QVariantMap entry = list.first().toMap();
        QCOMPARE(entry.value(QStringLiteral("sessionId")).toString(), tab->sessionId);
        QCOMPARE(entry.value(QStringLiteral("tabIndex")).toInt(), 0);
        QCOMPARE(entry.value(QStringLiteral("isActive")).toBool(), true);
        // Only the tab in use follows the system clipboard.
        QVERIFY(tab->clipboard->isFocused());
    }

    // The liveness record tells whether the console has session tabs.
    void livenessRecordSeesTheTabs()
    {
        auto app = signedInApp(m_server);
        QVERIFY(app);
        // The tick is driven by hand; each call of tick() writes one liveness log record whose
        // context holds hasActiveSessions as "yes" or "no".
        Norvik::Tessel::NRLivenessTick tick(app.get());
        // Reads only the newest liveness record and gives an empty string while none has been
        // written.
        const auto lastAnswer = [&] {
            const auto records = m_kit.log(QStringLiteral("liveness"));
            return records.isEmpty() ? QString()
                                     : NRAppTestLog::context(records.last()).value(QStringLiteral("hasActiveSessions")).toString();
        };
        tick.tick();
        QCOMPARE(lastAnswer(), QStringLiteral("no"));
        QVERIFY(openTab(*app, device().id));
        tick.tick();
        QCOMPARE(lastAnswer(), QStringLiteral("yes"));
        app->closeSession(0);
        tick.tick();
        QCOMPARE(lastAnswer(), QStringLiteral("no"));
        // Three ticks give exactly three records: one per tick and no others.
        QCOMPARE(m_kit.log(QStringLiteral("liveness")).size(), 3);
    }

    // The PC reports that the input it got did not reach the window in front:
    // the console says what stops it on that (Linux) PC.
    void pcReportsBlockedInput()
    {
        auto app = signedInApp(m_server);
        QVERIFY(app);
        NoticeLog notices(app.get());
        const auto pc = device();
        const SessionTab *tab = openTab(*app, pc.id);
        QVERIFY(tab);
        QVERIFY(QTest::qWaitFor([&] { return relayUp(tab); }, 20000));
        // The test plays the PC's agent with a bare relay socket; auto reconnect is off so that a
        // dropped link fails the wait instead of silently retrying.
        Norvik::Network::NRWebSocket agent;
        agent.setAutoReconnect(false);
        // approve gives the agent's relay token for this session, and the role "agent" puts this
        // socket on the same relay session as the console tab.
        agent.connectToRelay(m_server.relayUrl(), m_server.approve(pc, tab->sessionId), QStringLiteral("agent"));
        QVERIFY(QTest::qWaitFor([&] { return agent.isConnected(); }, 20000));
        // The console turns this INPUT_BLOCKED message into a warning notice titled "Input
        // blocked", whose text is checked below.
        agent.sendTextMessage(QStringLiteral(R"({"type":"INPUT_BLOCKED","reason":"elevated-window"})"));
        QVERIFY(QTest::qWaitFor([&] { return notices.titles().contains(QStringLiteral("Input blocked")); }, 20000));
        // The notice is found by title because "Session Connected" and possibly others come before
        // it.
        const Notice &notice = notices.notices.at(notices.titles().indexOf(QStringLiteral("Input blocked")));
        QCOMPARE(notice.message, QStringLiteral("Remote input does not reach the remote PC: its X server refused it, or a "
                                                "program there holds the keyboard or mouse. Close that program or use it at "
                                                "the PC."));
        QCOMPARE(notice.type, QStringLiteral("warning"));
    }

    // A device that already has a tab: only the reconnect prompt, no request.
    void secondSessionForTheSameDevice()
    {
        auto app = signedInApp(m_server);
        QVERIFY(app);
        const auto pc = device();
        const SessionTab *tab = openTab(*app, pc.id);
        QVERIFY(tab);
        // Attached after the first tab exists, so only the second createSession is counted.
        QSignalSpy reconnect(app.get(), &NRTesselApp::sessionReconnectRequested);
        QSignalSpy prompt(app.get(), &NRTesselApp::sessionReconnectPrompt);
        // The same device again: both signals are counted right after the call with no wait, so
        // this path decides without asking the server.
        app->createSession(pc.id);
        QCOMPARE(reconnect.count(), 1);
        QCOMPARE(reconnect.first().at(0).toString(), pc.id);
        QCOMPARE(reconnect.first().at(1).toString(), tab->sessionId);
        // The main window's offer names the open tab's device and carries what joining it takes.
        QCOMPARE(prompt.count(), 1);
        QCOMPARE(prompt.first().at(0).toString(), tab->deviceName);
        QCOMPARE(prompt.first().at(1).toString(), tab->sessionId);
        QCOMPARE(prompt.first().at(2).toString(), tab->relayToken);
        QVERIFY(!tab->relayToken.isEmpty());
        // 200 ms gives a wrongly sent request time to open a tab; the count must still be 1.
        QTest::qWait(200);
        QCOMPARE(app->sessionCount(), 1);
        QCOMPARE(m_kit.log(QStringLiteral("Session already active for device, emitting reconnect prompt")).size(), 1);
    }

    // Two requests for one new device within 3000 ms send one; the 3000th ms
    // sends again; a request for another device in between resets the guard.
    void duplicateRequestGuard()
    {
        auto app = signedInApp(m_server);
        QVERIFY(app);
        // The clock lambda captures now by reference, so each later change of now moves the app's
        // clock by exactly that many milliseconds.
        qint64 now = 1'000'000;
        app->setClockForTesting([&now] { return now; });
        const auto a = device();
        const auto b = device();
        // The server holds the POST /sessions requests it receives, so held() counts the requests
        // that actually left the app and no tab opens before releaseHeld.
        QVERIFY(m_kit.script(QStringLiteral("/sessions"), 0, 10, true, QStringLiteral("POST")));
        const auto held = [&] { return m_kit.scripted("held"); };
        // Trace: at 1,000,000 device a is sent (held 1); at 1,002,999, 2999 ms later, a is ignored
        // and logged; at 1,003,000, exactly 3000 ms later, a is sent (held 2).
        app->createSession(a.id);
        now += 2999;
        app->createSession(a.id);
        QVERIFY(QTest::qWaitFor([&] { return held() == 1; }, 10000));
        QCOMPARE(m_kit.log(QStringLiteral("Duplicate createSession ignored (< 3s)")).size(), 1);
        now += 1;
        app->createSession(a.id);
        QVERIFY(QTest::qWaitFor([&] { return held() == 2; }, 10000));
        // b is sent (held 3) and resets the guard, so the next a, in the same millisecond, is also
        // sent (held 4); the ignore log stays at 1.
        app->createSession(b.id);
        app->createSession(a.id);
        QVERIFY(QTest::qWaitFor([&] { return held() == 4; }, 10000));
        QCOMPARE(m_kit.log(QStringLiteral("Duplicate createSession ignored (< 3s)")).size(), 1);
        // The scripted answers are dropped before the release, so the four held requests are
        // answered and open four tabs.
        m_server.request("DELETE", QStringLiteral("/test/answers"), {}, NRTestServer::bearer(m_admin));
        QVERIFY(m_kit.releaseHeld());
        QVERIFY(QTest::qWaitFor([&] { return app->sessionCount() == 4; }, 20000));
        // Ends every tab at once: the count is 0 right after the call, and the log names the 4
        // that were open.
        app->terminateAllSessions();
        QCOMPARE(app->sessionCount(), 0);
        QCOMPARE(m_kit.log(QStringLiteral("Terminating all outgoing sessions (4 active)")).size(), 1);
    }

    void failedCreationMakesNoTab()
    {
        auto app = signedInApp(m_server);
        QVERIFY(app);
        NoticeLog notices(app.get());
        QSignalSpy created(app.get(), &NRTesselApp::sessionTabCreated);
        // An unknown device id: the server refuses, so one error notice appears and no tab is
        // created.
        app->createSession(QStringLiteral("no-such-device"));
        QVERIFY(QTest::qWaitFor([&] { return !m_kit.log(QStringLiteral("Session creation failed")).isEmpty(); }, 20000));
        QCOMPARE(created.count(), 0);
        QCOMPARE(notices.notices.size(), 1);
        QCOMPARE(notices.notices.first().title, QStringLiteral("Error"));
        QCOMPARE(notices.notices.first().type, QStringLiteral("error"));
        // The state value stays at 2, the same value closingRenumbers sees once the last tab has
        // closed.
        QCOMPARE(app->controllerState(), 2);
    }

    // connectDirect to a session that has a tab opens none and shows that
    // tab, also when two connects cross before the lookup answers.
    void connectDirectOnceASession()
    {
        auto app = signedInApp(m_server);
        QVERIFY(app);
        const auto pc = device();
        const auto other = device();
        // A session made directly on the server yields the id, technician token and e2e key that
        // connectDirect takes.
        const auto session = m_server.createSession(m_admin, pc.id);
        // Two connects for one session before the lookup answers must still open only one tab.
        app->connectDirect(session.id, session.technicianToken, session.e2eKey);
        app->connectDirect(session.id, session.technicianToken, session.e2eKey);
        QVERIFY(QTest::qWaitFor([&] { return app->sessionCount() == 1; }, 20000));
        const SessionTab *tab = app->sessionTab(0);
        QCOMPARE(tab->deviceId, pc.id);
        // m_devices - 1 because other was registered after pc; the tab's name comes from the
        // lookup of the session's device.
        QCOMPARE(tab->deviceName, QStringLiteral("tab-pc-%1").arg(m_devices - 1));
        QVERIFY(QTest::qWaitFor([&] { return relayUp(tab); }, 20000));
        QVERIFY(openTab(*app, other.id));
        // A newly opened tab becomes the active one: index 1.
        QCOMPARE(app->activeTabIndex(), 1);
        QSignalSpy active(app.get(), &NRTesselApp::activeTabChanged);
        // A third connect for the open session, now without e2e key, activates tab 0 within the
        // call, emits activeTabChanged once and opens no tab.
        app->connectDirect(session.id, session.technicianToken);
        QCOMPARE(app->activeTabIndex(), 0);
        QCOMPARE(active.count(), 1);
        QTest::qWait(200);
        QCOMPARE(app->sessionCount(), 2);
        // At least two activation records: one from the crossing second connect and one from this
        // call.
        QVERIFY(m_kit.log(QStringLiteral("Direct connect to a session that already has a tab - activating it")).size() >= 2);
    }

    void connectDirectWithFailedLookup()
    {
        auto app = signedInApp(m_server);
        QVERIFY(app);
        // A session id the server cannot find still opens a tab, with the name "Direct Session"
        // and an empty device id.
        app->connectDirect(QStringLiteral("no/such session"), QStringLiteral("token"));
        QVERIFY(QTest::qWaitFor([&] { return app->sessionCount() == 1; }, 20000));
        QCOMPARE(app->sessionTab(0)->deviceName, QStringLiteral("Direct Session"));
        QVERIFY(app->sessionTab(0)->deviceId.isEmpty());
        app->closeSession(0);
    }

    // One pending bridge: two connectById calls before a result open one tab
    // for one success; a failure leaves no bridge behind.
    void connectByIdBridge()
    {
        auto app = signedInApp(m_server);
        QVERIFY(app);
        // The app's connect-by-ID object; its signals are emitted by hand here, so the bridge is
        // driven without a real lookup.
        auto *direct = app->directConnect();
        QVERIFY(direct);
        const auto pc = device();
        const auto session = m_server.createSession(m_admin, pc.id);
        // A second call while the first is still pending keeps one bridge: the single success
        // opens one tab and logs the bridging once.
        app->connectById(QStringLiteral("ABC-DEF-GHJ"));
        app->connectById(QStringLiteral("ABC-DEF-GHJ"), QStringLiteral("secret"));
        Q_EMIT direct->connectionSuccess(session.id, session.technicianToken, session.e2eKey, QString());
        QVERIFY(QTest::qWaitFor([&] { return app->sessionCount() == 1; }, 20000));
        // An extra 300 ms lets a duplicate bridge, if any, open a second tab.
        QTest::qWait(300);
        QCOMPARE(app->sessionCount(), 1);
        QCOMPARE(m_kit.log(QStringLiteral("connectById: bridging connectionSuccess to connectDirect")).size(), 1);

        const auto later = m_server.createSession(m_admin, device().id);
        app->connectById(QStringLiteral("ABC-DEF-GHJ"));
        // The error removes the pending bridge, so the success after it reaches no connectDirect
        // and the count stays at 1.
        Q_EMIT direct->connectionError(QStringLiteral("refused"));
        Q_EMIT direct->connectionSuccess(later.id, later.technicianToken, later.e2eKey, QString());
        QTest::qWait(300);
        QCOMPARE(app->sessionCount(), 1);
    }

    // Closing renumbers the tabs and their separate-window canvases, keeps
    // the active tab where it was, and ends each session on the server.
    void closingRenumbers()
    {
        auto app = signedInApp(m_server);
        QVERIFY(app);
        QList<QString> sessions;
        for (int i = 0; i < 3; ++i) {
            const SessionTab *tab = openTab(*app, device().id);
            QVERIFY(tab);
            sessions << tab->sessionId;
        }
        // Renderers for tabs 1 and 2 and for index 7, where no tab exists.
        Norvik::Hub::NRCanvasRenderer canvas1, canvas2, canvasStray;
        app->setCanvasRenderer(&canvas1, 1);
        app->setCanvasRenderer(&canvas2, 2);
        // After the close below, index 6 holds no renderer, so the entry at 7 is not shifted into
        // a lower slot.
        app->setCanvasRenderer(&canvasStray, 7);
        // A plain QObject is not a canvas and is ignored, so index 0 stays empty; its parent is
        // the app, which deletes it.
        app->setCanvasRenderer(new QObject(app.get()), 0); // not a canvas: ignored
        QCOMPARE(app->tabCanvasRenderer(0), nullptr);
        // Tab 2 becomes active before tab 0 is closed, to show the active tab moves with the
        // renumbering.
        app->switchTab(2);
        // Only the active tab follows the system clipboard.
        QVERIFY(app->sessionTab(2)->clipboard->isFocused());
        QVERIFY(!app->sessionTab(0)->clipboard->isFocused() && !app->sessionTab(1)->clipboard->isFocused());
        QSignalSpy closed(app.get(), &NRTesselApp::sessionTabClosed);
        QSignalSpy active(app.get(), &NRTesselApp::activeTabChanged);
        // QPointer turns null when the viewer is deleted, which lets the test see the deferred
        // deletion.
        QPointer<QObject> firstViewer = app->sessionViewerFor(sessions.at(0));
        // Trace: tabs [s0, s1, s2] with 2 active; closing 0 leaves [s1, s2], the active index
        // becomes 1 (the same tab), canvas1 moves to 0, canvas2 to 1, and index 2 is empty.
        app->closeSession(0);
        QCOMPARE(closed.first().first().toInt(), 0);
        QCOMPARE(active.first().first().toInt(), 1);
        QCOMPARE(app->activeTabIndex(), 1);
        QVERIFY(app->sessionTab(1)->clipboard->isFocused());
        QCOMPARE(app->sessionTab(0)->sessionId, sessions.at(1));
        QCOMPARE(app->sessionTab(1)->tabIndex, 1);
        QCOMPARE(app->tabCanvasRenderer(0), static_cast<QObject *>(&canvas1));
        QCOMPARE(app->tabCanvasRenderer(1), static_cast<QObject *>(&canvas2));
        QCOMPARE(app->tabCanvasRenderer(2), nullptr);
        QCOMPARE(app->tabCanvasRenderer(6), nullptr);
        // Deleted only after the current event.
        QVERIFY(firstViewer);
        // Alive right after closeSession, and gone once the event loop has run.
        QVERIFY(QTest::qWaitFor([&] { return firstViewer.isNull(); }, 5000));
        QCOMPARE(app->property("controllerStatusText").toString(), QStringLiteral("Session Active (2)"));

        // Closing the active last tab makes the new last one active.
        active.clear();
        // Closing tab 1, the active and last one, makes tab 0 active.
        app->closeSession(1);
        QCOMPARE(app->activeTabIndex(), 0);
        QCOMPARE(active.first().first().toInt(), 0);
        // With one tab left, -1 and 1 are out of range, so neither switch emits: the count stays
        // at 1.
        app->switchTab(-1);
        app->switchTab(1);
        QCOMPARE(active.count(), 1);
        QSignalSpy state(app.get(), &NRTesselApp::controllerStateChanged);
        // Ending the only tab leaves no active tab, state 2, no viewer and the status "Ready".
        app->terminateActiveSession();
        QCOMPARE(app->activeTabIndex(), -1);
        QCOMPARE(state.first().first().toInt(), 2);
        QCOMPARE(app->sessionViewer(), nullptr);
        QCOMPARE(app->property("controllerStatusText").toString(), QStringLiteral("Ready"));
        // All three sessions, whichever call closed them, must reach TERMINATED on the server; the
        // state is polled because the end requests are answered later.
        for (const QString &id : sessions)
            QVERIFY(QTest::qWaitFor([&] { return m_kit.sessionStatus(id) == QLatin1String("TERMINATED"); }, 10000));
    }

    // Sign-out closes every tab and ends its session before the logout.
    void signOutClosesTabs()
    {
        auto app = signedInApp(m_server);
        QVERIFY(app);
        const SessionTab *first = openTab(*app, device().id);
        QVERIFY(first);
        const QString a = first->sessionId;
        const SessionTab *second = openTab(*app, device().id);
        QVERIFY(second);
        const QString b = second->sessionId;
        QSignalSpy closed(app.get(), &NRTesselApp::sessionTabClosed);
        // logout closes the tabs within the call and from the last one down, so the first closed
        // index is 1.
        app->logout();
        QCOMPARE(app->sessionCount(), 0);
        QCOMPARE(closed.count(), 2);
        QCOMPARE(closed.at(0).first().toInt(), 1);
        // State 0 after sign-out, unlike the 2 seen when signed in with no tab.
        QCOMPARE(app->controllerState(), 0);
        QVERIFY(QTest::qWaitFor([&] { return m_kit.sessionStatus(a) == QLatin1String("TERMINATED")
                                             && m_kit.sessionStatus(b) == QLatin1String("TERMINATED"); }, 10000));
    }

    // Sign-out also abandons a connect by Connection ID that waits for the
    // person at the PC: its session is ended before the logout, so no late
    // approval opens a tab for the next user.
    void signOutCancelsAWaitingDirectConnect()
    {
        auto app = signedInApp(m_server);
        QVERIFY(app);
        auto *direct = app->directConnect();
        const auto pc = device();
        // The management channel plays the PC so that the server can send it the connect invite.
        Norvik::Agent::NRManagementChannel channel;
        QSignalSpy connected(&channel, &Norvik::Agent::NRManagementChannel::connected);
        QSignalSpy invites(&channel, &Norvik::Agent::NRManagementChannel::sessionInviteReady);
        channel.connectToServer(m_server.baseUrl(), pc.id, pc.secret);
        QVERIFY(connected.wait(15000));
        const QString connectionId = m_server.get(QStringLiteral("/devices/%1").arg(pc.id), NRTestServer::bearer(m_admin))
                                         .data().value(QStringLiteral("connectionId")).toString();
        QSignalSpy success(direct, &Norvik::Hub::NRDirectConnect::connectionSuccess);
        // A connect by Connection ID waits for the person at the PC; the invite arriving on the
        // channel gives the session id and shows the request reached the PC.
        direct->connectById(connectionId);
        QVERIFY(invites.wait(15000));
        const QString sessionId = invites.first().first().toString();
        QVERIFY(direct->loading());
        app->logout();
        // logout clears the loading flag within the call.
        QVERIFY(!direct->loading());
        QVERIFY(QTest::qWaitFor([&] { return m_kit.sessionStatus(sessionId) == QLatin1String("TERMINATED"); }, 10000));
        // Once the session is ended, approving it gives an empty token, and no success is emitted,
        // so no tab can open.
        QVERIFY(m_server.approve(pc, sessionId).isEmpty());
        QVERIFY(success.isEmpty());
        QCOMPARE(app->sessionCount(), 0);
    }

    // A change of server closes the tabs and ends their sessions on the old one.
    void serverChangeClosesTabs()
    {
        auto app = signedInApp(m_server);
        QVERIFY(app);
        const SessionTab *tab = openTab(*app, device().id);
        QVERIFY(tab);
        const QString id = tab->sessionId;
        // Any other server URL closes the tabs within the call.
        app->setServerUrl(QStringLiteral("http://127.0.0.1:9"));
        QCOMPARE(app->sessionCount(), 0);
        QVERIFY(QTest::qWaitFor([&] { return m_kit.sessionStatus(id) == QLatin1String("TERMINATED"); }, 10000));
    }

    // The shutdown closes the tabs last first and ends each session; a quit
    // ends them (and waits for the answers) before the event loop stops.
    void shutdownAndQuitCloseTabs()
    {
        auto app = signedInApp(m_server);
        QVERIFY(app);
        QStringList ids;
        for (int i = 0; i < 2; ++i) {
            const SessionTab *tab = openTab(*app, device().id);
            QVERIFY(tab);
            ids << tab->sessionId;
        }
        QSignalSpy closed(app.get(), &NRTesselApp::sessionTabClosed);
        // shutdown closes the tabs within the call, last first: indexes 1 then 0.
        app->shutdown();
        QCOMPARE(closed.count(), 2);
        QCOMPARE(closed.at(0).first().toInt(), 1);
        QCOMPARE(closed.at(1).first().toInt(), 0);
        for (const QString &id : ids)
            QVERIFY(QTest::qWaitFor([&] { return m_kit.sessionStatus(id) == QLatin1String("TERMINATED"); }, 10000));

        // A second app, since the first one is already shut down.
        auto quitting = signedInApp(m_server);
        QVERIFY(quitting);
        const SessionTab *tab = openTab(*quitting, device().id);
        QVERIFY(tab);
        const QString id = tab->sessionId;
        QSignalSpy finished(quitting->quitSequence(), &Norvik::Tessel::NRQuitSequence::finished);
        // The quit sequence closes the tab within start; finished follows the server's answer, so
        // the status is checked without polling.
        quitting->quitSequence()->start();
        QCOMPARE(quitting->sessionCount(), 0);
        QVERIFY(finished.wait(10000));
        QCOMPARE(m_kit.sessionStatus(id), QStringLiteral("TERMINATED"));
    }
};

// QTEST_MAIN creates the application and runs each private slot in turn, with init before each.
QTEST_MAIN(TestSessionTabs)
#include "tst_session_tabs.moc"
