// The home screen's connect panel reaches a real receiving PC: the real
// program on a PC of its own inside this test (NRE2eReceiver), approving by
// itself. The technician is this process's application object, signed in,
// with the connect panel and the device cards loaded from the program's
// resources. Typing the PC's Connection ID and Return takes the session
// active on the server; the session's chip and the card's Resume appear. A
// wrong password ends in the panel's error line. The Connection ID badge's
// copy is read back from the system clipboard by another program (xclip).

#include "NRE2eReceiver.h"
#include "NRQmlScreenshots.h"

#include "App/NRQmlPublication.h"
#include "App/NRTesselApp.h"
#include "Console/NRConsoleObjects.h"
#include "Norvik/Core/NRConfig.h"
#include "Norvik/Core/NRLogger.h"

#include <QCoreApplication>
#include <QDir>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace Norvik::Tessel;

namespace {

// Runs the home screen's QML against the reference server and an in-process receiving PC, steering
// it with synthetic clicks and key presses on one window. initTestCase signs the application
// object in, publishes it and the console objects to a QML engine, and builds a window stacking
// the connect panel, the status badges and the recent connections. Qt Test runs the slots in
// declaration order, and they share that window: the wrong-password test leaves the typed ID in
// place, the next test clears it and opens a session, and the third ends that session. kWaitMs
// bounds every wait on the server or the receiver.
constexpr int kWaitMs = 60000;

} // namespace

class TestHomeConnect : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void wrongPasswordShowsTheErrorLine();
    void typedIdAndReturnOpensTheSession();
    void registeredPcAwaitsItsPerson();
    void badgeCopyPutsTheBareIdOnTheClipboard();

private:
    // Asks the server, with the admin token, for one session and returns the status field of its
    // data; this is empty if the field is absent.
    QString sessionStatus(const QString &sessionId) const
    {
        return m_server.get(QStringLiteral("/sessions/") + sessionId, NRTestServer::bearer(m_admin))
            .data()
            .value(QStringLiteral("status"))
            .toString();
    }
    // Finds a named item through the QObject tree. Delegates are not reached this way, so items is
    // used for them.
    QQuickItem *item(const QString &name) const { return m_window->findChild<QQuickItem *>(name); }
    // Delegates of views and repeaters hang in the item tree only.
    QList<QQuickItem *> items(const QString &name) const
    {
        // Walks the tree breadth-first from the content item and returns every match in the order
        // it was visited.
        QList<QQuickItem *> found;
        QList<QQuickItem *> pending{m_window->contentItem()};
        while (!pending.isEmpty()) {
            QQuickItem *next = pending.takeFirst();
            if (next->objectName() == name)
                found.append(next);
            pending.append(next->childItems());
        }
        return found;
    }
    // Clicks the item's centre, mapped to scene coordinates and truncated to whole pixels.
    void click(QQuickItem *target)
    {
        const QPointF centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
        QTest::mouseClick(m_window, Qt::LeftButton, {}, centre.toPoint());
    }
    void typeId()
    {
        // Typing starts in the first segment, and the receiver's ID is typed in lower case.
        QQuickItem *seg1 = item(QStringLiteral("seg1"));
        QVERIFY(seg1);
        seg1->forceActiveFocus();
        typeText(m_receiver.connectionId.toLower());
    }
    void typeText(const QString &text)
    {
        // Each character is sent as one key click of its Latin-1 value.
        for (const QChar ch : text)
            QTest::keyClick(m_window, ch.toLatin1());
    }
    // The panel's error line; empty text means no error is shown.
    QString errorLine() const { return item(QStringLiteral("inlineErrorText"))->property("text").toString(); }

    // Holds the run's log file, and QTemporaryDir removes it when the test object is destroyed.
    QTemporaryDir m_dir;
    NRTestServer m_server;
    QString m_admin;
    NRE2eReceiver m_receiver;
    // Created in initTestCase in the order application, console objects, engine, and reset in the
    // reverse order in cleanupTestCase.
    std::unique_ptr<NRTesselApp> m_app;
    std::unique_ptr<Norvik::Hub::NRConsoleObjects> m_console;
    std::unique_ptr<QQmlEngine> m_engine;
    // Root of the QML document, deleted in cleanupTestCase; item and items search inside it.
    QQuickWindow *m_window = nullptr;
};

