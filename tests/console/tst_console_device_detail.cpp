// Device detail, device actions through a real agent, and device shares
// between two organisations, against the reference server.
#include "Agent/NRCommandExecutor.h"
#include "Agent/NRManagementChannel.h"
#include "Agent/NRManagementChannelPrivate.h"
#include "Console/NRDeviceDetail.h"
#include "Console/NRDeviceManager.h"
#include "Console/NRDeviceShareListModel.h"

#include "NRConsoleTestKit.h"
#include "NRTestPolicy.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>

using namespace Norvik::Hub;
using Norvik::Agent::NRCommandExecutor;
using Norvik::Agent::NRManagementChannel;
using Norvik::Agent::NRManagementChannelPrivate;

namespace {

// The single timeout for every wait in this file; a wait that runs out makes its check fail
// instead of hanging the run.
constexpr int kWaitMs = 30000;

// Works for any object with a loading() getter. QTest::qWaitFor tests the condition before
// waiting, so if loading is already false the call returns true at once, even when no request was
// started.
template <typename Object>
bool settle(Object &object)
{
    return QTest::qWaitFor([&] { return !object.loading(); }, kWaitMs);
}

} // namespace

// Every test function shares one reference server, started once in initTestCase. The seeded
// devices, group and admin token kept in the fields below are reused by the later functions, so
// each function must leave them usable.
class TestConsoleDeviceDetail : public QObject
{
    Q_OBJECT

private:
    NRTestServer m_server;
    // Bearer token of the server's admin, used both for console clients and for scripting server
    // answers.
    QString m_admin;
    // Id of the seeded "alpha" device (online, with display name, OS, memory and agent version).
    QString m_alpha;
    // Id of the seeded "beta" device (offline, with a fractional memory size).
    QString m_beta;
    // Id of the "Front desk" device group, which saveEdits assigns.
    QString m_group;

    // Lets every reply already sent reach the client: a later request on the
    // same client comes back after them.
    static void drain(Norvik::Network::NRRestClient &rest)
    {
        // The probe is a new request on the same client, so by the time it finishes, every earlier
        // reply has arrived before it.
        auto probe = rest.get(QStringLiteral("/auth/me"));
        QVERIFY(QTest::qWaitFor([&] { return probe.isFinished(); }, kWaitMs));
        // Runs slots queued by those earlier replies, so the checks that follow see their effects.
        QCoreApplication::processEvents();
    }

private Q_SLOTS:
    void initTestCase()
    {
        // On failure the server's own output is printed, which shows why it did not start.
        QVERIFY2(m_server.start(), qPrintable(m_server.output()));
        m_admin = m_server.adminToken();
        // nrSeed returns the new ids in the order of the objects given. Alpha carries the fields
        // checked in loadAThenB. Beta's totalMemoryMb of 1.5 is a fraction and must read back as
        // 0.
        const QStringList ids = nrSeed(
            m_server, m_admin, "devices",
            {QJsonObject{{QStringLiteral("hostname"), QStringLiteral("alpha")}, {QStringLiteral("status"), QStringLiteral("ONLINE")},
                         {QStringLiteral("displayName"), QStringLiteral("Alpha PC")}, {QStringLiteral("osName"), QStringLiteral("Debian")},
                         {QStringLiteral("totalMemoryMb"), 8192}, {QStringLiteral("agentVersion"), QStringLiteral("1.2.3")}},
             QJsonObject{{QStringLiteral("hostname"), QStringLiteral("beta")}, {QStringLiteral("status"), QStringLiteral("OFFLINE")},
                         {QStringLiteral("totalMemoryMb"), 1.5}}});
        m_alpha = ids[0];
        m_beta = ids[1];
        // An empty id here means the group was not created, and the saveEdits rows that need it
        // would be meaningless.
        m_group = m_server.post(QStringLiteral("/device-groups"), {{QStringLiteral("name"), QStringLiteral("Front desk")}},
                                NRTestServer::bearer(m_admin))
                      .data().value(QStringLiteral("id")).toString();
        QVERIFY(!m_group.isEmpty());
    }

