// The direct connect dialog against a real receiving PC: the real program on
// a PC of its own inside this test (NRE2ePc), approving by itself. The
// technician is this process's application object, signed in, with the
// dialog loaded from the program's resources and typed into with the
// keyboard. The PC's Connection ID, typed in lower case without hyphens,
// opens a session whose tab gets the server's session key.

#include "NRE2eReceiver.h"
#include "NRTestLog.h"

#include "App/NRQmlPublication.h"
#include "App/NRTesselApp.h"
#include "Console/NRConsoleObjects.h"
#include "Norvik/Core/NRConfig.h"
#include "Norvik/Core/NRLogger.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace Norvik::Tessel;

namespace {

// Waits on the server, the receiving PC, sign-in and the session steps get up to a minute each;
// the focus and hide checks below use a shorter 10 s.
constexpr int kWaitMs = 60000;

} // namespace

// Members are destroyed in reverse order of declaration, so the receiver goes before the server,
// and the temporary directory holding the log outlives both.
class TestDirectConnectSession : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void typedIdOpensAKeyedTab();

private:
    // Asks the server directly with the administrator's token, so the check does not depend on
    // what the technician's app believes about the session.
    QString sessionStatus(const QString &sessionId) const
    {
        return m_server.get(QStringLiteral("/sessions/") + sessionId, NRTestServer::bearer(m_admin))
            .data()
            .value(QStringLiteral("status"))
            .toString();
    }

    QTemporaryDir m_dir;
    NRTestServer m_server;
    QString m_admin;
    NRE2eReceiver m_receiver;
    std::unique_ptr<NRTesselApp> m_app;
    std::unique_ptr<Norvik::Hub::NRConsoleObjects> m_console;
    std::unique_ptr<QQmlEngine> m_engine;
    // Created by component.create() without a parent, so cleanupTestCase deletes it by hand.
    QQuickWindow *m_dialog = nullptr;
};

void TestDirectConnectSession::initTestCase()
{
    // Software rendering lets the dialog be shown without a GPU; Qt only honours this before the
    // first Quick window exists, so it comes first.
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    // The technician's log goes into the temporary directory, where typedIdOpensAKeyedTab later
    // counts one of its lines.
    QVERIFY(Norvik::Core::NRLogger::instance()->setLogFile(m_dir.filePath(QStringLiteral("tessel.log"))));
    QVERIFY2(m_server.start(), qPrintable(m_server.output()));
    m_admin = m_server.adminToken();
    // Returns an empty string on success and the failure text otherwise.
    const QString failure =
        m_receiver.start(m_server, m_admin, QStringLiteral("direct-receiver"), QStringLiteral("DCR-RCV-567"));
    QVERIFY2(failure.isEmpty(), qPrintable(failure));

    // Set before the app is created and initialized, so the technician talks to the test server.
    Norvik::Core::NRConfig::instance()->setValue(QStringLiteral("server.url"), m_server.baseUrl());
    m_app = std::make_unique<NRTesselApp>();
    m_app->initialize();
    // The spy exists before login() is called, so a success signal cannot be missed.
    QSignalSpy signedIn(m_app.get(), &NRTesselApp::loginSuccess);
    m_app->login(m_server.adminEmail(), m_server.adminPassword(), false);
    QVERIFY(QTest::qWaitFor([&] { return !signedIn.isEmpty(); }, kWaitMs));

    m_console = std::make_unique<Norvik::Hub::NRConsoleObjects>(m_app->restClient());
    m_engine = std::make_unique<QQmlEngine>();
    // The inline QML below calls tesselApp, so the app must be published in this engine before the
    // component is created.
    publishToQml(m_engine.get(), {m_app.get(), m_console.get(), nullptr, nullptr});

    // Placed as the main window places it.
    QQmlComponent component(m_engine.get());
    // The wrapper forwards the dialog's four sessionCreated arguments to connectDirect, as the
    // main window does.
    component.setData("import QtQuick\nimport \"qrc:/Norvik/Tessel/qml\"\n"
                      "DirectConnectDialog {\n"
                      "  onSessionCreated: (s, r, k, u) => tesselApp.connectDirect(s, r, k, u) }",
                      QUrl(QStringLiteral("qrc:/tst_directconnect_session.qml")));
    QObject *created = component.create();
    QVERIFY2(created, qPrintable(component.errorString()));
    // Yields null if the dialog's root is not a window, which the next check catches.
    m_dialog = qobject_cast<QQuickWindow *>(created);
    QVERIFY(m_dialog);
    QVERIFY(!m_dialog->isVisible());
    m_dialog->show();
    // Key clicks go to the active window, so the test waits until the dialog is active.
    QVERIFY(QTest::qWaitForWindowActive(m_dialog));
}