void TestHomeConnect::initTestCase()
{
    // Chosen before any window exists, so the windows render in software.
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    QVERIFY(Norvik::Core::NRLogger::instance()->setLogFile(m_dir.filePath(QStringLiteral("tessel.log"))));
    QVERIFY2(m_server.start(), qPrintable(m_server.output()));
    m_admin = m_server.adminToken();
    // start returns an error text, which is empty on success.
    const QString failure =
        m_receiver.start(m_server, m_admin, QStringLiteral("home-receiver"), QStringLiteral("HMR-CNT-234"));
    QVERIFY2(failure.isEmpty(), qPrintable(failure));

    // The server address is put into the configuration before the application object is created.
    Norvik::Core::NRConfig::instance()->setValue(QStringLiteral("server.url"), m_server.baseUrl());
    m_app = std::make_unique<NRTesselApp>();
    m_app->initialize();
    // The spy is attached before login, so an emission during the call is caught too.
    QSignalSpy signedIn(m_app.get(), &NRTesselApp::loginSuccess);
    m_app->login(m_server.adminEmail(), m_server.adminPassword(), false);
    QVERIFY(QTest::qWaitFor([&] { return !signedIn.isEmpty(); }, kWaitMs));

    // Built on the signed-in application's REST client.
    m_console = std::make_unique<Norvik::Hub::NRConsoleObjects>(m_app->restClient());
    m_engine = std::make_unique<QQmlEngine>();
    publishToQml(m_engine.get(), {m_app.get(), m_console.get(), nullptr, nullptr});

    QQmlComponent component(m_engine.get());
    // The document imports the program's QML folder from resources and stacks the three
    // home-screen parts in one column.
    component.setData("import QtQuick\nimport QtQuick.Layouts\nimport \"qrc:/Norvik/Tessel/qml\"\n"
                      "Window { width: 1100; height: 760; visible: true; color: NRThemeManager.pageBg\n"
                      "  ColumnLayout { anchors.fill: parent; spacing: 0\n"
                      "    ConnectPanel { Layout.fillWidth: true; Layout.preferredHeight: implicitHeight }\n"
                      "    HomeStatusBadges { Layout.fillWidth: true; Layout.leftMargin: 16; Layout.topMargin: 10 }\n"
                      "    RecentConnections { Layout.fillWidth: true; Layout.fillHeight: true } } }",
                      QUrl(QStringLiteral("qrc:/tst_home_connect.qml")));
    QObject *created = component.create();
    QVERIFY2(created, qPrintable(component.errorString()));
    // The document's root is a Window, so the cast gives the window the tests drive.
    m_window = qobject_cast<QQuickWindow *>(created);
    QVERIFY(m_window);
    QVERIFY(QTest::qWaitForWindowExposed(m_window));
    // Activated so that focused items receive the key clicks sent to the window.
    m_window->requestActivate();
    QVERIFY(QTest::qWaitForWindowActive(m_window));
}

void TestHomeConnect::cleanupTestCase()
{
    // Sessions end while the window still exists. The window is then deleted before the
    // application shuts down.
    if (m_app)
        m_app->terminateAllSessions();
    delete m_window;
    m_window = nullptr;
    if (m_app)
        m_app->shutdown();
    m_engine.reset();
    m_console.reset();
    m_app.reset();
    // The receiving PC goes last, after everything that talked to it.
    m_receiver.pc.reset();
}

void TestHomeConnect::wrongPasswordShowsTheErrorLine()
{
    // The password typed below does not match the receiver's.
    typeId();
    QQuickItem *password = item(QStringLiteral("passwordField"));
    QVERIFY(password);
    password->forceActiveFocus();
    typeText(QStringLiteral("not-the-password"));
    QTest::keyClick(m_window, Qt::Key_Return);
    QVERIFY(QTest::qWaitFor([&] { return !errorLine().isEmpty(); }, kWaitMs));
    // The expected text is two translated sentences joined by a space, so the check holds in
    // whatever language the translations give.
    QCOMPARE(errorLine(), QCoreApplication::translate("NRDirectConnectFailure", "Could not connect.") + QLatin1Char(' ')
                              + QCoreApplication::translate("NRDirectConnectFailure",
                                                            "The Connection ID or password is incorrect."));
    // A failed connect opens no session tab.
    QCOMPARE(m_app->sessionCount(), 0);
    // The typed ID stays for a retry.
    QCOMPARE(item(QStringLiteral("seg3"))->property("text").toString(), m_receiver.connectionId.right(3));
}

