// The remote management page against a real device: the real program on a PC
// of its own inside this test (NRE2ePc), online on its management channel,
// allowed to run commands and to restart, with stand-ins for logind and
// systemd as its system bus. The technician is this process's application
// object, signed in; the page is loaded from the program's resources and
// worked with the keyboard and the mouse.
#include "NRE2ePc.h"
#include "NRFakeSystemServices.h"
#include "NRQmlScreenshots.h"
#include "NRTestServer.h"

#include "App/NRQmlPublication.h"
#include "App/NRTesselApp.h"
#include "Console/NRConsoleObjects.h"
#include "Console/NRDeviceManager.h"
#include "Norvik/Core/NRConfig.h"
#include "Norvik/Core/NRLogger.h"
#include "Norvik/Ui/NRI18nManager.h"
#include "Norvik/Ui/NRThemeManager.h"

#include <QColor>
#include <QDBusConnection>
#include <QDir>
#include <QProcess>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace Norvik::Tessel;
using NRFakeSystemServices::FakeLogind;
using NRFakeSystemServices::FakeSystemd;
using NRFakeSystemServices::FakeUnit;

namespace {

// Upper bound in milliseconds (one minute) for every wait that depends on the server, the device's
// program or the signed-in application; waits on the page alone use QTest's default timeout.
constexpr int kWaitMs = 60000;

} // namespace

// Each test slot runs against one shared setup built by initTestCase: the server, a registered
// device, the program running as that device, the signed-in application and the page's window.
// init points the page back at the main device. cleanup clears scripted server answers and
// releases held requests. Both wait until the device manager is no longer busy, so a request left
// out by one test cannot answer into the next.
class TestManagementPage : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();
    void commands_data();
    void commands();
    void refusedCommand();
    void ctrlReturnAgainstKeypadEnter();
    void oneCommandWhileOneIsOut();
    void busyUntilEveryListAnswers();
    void anotherDevicesListIsLeftAside();
    void killAProcess();
    void restartAfterConfirmation();
    void powerRefused();
    void services();
    void deviceChangeResetsOutputAndLists();

