// Services and power actions against stand-ins for systemd and logind served
// on the test's private session bus under their real names, as the real ones
// answer on the system bus. The stand-ins lock their state: calls to a name
// that this process owns are delivered on the calling thread.
#include "Agent/NRCommandCodec.h"
#include "Agent/NRCommandExecutor.h"
#include "Agent/NRLogindBackend.h"
#include "Agent/NRPowerHandler.h"
#include "Agent/NRServiceHandler.h"
#include "Agent/NRSystemdBackend.h"
#include "NRFakeSystemServices.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QDateTime>
#include <QJsonArray>
#include <QMutex>
#include <QTest>
#include <QThread>

using namespace Norvik::Agent;
using NRFakeSystemServices::FakeLogind;
using NRFakeSystemServices::FakeSystemd;
using NRFakeSystemServices::FakeUnit;

namespace {

// Builds a command with the fixed id "c", the given type and params and an empty trailing string,
// so each test states only what it varies.
NRManagementCommand command(NRCommandType type, const QJsonObject &params)
{
    return {QStringLiteral("c"), type, params, QString()};
}

} // namespace

// Each test drives the real backends and handlers against the fakes. The fakes are served on the
// session bus under the system service names, and each test then checks the handler's result and
// the method calls the fake recorded.
class TestSystemServices : public QObject
{
    Q_OBJECT

private:
    // Lives as long as the test object and is registered once. `init` resets its units and
    // own-unit name before every test function.
    FakeSystemd m_systemd;
    FakeLogind m_logind;
    // Starts from a connection with an empty name and becomes the session bus in `initTestCase`;
    // the cleanup unregisters objects through it.
    QDBusConnection m_fakeBus = QDBusConnection(QString());

    // Seven units, one of which is a socket that the service list must leave out. The entry with
    // the extra `true` is the one the restart row expects never to stop. norvik-test.service is
    // the unit `init` names as this process's own.
    QHash<QString, FakeUnit> standardUnits() const
    {
        return {{QStringLiteral("ssh.service"), {QStringLiteral("OpenBSD Secure Shell server"), QStringLiteral("active"), 321}},
                {QStringLiteral("cron.service"), {QStringLiteral("Regular background jobs"), QStringLiteral("inactive"), 0}},
                {QStringLiteral("broken.service"), {QStringLiteral("Broken"), QStringLiteral("failed"), 0}},
                {QStringLiteral("slow.service"), {QStringLiteral("Slow"), QStringLiteral("activating"), 77}},
                {QStringLiteral("sticky.service"), {QStringLiteral("Never stops"), QStringLiteral("active"), 5, true}},
                {QStringLiteral("norvik-test.service"), {QStringLiteral("This program"), QStringLiteral("active"), 9}},
                {QStringLiteral("ssh.socket"), {QStringLiteral("socket"), QStringLiteral("active"), 0}}};
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Runs once, before the fakes are served and before any backend is built.
        NRSystemdBackend::registerTypes();
        m_fakeBus = QDBusConnection::sessionBus();
        QVERIFY2(m_fakeBus.isConnected(), "no session bus");
        // SubPath lets one virtual object answer for every object path below this root, so
        // per-unit paths reach the fake too.
        QVERIFY(m_fakeBus.registerVirtualObject(QStringLiteral("/org/freedesktop/systemd1"), &m_systemd, QDBusConnection::SubPath));
        QVERIFY(m_fakeBus.registerVirtualObject(QStringLiteral("/org/freedesktop/login1"), &m_logind, QDBusConnection::SubPath));
        // Owning the well-known names routes backend calls addressed to systemd and logind into
        // this process on the calling thread.
        QVERIFY(m_fakeBus.registerService(QStringLiteral("org.freedesktop.systemd1")));
        QVERIFY(m_fakeBus.registerService(QStringLiteral("org.freedesktop.login1")));
    }

    void cleanupTestCase()
    {
        // UnregisterTree also removes every sub-path registered below each root.
        m_fakeBus.unregisterObject(QStringLiteral("/org/freedesktop/systemd1"), QDBusConnection::UnregisterTree);
        m_fakeBus.unregisterObject(QStringLiteral("/org/freedesktop/login1"), QDBusConnection::UnregisterTree);
    }

    void init()
    {
        m_systemd.setUnits(standardUnits(), QStringLiteral("norvik-test.service"));
        // An empty answer set, so a test that reaches logind must first say what its Can* methods
        // return.
        m_logind.setAnswers({});
    }