void TestHomeConnect::typedIdAndReturnOpensTheSession()
{
    // Clears the three segments the previous test left filled.
    for (const char *name : {"seg1", "seg2", "seg3"})
        item(QString::fromLatin1(name))->setProperty("text", QString());
    // Only the ID is typed before Return; no password is entered here.
    typeId();
    QTest::keyClick(m_window, Qt::Key_Return);
    QVERIFY(QTest::qWaitFor([&] { return m_app->sessionCount() == 1; }, kWaitMs));
    // The first session tab's map carries the server's session id.
    const QString sessionId = m_app->sessionTabs().value(0).toMap().value(QStringLiteral("sessionId")).toString();
    QVERIFY(!sessionId.isEmpty());
    // A tab appearing is not enough; the server's own status is polled until it reads ACTIVE.
    QVERIFY(QTest::qWaitFor([&] { return sessionStatus(sessionId) == QLatin1String("ACTIVE"); }, kWaitMs));
    // The fields emptied; the session's chip and the device's Resume card.
    QCOMPARE(item(QStringLiteral("seg1"))->property("text").toString(), QString());
    QVERIFY(QTest::qWaitFor(
        [&] {
            // Exactly one chip is expected, and it has to be visible.
            const auto chips = items(QStringLiteral("sessionChip"));
            return chips.size() == 1 && chips.first()->isVisible();
        },
        kWaitMs));
    QVERIFY(QTest::qWaitFor(
        [&] {
            // Card labels are delegates found by walking the item tree. The match is the card's
            // Resume text, as the program shows it.
            for (QQuickItem *label : items(QStringLiteral("cardConnectLabel")))
                if (label->property("text").toString() == QStringLiteral("세션 복귀"))
                    return true;
            return false;
        },
        kWaitMs));
    // A screenshot of the open-session state is saved to the shared screenshots folder.
    QDir().mkpath(NRQmlScreenshots::folder());
    QVERIFY(m_window->grabWindow().save(NRQmlScreenshots::folder() + QStringLiteral("/tst_home_connect_session_open.png")));
}

// A PC that announced itself and asks first: Register shows the success
// line and a card awaiting acceptance; once the person accepts, a plain card.
void TestHomeConnect::registeredPcAwaitsItsPerson()
{
    // Ends the session the previous test opened.
    m_app->terminateAllSessions();
    // Announces a new PC directly to the server, asking for acceptance before claims. The answer
    // carries its Connection ID and agent secret.
    const auto announced = m_server.post(QStringLiteral("/devices/announce"),
                                         {{QStringLiteral("fingerprint"), QStringLiteral("fp-home-awaiting")},
                                          {QStringLiteral("hostname"), QStringLiteral("awaiting-pc")},
                                          {QStringLiteral("claimAcceptance"), true}});
    const QString connectionId = announced.data().value(QStringLiteral("connectionId")).toString();
    const QString agentSecret = announced.data().value(QStringLiteral("agentSecret")).toString();
    QVERIFY(!connectionId.isEmpty());
    QQuickItem *seg1 = item(QStringLiteral("seg1"));
    seg1->forceActiveFocus();
    // The ID is typed exactly as the server returned it, not lower-cased.
    typeText(connectionId);
    item(QStringLiteral("registerBtn"))->forceActiveFocus();
    // Space on the focused button activates Register without needing a mouse position.
    QTest::keyClick(m_window, Qt::Key_Space);
    // The dashed form is three characters, three more, then the rest: a nine-character ID
    // ABCDEFGHI becomes ABC-DEF-GHI.
    const QString dashed = connectionId.left(3) + QLatin1Char('-') + connectionId.mid(3, 3) + QLatin1Char('-') + connectionId.mid(6);
    QVERIFY(QTest::qWaitFor(
        [&] { return item(QStringLiteral("successText"))->property("text").toString().endsWith(dashed); }, kWaitMs));
    // Finds the card whose ID label shows the dashed form (the label's parent item) and compares
    // its awaiting badge's visibility. It returns false while no such card or badge exists, so the
    // waits keep polling.
    const auto awaitingCard = [&](bool awaiting) {
        for (QQuickItem *id : items(QStringLiteral("cardConnectionId"))) {
            if (id->property("text").toString() != dashed)
                continue;
            QQuickItem *card = id->parentItem();
            for (QQuickItem *badge : card->childItems())
                if (badge->objectName() == QLatin1String("cardAwaitingBadge"))
                    return badge->isVisible() == awaiting;
        }
        return false;
    };
    QVERIFY(QTest::qWaitFor([&] { return awaitingCard(true); }, kWaitMs));

    // Reads the pending claims as the PC itself would, with the agent secret header, and takes the
    // first claim's deviceId.
    const auto claims = m_server.get(QStringLiteral("/devices/claims?fingerprint=fp-home-awaiting"),
                                     {{"x-agent-secret", agentSecret.toUtf8()}});
    const QString deviceId = claims.data().value(QStringLiteral("pendingClaims")).toArray().first().toObject()
                                 .value(QStringLiteral("deviceId")).toString();
    // Accepts the claim as the PC; the server answers 200.
    QCOMPARE(m_server.post(QStringLiteral("/devices/claims/%1/accept").arg(deviceId), {},
                           {{"x-agent-secret", agentSecret.toUtf8()}}).status, 200);
    // Refresh makes the cards reload, so the badge can disappear.
    click(item(QStringLiteral("refreshButton")));
    QVERIFY(QTest::qWaitFor([&] { return awaitingCard(false); }, kWaitMs));
}