private:
    // Items made by repeaters and views have no object parent: the search
    // follows the visual children.
    static QQuickItem *itemIn(QQuickItem *root, const QString &name)
    {
        // A null root gives null, so a caller can pass the result of another lookup unchecked, as
        // sshState does with a row that may not exist yet.
        if (!root)
            return nullptr;
        // Pre-order, depth first: the root is checked before its children. When several items
        // share a name, such as cells repeated in each delegate, the first in that order is
        // returned; itemsIn returns all of them.
        if (root->objectName() == name)
            return root;
        const auto children = root->childItems();
        for (QQuickItem *child : children) {
            if (QQuickItem *found = itemIn(child, name))
                return found;
        }
        return nullptr;
    }
    // Same walk as itemIn, but it collects every item with the name, in pre-order, so rowWith can
    // scan every cell of one column.
    static QList<QQuickItem *> itemsIn(QQuickItem *root, const QString &name)
    {
        QList<QQuickItem *> found;
        if (!root)
            return found;
        if (root->objectName() == name)
            found << root;
        const auto children = root->childItems();
        for (QQuickItem *child : children)
            found += itemsIn(child, name);
        return found;
    }
    // Searches the visual tree under the window's content item, so delegates and repeater items
    // are found by objectName.
    QQuickItem *item(const char *name) const { return itemIn(m_window->contentItem(), QString::fromLatin1(name)); }
    // Falls back to findChild on the window for objects that are not visual items under the
    // content item and so are reachable only through the QObject parent chain.
    QObject *find(const char *name) const
    {
        if (QQuickItem *i = item(name))
            return i;
        return m_window->findChild<QObject *>(QString::fromLatin1(name));
    }
    // With no object found the result is an invalid QVariant, so toBool gives false, toString an
    // empty string and toInt 0. A comparison against an expected value then fails instead of
    // crashing.
    QVariant read(const char *name, const char *property) const
    {
        QObject *o = find(name);
        return o ? o->property(property) : QVariant();
    }
    // Waits up to 5 s for the target to be visible and laid out (non-zero width), because a tab or
    // delegate that was just shown may not have a size yet. It then clicks the centre, mapped to
    // scene coordinates, which are the window's. It returns false on null or timeout, so callers
    // wrap it in QVERIFY.
    bool click(QQuickItem *target)
    {
        if (!target || !QTest::qWaitFor([&] { return target->isVisible() && target->width() > 0; }, 5000))
            return false;
        const QPointF centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
        QTest::mouseClick(m_window, Qt::LeftButton, {}, centre.toPoint());
        return true;
    }
    // Tab buttons are named "tab_" plus the key: clickTab("exec") clicks the item named
    // "tab_exec".
    bool clickTab(const char *key) { return click(item((QByteArray("tab_") + key).constData())); }
    // The delegate row of a list whose cell reads `text`.
    QQuickItem *rowWith(const char *list, const char *cell, const QString &text) const
    {
        // Only delegates the view has created are searched, which is why killAProcess scrolls the
        // list to the row before looking.
        QQuickItem *view = item(list);
        if (!view)
            return nullptr;
        const auto cells = itemsIn(view, QString::fromLatin1(cell));
        for (QQuickItem *c : cells) {
            // The first cell whose text matches decides; its grandparent is taken as the delegate
            // row, and null is returned if it has no parent.
            if (c->property("text").toString() == text)
                return c->parentItem() ? c->parentItem()->parentItem() : nullptr;
        }
        return nullptr;
    }
    void typeText(const QString &text)
    {
        // Each character is sent as a Latin-1 key click, so only text in that range types as
        // written.
        for (const QChar c : text)
            QTest::keyClick(m_window, c.toLatin1());
    }
    QString outputText() const { return read("outputText", "text").toString(); }
    // Sets the text directly instead of typing it, then gives the input focus so that Ctrl+Return
    // reaches it. On this page Ctrl+Return runs the command.
    void runCommand(const QString &command)
    {
        QQuickItem *input = item("cmdInput");
        input->setProperty("text", command);
        input->forceActiveFocus();
        QTest::keyClick(m_window, Qt::Key_Return, Qt::ControlModifier);
    }
    // Writes into the device program's own INI settings under its HOME. sync flushes it at once,
    // because the tests flip a permission just before a request and expect the running program to
    // see the new value.
    void setPermission(const QString &key, bool allowed)
    {
        QSettings store(m_pcHome + QStringLiteral("/.config/Norvik/Norvik Tessel.conf"), QSettings::IniFormat);
        store.setValue(QStringLiteral("permissions/") + key, allowed);
        store.sync();
    }
    // Calls the device program made on the fake logind, in order, as recorded text such as "Reboot
    // ...".
    QStringList powerCalls() { return m_logind.powerCalls(); }
    // The server's record of scripted answers. The tests read its "held" count, the number of
    // requests being kept waiting.
    QJsonObject answers() const
    {
        return m_server.get(QStringLiteral("/test/answers"), NRTestServer::bearer(m_admin)).data();
    }
    // Scripts the server's answer for one path: either a status, code and message to fail with, or
    // "hold" (optionally with "times") to keep matching requests waiting until release.
    void script(const QJsonObject &answer)
    {
        QCOMPARE(m_server.post(QStringLiteral("/test/answers"), answer, NRTestServer::bearer(m_admin)).status, 200);
    }
    // Lets every held request go on; the status is not checked because cleanup also calls this
    // when nothing is held.
    void release() { m_server.post(QStringLiteral("/test/answers/release"), {}, NRTestServer::bearer(m_admin)); }

    // Holds the application's log file for the whole run.
    QTemporaryDir m_dir;
    NRTestServer m_server;
    // Bearer token for device registration and for the /test/answers endpoints.
    QString m_admin;
    // The device the program on the PC runs as; its id and secret are seeded into that PC.
    NRTestServer::Device m_device;
    // A second registered device with no program behind it, used only as the target when the page
    // switches device.
    NRTestServer::Device m_other;
    std::unique_ptr<NRE2ePc> m_pc;
    // The PC's HOME, where setPermission finds the program's settings file.
    QString m_pcHome;
    FakeSystemd m_systemd;
    FakeLogind m_logind;
    // Starts as an unconnected connection and is replaced by the session bus in initTestCase.
    QDBusConnection m_bus = QDBusConnection(QString());
    std::unique_ptr<NRTesselApp> m_app;
    std::unique_ptr<Norvik::Hub::NRConsoleObjects> m_console;
    std::unique_ptr<QQmlEngine> m_engine;
    // Created by the QML component and deleted explicitly in cleanupTestCase.
    QQuickWindow *m_window = nullptr;
    // The ManagementCommandsPage instance, whose deviceId and deviceHostname the tests set.
    QObject *m_page = nullptr;
    NRQmlScreenshots m_screenshots;
};