    void serviceList()
    {
        // The backend takes any connection; handing it the session bus is what points it at the
        // fakes.
        NRSystemdBackend backend(QDBusConnection::sessionBus());
        NRServiceHandler handler(backend);
        const NRCommandResult r = handler.handleServiceList(command(NRCommandType::ServiceList, {}));
        QCOMPARE(r.status, QStringLiteral("success"));
        QCOMPARE(r.type, QStringLiteral("service_list_result"));
        // Indexing by name keeps the checks independent of the order the list comes back in.
        QHash<QString, QJsonObject> byName;
        for (const QJsonValue &v : r.data.value(QStringLiteral("services")).toArray())
            byName.insert(v.toObject().value(QStringLiteral("name")).toString(), v.toObject());
        // Six is the seven standard units minus ssh.socket.
        QCOMPARE(r.data.value(QStringLiteral("count")).toInt(), 6);
        QVERIFY(!byName.contains(QStringLiteral("ssh.socket")));
        // An active unit maps to "running" and keeps its description as displayName and its pid.
        QCOMPARE(byName.value("ssh.service"),
                 (QJsonObject{{"name", "ssh.service"}, {"displayName", "OpenBSD Secure Shell server"}, {"pid", 321}, {"status", "running"}}));
        QCOMPARE(byName.value("cron.service").value("status").toString(), QStringLiteral("stopped"));
        QCOMPARE(byName.value("cron.service").value("pid").toInt(), 0);
        // "failed" reports as "stopped", the same as "inactive".
        QCOMPARE(byName.value("broken.service").value("status").toString(), QStringLiteral("stopped"));
        QCOMPARE(byName.value("slow.service").value("status").toString(), QStringLiteral("starting"));
        // statusText can be checked without a bus. deactivating gives stopping, reloading counts
        // as running, and an unmapped state gives "unknown".
        QCOMPARE(NRServiceHandler::statusText(QStringLiteral("deactivating")), QStringLiteral("stopping"));
        QCOMPARE(NRServiceHandler::statusText(QStringLiteral("reloading")), QStringLiteral("running"));
        QCOMPARE(NRServiceHandler::statusText(QStringLiteral("maintenance")), QStringLiteral("unknown"));
    }