// The Connection ID badge shows the ID in groups; what another program reads
// from the system clipboard after its copy button is the bare ID.
void TestHomeConnect::badgeCopyPutsTheBareIdOnTheClipboard()
{
    // A separate window on the same engine, so the theme objects published earlier resolve in it.
    QQmlComponent component(m_engine.get());
    component.setData("import QtQuick\nimport \"qrc:/Norvik/Tessel/qml\"\n"
                      "Window { width: 300; height: 140; visible: true; color: NRThemeManager.pageBg\n"
                      "  ConnectionIdBadge { objectName: \"badge\"; anchors.fill: parent } }",
                      QUrl(QStringLiteral("qrc:/tst_home_connect_badge.qml")));
    // Owned by the unique_ptr and deleted when the test returns.
    std::unique_ptr<QObject> created(component.create());
    auto *window = qobject_cast<QQuickWindow *>(created.get());
    QVERIFY2(window, qPrintable(component.errorString()));
    QVERIFY(QTest::qWaitForWindowExposed(window));
    auto *badge = window->findChild<QQuickItem *>(QStringLiteral("badge"));
    QVERIFY(badge);
    badge->setProperty("connectionId", m_receiver.connectionId);
    auto *button = badge->findChild<QQuickItem *>(QStringLiteral("badgeCopyButton"));
    QVERIFY(button);
    // Waits until the button is laid out, with a width and a place below the window's top edge,
    // before clicking it.
    QTRY_VERIFY(button->width() > 0 && button->mapToScene(QPointF(0, 0)).y() > 0);
    const QPointF centre = button->mapToScene(QPointF(button->width() / 2, button->height() / 2));
    QTest::mouseClick(window, Qt::LeftButton, {}, centre.toPoint());
    // The button's copied flag shows the copy happened before the clipboard is read.
    QTRY_VERIFY(button->property("copied").toBool());

    // xclip asks this process for the selection: the event loop runs meanwhile.
    QProcess xclip;
    // -o prints the clipboard selection to standard output.
    xclip.start(QStringLiteral("xclip"), {QStringLiteral("-o"), QStringLiteral("-selection"), QStringLiteral("clipboard")});
    QVERIFY(xclip.waitForStarted());
    // A blocking wait would stop this process from answering xclip. This polling wait keeps
    // handling events for up to 20 seconds.
    QTRY_VERIFY_WITH_TIMEOUT(xclip.state() == QProcess::NotRunning, 20000);
    QString bare = m_receiver.connectionId;
    // The badge shows groups, but the clipboard must hold the ID with its dashes and spaces
    // removed.
    bare.remove(QLatin1Char('-')).remove(QLatin1Char(' '));
    QCOMPARE(QString::fromUtf8(xclip.readAllStandardOutput()), bare);
    // The bare ID is nine characters long.
    QVERIFY(bare.size() == 9);
}

QTEST_MAIN(TestHomeConnect)
#include "tst_home_connect.moc"