void TestManagementPage::initTestCase()
{
    // Software rendering lets the window be exposed and grabbed for screenshots without a GPU.
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    // Expected texts are the English ones; the screenshots switch.
    Norvik::Ui::NRI18nManager::instance()->switchLanguage(QStringLiteral("en"));
    // A failure to open the log file fails the run before anything else starts.
    QVERIFY(Norvik::Core::NRLogger::instance()->setLogFile(m_dir.filePath(QStringLiteral("tessel.log"))));
    QVERIFY2(m_server.start(), qPrintable(m_server.output()));
    m_admin = m_server.adminToken();

    // The PC's system bus is this test's session bus, where the stand-ins are.
    m_bus = QDBusConnection::sessionBus();
    // The fakes must be served before the program starts, since its system-bus calls go to this
    // bus.
    QVERIFY2(m_bus.isConnected(), "no session bus");
    QVERIFY(NRFakeSystemServices::serve(m_bus, m_systemd, m_logind));

    // Registered through the REST API so the secret is available to seed the PC; a new device
    // answers 201.
    const auto r = m_server.post(QStringLiteral("/devices"), {{QStringLiteral("hostname"), QStringLiteral("mgmt-pc")}},
                                 NRTestServer::bearer(m_admin));
    QCOMPARE(r.status, 201);
    m_device = {r.data().value(QStringLiteral("deviceId")).toString(), r.data().value(QStringLiteral("deviceSecret")).toString()};
    m_other = m_server.registerDevice(m_admin, QStringLiteral("other-pc"));
    QVERIFY(!m_other.id.isEmpty());

    // Order matters: the machine is seeded with the device's id and secret before the program
    // starts, and the permission file exists before its first command.
    m_pc = std::make_unique<NRE2ePc>(QStringLiteral("mgmt-pc"));
    QVERIFY(m_pc->start());
    QVERIFY(m_pc->seedMachine({{QStringLiteral("device/id"), m_device.id}, {QStringLiteral("device/secret"), m_device.secret}}));
    m_pcHome = m_pc->environment().value(QStringLiteral("HOME"));
    QDir().mkpath(m_pcHome + QStringLiteral("/.config/Norvik"));
    setPermission(QStringLiteral("allowExec"), true);
    setPermission(QStringLiteral("allowReboot"), true);
    QProcessEnvironment env;
    env.insert(QStringLiteral("NORVIK_SERVER_URL"), m_server.baseUrl());
    // Points the program's system bus at this test's session bus, where the fake systemd and
    // logind objects are registered.
    env.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS"));
    QVERIFY2(m_pc->startProgram({}, {}, env), m_pc->output().constData());
    // Waits for the program's log line so the page's first request finds the device online. On
    // timeout the last 6000 bytes of output are printed.
    QVERIFY2(m_pc->waitFor(QStringLiteral("Management channel connected")), m_pc->output().right(6000).constData());

    // The server URL must be in the configuration before initialize, which the application reads
    // it from.
    Norvik::Core::NRConfig::instance()->setValue(QStringLiteral("server.url"), m_server.baseUrl());
    m_app = std::make_unique<NRTesselApp>();
    m_app->initialize();
    // The spy is created before login so that a loginSuccess emitted early is still counted.
    QSignalSpy signedIn(m_app.get(), &NRTesselApp::loginSuccess);
    m_app->login(m_server.adminEmail(), m_server.adminPassword(), false);
    QVERIFY(QTest::qWaitFor([&] { return !signedIn.isEmpty(); }, kWaitMs));

    m_console = std::make_unique<Norvik::Hub::NRConsoleObjects>(m_app->restClient());
    m_engine = std::make_unique<QQmlEngine>();
    publishToQml(m_engine.get(), {m_app.get(), m_console.get(), nullptr, nullptr});
    QQmlComponent component(m_engine.get());
    // A minimal window holding the real page from the program's resources, sized so that every tab
    // fits.
    component.setData("import QtQuick\nimport \"qrc:/Norvik/Tessel/qml\"\n"
                      "Window { width: 1100; height: 760; visible: true\n"
                      "  ManagementCommandsPage { objectName: \"page\"; anchors.fill: parent } }",
                      QUrl(QStringLiteral("qrc:/tst_management_page.qml")));
    QObject *created = component.create();
    QVERIFY2(created, qPrintable(component.errorString()));
    // component.create hands ownership to the caller; the cast fails if the root is not a window.
    m_window = qobject_cast<QQuickWindow *>(created);
    QVERIFY(m_window);
    QVERIFY(QTest::qWaitForWindowExposed(m_window));
    // Key clicks go to the active window, so activation must be confirmed before any keyboard
    // test.
    m_window->requestActivate();
    QVERIFY(QTest::qWaitForWindowActive(m_window));
    m_page = find("page");
    QVERIFY(m_page);
    // The hostname appears in the confirmation text ("Restart mgmt-pc? ...") and in the device
    // name label.
    m_page->setProperty("deviceHostname", QStringLiteral("mgmt-pc"));
    m_page->setProperty("deviceId", m_device.id);
}