void TestDirectConnectSession::cleanupTestCase()
{
    // Sessions are ended while the dialog, engine and app still exist; the dialog then goes before
    // the engine whose QML it runs.
    if (m_app)
        m_app->terminateAllSessions();
    delete m_dialog;
    m_dialog = nullptr;
    if (m_app)
        m_app->shutdown();
    m_engine.reset();
    m_console.reset();
    m_app.reset();
    m_receiver.pc.reset();
}

void TestDirectConnectSession::typedIdOpensAKeyedTab()
{
    auto *field = m_dialog->findChild<QQuickItem *>(QStringLiteral("connectionIdField"));
    QVERIFY(field);
    // Keys are sent to the window and reach the focused item, so the ID field must hold focus
    // before typing.
    QVERIFY(QTest::qWaitFor([&] { return field->hasActiveFocus(); }, 10000));
    // The signal is declared in QML, so it is spied by its string signature.
    QSignalSpy sessionCreated(m_dialog, SIGNAL(sessionCreated(QString, QString, QString, QString)));
    QSignalSpy tabCreated(m_app.get(), &NRTesselApp::sessionTabCreated);
    // The hyphens are removed from the receiver's Connection ID, which must leave 9 characters.
    const QString plain = QString(m_receiver.connectionId).remove(QLatin1Char('-'));
    QCOMPARE(plain.size(), 9);
    // The keys are lower case, yet the expected text keeps the ID's own case. The field must
    // therefore restore the case and insert hyphens after the third and sixth characters.
    for (const QChar ch : plain.toLower())
        QTest::keyClick(m_dialog, ch.toLatin1());
    QCOMPARE(field->property("text").toString(),
             plain.left(3) + QLatin1Char('-') + plain.mid(3, 3) + QLatin1Char('-') + plain.mid(6));
    // Return is pressed twice, yet exactly one sessionCreated is expected below.
    QTest::keyClick(m_dialog, Qt::Key_Return);
    QTest::keyClick(m_dialog, Qt::Key_Return);

    QVERIFY(QTest::qWaitFor([&] { return !sessionCreated.isEmpty(); }, kWaitMs));
    QCOMPARE(sessionCreated.size(), 1);
    const QList<QVariant> values = sessionCreated.first();
    const QString sessionId = values.at(0).toString();
    QVERIFY(!sessionId.isEmpty());
    QVERIFY(!values.at(1).toString().isEmpty());
    // The session key argument must be 64 characters, and the relay URL must be the server's.
    QCOMPARE(values.at(2).toString().size(), 64);
    QCOMPARE(values.at(3).toString(), m_server.relayUrl());
    // The dialog hides itself once the session is created.
    QVERIFY(QTest::qWaitFor([&] { return !m_dialog->isVisible(); }, 10000));

    QVERIFY(QTest::qWaitFor([&] { return !tabCreated.isEmpty(); }, kWaitMs));
    QCOMPARE(m_app->sessionCount(), 1);
    // The first tab carries the same session ID the dialog emitted.
    QCOMPARE(m_app->sessionTabs().value(0).toMap().value(QStringLiteral("sessionId")).toString(), sessionId);
    // The server's session key went into the tab, and the PC took the session.
    QVERIFY(QTest::qWaitFor(
        [&] {
            // Exactly one matching line must appear in the technician's log.
            return nrLogContexts(m_dir.filePath(QStringLiteral("tessel.log")),
                                 QStringLiteral("E2E session key applied (direct-connect)"))
                       .size() == 1;
        },
        kWaitMs));
    // The server reports ACTIVE once the receiving PC has taken the session.
    QVERIFY(QTest::qWaitFor([&] { return sessionStatus(sessionId) == QLatin1String("ACTIVE"); }, kWaitMs));
}

QTEST_MAIN(TestDirectConnectSession)
#include "tst_directconnect_session.moc"
