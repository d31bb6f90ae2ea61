// The built program's main window under this test's display, with openbox and
// against the reference server, observed as a person and the desktop see it:
// the window's X properties and geometry, the tray item a status-notifier
// host reads over D-Bus (a watcher written here, on the test's session bus),
// its menu's entries and clicks, and the program's exit.

#include "NRTestServer.h"
#include "NRUiDriver.h"
#include "NRUiProgram.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

namespace {

// The application name the UI driver attaches to in initTestCase.
const QString kApplication = QStringLiteral("Norvik Tessel");

// English texts, whatever a former run stored.
void storeEnglish()
{
    const QString home = qEnvironmentVariable("XDG_CONFIG_HOME");
    // Deletes everything under the config home, so no setting from an earlier test or run
    // survives.
    QDir(home).removeRecursively();
    QVERIFY(QDir().mkpath(home + QStringLiteral("/Norvik")));
    QFile conf(home + QStringLiteral("/Norvik/Tessel.conf"));
    QVERIFY(conf.open(QIODevice::WriteOnly));
    // The file is closed, and so flushed, when conf leaves scope at the end of the helper.
    conf.write("[ui]\nlanguage=en\n");
}

// Runs a tool to completion and returns its combined stdout and stderr, trimmed; after 20 s it
// returns "<timed out>" instead.
QString run(const QString &program, const QStringList &args)
{
    QProcess process;
    // Merged channels, so a tool's error text reaches the caller's failure message too.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, args);
    if (!process.waitForFinished(20000))
        return QStringLiteral("<timed out>");
    return QString::fromUtf8(process.readAll()).trimmed();
}

// The X window of the main window, by its title; empty while none is mapped.
QString mappedWindow()
{
    // The title is anchored at its start; --onlyvisible leaves out unmapped windows, so a closed
    // window yields no id.
    const QString ids = run(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                                         QStringLiteral("--name"), QStringLiteral("^Norvik Tessel v")});
    const QStringList lines = ids.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // When several windows match, the last id listed is taken.
    return lines.isEmpty() ? QString() : lines.constLast();
}

QSize windowSize(const QString &id)
{
    const QString geometry = run(QStringLiteral("xdotool"), {QStringLiteral("getwindowgeometry"), id});
    // Parses a line such as "Geometry: 1024x720" into QSize(1024, 720); without a match the result
    // is an invalid QSize, which never equals the expected size, so a QTRY keeps polling.
    const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("Geometry: (\\d+)x(\\d+)")).match(geometry);
    return m.hasMatch() ? QSize(m.captured(1).toInt(), m.captured(2).toInt()) : QSize();
}

} // namespace

// The desktop side of the tray: the status-notifier watcher, with a host
// registered, that a tray item announces itself to.
class NRTestTrayWatcher : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ hostRegistered)
    Q_PROPERTY(int ProtocolVersion READ protocolVersion)
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ items)

public:
    // Always reports a host, so a tray item registering here takes it that a tray is shown.
    bool hostRegistered() const { return true; }
    int protocolVersion() const { return 0; }
    QStringList items() const { return m_items; }

    QStringList m_items;

public Q_SLOTS:
    // Called over D-Bus; the QDBusMessage argument is filled by Qt with the call itself, so
    // message.service() is the caller's bus name.
    void RegisterStatusNotifierItem(const QString &service, const QDBusMessage &message)
    {
        // An item may name its object path instead of a service.
        m_items.append(service.startsWith(QLatin1Char('/')) ? message.service() + service : service);
    }
    // Host registrations are accepted and ignored.
    void RegisterStatusNotifierHost(const QString &) {}

Q_SIGNALS:
    // Declared so the exported interface carries the watcher's signals.
    void StatusNotifierItemRegistered(const QString &service);
    void StatusNotifierItemUnregistered(const QString &service);
    void StatusNotifierHostRegistered();
};