// The window is deleted before the engine that created it, and the application is shut down before
// it is destroyed. The PC's program stops before the fake services leave the bus.
void TestManagementPage::cleanupTestCase()
{
    delete m_window;
    m_window = nullptr;
    if (m_app)
        m_app->shutdown();
    m_engine.reset();
    m_console.reset();
    m_app.reset();
    m_pc.reset();
    m_bus.unregisterObject(QStringLiteral("/org/freedesktop/systemd1"), QDBusConnection::UnregisterTree);
    m_bus.unregisterObject(QStringLiteral("/org/freedesktop/login1"), QDBusConnection::UnregisterTree);
}

void TestManagementPage::init()
{
    // Two tests switch the page to the other device; every test expects to start on the main one.
    m_page->setProperty("deviceId", m_device.id);
    QTRY_VERIFY_WITH_TIMEOUT(!m_console->deviceManager()->busy(), kWaitMs);
}

void TestManagementPage::cleanup()
{
    // A failed row leaves no confirmation over the next one.
    if (QObject *dialog = find("powerConfirmDialog"); dialog && dialog->property("isOpen").toBool())
        QMetaObject::invokeMethod(dialog, "close");
    // Clears every scripted answer, then frees anything still held, so a test that failed mid-hold
    // does not block the next one.
    m_server.request("DELETE", QStringLiteral("/test/answers"), {}, NRTestServer::bearer(m_admin));
    release();
    QTRY_VERIFY_WITH_TIMEOUT(!m_console->deviceManager()->busy(), kWaitMs);
}

void TestManagementPage::commands_data()
{
    // Expected output is stdout, then, only when stderr is non-empty, "\n--- STDERR ---\n" and
    // stderr. For "both": "out\n" + "\n--- STDERR ---\n" + "err\n". The padded "true" shows
    // nothing and exits 0.
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<int>("exitCode");
    QTest::newRow("output only") << "echo hi" << "hi\n" << 0;
    QTest::newRow("error output only") << "echo oops >&2" << "\n--- STDERR ---\noops\n" << 0;
    QTest::newRow("both") << "echo out; echo err >&2; exit 3" << "out\n\n--- STDERR ---\nerr\n" << 3;
    QTest::newRow("nothing, exit 0") << "  true  " << "" << 0;
}

void TestManagementPage::commands()
{
    QFETCH(QString, command);
    QFETCH(QString, shown);
    QFETCH(int, exitCode);
    QVERIFY(clickTab("exec"));
    QSignalSpy done(m_console->deviceManager(), &Norvik::Hub::NRDeviceManager::execCompleted);
    runCommand(command);
    // One completion per run; the output item may become visible a moment after the signal, hence
    // the retry that follows.
    QTRY_COMPARE_WITH_TIMEOUT(done.count(), 1, kWaitMs);
    QTRY_VERIFY(item("execOutput")->isVisible());
    QCOMPARE(read("execOutput", "exitCode").toInt(), exitCode);
    QCOMPARE(outputText(), shown);
    QCOMPARE(read("exitCodeLabel", "text").toString(), QStringLiteral("Exit code: %1").arg(exitCode));
    // The command stays as typed.
    QCOMPARE(read("cmdInput", "text").toString(), command);
    // One picture per data set would repeat itself, so only the row with both streams is saved.
    if (QTest::currentDataTag() == QLatin1String("both"))
        m_screenshots.saveAll(m_window, QStringLiteral("management_exec"));
}