    void loadAThenB()
    {
        auto rest = nrConsoleClient(m_server, m_admin);
        NRDeviceDetail detail(rest.get());
        QSignalSpy approval(&detail, &NRDeviceDetail::approvalModeChanged);
        detail.load(m_alpha);
        // The wait needs both the end of loading and the first approval signal, not loading alone.
        QVERIFY(QTest::qWaitFor([&] { return !detail.loading() && approval.count() == 1; }, kWaitMs));
        QCOMPARE(detail.hostname(), QStringLiteral("alpha"));
        QCOMPARE(detail.displayName(), QStringLiteral("Alpha PC"));
        QCOMPARE(detail.status(), QStringLiteral("ONLINE"));
        QCOMPARE(detail.totalMemoryMb(), 8192);
        // With nothing configured for the device, the mode is "prompt" and its source reads
        // "Default".
        QCOMPARE(detail.approvalMode(), QStringLiteral("prompt"));
        QCOMPARE(detail.approvalModeText(), QStringLiteral("Popup prompt"));
        QCOMPARE(detail.approvalModeSourceText(), QStringLiteral("Default"));

        // B is asked for while A's answer is held: A's labels go at once and
        // A's late record never lands.
        QVERIFY(nrScriptAnswer(m_server, m_admin, QStringLiteral("/devices/") + m_alpha, 0, {}, true));
        // Alpha's answer is now held, and beta is asked for right after. The two calls together
        // raise the approval count from 1 to only 2, and the label is already empty before any
        // answer.
        detail.load(m_alpha);
        detail.load(m_beta);
        QCOMPARE(approval.count(), 2);
        QCOMPARE(detail.approvalModeText(), QString());
        // The third approval signal is beta's own mode arriving.
        QVERIFY(QTest::qWaitFor([&] { return !detail.loading() && approval.count() == 3; }, kWaitMs));
        QCOMPARE(detail.hostname(), QStringLiteral("beta"));
        QCOMPARE(detail.totalMemoryMb(), 0); // a fraction is no memory size
        // Exactly one held answer, alpha's, is released. The condition is retried until the
        // release reports one.
        QVERIFY(QTest::qWaitFor([&] { return nrReleaseHeld(m_server, m_admin) == 1; }, kWaitMs));
        // Makes sure alpha's late record has really been delivered, so the checks below prove it
        // was ignored and not merely still in flight.
        drain(*rest);
        QCOMPARE(detail.hostname(), QStringLiteral("beta"));
        QCOMPARE(detail.deviceId(), m_beta);

        // Scripts beta's next answer as a 404 with DEVICE_GONE. refresh() then reloads the current
        // device, beta.
        QVERIFY(nrScriptAnswer(m_server, m_admin, QStringLiteral("/devices/") + m_beta, 404, QStringLiteral("DEVICE_GONE")));
        detail.refresh();
        QVERIFY(settle(detail));
        QCOMPARE(detail.errorMessage(), QStringLiteral("Could not load the device. It no longer exists. Refresh and try again."));
        // A failed reload keeps the last record shown; it only sets the error text.
        QCOMPARE(detail.hostname(), QStringLiteral("beta"));
    }

    // A Viewer can read the device, but the approval settings stay hidden. No approval signal
    // fires and no error is raised for the refusal.
    void approvalConfigRefusedToViewer()
    {
        auto viewer = nrConsoleUser(m_server, m_admin, QStringLiteral("viewer@detail.test"), QStringLiteral("Viewer"));
        NRDeviceDetail detail(viewer.rest.get());
        QSignalSpy approval(&detail, &NRDeviceDetail::approvalModeChanged);
        QSignalSpy error(&detail, &NRDeviceDetail::errorMessageChanged);
        detail.load(m_alpha);
        QVERIFY(settle(detail));
        // Lets any late approval reply arrive before the zero counts below are trusted.
        drain(*viewer.rest);
        QCOMPARE(detail.hostname(), QStringLiteral("alpha"));
        QCOMPARE(approval.count(), 0);
        QCOMPARE(detail.approvalModeText(), QString());
        QCOMPARE(detail.approvalModeSourceText(), QString());
        QCOMPARE(error.count(), 0);
    }

