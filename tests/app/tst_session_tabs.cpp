// The console's outgoing session tabs against the reference server: how a tab
// is made (createSession, connectDirect, connectById's bridge), what it dials,
// the duplicate guard, the tab list and the active tab, closing and
// renumbering, and the tabs closed by sign-out.

#include "NRSessionTabKit.h"

#include "DirectConnect/NRDirectConnect.h"
#include "Viewer/NRCanvasRenderer.h"
#include "Viewer/NRSessionViewer.h"
#include "SideChannels/NRChatManager.h"
#include "SideChannels/NRClipboardSync.h"
#include "Norvik/Redirect/NRRedirectChannel.h"

#include <QTemporaryDir>

using Norvik::Core::NRLogger;
using namespace NRSessionTabKit;
using Norvik::Tessel::SessionTab;

class TestSessionTabs : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_logPath;
    NRTestServer m_server;
    QString m_admin;
    int m_devices = 0;

    QList<QJsonObject> log(const QString &message) const
    {
        return NRAppTestLog::withMessage(NRAppTestLog::readFile(m_logPath), message);
    }

    NRTestServer::Device device() { return m_server.registerDevice(m_admin, QStringLiteral("tab-pc-%1").arg(++m_devices)); }

    QString sessionStatus(const QString &sessionId) const
    {
        return m_server.get(QStringLiteral("/sessions/%1").arg(sessionId), NRTestServer::bearer(m_admin))
            .data()
            .value(QStringLiteral("status"))
            .toString();
    }

private Q_SLOTS:
    void initTestCase()
    {
        QCoreApplication::setOrganizationName(QStringLiteral("Norvik"));
        QCoreApplication::setApplicationName(QStringLiteral("Norvik Tessel Tabs Test"));
        m_logPath = m_dir.filePath(QStringLiteral("test.log"));
        QVERIFY2(m_server.start(), qPrintable(m_server.output()));
        m_admin = m_server.adminToken();
    }

    void init()
    {
        QFile::remove(m_logPath);
        QVERIFY(NRLogger::instance()->setLogFile(m_logPath));
    }

    // A session to a PC that needs nobody's approval: the tab dials the relay
    // at once as technician, the viewer is bound to it and gets the ICE list,
    // and the console shows one session.
    void createdTabDialsTheRelayAndBindsTheViewer()
    {
        auto app = signedInApp(m_server);
        QVERIFY(app);
        NoticeLog notices(app.get());
        const auto pc = device();
        QSignalSpy created(app.get(), &NRTesselApp::sessionTabCreated);
        QSignalSpy count(app.get(), &NRTesselApp::sessionCountChanged);
        QSignalSpy active(app.get(), &NRTesselApp::activeTabChanged);
        QSignalSpy tabsChanged(app.get(), &NRTesselApp::sessionTabsChanged);
        QSignalSpy statusText(app.get(), &NRTesselApp::controllerStatusTextChanged);
        const SessionTab *tab = openTab(*app, pc.id);
        QVERIFY(tab);
        QCOMPARE(created.count(), 1);
        QCOMPARE(created.first().at(0).toInt(), 0);
        QCOMPARE(created.first().at(1).toString(), QStringLiteral("tab-pc-%1").arg(m_devices));
        QCOMPARE(count.first().first().toInt(), 1);
        QCOMPARE(active.first().first().toInt(), 0);
        QVERIFY(tabsChanged.count() >= 1);
        QVERIFY(statusText.count() >= 1);
        QCOMPARE(app->controllerState(), 3);
        QCOMPARE(app->property("controllerStatusText").toString(), QStringLiteral("Session Active (1)"));
        QVERIFY(app->hasActiveSessions());
        QVERIFY(!tab->technicianId.isEmpty());
        QCOMPARE(tab->deviceId, pc.id);
        QCOMPARE(tab->relayUrl, m_server.relayUrl());

        QVERIFY(QTest::qWaitFor([&] { return relayUp(tab); }, 20000));
        QVERIFY(QTest::qWaitFor([&] { return !log(QStringLiteral("ICE config applied to viewer")).isEmpty(); }, 20000));
        QCOMPARE(log(QStringLiteral("Relay connected for outgoing session")).size(), 1);
        QCOMPARE(notices.titles(), QStringList{QStringLiteral("Session Connected")});
        QCOMPARE(notices.notices.first().message, QStringLiteral("Connected to %1").arg(tab->deviceName));
        QVERIFY(tab->redirectChannel);
        QCOMPARE(app->sessionViewer(), static_cast<QObject *>(tab->viewer));
        QCOMPARE(app->chatManager(), static_cast<QObject *>(tab->chat));
        QCOMPARE(app->sessionViewerFor(tab->sessionId), static_cast<QObject *>(tab->viewer));
        QVERIFY(app->inputSenderFor(tab->sessionId));
        QCOMPARE(app->sessionViewerFor(QString()), nullptr);
        QCOMPARE(app->tabIndexOf(QString()), -1);
        const QVariantList list = app->sessionTabs();
        QCOMPARE(list.size(), 1);
        const QVariantMap entry = list.first().toMap();
        QCOMPARE(entry.value(QStringLiteral("sessionId")).toString(), tab->sessionId);
        QCOMPARE(entry.value(QStringLiteral("tabIndex")).toInt(), 0);
        QCOMPARE(entry.value(QStringLiteral("isActive")).toBool(), true);
        // Only the tab in use follows the system clipboard.
        QVERIFY(tab->clipboard->isFocused());
    }
};

QTEST_MAIN(TestSessionTabs)
#include "tst_session_tabs.moc"