// The device's own refusal comes as the command's answer: no exit code and
// the reason as error output. A request the server refuses fails: its text
// as error output and in the error row.
void TestManagementPage::refusedCommand()
{
    // Turned off for one request and restored as soon as it answers, before any check that could
    // fail, so later tests keep exec allowed.
    setPermission(QStringLiteral("allowExec"), false);
    QSignalSpy done(m_console->deviceManager(), &Norvik::Hub::NRDeviceManager::execCompleted);
    runCommand(QStringLiteral("echo never"));
    QTRY_COMPARE_WITH_TIMEOUT(done.count(), 1, kWaitMs);
    setPermission(QStringLiteral("allowExec"), true);
    // A device-side refusal has no exit code; -1 is shown, in the theme's stop colour.
    QCOMPARE(read("execOutput", "exitCode").toInt(), -1);
    QVERIFY(item("execOutput")->isVisible());
    QCOMPARE(outputText(), QStringLiteral("\n--- STDERR ---\nBlocked by device policy: remote command execution is disabled"));
    QCOMPARE(read("exitCodeLabel", "text").toString(), QStringLiteral("Exit code: -1"));
    QCOMPARE(read("exitCodeLabel", "color").value<QColor>(), Norvik::Ui::NRThemeManager::instance()->safetyStop());

    // The server itself refuses the exec path with 403. The same spy is reused, so its count is
    // expected to reach two.
    script({{QStringLiteral("path"), QStringLiteral("/devices/%1/exec").arg(m_device.id)}, {QStringLiteral("status"), 403},
            {QStringLiteral("code"), QStringLiteral("FORBIDDEN")}, {QStringLiteral("message"), QStringLiteral("No")}});
    runCommand(QStringLiteral("echo refused"));
    QTRY_COMPARE_WITH_TIMEOUT(done.count(), 2, kWaitMs);
    const QString error = m_console->deviceManager()->errorMessage();
    QVERIFY2(error.startsWith(QStringLiteral("Could not run the command. ")), qPrintable(error));
    QCOMPARE(outputText(), QStringLiteral("\n--- STDERR ---\n") + error);
    QCOMPARE(read("execOutput", "exitCode").toInt(), -1);
    QTRY_VERIFY(item("errorRow")->isVisible());
    QCOMPARE(read("errorRow", "text").toString(), error);
    m_screenshots.saveAll(m_window, QStringLiteral("management_exec_refused"));
}

// Ctrl with the main Return runs; the keypad's Enter inserts a line, which
// the command keeps inside while its ends are trimmed.
void TestManagementPage::ctrlReturnAgainstKeypadEnter()
{
    QQuickItem *input = item("cmdInput");
    input->setProperty("text", QString());
    // Clicking gives the input focus, so the key clicks that follow land in it.
    QVERIFY(click(input));
    QTRY_VERIFY(input->hasActiveFocus());
    typeText(QStringLiteral("  echo a"));
    // Keypad Enter inserts a newline, unlike Ctrl with the main Return.
    QTest::keyClick(m_window, Qt::Key_Enter, Qt::KeypadModifier);
    typeText(QStringLiteral("echo b"));
    // A plain Return also inserts a newline, hence the trailing "\n" in the expected text.
    QTest::keyClick(m_window, Qt::Key_Return);
    QCOMPARE(input->property("text").toString(), QStringLiteral("  echo a\necho b\n"));
    QSignalSpy done(m_console->deviceManager(), &Norvik::Hub::NRDeviceManager::execCompleted);
    QTest::keyClick(m_window, Qt::Key_Return, Qt::ControlModifier);
    QTRY_COMPARE_WITH_TIMEOUT(done.count(), 1, kWaitMs);
    // Output "a\nb\n": the leading spaces and the final newline are trimmed, and the inner newline
    // keeps two commands.
    QCOMPARE(outputText(), QStringLiteral("a\nb\n"));
    // Ctrl+Return inserted no line.
    QCOMPARE(input->property("text").toString(), QStringLiteral("  echo a\necho b\n"));
}

// Ctrl+Return again while the page's command is out sends nothing more.
void TestManagementPage::oneCommandWhileOneIsOut()
{
    // Up to five requests are held, so a second send would also be held and raise the count above
    // one.
    script({{QStringLiteral("path"), QStringLiteral("/devices/%1/exec").arg(m_device.id)}, {QStringLiteral("hold"), true},
            {QStringLiteral("times"), 5}});
    QSignalSpy done(m_console->deviceManager(), &Norvik::Hub::NRDeviceManager::execCompleted);
    runCommand(QStringLiteral("echo once"));
    QTRY_COMPARE_WITH_TIMEOUT(answers().value(QStringLiteral("held")).toInt(), 1, kWaitMs);
    // While a command is out the run button is dimmed to 0.4 opacity.
    QTRY_COMPARE(read("runBtn", "opacity").toReal(), 0.4);
    QTest::keyClick(m_window, Qt::Key_Return, Qt::ControlModifier);
    QTest::keyClick(m_window, Qt::Key_Return, Qt::ControlModifier);
    // Half a second gives any extra request time to reach the server before the count is checked.
    QTest::qWait(500);
    QCOMPARE(answers().value(QStringLiteral("held")).toInt(), 1);
    release();
    QTRY_COMPARE_WITH_TIMEOUT(done.count(), 1, kWaitMs);
    QCOMPARE(outputText(), QStringLiteral("once\n"));
    // The answer frees the page for the next run.
    m_server.request("DELETE", QStringLiteral("/test/answers"), {}, NRTestServer::bearer(m_admin));
    runCommand(QStringLiteral("echo twice"));
    QTRY_COMPARE_WITH_TIMEOUT(outputText(), QStringLiteral("twice\n"), kWaitMs);
}

