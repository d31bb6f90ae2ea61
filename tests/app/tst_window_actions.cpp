// The session window's actions on the active tab: keys, quality, monitors,
// full screen, toolbar, one recorded session at a time with the PC's refusal,
// and control transfer for the active tab.

#include "NRSessionTabKit.h"

#include "Viewer/NRSessionRecorder.h"
#include "Viewer/NRSessionViewer.h"

#include <QFile>
#include <QTemporaryDir>

using Norvik::Core::NRLogger;
using Norvik::Hub::NRSessionViewer;
using namespace NRSessionTabKit;
using Norvik::Tessel::SessionTab;

// Built like the session-tab tests: one fixture and server for the run, a reset before each slot,
// device names win-pc-1, win-pc-2, ...
class TestWindowActions : public QObject
{
    Q_OBJECT

    Fixture m_kit;
    NRTestServer &m_server = m_kit.server;
    const QString &m_admin = m_kit.admin;
    int m_devices = 0;


    // Registers a fresh device and keeps only its id.
    QString deviceId() { return m_server.registerDevice(m_admin, QStringLiteral("win-pc-%1").arg(++m_devices)).id; }

private Q_SLOTS:
    void initTestCase() { QVERIFY2(m_kit.start("Norvik Tessel Window Test"), qPrintable(m_server.output())); }

    void init() { QVERIFY(m_kit.reset()); }

    // Without a tab each action is refused or does nothing: the full-screen signal is still
    // emitted, the toolbar is not, a monitor switch is not logged, recording only logs, the
    // getters are null, and transfer reports failure.
    void withoutATab()
    {
        auto app = signedInApp(m_server);
        QVERIFY(app);
        QSignalSpy fullscreen(app.get(), &NRTesselApp::fullscreenToggleRequested);
        QSignalSpy toolbar(app.get(), &NRTesselApp::sessionToolbarRequested);
        QSignalSpy result(app.get(), &NRTesselApp::controlTransferResult);
        QCOMPARE(app->activeMonitorCount(), 0);
        app->toggleFullscreen();
        QCOMPARE(fullscreen.count(), 1);
        app->showSessionToolbar(0);
        app->showSessionToolbarActive();
        QCOMPARE(toolbar.count(), 0);
        app->switchActiveMonitor(QStringLiteral("1"));
        app->sendCtrlAltDel();
        app->sendSpecialKey(QStringLiteral("Win"));
        app->setQualityPreset(QStringLiteral("High"));
        app->toggleSessionRecording();
        QCOMPARE(m_kit.log(QStringLiteral("Record requested with no active session")).size(), 1);
        QVERIFY(m_kit.log(QStringLiteral("Switched active monitor (Controller)")).isEmpty());
        QVERIFY(app->inputSender() == nullptr && app->audioStream() == nullptr && app->clipboardSync() == nullptr);
        QVERIFY(!app->activeSessionRecording());
        QCOMPARE(app->controlTechnicians(), QVariantList());
        // The transfer result arrives within the call: argument 0 is success, argument 2 the
        // message.
        app->transferControl(QStringLiteral("grant"), QStringLiteral("someone"));
        QCOMPARE(result.count(), 1);
        QCOMPARE(result.first().at(0).toBool(), false);
        QCOMPARE(result.first().at(2).toString(), QStringLiteral("No session bound"));
    }

    void viewerActions()
    {
        auto app = signedInApp(m_server);
        QVERIFY(app);
        const SessionTab *tab = openTab(*app, deviceId());
        QVERIFY(tab);
        QSignalSpy toolbar(app.get(), &NRTesselApp::sessionToolbarRequested);
        QSignalSpy fullscreen(app.get(), &NRTesselApp::fullscreenToggleRequested);
        // "x" and an empty string are not monitor numbers, so neither switches nor logs.
        app->switchActiveMonitor(QStringLiteral("x"));
        app->switchActiveMonitor(QString());
        QVERIFY(m_kit.log(QStringLiteral("Switched active monitor (Controller)")).isEmpty());
        // "2" becomes index 2 on the active tab's viewer; the log context names index 2 and tab 0.
        app->switchActiveMonitor(QStringLiteral("2"));
        QCOMPARE(tab->viewer->monitorIndex(), 2);
        const auto switched = m_kit.log(QStringLiteral("Switched active monitor (Controller)"));
        QCOMPARE(switched.size(), 1);
        QCOMPARE(NRAppTestLog::context(switched.first()).value(QStringLiteral("index")).toInt(), 2);
        QCOMPARE(NRAppTestLog::context(switched.first()).value(QStringLiteral("tab")).toInt(), 0);
        // Index 1 has no tab, so no toolbar request; the active variant uses tab 0.
        app->showSessionToolbar(1);
        QCOMPARE(toolbar.count(), 0);
        app->showSessionToolbarActive();
        QCOMPARE(toolbar.count(), 1);
        QCOMPARE(toolbar.first().first().toInt(), 0);
        // Toggling flips whatever the viewer's state was, and also emits the window-level signal
        // once.
        const bool before = tab->viewer->isFullscreen();
        app->toggleFullscreen();
        QCOMPARE(tab->viewer->isFullscreen(), !before);
        QCOMPARE(fullscreen.count(), 1);
        app->setQualityPreset(QStringLiteral("High"));
        QCOMPARE(tab->viewer->qualityPreset(), QStringLiteral("High"));
        // An index without a tab is logged and rejected; the spy below is made afterwards, so it
        // counts only the valid call's signal.
        app->openSessionWindow(1);
        QCOMPARE(m_kit.log(QStringLiteral("openSessionWindow: invalid tab index")).size(), 1);
        QSignalSpy window(app.get(), &NRTesselApp::sessionWindowRequested);
        app->openSessionWindow(0);
        QCOMPARE(window.count(), 1);
    }

