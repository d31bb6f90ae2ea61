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
#include <QTest>

namespace {

const QString kApplication = QStringLiteral("Norvik Tessel");

// English texts, whatever a former run stored.
void storeEnglish()
{
    const QString home = qEnvironmentVariable("XDG_CONFIG_HOME");
    QDir(home).removeRecursively();
    QVERIFY(QDir().mkpath(home + QStringLiteral("/Norvik")));
    QFile conf(home + QStringLiteral("/Norvik/Tessel.conf"));
    QVERIFY(conf.open(QIODevice::WriteOnly));
    conf.write("[ui]\nlanguage=en\n");
}

QString run(const QString &program, const QStringList &args)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, args);
    if (!process.waitForFinished(20000))
        return QStringLiteral("<timed out>");
    return QString::fromUtf8(process.readAll()).trimmed();
}

// The X window of the main window, by its title; empty while none is mapped.
QString mappedWindow()
{
    const QString ids = run(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                                         QStringLiteral("--name"), QStringLiteral("^Norvik Tessel v")});
    const QStringList lines = ids.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    return lines.isEmpty() ? QString() : lines.constLast();
}

QSize windowSize(const QString &id)
{
    const QString geometry = run(QStringLiteral("xdotool"), {QStringLiteral("getwindowgeometry"), id});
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
    bool hostRegistered() const { return true; }
    int protocolVersion() const { return 0; }
    QStringList items() const { return m_items; }

    QStringList m_items;

public Q_SLOTS:
    void RegisterStatusNotifierItem(const QString &service, const QDBusMessage &message)
    {
        // An item may name its object path instead of a service.
        m_items.append(service.startsWith(QLatin1Char('/')) ? message.service() + service : service);
    }
    void RegisterStatusNotifierHost(const QString &) {}

Q_SIGNALS:
    void StatusNotifierItemRegistered(const QString &service);
    void StatusNotifierItemUnregistered(const QString &service);
    void StatusNotifierHostRegistered();
};

class TestMainWindowProgram : public QObject
{
    Q_OBJECT

private Q_SLOTS:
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
        QVERIFY(program.m_process.waitForStarted());
        const QJsonObject frame =
            m_driver.findMatching(QStringLiteral("frame"), QStringLiteral("^Norvik Tessel v\\d+\\.\\d+\\.\\d+$"), 90000);
        QVERIFY2(!frame.isEmpty(), qPrintable(m_driver.lastError() + QLatin1Char('\n') + program.output()));
        QString id;
        QTRY_VERIFY_WITH_TIMEOUT(!(id = mappedWindow()).isEmpty(), 20000);
        QTRY_COMPARE_WITH_TIMEOUT(windowSize(id), QSize(1024, 720), 10000);
        // No decorations: the window draws its own title bar.
        const QString motif = run(QStringLiteral("xprop"), {QStringLiteral("-id"), id, QStringLiteral("_MOTIF_WM_HINTS")});
        // Flags: decorations given; decorations: none.
        QVERIFY2(QRegularExpression(QStringLiteral("= (0x)?[2367], (0x)?[0-9a-f]+, (0x)?0,")).match(motif).hasMatch(),
                 qPrintable(motif));
        const QString hints = run(QStringLiteral("xprop"), {QStringLiteral("-id"), id, QStringLiteral("WM_NORMAL_HINTS")});
        QVERIFY2(hints.contains(QStringLiteral("minimum size: 800 by 560")), qPrintable(hints));
        run(QStringLiteral("xdotool"), {QStringLiteral("windowsize"), id, QStringLiteral("500"), QStringLiteral("300")});
        QTest::qWait(500);
        const QSize shrunk = windowSize(id);
        QVERIFY2(shrunk.width() >= 800 && shrunk.height() >= 560,
                 qPrintable(QStringLiteral("%1x%2").arg(shrunk.width()).arg(shrunk.height())));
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
        NRTestTrayWatcher watcher;
        QVERIFY(bus.registerObject(QStringLiteral("/StatusNotifierWatcher"), &watcher,
                                   QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties
                                       | QDBusConnection::ExportAllSignals));
        QVERIFY(bus.registerService(QStringLiteral("org.kde.StatusNotifierWatcher")));
        const auto unregister = qScopeGuard([&bus] {
            bus.unregisterService(QStringLiteral("org.kde.StatusNotifierWatcher"));
            bus.unregisterObject(QStringLiteral("/StatusNotifierWatcher"));
        });