class TestMainWindowProgram : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The server and the driver are started once and serve every test in this class.
    void initTestCase()
    {
        QVERIFY2(m_server.start(), qPrintable(m_server.output()));
        QVERIFY2(m_driver.start(), qPrintable(m_driver.lastError()));
        QVERIFY(m_driver.setApplication(kApplication));
    }

    // Frameless, 1024 x 720, titled with the version; no smaller than 800 x 560.
    void windowFrameAndMinimumSize()
    {
        storeEnglish();
        NRUiProgram program(m_server.baseUrl());
        program.start();
        // Only waits for the process to exist; the window appearing is checked next.
        QVERIFY(program.m_process.waitForStarted());
        // Waits up to 90 s for an accessible frame whose name is the title with a three-part
        // version.
        const QJsonObject frame =
            m_driver.findMatching(QStringLiteral("frame"), QStringLiteral("^Norvik Tessel v\\d+\\.\\d+\\.\\d+$"), 90000);
        QVERIFY2(!frame.isEmpty(), qPrintable(m_driver.lastError() + QLatin1Char('\n') + program.output()));
        QString id;
        // The assignment inside the condition keeps the last id polled, so id holds the mapped
        // window once the wait ends.
        QTRY_VERIFY_WITH_TIMEOUT(!(id = mappedWindow()).isEmpty(), 20000);
        QTRY_COMPARE_WITH_TIMEOUT(windowSize(id), QSize(1024, 720), 10000);
        // No decorations: the window draws its own title bar.
        const QString motif = run(QStringLiteral("xprop"), {QStringLiteral("-id"), id, QStringLiteral("_MOTIF_WM_HINTS")});
        // Flags: decorations given; decorations: none.
        QVERIFY2(QRegularExpression(QStringLiteral("= (0x)?[2367], (0x)?[0-9a-f]+, (0x)?0,")).match(motif).hasMatch(),
                 qPrintable(motif));
        // The minimum size the window sets is read from the hints the window manager gets.
        const QString hints = run(QStringLiteral("xprop"), {QStringLiteral("-id"), id, QStringLiteral("WM_NORMAL_HINTS")});
        QVERIFY2(hints.contains(QStringLiteral("minimum size: 800 by 560")), qPrintable(hints));
        // Asks for 500 x 300, below the minimum, and waits half a second for the window manager to
        // apply it.
        run(QStringLiteral("xdotool"), {QStringLiteral("windowsize"), id, QStringLiteral("500"), QStringLiteral("300")});
        QTest::qWait(500);
        const QSize shrunk = windowSize(id);
        // The result must not go under 800 x 560 in either dimension.
        QVERIFY2(shrunk.width() >= 800 && shrunk.height() >= 560,
                 qPrintable(QStringLiteral("%1x%2").arg(shrunk.width()).arg(shrunk.height())));
        // Any line with "QML warning" in the program's output fails the test, with the whole
        // output as message.
        QVERIFY2(!program.output().contains("QML warning"), program.output().constData());
    }

    // A status-notifier host is there: the item registers, its tooltip is
    // the status line, its menu holds the entries, "Show Window" brings the
    // closed window back and "Quit" ends the program with 0.
    void trayWithAHost()
    {
        storeEnglish();
        QDBusConnection bus = QDBusConnection::sessionBus();
        QVERIFY(bus.isConnected());
        // The watcher lives on the stack for this test only.
        NRTestTrayWatcher watcher;
        QVERIFY(bus.registerObject(QStringLiteral("/StatusNotifierWatcher"), &watcher,
                                   QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties
                                       | QDBusConnection::ExportAllSignals));
        QVERIFY(bus.registerService(QStringLiteral("org.kde.StatusNotifierWatcher")));
        // Removes the watcher on every way out of the test, a failed QVERIFY included, so
        // noTrayHost later finds no watcher on the bus.
        const auto unregister = qScopeGuard([&bus] {
            bus.unregisterService(QStringLiteral("org.kde.StatusNotifierWatcher"));
            bus.unregisterObject(QStringLiteral("/StatusNotifierWatcher"));
        });

        NRUiProgram program(m_server.baseUrl());
        program.start();
        QVERIFY(program.m_process.waitForStarted());
        // Waits up to 90 s for the item to register.
        QTRY_VERIFY2_WITH_TIMEOUT(!watcher.m_items.isEmpty(), program.output().constData(), 90000);
        // Keeps the text before the first '/', the bus name to call, e.g.
        // ":1.42/StatusNotifierItem" gives ":1.42".
        const QString service = watcher.m_items.constFirst().section(QLatin1Char('/'), 0, 0);
        // Reads one property of the tray item through gdbus and returns gdbus's printed GVariant
        // text.
        const auto property = [&](const QString &name) {
            return run(QStringLiteral("gdbus"),
                       {QStringLiteral("call"), QStringLiteral("--session"), QStringLiteral("--dest"), service,
                        QStringLiteral("--object-path"), QStringLiteral("/StatusNotifierItem"), QStringLiteral("--method"),
                        QStringLiteral("org.freedesktop.DBus.Properties.Get"), QStringLiteral("org.kde.StatusNotifierItem"),
                        name});
        };
        // The status line, "This PC · <receiver state>", is the tooltip's title.
        QTRY_VERIFY2_WITH_TIMEOUT(property(QStringLiteral("ToolTip")).contains(QStringLiteral("'This PC · ")),
                                  qPrintable(property(QStringLiteral("ToolTip"))), 30000);
        // Takes the object path out of the printed Menu property; the menu is then called at that
        // path.
        const QString menuPath =
            QRegularExpression(QStringLiteral("objectpath '([^']+)'")).match(property(QStringLiteral("Menu"))).captured(1);
        QVERIFY2(!menuPath.isEmpty(), qPrintable(property(QStringLiteral("Menu"))));

        // GetLayout from the root item 0, depth -1 for all levels, and an empty property list for
        // all properties.
        const auto layout = [&] {
            return run(QStringLiteral("gdbus"),
                       {QStringLiteral("call"), QStringLiteral("--session"), QStringLiteral("--dest"), service,
                        QStringLiteral("--object-path"), menuPath, QStringLiteral("--method"),
                        QStringLiteral("com.canonical.dbusmenu.GetLayout"), QStringLiteral("--"), QStringLiteral("0"),
                        QStringLiteral("-1"), QStringLiteral("@as []")});
        };
        // One entry: its id, label and whether it is enabled.
        struct Entry
        {
            int id = -1;
            bool enabled = true;
        };
        const auto entry = [&](const QString &labelPattern) {
            const QString text = layout();
            // Matches each "(id, {properties" pair in the printed layout; nested items are matched
            // the same way.
            const QRegularExpression item(QStringLiteral("\\((\\d+), \\{([^}]*)\\}"));
            for (auto it = item.globalMatch(text); it.hasNext();) {
                const QRegularExpressionMatch m = it.next();
                const QString props = m.captured(2);
                // The label pattern is spliced into a regular expression, which is why
                // "Settings\\.\\.\\." escapes its dots.
                if (QRegularExpression(QStringLiteral("'label': <'") + labelPattern + QStringLiteral("'>"))
                        .match(props)
                        .hasMatch())
                    return Entry{m.captured(1).toInt(), !props.contains(QStringLiteral("'enabled': <false>"))};
            }
            // id -1 means no entry's label matched.
            return Entry{};
        };
        // Waits until the menu is filled in before checking each entry.
        QTRY_VERIFY2_WITH_TIMEOUT(entry(QStringLiteral("Show Window")).id >= 0, qPrintable(layout()), 20000);
        // Both status lines and "End Incoming Session" are expected disabled; the last has no
        // session to end here.
        const QList<QPair<QString, bool>> expected{
            {QStringLiteral("This PC · .*"), false},     {QStringLiteral("(ID: .*|Not registered)"), false},
            {QStringLiteral("Show Window"), true},       {QStringLiteral("End Incoming Session"), false},
            {QStringLiteral("Settings\\.\\.\\."), true}, {QStringLiteral("Quit"), true}};
        for (const auto &[label, enabled] : expected) {
            const Entry found = entry(label);
            QVERIFY2(found.id >= 0, qPrintable(label + QLatin1Char('\n') + layout()));
            QVERIFY2(found.enabled == enabled, qPrintable(label));
        }
        // Sends dbusmenu's "clicked" event to the entry found by label at the time of the click,
        // with a zero data value and timestamp.
        const auto click = [&](const QString &label) {
            return run(QStringLiteral("gdbus"),
                       {QStringLiteral("call"), QStringLiteral("--session"), QStringLiteral("--dest"), service,
                        QStringLiteral("--object-path"), menuPath, QStringLiteral("--method"),
                        QStringLiteral("com.canonical.dbusmenu.Event"), QStringLiteral("--"), QString::number(entry(label).id),
                        QStringLiteral("clicked"), QStringLiteral("<0>"), QStringLiteral("0")});
        };

        // Closed by the window manager, shown again from the tray.
        QString id;
        // The window is activated first so the Alt+F4 key goes to it.
        QTRY_VERIFY_WITH_TIMEOUT(!(id = mappedWindow()).isEmpty(), 30000);
        run(QStringLiteral("xdotool"), {QStringLiteral("windowactivate"), QStringLiteral("--sync"), id});
        QVERIFY(m_driver.key({QStringLiteral("alt+F4")}));
        QTRY_VERIFY_WITH_TIMEOUT(mappedWindow().isEmpty(), 20000);
        // Closing the window must leave the process running.
        QCOMPARE(program.m_process.state(), QProcess::Running);
        click(QStringLiteral("Show Window"));
        QTRY_VERIFY_WITH_TIMEOUT(!mappedWindow().isEmpty(), 20000);

        // Quit from the tray must end the process normally with exit code 0.
        click(QStringLiteral("Quit"));
        QVERIFY2(program.m_process.waitForFinished(30000), program.output().constData());
        QCOMPARE(program.m_process.exitStatus(), QProcess::NormalExit);
        // Only the last 6000 characters of output are shown when the exit code is wrong.
        QVERIFY2(program.m_process.exitCode() == 0, program.output().right(6000).constData());
        QVERIFY2(!program.output().contains("QML warning"), program.output().constData());
    }

    // No tray host: closing the window unmaps it, the program and its
    // receiver keep running, and starting the program again shows it.
    void noTrayHost()
    {
        storeEnglish();
        // Confirms no watcher is left from trayWithAHost, so the program sees no tray host.
        QVERIFY(!QDBusConnection::sessionBus().interface()->isServiceRegistered(
                    QStringLiteral("org.kde.StatusNotifierWatcher")));
        NRUiProgram program(m_server.baseUrl());
        program.start();
        QVERIFY(program.m_process.waitForStarted());
        QString id;
        QTRY_VERIFY2_WITH_TIMEOUT(!(id = mappedWindow()).isEmpty(), program.output().constData(), 90000);
        run(QStringLiteral("xdotool"), {QStringLiteral("windowactivate"), QStringLiteral("--sync"), id});
        QVERIFY(m_driver.key({QStringLiteral("alt+F4")}));
        QTRY_VERIFY_WITH_TIMEOUT(mappedWindow().isEmpty(), 20000);
        // A second's wait, so a program that quits shortly after the close still fails the next
        // check.
        QTest::qWait(1000);
        QCOMPARE(program.m_process.state(), QProcess::Running);

        QProcess second;
        // The second launch gets the accessibility environment, with no server URL passed.
        second.setProcessEnvironment(NRUiDriver::accessibilityEnvironment());
        second.setProcessChannelMode(QProcess::MergedChannels);
        second.start(NRUiProgram::path(), {});
        // The second run is expected to end by itself with code 0 within 60 s, while the first
        // keeps running and its window maps again.
        QVERIFY(second.waitForFinished(60000));
        QCOMPARE(second.exitCode(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(!mappedWindow().isEmpty(), 20000);
        QCOMPARE(program.m_process.state(), QProcess::Running);
    }

    // Ctrl+K opens the palette over the window; typing a command's name and
    // Return runs it: "Settings" shows the settings page.
    void paletteRunsSettings()
    {
        storeEnglish();
        // The palette is there for a signed-in technician.
        const auto login = m_server.post(QStringLiteral("/auth/login"), {{QStringLiteral("email"), m_server.adminEmail()},
                                                                         {QStringLiteral("password"), m_server.adminPassword()}});
        QCOMPARE(login.status, 200);
        QProcess seed;
        QProcessEnvironment seedEnv = QProcessEnvironment::systemEnvironment();
        // Both tokens are handed to the seed program through its environment.
        seedEnv.insert(QStringLiteral("NR_E2E_ACCESS_TOKEN"), login.data().value(QStringLiteral("accessToken")).toString());
        seedEnv.insert(QStringLiteral("NR_E2E_REFRESH_TOKEN"), login.data().value(QStringLiteral("refreshToken")).toString());
        seed.setProcessEnvironment(seedEnv);
        seed.setProcessChannelMode(QProcess::MergedChannels);
        // The seed program is the one named by the NR_E2E_SEED_SIGNIN macro; it must exit 0 before
        // the program under test starts.
        seed.start(QStringLiteral(NR_E2E_SEED_SIGNIN), {});
        QVERIFY(seed.waitForFinished(30000));
        QVERIFY2(seed.exitCode() == 0, seed.readAll().constData());
        NRUiProgram program(m_server.baseUrl());
        program.start();
        QVERIFY(program.m_process.waitForStarted());
        QString id;
        QTRY_VERIFY2_WITH_TIMEOUT(!(id = mappedWindow()).isEmpty(), program.output().constData(), 90000);
        QVERIFY2(!m_driver.findMatching(QStringLiteral("frame"), QStringLiteral("^Norvik Tessel v\\d+\\.\\d+\\.\\d+$"), 30000)
                      .isEmpty(),
                 qPrintable(m_driver.lastError()));
        // The settings page's own tabs are not there before the command runs.
        QVERIFY(m_driver.findAll(QStringLiteral("page tab"), QStringLiteral("연결/서버")).isEmpty());
        run(QStringLiteral("xdotool"), {QStringLiteral("windowactivate"), QStringLiteral("--sync"), id});
        QVERIFY(m_driver.key({QStringLiteral("ctrl+k")}));
        // Types into the text field whose name is the palette's placeholder; on failure the
        // driver's accessible tree is printed.
        QVERIFY2(m_driver.typeInto(QStringLiteral("text"), QStringLiteral("Type a command..."), QStringLiteral("Settings")),
                 qPrintable(m_driver.lastError() + QLatin1Char('\n') + m_driver.tree()));
        QVERIFY(m_driver.key({QStringLiteral("Return")}));
        QVERIFY2(!m_driver.find(QStringLiteral("page tab"), QStringLiteral("연결/서버"), 20000).isEmpty(),
                 qPrintable(m_driver.lastError() + QLatin1Char('\n') + m_driver.tree()));
        // The palette closes once the command has run.
        QVERIFY(m_driver.waitGone(QStringLiteral("text"), QStringLiteral("Type a command..."), 10000));
        QVERIFY2(!program.output().contains("QML warning"), program.output().constData());
    }

    // A PC of the organisation whose person closed the window: a technician's
    // invitation still brings up the approval prompt, and its withdrawal
    // takes the prompt away again.
    void invitationWhileTheWindowIsClosed()
    {
        storeEnglish();
        const QString admin = m_server.adminToken();
        // Registers a device for the administrator's organisation and expects 201.
        const auto r = m_server.post(QStringLiteral("/devices"), {{QStringLiteral("hostname"), QStringLiteral("closed-window-pc")}},
                                     NRTestServer::bearer(admin));
        QCOMPARE(r.status, 201);
        const QString deviceId = r.data().value(QStringLiteral("deviceId")).toString();
        // The temporary directory and the device file in it are removed when the test ends.
        QTemporaryDir machine;
        {
            // Scoped so the settings are written and the store destroyed before the program reads
            // the file.
            QSettings store(machine.path() + QStringLiteral("/Norvik/TesselData/config.ini"), QSettings::IniFormat);
            store.setValue(QStringLiteral("device/id"), deviceId);
            store.setValue(QStringLiteral("device/secret"), r.data().value(QStringLiteral("deviceSecret")).toString());
            store.setValue(QStringLiteral("device/connectionId"), r.data().value(QStringLiteral("connectionId")).toString());
            store.sync();
            QCOMPARE(store.status(), QSettings::NoError);
        }
        NRUiProgram program(m_server.baseUrl());
        QProcessEnvironment env = program.m_process.processEnvironment();
        // Points the program's machine data at the temporary directory, where the device id,
        // secret and connection id were just written.
        env.insert(QStringLiteral("NR_MACHINE_DATA_DIR"), machine.path());
        program.m_process.setProcessEnvironment(env);
        program.start();
        QVERIFY(program.m_process.waitForStarted());
        QString id;
        QTRY_VERIFY2_WITH_TIMEOUT(!(id = mappedWindow()).isEmpty(), program.output().constData(), 90000);
        // Waits for the program to log its management connection before the window is closed.
        QTRY_VERIFY2_WITH_TIMEOUT(program.count(QStringLiteral("Management channel connected")) > 0,
                                  program.output().right(6000).constData(), 90000);
        run(QStringLiteral("xdotool"), {QStringLiteral("windowactivate"), QStringLiteral("--sync"), id});
        QVERIFY(m_driver.key({QStringLiteral("alt+F4")}));
        QTRY_VERIFY_WITH_TIMEOUT(mappedWindow().isEmpty(), 20000);

        // The session is created only after the window is gone, so the prompt must appear with no
        // main window.
        const NRTestServer::Session session = m_server.createSession(admin, deviceId);
        QVERIFY(!session.id.isEmpty());
        QVERIFY2(!m_driver.find(QStringLiteral("push button"), QStringLiteral("Approve"), 60000).isEmpty(),
                 qPrintable(m_driver.lastError() + QLatin1Char('\n') + program.output().right(6000)));
        // The prompt shows on its own; the main window stays unmapped.
        QVERIFY(mappedWindow().isEmpty());

        const auto ended = m_server.request("DELETE", QStringLiteral("/sessions/") + session.id, {},
                                            NRTestServer::bearer(admin));
        // Any status below 300 counts as the session having been ended.
        QVERIFY2(ended.status < 300, qPrintable(QString::number(ended.status)));
        QVERIFY2(m_driver.waitGone(QStringLiteral("push button"), QStringLiteral("Approve"), 60000),
                 qPrintable(program.output().right(6000)));
        // Withdrawing the invitation must not end the program.
        QCOMPARE(program.m_process.state(), QProcess::Running);
        QVERIFY2(!program.output().contains("QML warning"), program.output().constData());
    }

private:
    // One server for every test of this class; state one test leaves on it is visible to the tests
    // after.
    NRTestServer m_server;
    NRUiDriver m_driver;
};

// Creates the application and runs the private slots as tests in the order they are declared.
QTEST_MAIN(TestMainWindowProgram)
#include "tst_mainwindow_program.moc"