    // One recorded session: another tab's toggle only names it; the PC's
    // refusal stops and deletes the file; closing the tab keeps it.
    void recording()
    {
        auto app = signedInApp(m_server);
        QVERIFY(app);
        const SessionTab *a = openTab(*app, deviceId());
        QVERIFY(a);
        const SessionTab *b = openTab(*app, deviceId());
        QVERIFY(b);
        NoticeLog notices(app.get());
        QSignalSpy changed(app.get(), &NRTesselApp::recordingStateChanged);
        // The recorder is read through a property; qobject_cast gives null if the object is of
        // another type.
        auto *recorder = qobject_cast<Norvik::Hub::NRSessionRecorder *>(app->property("sessionRecorder").value<QObject *>());
        QVERIFY(recorder);

        // One recorder serves every tab; recording from tab a starts it, marks a's viewer and
        // creates the file at once.
        app->switchTab(0);
        app->toggleSessionRecording();
        QVERIFY(recorder->isRecording());
        QCOMPARE(changed.count(), 1);
        QVERIFY(app->activeSessionRecording());
        QVERIFY(a->viewer->recordedHere());
        const QString firstFile = recorder->filePath();
        QVERIFY(QFile::exists(firstFile));

        // On tab b the recording belongs to a, so b reports none, and toggling from b leaves it
        // running and only shows a notice naming a's device.
        app->switchTab(1);
        QVERIFY(!app->activeSessionRecording());
        app->toggleSessionRecording();
        QVERIFY(recorder->isRecording());
        QCOMPARE(notices.notices.size(), 1);
        QCOMPARE(notices.notices.first().message,
                 QStringLiteral("Another session (%1) is being recorded. Stop it from that session's window first.")
                     .arg(a->deviceName));
        app->switchTab(0);
        QVERIFY(app->activeSessionRecording());

        // A refusal from b's viewer is ignored because b is not recorded; the same from a stops
        // the recording, deletes its file and logs fileRemoved true.
        Q_EMIT b->viewer->recordingRefusedByPc(QStringLiteral("policy"));
        QVERIFY(recorder->isRecording());
        Q_EMIT a->viewer->recordingRefusedByPc(QStringLiteral("policy"));
        QVERIFY(!recorder->isRecording());
        QVERIFY(!QFile::exists(firstFile));
        QVERIFY(!a->viewer->recordedHere());
        const auto refused = m_kit.log(QStringLiteral("Session recording stopped: the PC does not permit recording"));
        QCOMPARE(refused.size(), 1);
        QCOMPARE(NRAppTestLog::context(refused.first()).value(QStringLiteral("fileRemoved")).toBool(), true);
        QCOMPARE(notices.notices.last().message,
                 QStringLiteral("This PC does not permit recording. The recording was stopped and deleted."));

        // Toggled off from its own window, then recorded again and closed.
        app->toggleSessionRecording();
        // Started again from tab 0, the active tab, and stopped by the next toggle.
        QVERIFY(recorder->isRecording());
        app->toggleSessionRecording();
        QVERIFY(!recorder->isRecording());
        QCOMPARE(m_kit.log(QStringLiteral("Session recording stopped")).size(), 1);
        // Closing the recorded tab stops the recording but keeps its file, unlike a refusal by the
        // PC.
        app->toggleSessionRecording();
        const QString kept = recorder->filePath();
        app->closeSession(0);
        QVERIFY(!recorder->isRecording());
        QVERIFY(QFile::exists(kept));
        QVERIFY(!app->activeSessionRecording());
    }

    // Control transfer speaks for the active tab.
    void controlTransferOnTheActiveTab()
    {
        auto app = signedInApp(m_server);
        QVERIFY(app);
        const SessionTab *tab = openTab(*app, deviceId());
        QVERIFY(tab);
        // The signed-in account may transfer the new tab's control.
        QVERIFY(app->canTransferControl()); // the tab's own technician, and an administrator
        QSignalSpy listed(app.get(), &NRTesselApp::controlTechniciansChanged);
        QSignalSpy result(app.get(), &NRTesselApp::controlTransferResult);
        // A technician account created on the server as the target of the transfer.
        const auto colleague = m_server.post(QStringLiteral("/test/users"),
                                             {{QStringLiteral("email"), QStringLiteral("colleague@win.test")},
                                              {QStringLiteral("password"), QStringLiteral("Passw0rd-colleague")},
                                              {QStringLiteral("role"), QStringLiteral("Technician")}},
                                             NRTestServer::bearer(m_admin));
        const QString colleagueId = colleague.data().value(QStringLiteral("id")).toString();
        QVERIFY(!colleagueId.isEmpty());
        // The list comes back asynchronously, announced by controlTechniciansChanged.
        app->requestControlTechnicians();
        QVERIFY(listed.wait(20000));
        bool found = false;
        for (const QVariant &t : app->controlTechnicians())
            found = found || t.toMap().value(QStringLiteral("id")).toString() == colleagueId;
        QVERIFY(found);
        // Action names are case sensitive: "Grant" is refused within the call as an unknown
        // action, while "grant" goes to the server and its result comes later.
        app->transferControl(QStringLiteral("Grant"), colleagueId);
        QCOMPARE(result.count(), 1);
        QCOMPARE(result.first().at(2).toString(), QStringLiteral("unknown action"));
        app->transferControl(QStringLiteral("grant"), colleagueId);
        QVERIFY(result.wait(20000));
        QCOMPARE(result.last().at(0).toBool(), true);
        QCOMPARE(result.last().at(1).toString(), QStringLiteral("grant"));
    }
};

QTEST_MAIN(TestWindowActions)
#include "tst_window_actions.moc"