    void serviceActions_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("error"); // empty: success
        // The fake's recorded calls in order, as method name followed by its arguments.
        QTest::addColumn<QStringList>("calls");
        // The type travels through an int column, so the enum values are cast here and back in the
        // test.
        const int start = int(NRCommandType::ServiceStart), stop = int(NRCommandType::ServiceStop),
                  restart = int(NRCommandType::ServiceRestart);
        // A bare name gains ".service", and StartUnit always goes out with mode "replace", even
        // for a unit already running.
        QTest::newRow("start running") << start << "ssh" << "" << QStringList{"StartUnit ssh.service replace"};
        QTest::newRow("start stopped full name") << start << "cron.service" << "" << QStringList{"StartUnit cron.service replace"};
        // A bus error reaches the caller as the method name with the D-Bus error name and message
        // in parentheses.
        QTest::newRow("start unknown") << start << "nope" << "StartUnit failed (org.freedesktop.systemd1.NoSuchUnit: Unit nope.service not loaded.)"
                                       << QStringList{"StartUnit nope.service replace"};
        // Stop first asks GetUnitByPID, which is how it learns the unit this process runs in
        // before it issues StopUnit.
        QTest::newRow("stop stopped") << stop << "cron" << "" << QStringList{"GetUnitByPID", "StopUnit cron.service replace"};
        // Restart stops the unit, polls GetUnit until the unit is down, and only then starts it.
        QTest::newRow("restart") << restart << "ssh" << ""
                                 << QStringList{"GetUnitByPID", "StopUnit ssh.service replace", "GetUnit ssh.service",
                                                "StartUnit ssh.service replace"};
        // The sticky unit never goes inactive, so the GetUnit polls run until the limit. Their
        // count depends on timing, so only the first two calls are compared.
        QTest::newRow("restart never stops") << restart << "sticky" << "Service did not stop within 15000ms"
                                             << QStringList{"GetUnitByPID", "StopUnit sticky.service replace"};
        // Padding and case do not get past the own-name refusal. This one is refused with no bus
        // call at all.
        QTest::newRow("own name stop") << stop << "  NORVIK-TESSEL  "
                                       << "Refusing to stop the Norvik service: this is the channel carrying the command, and nothing remote could restart it"
                                       << QStringList{};
        QTest::newRow("own name restart") << restart << "NorvikAgent"
                                          << "Refusing to restart the Norvik service: stopping it severs the channel carrying the command, and the start would never run"
                                          << QStringList{};
        // "norvik-test" passes the name check. It is refused only because GetUnitByPID names
        // norvik-test.service, the unit set as this process's own.
        QTest::newRow("own unit by pid") << stop << "norvik-test"
                                         << "Refusing to stop the Norvik service: this is the channel carrying the command, and nothing remote could restart it"
                                         << QStringList{"GetUnitByPID"};
        // Start does no own-unit check, so a name close to the guarded ones is started normally.
        QTest::newRow("own unit may start") << start << "norvik-tessel" << "" << QStringList{"StartUnit norvik-tessel.service replace"};
        // Slashes, blanks and a leading dash are all rejected before any bus call.
        QTest::newRow("path in name") << stop << "../etc/x" << "Invalid service name" << QStringList{};
        QTest::newRow("blank in name") << start << "a b" << "Invalid service name" << QStringList{};
        QTest::newRow("option-like name") << start << "--all" << "Invalid service name" << QStringList{};
        // An empty name is reported as missing rather than invalid.
        QTest::newRow("empty") << restart << "" << "Missing 'name' parameter" << QStringList{};
    }
    void serviceActions()
    {
        QFETCH(int, type);
        QFETCH(QString, name);
        QFETCH(QString, error);
        QFETCH(QStringList, calls);
        // For this row the fake holds only norvik-tessel.service with default fields, while its
        // own unit stays norvik-test.service.
        if (QByteArray(QTest::currentDataTag()) == "own unit may start")
            m_systemd.setUnits({{QStringLiteral("norvik-tessel.service"), {}}}, QStringLiteral("norvik-test.service"));
        NRSystemdBackend backend(QDBusConnection::sessionBus());
        NRServiceHandler handler(backend);
        // Shortens the restart wait: polling every 20 ms up to 400 ms lets the never-stops row
        // finish in well under a second.
        handler.restartPollMs = 20;
        handler.restartLimitMs = 400;
        const NRManagementCommand c = command(NRCommandType(type), {{"name", name}});
        NRCommandResult r;
        if (type == int(NRCommandType::ServiceStart))
            r = handler.handleServiceStart(c);
        else if (type == int(NRCommandType::ServiceStop))
            r = handler.handleServiceStop(c);
        else
            r = handler.handleServiceRestart(c, nullptr);
        QCOMPARE(r.error, error);
        QCOMPARE(r.status, error.isEmpty() ? QStringLiteral("success") : QStringLiteral("error"));
        QStringList seen = m_systemd.calls();
        if (QByteArray(QTest::currentDataTag()) == "restart never stops")
            seen = seen.mid(0, 2); // then polls until the limit
        QCOMPARE(seen, calls);
        // `data` echoes the name for success and for failures after a bus call. The rows refused
        // before that are not checked here.
        if (error.isEmpty() || error.startsWith(QLatin1String("StartUnit")) || error.startsWith(QLatin1String("Service did")))
            QCOMPARE(r.data, (QJsonObject{{QStringLiteral("name"), name}}));
    }

    void powerThroughLogind_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<int>("delay");
        QTest::addColumn<QString>("canAnswer");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("call"); // recorded method and first argument
        const int restart = int(NRCommandType::Restart), shutdown = int(NRCommandType::Shutdown);
        // Delay 0 restarts at once through Reboot with `false` as its first argument. A positive
        // delay goes through ScheduleShutdown "reboot" instead.
        QTest::newRow("restart now") << restart << 0 << "yes" << "" << "Reboot false";
        QTest::newRow("restart later") << restart << 60 << "yes" << "" << "ScheduleShutdown reboot";
        // A negative delay is treated as immediate: -3 gives PowerOff false, not a schedule.
        QTest::newRow("shutdown now") << shutdown << -3 << "yes" << "" << "PowerOff false";
        QTest::newRow("shutdown later") << shutdown << 30 << "yes" << "" << "ScheduleShutdown poweroff";
        // "challenge" counts as not holding the privilege, just like "no", and no power call is
        // made.
        QTest::newRow("challenge") << restart << 0 << "challenge"
                                   << "Failed to initiate system restart: this account does not hold the shutdown privilege" << "";
        QTest::newRow("no") << shutdown << 5 << "no"
                            << "Failed to initiate system shutdown: this account does not hold the shutdown privilege" << "";
    }
    void powerThroughLogind()
    {
        QFETCH(int, type);
        QFETCH(int, delay);
        QFETCH(QString, canAnswer);
        QFETCH(QString, error);
        QFETCH(QString, call);
        // Both answers are set because one data table covers restart and shutdown.
        m_logind.setAnswers({{QStringLiteral("CanReboot"), canAnswer}, {QStringLiteral("CanPowerOff"), canAnswer}});
        NRCommandExecutor executor;
        NRCommandExecutor::Environment env;
        env.logindBus = QDBusConnection::sessionBus();
        // Only "allowReboot" is granted, and the shutdown rows succeed under this same callback.
        env.isPermissionAllowed = [](const QString &key) { return key == QLatin1String("allowReboot"); };
        executor.setEnvironment(env);
        // Taken before executing so the scheduled time can be bounded from below.
        const qint64 before = QDateTime::currentMSecsSinceEpoch();
        const NRCommandResult r = executor.execute(command(NRCommandType(type), {{"delaySecs", delay}}));
        QCOMPARE(r.error, error);
        const QStringList calls = m_logind.calls();
        if (call.isEmpty()) {
            QVERIFY(calls.isEmpty());
            return;
        }
        QCOMPARE(calls.size(), 1);
        const QStringList parts = calls.first().split(QLatin1Char(' '));
        QCOMPARE(parts.mid(0, 2).join(QLatin1Char(' ')), call);
        if (parts.first() == QLatin1String("ScheduleShutdown")) {
            // The third field is microseconds since the epoch, so it is divided by 1000. With
            // delay 60 and `before` at T, it must be at least T+60000 ms.
            const qint64 whenMs = parts.at(2).toLongLong() / 1000;
            QVERIFY(whenMs >= before + delay * 1000);
            // The upper bound uses the clock after the call, which allows for time spent inside
            // execute.
            QVERIFY(whenMs <= QDateTime::currentMSecsSinceEpoch() + delay * 1000);
        }
        // Successful results echo the delay as given, so the -3 row yields {"delaySecs": -3}.
        QCOMPARE(r.data, (QJsonObject{{QStringLiteral("delaySecs"), delay}}));
    }

    void sleepThroughLogind()
    {
        NRLogindBackend logind(QDBusConnection::sessionBus());
        m_logind.setAnswers({{QStringLiteral("CanSuspend"), QStringLiteral("no")}});
        // handleSleep takes the privilege check and the action as callables. Here both come from a
        // logind backend on the fake bus.
        NRCommandResult r = NRPowerHandler::handleSleep(command(NRCommandType::Sleep, {}),
                                                        [&] { return logind.suspendPrivilege(); }, [&] { return logind.suspend(); });
        QCOMPARE(r.error, QStringLiteral("Sleep refused: this account does not hold the shutdown privilege"));
        // A refused privilege stops before Suspend, so nothing is recorded.
        QVERIFY(m_logind.calls().isEmpty());
        m_logind.setAnswers({{QStringLiteral("CanSuspend"), QStringLiteral("yes")}});
        r = NRPowerHandler::handleSleep(command(NRCommandType::Sleep, {}), [&] { return logind.suspendPrivilege(); },
                                        [&] { return logind.suspend(); });
        QCOMPARE(r.status, QStringLiteral("success"));
        // Suspend goes out with `false` as its argument.
        QCOMPARE(m_logind.calls(), QStringList{QStringLiteral("Suspend false")});
    }

    void noLogindOnTheBus()
    {
        // No bus at all: a clear refusal.
        NRLogindBackend logind(QDBusConnection(QStringLiteral("never-connected")));
        // Over an unconnected bus, runPowerCommand returns its error text. The first step, the
        // CanReboot query, is what fails.
        const auto refused = logind.runPowerCommand(NRPowerHandler::buildPowerCommand(NRCommandType::Restart, 0), 1000);
        QVERIFY(refused.has_value());
        QVERIFY2(refused->startsWith(QLatin1String("CanReboot failed")), qPrintable(*refused));
    }
};

// No GUI is needed, but a QCoreApplication must exist for D-Bus delivery.
QTEST_GUILESS_MAIN(TestSystemServices)
#include "tst_system_services.moc"