    void saveEdits_data()
    {
        // The literal "group" in a row stands for the created group's id, which saveEdits swaps
        // in. An empty group means no group.
        QTest::addColumn<QString>("alias");
        QTest::addColumn<QString>("group");
        QTest::addColumn<QString>("savedAlias");
        QTest::addColumn<QString>("savedGroup");
        // A 60-character alias is stored as its first 50 characters.
        QTest::newRow("long alias trimmed") << QString(60, QLatin1Char('x')) << "group" << QString(50, QLatin1Char('x')) << "group";
        QTest::newRow("empty group is none") << "short" << QString() << "short" << QString();
    }
    void saveEdits()
    {
        QFETCH(QString, alias);
        QFETCH(QString, group);
        QFETCH(QString, savedGroup);
        // Only the exact placeholder is swapped; an empty group is passed through as empty.
        if (group == QLatin1String("group"))
            group = m_group;
        auto rest = nrConsoleClient(m_server, m_admin);
        NRDeviceDetail detail(rest.get());
        detail.load(m_alpha);
        QVERIFY(settle(detail));
        NRSignalLog log;
        // The log keeps the signal names in the order they fire, so the check below can prove
        // savedEdits comes before dataChanged.
        log.watch(&detail, &NRDeviceDetail::savedEdits, QStringLiteral("saved"));
        log.watch(&detail, &NRDeviceDetail::dataChanged, QStringLiteral("data"));
        // The 130-character description is expected back as 120 characters.
        detail.saveEdits(alias, QString(130, QLatin1Char('d')), group);
        QVERIFY(QTest::qWaitFor([&] { return log.names.contains(QStringLiteral("data")); }, kWaitMs));
        QCOMPARE(log.names.first(), QStringLiteral("saved"));
        QTEST(detail.displayName(), "savedAlias");
        // savedGroup is used only for being empty or not; the expected id is always m_group.
        QCOMPARE(detail.groupId(), savedGroup.isEmpty() ? QString() : m_group);
        QCOMPARE(detail.description(), QString(120, QLatin1Char('d')));
    }

    void saveRefusedAndWithoutDevice()
    {
        auto viewer = nrConsoleUser(m_server, m_admin, QStringLiteral("viewer2@detail.test"), QStringLiteral("Viewer"));
        NRDeviceDetail detail(viewer.rest.get());
        QSignalSpy saved(&detail, &NRDeviceDetail::savedEdits);
        // With no device loaded, the save fails at once: savedEdits(false) has already fired when
        // the call returns, and no error text is set.
        detail.saveEdits(QStringLiteral("a"), QString(), QString());
        QCOMPARE(saved.count(), 1);
        QCOMPARE(saved.at(0).at(0).toBool(), false);
        QCOMPARE(detail.errorMessage(), QString());
        detail.load(m_alpha);
        QVERIFY(settle(detail));
        // With a device loaded, the request reaches the server. The Viewer is refused there, which
        // gives the second false result and the permission message.
        detail.saveEdits(QStringLiteral("a"), QString(), QString());
        QVERIFY(saved.wait(kWaitMs));
        QCOMPARE(saved.at(1).at(0).toBool(), false);
        QCOMPARE(detail.errorMessage(), QStringLiteral("Could not save the changes. You do not have permission to do this."));
    }