// Two lists out together: busy (and "Running...") until the second answers.
void TestManagementPage::busyUntilEveryListAnswers()
{
    // Only the process list is held; the services list answers normally.
    script({{QStringLiteral("path"), QStringLiteral("/devices/%1/processes").arg(m_device.id)}, {QStringLiteral("hold"), true}});
    QSignalSpy services(m_console->deviceManager(), &Norvik::Hub::NRDeviceManager::servicesLoaded);
    QVERIFY(clickTab("processes"));
    QTRY_COMPARE_WITH_TIMEOUT(answers().value(QStringLiteral("held")).toInt(), 1, kWaitMs);
    QVERIFY(clickTab("services"));
    QTRY_COMPARE_WITH_TIMEOUT(services.count(), 1, kWaitMs);
    // The answered list does not clear busy while the other is still out, and the empty-state note
    // stays hidden meanwhile.
    QVERIFY(m_console->deviceManager()->busy());
    QVERIFY(!read("serviceEmpty", "visible").toBool());
    QVERIFY(clickTab("exec"));
    QTRY_VERIFY(item("runBtn")->isVisible());
    QCOMPARE(read("runLabel", "text").toString(), QStringLiteral("Running..."));
    release();
    QTRY_VERIFY_WITH_TIMEOUT(!m_console->deviceManager()->busy(), kWaitMs);
}

// A's list held, the page switched to B, then A's list released: not shown.
void TestManagementPage::anotherDevicesListIsLeftAside()
{
    script({{QStringLiteral("path"), QStringLiteral("/devices/%1/processes").arg(m_device.id)}, {QStringLiteral("hold"), true}});
    QSignalSpy lists(m_console->deviceManager(), &Norvik::Hub::NRDeviceManager::processesLoaded);
    QVERIFY(clickTab("processes"));
    QTRY_COMPARE_WITH_TIMEOUT(answers().value(QStringLiteral("held")).toInt(), 1, kWaitMs);
    // Switching device while A's list is held; the release then delivers A's answer.
    m_page->setProperty("deviceId", m_other.id);
    release();
    // The device manager still emits the list, with the device id as its second argument, but the
    // page leaves it unshown.
    QTRY_COMPARE_WITH_TIMEOUT(lists.count(), 1, kWaitMs);
    QVERIFY(lists.at(0).at(0).toJsonArray().size() > 0);
    QCOMPARE(lists.at(0).at(1).toString(), m_device.id);
    QCOMPARE(item("processList")->property("count").toInt(), 0);
    QCOMPARE(read("processTitle", "text").toString(), QStringLiteral("Running processes (0)"));
}

// Kill on the row of a process the test started ends it and lists again.
void TestManagementPage::killAProcess()
{
    QProcess sleeper;
    // A child process of this test, so its pid is known and its end can be observed.
    sleeper.start(QStringLiteral("sleep"), {QStringLiteral("3141")});
    QVERIFY(sleeper.waitForStarted());
    const QString pid = QString::number(sleeper.processId());
    QSignalSpy lists(m_console->deviceManager(), &Norvik::Hub::NRDeviceManager::processesLoaded);
    QVERIFY(clickTab("processes"));
    QTRY_COMPARE_WITH_TIMEOUT(lists.count(), 1, kWaitMs);
    // The view's row count matches the number of entries the server listed.
    QTRY_COMPARE(item("processList")->property("count").toInt(), lists.at(0).at(0).toJsonArray().size());
    QVERIFY(read("processTitle", "text").toString().startsWith(QStringLiteral("Running processes (")));
    m_screenshots.saveAll(m_window, QStringLiteral("management_processes"));
    // The row as the server listed it, scrolled into view.
    int index = -1;
    const QJsonArray listed = lists.at(0).at(0).toJsonArray();
    // The server's list order gives the index to scroll to.
    for (int i = 0; i < listed.size(); ++i) {
        if (listed.at(i).toObject().value(QStringLiteral("pid")).toInteger() == sleeper.processId())
            index = i;
    }
    QVERIFY2(index >= 0, "the test's own sleep is not listed");
    // Scrolling makes the view create the row's delegate, which rowWith needs.
    QMetaObject::invokeMethod(item("processList"), "positionViewAtIndex", Q_ARG(int, index), Q_ARG(int, 1));
    QTRY_VERIFY(rowWith("processList", "pidCell", pid));
    QQuickItem *row = rowWith("processList", "pidCell", pid);
    QVERIFY(row);
    QCOMPARE(itemIn(row, QStringLiteral("nameCell"))->property("text").toString(), QStringLiteral("sleep"));
    QSignalSpy killed(m_console->deviceManager(), &Norvik::Hub::NRDeviceManager::processKilled);
    QVERIFY(click(itemIn(row, QStringLiteral("killButton"))));
    QTRY_COMPARE_WITH_TIMEOUT(killed.count(), 1, kWaitMs);
    // The second argument of processKilled reports success.
    QVERIFY(killed.at(0).at(1).toBool());
    QTRY_COMPARE_WITH_TIMEOUT(sleeper.state(), QProcess::NotRunning, kWaitMs);
    QCOMPARE(read("statusToast", "text").toString(), QStringLiteral("Process %1 killed").arg(pid));
    // A successful kill fetches the list again, giving a second processesLoaded.
    QTRY_COMPARE_WITH_TIMEOUT(lists.count(), 2, kWaitMs);
}