        NRUiProgram program(m_server.baseUrl());
        program.start();
        QVERIFY(program.m_process.waitForStarted());
        QTRY_VERIFY2_WITH_TIMEOUT(!watcher.m_items.isEmpty(), program.output().constData(), 90000);
        const QString service = watcher.m_items.constFirst().section(QLatin1Char('/'), 0, 0);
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
        const QString menuPath =
            QRegularExpression(QStringLiteral("objectpath '([^']+)'")).match(property(QStringLiteral("Menu"))).captured(1);
        QVERIFY2(!menuPath.isEmpty(), qPrintable(property(QStringLiteral("Menu"))));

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
            const QRegularExpression item(QStringLiteral("\\((\\d+), \\{([^}]*)\\}"));
            for (auto it = item.globalMatch(text); it.hasNext();) {
                const QRegularExpressionMatch m = it.next();
                const QString props = m.captured(2);
                if (QRegularExpression(QStringLiteral("'label': <'") + labelPattern + QStringLiteral("'>"))
                        .match(props)
                        .hasMatch())
                    return Entry{m.captured(1).toInt(), !props.contains(QStringLiteral("'enabled': <false>"))};
            }
            return Entry{};
        };
        QTRY_VERIFY2_WITH_TIMEOUT(entry(QStringLiteral("Show Window")).id >= 0, qPrintable(layout()), 20000);
        const QList<QPair<QString, bool>> expected{
            {QStringLiteral("This PC · .*"), false},     {QStringLiteral("(ID: .*|Not registered)"), false},
            {QStringLiteral("Show Window"), true},       {QStringLiteral("End Incoming Session"), false},
            {QStringLiteral("Settings\\.\\.\\."), true}, {QStringLiteral("Quit"), true}};
        for (const auto &[label, enabled] : expected) {
            const Entry found = entry(label);
            QVERIFY2(found.id >= 0, qPrintable(label + QLatin1Char('\n') + layout()));
            QVERIFY2(found.enabled == enabled, qPrintable(label));
        }
        const auto click = [&](const QString &label) {
            return run(QStringLiteral("gdbus"),
                       {QStringLiteral("call"), QStringLiteral("--session"), QStringLiteral("--dest"), service,
                        QStringLiteral("--object-path"), menuPath, QStringLiteral("--method"),
                        QStringLiteral("com.canonical.dbusmenu.Event"), QStringLiteral("--"), QString::number(entry(label).id),
                        QStringLiteral("clicked"), QStringLiteral("<0>"), QStringLiteral("0")});
        };

        // Closed by the window manager, shown again from the tray.
        QString id;
        QTRY_VERIFY_WITH_TIMEOUT(!(id = mappedWindow()).isEmpty(), 30000);
        run(QStringLiteral("xdotool"), {QStringLiteral("windowactivate"), QStringLiteral("--sync"), id});
        QVERIFY(m_driver.key({QStringLiteral("alt+F4")}));
        QTRY_VERIFY_WITH_TIMEOUT(mappedWindow().isEmpty(), 20000);
        QCOMPARE(program.m_process.state(), QProcess::Running);
        click(QStringLiteral("Show Window"));
        QTRY_VERIFY_WITH_TIMEOUT(!mappedWindow().isEmpty(), 20000);

        click(QStringLiteral("Quit"));
        QVERIFY2(program.m_process.waitForFinished(30000), program.output().constData());
        QCOMPARE(program.m_process.exitStatus(), QProcess::NormalExit);
        QVERIFY2(program.m_process.exitCode() == 0, program.output().right(6000).constData());
        QVERIFY2(!program.output().contains("QML warning"), program.output().constData());
    }

    // No tray host: closing the window unmaps it, the program and its
    // receiver keep running, and starting the program again shows it.
    void noTrayHost()
    {
        storeEnglish();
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
        QTest::qWait(1000);
        QCOMPARE(program.m_process.state(), QProcess::Running);

        QProcess second;
        second.setProcessEnvironment(NRUiDriver::accessibilityEnvironment());
        second.setProcessChannelMode(QProcess::MergedChannels);
        second.start(NRUiProgram::path(), {});
        QVERIFY(second.waitForFinished(60000));
        QCOMPARE(second.exitCode(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(!mappedWindow().isEmpty(), 20000);
        QCOMPARE(program.m_process.state(), QProcess::Running);
    }

private:
    NRTestServer m_server;
    NRUiDriver m_driver;
};

QTEST_MAIN(TestMainWindowProgram)
#include "tst_mainwindow_program.moc"