    void startSession_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("text");
        // Status 0 scripts nothing, so the server really creates a session.
        QTest::newRow("created") << 0 << QString() << QString();
        QTest::newRow("offline") << 409 << "SESSION_DEVICE_OFFLINE" << "The device is offline.";
        QTest::newRow("policy") << 403 << "SESSION_DEVICE_POLICY_REFUSED" << "The device's access policy does not allow this connection.";
        // An unknown code with 500 falls back to the generic server message.
        QTest::newRow("other") << 500 << "X" << "Could not start the session. The server could not answer. Please try again in a moment.";
    }
    void startSession()
    {
        QFETCH(int, status);
        QFETCH(QString, code);
        QFETCH(QString, text);
        auto rest = nrConsoleClient(m_server, m_admin);
        NRDeviceDetail detail(rest.get());
        QSignalSpy created(&detail, &NRDeviceDetail::sessionCreated);
        // With no device loaded, startSession sends nothing and loading stays false.
        detail.startSession(); // no device: nothing
        QVERIFY(!detail.loading());
        detail.load(m_alpha);
        QVERIFY(settle(detail));
        // Scripts the error answer for the session request only; the device load above has already
        // finished.
        if (status != 0)
            QVERIFY(nrScriptAnswer(m_server, m_admin, QStringLiteral("/sessions"), status, code));
        detail.startSession();
        // loading turns true as soon as the request goes out, before any answer.
        QVERIFY(detail.loading());
        QVERIFY(settle(detail));
        if (status == 0) {
            QCOMPARE(created.count(), 1);
            // A created session carries two non-empty strings as its first two arguments.
            QVERIFY(!created.at(0).at(0).toString().isEmpty());
            QVERIFY(!created.at(0).at(1).toString().isEmpty());
        } else {
            QCOMPARE(created.count(), 0);
            QCOMPARE(detail.errorMessage(), text);
        }
    }

    // After a sign-out (a new session generation) the answers of the session
    // start and the save are dropped: nothing reaches the next user.
    void signOutDropsDetailReplies()
    {
        auto rest = nrConsoleClient(m_server, m_admin);
        NRDeviceDetail detail(rest.get());
        detail.load(m_alpha);
        QVERIFY(settle(detail));
        QSignalSpy created(&detail, &NRDeviceDetail::sessionCreated);
        QSignalSpy saved(&detail, &NRDeviceDetail::savedEdits);
        // Both the session start and the save (which goes to the device's own path) are held by
        // the server, so both are still out when the user signs out.
        QVERIFY(nrScriptAnswer(m_server, m_admin, QStringLiteral("/sessions"), 0, {}, true));
        QVERIFY(nrScriptAnswer(m_server, m_admin, QStringLiteral("/devices/") + m_alpha, 0, {}, true));
        detail.startSession();
        detail.saveEdits(QStringLiteral("after"), QString(), QString());
        // Waits until the server holds both requests; otherwise the sign-out could come before
        // they were sent.
        QVERIFY(nrWaitHeld(m_server, m_admin, 2));
        // Token clearing comes first, then clear(). After both, the released answers belong to an
        // old session generation.
        rest->clearTokens();
        detail.clear();
        QCOMPARE(nrReleaseHeld(m_server, m_admin), 2);
        // Delivers the two released answers before checking that neither produced a signal.
        drain(*rest);
        QCOMPARE(created.count(), 0);
        QCOMPARE(saved.count(), 0);
        // clear() also forgets the loaded device.
        QCOMPARE(detail.deviceId(), QString());
    }

    // Each result names the device of its request, last; busy lasts until
    // every request out has its answer, not only the first.
    void resultsNameTheirDeviceAndBusyLastsForAll()
    {
        const auto a = m_server.registerDevice(m_admin, QStringLiteral("list-a"));
        const auto b = m_server.registerDevice(m_admin, QStringLiteral("list-b"));
        auto rest = nrConsoleClient(m_server, m_admin);
        NRDeviceManager manager(rest.get());
        QSignalSpy busy(&manager, &NRDeviceManager::busyChanged);
        QSignalSpy processes(&manager, &NRDeviceManager::processesLoaded);
        QSignalSpy services(&manager, &NRDeviceManager::servicesLoaded);
        QSignalSpy exec(&manager, &NRDeviceManager::execCompleted);
        QSignalSpy power(&manager, &NRDeviceManager::powerCompleted);
        QSignalSpy killed(&manager, &NRDeviceManager::processKilled);
        QSignalSpy acted(&manager, &NRDeviceManager::serviceActionCompleted);
        // Holds only device a's process list, so busy stays on while the requests for b fail
        // around it.
        QVERIFY(nrScriptAnswer(m_server, m_admin, QStringLiteral("/devices/%1/processes").arg(a.id), 0, {}, true));
        manager.loadProcesses(a.id);
        // Without this wait, the later counts could run before the held request had even started.
        QVERIFY(nrWaitHeld(m_server, m_admin, 1));
        // Neither device is online: the other requests fail at once.
        manager.loadServices(b.id);
        manager.execCommand(b.id, QStringLiteral("true"));
        manager.powerAction(b.id, QStringLiteral("sleep"));
        manager.killProcess(b.id, 42);
        manager.serviceAction(b.id, QStringLiteral("cron.service"), QStringLiteral("stop"));
        // Each of the five calls for b ends with its own signal, and the checks below need all of
        // them first.
        QTRY_COMPARE_WITH_TIMEOUT(services.count() + exec.count() + power.count() + killed.count() + acted.count(), 5,
                                  kWaitMs);
        // Each check reads the argument that holds the device id: index 1 for services, 2 for
        // power and kill, 3 for exec and service actions.
        QCOMPARE(services.at(0).at(1).toString(), b.id);
        QCOMPARE(exec.at(0).at(3).toString(), b.id);
        QCOMPARE(power.at(0).at(2).toString(), b.id);
        QCOMPARE(killed.at(0).at(2).toString(), b.id);
        QCOMPARE(acted.at(0).at(3).toString(), b.id);
        // Five finished requests have not turned busy off while a's is still out. busyChanged has
        // fired only once, on the first start.
        QVERIFY(manager.busy());
        QCOMPARE(busy.count(), 1);
        QCOMPARE(processes.count(), 0);
        QCOMPARE(nrReleaseHeld(m_server, m_admin), 1);
        // The release's own wait may already have delivered the answer.
        QTRY_COMPARE_WITH_TIMEOUT(processes.count(), 1, kWaitMs);
        QCOMPARE(processes.at(0).at(1).toString(), a.id);
        QVERIFY(!manager.busy());
        // busy went off only once the last request was answered: one change on and one off.
        QCOMPARE(busy.count(), 2);
    }

    void deviceActionsThroughTheAgent()
    {
        // registerDevice gives the id and secret the agent channel connects with below.
        const auto pc = m_server.registerDevice(m_admin, QStringLiteral("managed-pc"));
        NRManagementChannel channel;
        auto env = NRCommandExecutor::systemEnvironment();
        // A QDBusConnection made from a name alone is not connected, so the agent's systemd and
        // logind calls fail here. This is why the service list comes back empty.
        env.systemdBus = QDBusConnection(QStringLiteral("no-bus"));
        env.logindBus = QDBusConnection(QStringLiteral("no-bus"));
        // The executor's environment is replaced before connecting, so every command the agent
        // runs in this test uses the unconnected buses.
        NRManagementChannelPrivate::get(&channel)->executor->setEnvironment(env);
        channel.connectToServer(m_server.baseUrl(), pc.id, pc.secret);
        QVERIFY(QTest::qWaitFor([&] { return channel.isConnected(); }, kWaitMs));
        // Exec is allowed and reboot is not, so the command runs and the restart is refused on the
        // device side.
        nrSetUserPermission(QStringLiteral("allowExec"), true);
        nrSetUserPermission(QStringLiteral("allowReboot"), false);

        auto rest = nrConsoleClient(m_server, m_admin);
        NRDeviceManager manager(rest.get());
        QSignalSpy busy(&manager, &NRDeviceManager::busyChanged);

        QSignalSpy exec(&manager, &NRDeviceManager::execCompleted);
        // The shell writes "out" to stdout and "err" to stderr, then exits with 3. The exec signal
        // carries these as arguments 0, 1 and 2.
        manager.execCommand(pc.id, QStringLiteral("echo out; echo err >&2; exit 3"));
        QVERIFY(manager.busy());
        QVERIFY(exec.wait(kWaitMs));
        QCOMPARE(exec.at(0).at(0).toString(), QStringLiteral("out\n"));
        QCOMPARE(exec.at(0).at(1).toString(), QStringLiteral("err\n"));
        QCOMPARE(exec.at(0).at(2).toInt(), 3);
        // busyChanged fired twice: on when the command was sent, off when it finished.
        QCOMPARE(busy.count(), 2);

        QSignalSpy power(&manager, &NRDeviceManager::powerCompleted);
        manager.powerAction(pc.id, QStringLiteral("restart"));
        QVERIFY(power.wait(kWaitMs));
        // Argument 1 of powerCompleted is the success flag.
        QCOMPARE(power.at(0).at(1).toBool(), false);
        QCOMPARE(manager.errorMessage(),
                 QStringLiteral("Could not run the power action. Remote power control is off on this PC. It can be turned "
                                "on only in its Norvik Tessel Settings > Permissions."));

        QSignalSpy processes(&manager, &NRDeviceManager::processesLoaded);
        manager.loadProcesses(pc.id);
        QVERIFY(processes.wait(kWaitMs));
        QCOMPARE(manager.errorMessage(), QString());
        const QJsonArray list = processes.at(0).at(0).toJsonArray();
        QVERIFY(!list.isEmpty());
        bool ownProcess = false;
        // The agent runs inside this test process, so finding its own pid shows the list comes
        // from the real machine.
        for (const QJsonValue &row : list)
            ownProcess = ownProcess || row.toObject().value(QStringLiteral("pid")).toInteger() == QCoreApplication::applicationPid();
        QVERIFY(ownProcess);

        QSignalSpy services(&manager, &NRDeviceManager::servicesLoaded);
        manager.loadServices(pc.id);
        QVERIFY(services.wait(kWaitMs));
        QCOMPARE(services.at(0).at(0).toJsonArray(), QJsonArray()); // no systemd here
        QVERIFY(manager.errorMessage().startsWith(QLatin1String("Could not load the services. ")));

        QSignalSpy killed(&manager, &NRDeviceManager::processKilled);
        // Pid 0, a negative pid and an empty command are not sent. No kill signal arrives, and
        // busy, which turns on at once for a sent request, stays off.
        manager.killProcess(pc.id, 0);
        manager.killProcess(pc.id, -4);
        manager.execCommand(pc.id, QString());
        QCOMPARE(killed.count(), 0);
        QVERIFY(!manager.busy());

        QSignalSpy preferred(&manager, &NRDeviceManager::preferredMethodSaved);
        manager.setPreferredMethod(pc.id, QStringLiteral("ssh"));
        QVERIFY(preferred.wait(kWaitMs));
        // Argument 2 is the success flag; the server record is then read back directly.
        QCOMPARE(preferred.at(0).at(2).toBool(), true);
        QCOMPARE(m_server.get(QStringLiteral("/devices/") + pc.id, NRTestServer::bearer(m_admin))
                     .data().value(QStringLiteral("preferredMethod")).toString(), QStringLiteral("ssh"));
        // An empty method clears the setting, and the server stores it as null.
        manager.setPreferredMethod(pc.id, QString());
        QVERIFY(preferred.wait(kWaitMs));
        QCOMPARE(preferred.at(1).at(1).toString(), QString());
        QVERIFY(m_server.get(QStringLiteral("/devices/") + pc.id, NRTestServer::bearer(m_admin))
                    .data().value(QStringLiteral("preferredMethod")).isNull());
    }

    void sharesBetweenTwoOrganisations()
    {
        // The partner is an OrgAdmin whose token later creates a user in the partner's own
        // organisation.
        auto partner = nrConsoleUser(m_server, m_admin, QStringLiteral("partner@share.test"), QStringLiteral("OrgAdmin"), true);
        auto ownerRest = nrConsoleClient(m_server, m_admin);
        NRDeviceShareListModel owner(ownerRest.get());
        // In fatal mode the tester aborts the run on any inconsistent model signal during the
        // whole test. It is parented to the model, so it is deleted with it.
        new QAbstractItemModelTester(&owner, QAbstractItemModelTester::FailureReportingMode::Fatal, &owner);
        NRSignalLog log;
        log.watch(&owner, &NRDeviceShareListModel::lastInviteCodeChanged, QStringLiteral("code"));
        log.watch(&owner, &NRDeviceShareListModel::inviteCreated, QStringLiteral("created"));
        log.watch(&owner, &NRDeviceShareListModel::mutationSucceeded, QStringLiteral("mutation"));
        log.watch(&owner, &NRDeviceShareListModel::loadingChanged, QStringLiteral("loading"));
        // Offers beta to the partner's email for 365 days with a note.
        owner.createCrossOrgInvite(m_beta, partner.email, 365, QStringLiteral("for the audit"));
        QVERIFY(QTest::qWaitFor([&] { return log.names.size() >= 4; }, kWaitMs));
        // The invite code is set first, then creation and mutation are reported, and the reload's
        // loading change comes last.
        QCOMPARE(log.take(), (QStringList{"code", "created", "mutation", "loading"}));
        const QString code = owner.lastInviteCode();
        QVERIFY(!code.isEmpty());
        QVERIFY(settle(owner));
        QCOMPARE(owner.rowCount(), 1);
        using R = NRDeviceShareListModel::Roles;
        QCOMPARE(owner.data(owner.index(0), int(R::StatusRole)).toString(), QStringLiteral("PENDING"));
        QCOMPARE(owner.data(owner.index(0), int(R::NoteRole)).toString(), QStringLiteral("for the audit"));

        // Someone else in the partner's organisation holds the code: refused.
        auto bystander = nrConsoleUser(m_server, partner.token, QStringLiteral("other@share.test"), QStringLiteral("Technician"));
        NRDeviceShareListModel wrong(bystander.rest.get());
        wrong.acceptCrossOrgInvite(code);
        // The refusal arrives only as an error message, so the wait watches for that.
        QVERIFY(QTest::qWaitFor([&] { return !wrong.errorMessage().isEmpty(); }, kWaitMs));
        QCOMPARE(wrong.errorMessage(), QStringLiteral("Could not accept the invite. You do not have permission to do this."));
        // An empty code is refused on the spot, with no request and no wait.
        wrong.acceptCrossOrgInvite(QString());
        QCOMPARE(wrong.errorMessage(), QStringLiteral("Enter the invite code."));

        NRDeviceShareListModel inbound(partner.rest.get());
        // Modes are case-sensitive: "Inbound" is ignored and the model stays in "outbound".
        inbound.setMode(QStringLiteral("Inbound")); // not a mode
        QCOMPARE(inbound.mode(), QStringLiteral("outbound"));
        inbound.setMode(QStringLiteral("inbound"));
        // Switching to inbound loads the partner's list, which is empty before accepting.
        QVERIFY(settle(inbound));
        QCOMPARE(inbound.rowCount(), 0);
        QSignalSpy mutated(&inbound, &NRDeviceShareListModel::mutationSucceeded);
        inbound.acceptCrossOrgInvite(code);
        QVERIFY(mutated.wait(kWaitMs));
        // Accepting reloads the list; the row count and the end of loading are both needed before
        // reading it.
        QVERIFY(QTest::qWaitFor([&] { return inbound.rowCount() == 1 && !inbound.loading(); }, kWaitMs));
        QCOMPARE(inbound.data(inbound.index(0), int(R::StatusRole)).toString(), QStringLiteral("ACTIVE"));
        QCOMPARE(inbound.data(inbound.index(0), int(R::OwnerTenantNameRole)).toString().isEmpty(), false);
        // The accepted share shows the owner's organisation name but no invite code.
        QCOMPARE(inbound.data(inbound.index(0), int(R::InviteCodeRole)).toString(), QString());

        // The device now lists in the partner's organisation, marked as shared.
        const auto listed = m_server.get(QStringLiteral("/devices?search=beta"), NRTestServer::bearer(partner.token));
        QCOMPARE(listed.data().value(QStringLiteral("total")).toInt(), 1);
        QVERIFY(listed.data().value(QStringLiteral("items")).toArray().at(0).toObject().value(QStringLiteral("sharedFrom")).isObject());

        // The owner revokes: the device leaves the partner's list.
        const QString shareId = owner.data(owner.index(0), int(R::IdRole)).toString();
        QSignalSpy ownerMutated(&owner, &NRDeviceShareListModel::mutationSucceeded);
        owner.revoke(shareId);
        QVERIFY(ownerMutated.wait(kWaitMs));
        QCOMPARE(m_server.get(QStringLiteral("/devices?search=beta"), NRTestServer::bearer(partner.token))
                     .data().value(QStringLiteral("total")).toInt(), 0);
        // One revoked share in the audit log, the one just revoked; no other test function
        // revokes.
        const auto audit = m_server.get(QStringLiteral("/audit-logs?action=DEVICE_SHARE_REVOKED"), NRTestServer::bearer(m_admin));
        QCOMPARE(audit.data().value(QStringLiteral("total")).toInt(), 1);

        // A Viewer may not invite; a missing recipient is caught before sending.
        auto viewer = nrConsoleUser(m_server, m_admin, QStringLiteral("viewer@share.test"), QStringLiteral("Viewer"));
        NRDeviceShareListModel refused(viewer.rest.get());
        // A missing email is caught locally, before any permission check.
        refused.createCrossOrgInvite(m_beta, QString(), 7, QString());
        QCOMPARE(refused.errorMessage(), QStringLiteral("Choose a device and enter the recipient's email."));
        // With an email given, the request goes out and the server refuses the Viewer.
        refused.createCrossOrgInvite(m_beta, partner.email, 7, QString());
        QVERIFY(QTest::qWaitFor([&] { return refused.errorMessage().startsWith(QLatin1String("Could not create")); }, kWaitMs));
        QCOMPARE(refused.errorMessage(), QStringLiteral("Could not create the invite. You do not have permission to do this."));
    }

    void signOutDropsShareReplies()
    {
        auto rest = nrConsoleClient(m_server, m_admin);
        NRDeviceShareListModel shares(rest.get());
        QSignalSpy code(&shares, &NRDeviceShareListModel::lastInviteCodeChanged);
        // Holds the invite answer, so the sign-out happens while it is out.
        QVERIFY(nrScriptAnswer(m_server, m_admin, QStringLiteral("/device-shares/cross-org/invite"), 0, {}, true));
        shares.createCrossOrgInvite(m_alpha, QStringLiteral("later@share.test"), 7, QString());
        QVERIFY(nrWaitHeld(m_server, m_admin, 1));
        rest->clearTokens();
        // After tokens and model are cleared, the released answer must not set an invite code.
        shares.clear();
        QCOMPARE(nrReleaseHeld(m_server, m_admin), 1);
        drain(*rest);
        QCOMPARE(code.count(), 0);
        QCOMPARE(shares.lastInviteCode(), QString());
    }
};

// Runs the tests with a QCoreApplication and no GUI. The .moc include is needed because the
// Q_OBJECT class is declared in this .cpp file.
QTEST_GUILESS_MAIN(TestConsoleDeviceDetail)
#include "tst_console_device_detail.moc"