// Restart after the confirmation: one request, recorded by logind.
void TestManagementPage::restartAfterConfirmation()
{
    // Lets the fake logind report that a reboot is possible.
    m_logind.setAnswers({{QStringLiteral("CanReboot"), QStringLiteral("yes")}});
    QVERIFY(clickTab("power"));
    QVERIFY(click(item("powerButton_restart")));
    QTRY_VERIFY(read("powerConfirmDialog", "isOpen").toBool());
    QCOMPARE(read("powerConfirmDialog", "title").toString(), QStringLiteral("Restart"));
    QCOMPARE(read("powerConfirmDialog", "message").toString(),
             QStringLiteral("Restart mgmt-pc? Whoever is using it is disconnected."));
    QTest::qWait(300); // the card's fade-in, for the picture
    m_screenshots.saveAll(m_window, QStringLiteral("management_power_confirm"));
    // Opening the dialog alone must reach logind with nothing.
    QCOMPARE(powerCalls(), QStringList());
    QSignalSpy power(m_console->deviceManager(), &Norvik::Hub::NRDeviceManager::powerCompleted);
    // Return confirms the open dialog.
    QTest::keyClick(m_window, Qt::Key_Return);
    QTRY_COMPARE_WITH_TIMEOUT(power.count(), 1, kWaitMs);
    QVERIFY2(power.at(0).at(1).toBool(), qPrintable(m_console->deviceManager()->errorMessage()));
    QCOMPARE(power.at(0).at(0).toString(), QStringLiteral("restart"));
    QTRY_VERIFY_WITH_TIMEOUT(!powerCalls().isEmpty(), kWaitMs);
    // Either a direct reboot or a scheduled one counts as the restart.
    QVERIFY2(powerCalls().first().startsWith(QStringLiteral("Reboot"))
                 || powerCalls().first().startsWith(QStringLiteral("ScheduleShutdown reboot")),
             qPrintable(powerCalls().join(QLatin1Char(','))));
    QCOMPARE(powerCalls().size(), 1);
    QCOMPARE(read("statusToast", "text").toString(), QStringLiteral("Power action sent: restart"));
    // The label stays through the fade.
    QCOMPARE(read("powerConfirmDialog", "title").toString(), QStringLiteral("Restart"));
}

// The device refuses remote power control: the failure toast and the reason.
void TestManagementPage::powerRefused()
{
    // Turning off allowReboot also blocks shutdown, as the error text says.
    setPermission(QStringLiteral("allowReboot"), false);
    m_logind.setAnswers({{QStringLiteral("CanPowerOff"), QStringLiteral("yes")}});
    QVERIFY(clickTab("power"));
    QVERIFY(click(item("powerButton_shutdown")));
    QTRY_VERIFY(read("powerConfirmDialog", "isOpen").toBool());
    QSignalSpy power(m_console->deviceManager(), &Norvik::Hub::NRDeviceManager::powerCompleted);
    QTest::keyClick(m_window, Qt::Key_Return);
    QTRY_COMPARE_WITH_TIMEOUT(power.count(), 1, kWaitMs);
    // Restored right after the answer, before checks that could fail.
    setPermission(QStringLiteral("allowReboot"), true);
    QVERIFY(!power.at(0).at(1).toBool());
    QCOMPARE(read("statusToast", "text").toString(), QStringLiteral("Power action failed: shutdown"));
    QVERIFY(read("statusToast", "isError").toBool());
    QCOMPARE(m_console->deviceManager()->errorMessage(),
             QStringLiteral("Could not run the power action. Remote power control is off on this PC. It can be turned on "
                            "only in its Norvik Tessel Settings > Permissions."));
    QCOMPARE(powerCalls(), QStringList());
    // Cancel sends nothing.
    QVERIFY(click(item("powerButton_sleep")));
    QTRY_VERIFY(read("powerConfirmDialog", "isOpen").toBool());
    // Escape cancels the sleep dialog; nothing may be sent.
    QTest::keyClick(m_window, Qt::Key_Escape);
    QTRY_VERIFY(!read("powerConfirmDialog", "isOpen").toBool());
    // Covers the dialog's fade-out before busy is checked.
    QTest::qWait(300);
    QVERIFY(!m_console->deviceManager()->busy());
}

// The units of the systemd stand-in; Stop acts on the key name, refetches.
void TestManagementPage::services()
{
    // Two units: ssh active with a main pid, cron inactive.
    m_systemd.setUnits({{QStringLiteral("ssh.service"), FakeUnit{QStringLiteral("OpenBSD Secure Shell server"), QStringLiteral("active"), 321}},
                        {QStringLiteral("cron.service"), FakeUnit{QStringLiteral("Regular background jobs"), QStringLiteral("inactive"), 0}}},
                       {});
    QSignalSpy lists(m_console->deviceManager(), &Norvik::Hub::NRDeviceManager::servicesLoaded);
    QVERIFY(clickTab("services"));
    QTRY_COMPARE_WITH_TIMEOUT(lists.count(), 1, kWaitMs);
    QTRY_COMPARE(read("serviceTitle", "text").toString(), QStringLiteral("Services (2)"));
    QTRY_VERIFY(rowWith("serviceList", "nameCell", QStringLiteral("OpenBSD Secure Shell server")));
    QQuickItem *ssh = rowWith("serviceList", "nameCell", QStringLiteral("OpenBSD Secure Shell server"));
    QQuickItem *state = itemIn(ssh, QStringLiteral("stateCell"));
    // The unit state "active" is shown as "running", in the theme's run colour.
    QCOMPARE(state->property("text").toString(), QStringLiteral("running"));
    QCOMPARE(state->property("color").value<QColor>(), Norvik::Ui::NRThemeManager::instance()->safetyRun());
    m_screenshots.saveAll(m_window, QStringLiteral("management_services"));
    QSignalSpy done(m_console->deviceManager(), &Norvik::Hub::NRDeviceManager::serviceActionCompleted);
    QVERIFY(click(itemIn(ssh, QStringLiteral("service_stop"))));
    QTRY_COMPARE_WITH_TIMEOUT(done.count(), 1, kWaitMs);
    QVERIFY2(done.at(0).at(2).toBool(), qPrintable(m_console->deviceManager()->errorMessage()));
    // The stop acts on the unit's key name, not on its description, in "replace" mode.
    QVERIFY(m_systemd.calls().contains(QStringLiteral("StopUnit ssh.service replace")));
    QCOMPARE(read("statusToast", "text").toString(), QStringLiteral("Service ssh.service stop'd"));
    QTRY_COMPARE_WITH_TIMEOUT(lists.count(), 2, kWaitMs);
    // The row is looked up again on each try, because the refetch can replace the delegates.
    const auto sshState = [&] {
        QQuickItem *row = rowWith("serviceList", "nameCell", QStringLiteral("OpenBSD Secure Shell server"));
        QQuickItem *cell = itemIn(row, QStringLiteral("stateCell"));
        return cell ? cell->property("text").toString() : QString();
    };
    QTRY_COMPARE(sshState(), QStringLiteral("stopped"));
}

// A device change empties output and lists; tab and command stay.
void TestManagementPage::deviceChangeResetsOutputAndLists()
{
    QVERIFY(clickTab("exec"));
    runCommand(QStringLiteral("echo kept"));
    QTRY_COMPARE_WITH_TIMEOUT(outputText(), QStringLiteral("kept\n"), kWaitMs);
    QSignalSpy lists(m_console->deviceManager(), &Norvik::Hub::NRDeviceManager::servicesLoaded);
    QVERIFY(clickTab("services"));
    QTRY_COMPARE_WITH_TIMEOUT(lists.count(), 1, kWaitMs);
    QTRY_VERIFY(item("serviceList")->property("count").toInt() > 0);
    // Switching device clears lists at once, without waiting for any request.
    m_page->setProperty("deviceId", m_other.id);
    QCOMPARE(item("serviceList")->property("count").toInt(), 0);
    // The selected tab is kept across the switch.
    QCOMPARE(read("tabStack", "currentTab").toString(), QStringLiteral("services"));
    QVERIFY(clickTab("exec"));
    QVERIFY(!item("execOutput")->isVisible());
    // The typed command survives the device change; only its output is hidden.
    QCOMPARE(read("cmdInput", "text").toString(), QStringLiteral("echo kept"));
    // Only deviceId changed, so the hostname label keeps the first device's name.
    QCOMPARE(read("deviceName", "text").toString(), QStringLiteral("mgmt-pc"));
}

QTEST_MAIN(TestManagementPage)
#include "tst_management_page.moc"
