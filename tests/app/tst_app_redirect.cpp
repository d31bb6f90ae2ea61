// Printer and USB redirection on the receiving PC, in sessions of the
// program's receiver with a technician played here on the reference relay: a
// private CUPS scheduler prints to a listener of the test, and a stand-in
// usbip on PATH records what the PC asks of the tool.

#include "Agent/NRHeartbeat.h"
#include "App/NRTesselApp.h"
#include "NRAppTestLog.h"
#include "NRTestPolicy.h"
#include "NRTestPrinting.h"
#include "NRTestServer.h"
#include "Norvik/Core/NRConfig.h"
#include "Norvik/Core/NRLogger.h"
#include "Norvik/Network/NRWebSocket.h"
#include "Norvik/Redirect/NRRedirectChannel.h"
#include "Receiver/NRSessionHandler.h"
#include "Security/NRSecuritySettings.h"

#include <QDir>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QUuid>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using Norvik::Core::NRConfig;
using Norvik::Core::NRLogger;
using Norvik::Network::NRWebSocket;
using Norvik::Redirect::NRPrinterInfo;
using Norvik::Redirect::NRPrintJobStatus;
using Norvik::Redirect::NRRedirectChannel;
using Norvik::Redirect::NRUsbDeviceInfo;
using Norvik::Redirect::NRUsbRedirectStatus;
using namespace Norvik::Tessel;

namespace {

const QString kUsbRefused = QStringLiteral("USB redirection is disabled on this device");
const QString kPrintRefused = QStringLiteral("원격 PC 에서 인쇄가 허용되지 않아 작업이 거부되었습니다");
// The size is 11 × 1048576 + 5 = 11534341 bytes. A job this large is sent in parts, and its
// refusal status carries a job id (checked as a UUID further down). A whole-message job's status
// has an empty job id instead.
constexpr qint64 kChunkedSize = 11 * 1048576 + 5; // above the single-message limit

// The technician's end of a session: its relay socket and redirect channel,
// and everything the PC answered, as text.
struct Technician
{
    NRWebSocket socket;
    std::unique_ptr<NRRedirectChannel> channel;
    QList<QStringList> printerLists;
    QStringList jobStatuses; // "jobId|status|message"
    QList<QStringList> usbLists;
    QStringList usbStatuses; // "busId|status|message"
    QElapsedTimer lastUsbList;

    // Spaces list requests at least 1100 ms apart. For example, if 300 ms have passed since the
    // last request, it waits 800 ms before sending. Each call restarts the timer, so the gap
    // counts from the previous request.
    void requestUsbList()
    {
        // The PC answers one list request a second.
        if (lastUsbList.isValid() && lastUsbList.elapsed() < 1100)
            QTest::qWait(int(1100 - lastUsbList.elapsed()));
        lastUsbList.start();
        channel->requestUsbDeviceList();
    }
};

} // namespace

class TestAppRedirect : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_logPath;
    NRTestServer m_server;
    NRTest::PrivateCups m_cups;
    QString m_admin;
    QByteArray m_savedPath;
    int m_pcCount = 0;

    // Tools and their canned answers live in the temporary bin directory, which initTestCase puts
    // at the front of PATH.
    QString tool(const QString &name) const { return m_dir.filePath(QStringLiteral("bin/") + name); }
    // Reads one recorded tool call per line, with each argument in brackets, for example
    // "[bind][--busid][1-1.2]". It returns an empty list while the log file does not yet exist.
    QStringList toolCalls() const
    {
        QFile f(tool(QStringLiteral("args.log")));
        if (!f.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    // Reads the whole log file again on each call. This lets the QTRY_ macros poll for an entry
    // until it appears.
    QList<QJsonObject> logged(const QString &message) const
    {
        return NRAppTestLog::withMessage(NRAppTestLog::readFile(m_logPath), message);
    }

    // A registered PC that approves by itself, its receiver started and the
    // server's first redirect policy adopted, then the local permissions set.
    QString startPc(NRTesselApp &app, bool allowPrinter, bool allowUsb)
    {
        // Each PC gets a new name from the incremented counter, so a second test case registers a
        // separate device.
        const auto device = m_server.registerDevice(m_admin, QStringLiteral("pc-redirect-%1").arg(++m_pcCount));
        m_server.post(QStringLiteral("/devices/%1/approval-config").arg(device.id),
                      {{QStringLiteral("approvalMode"), QStringLiteral("auto")}},
                      {{"x-device-secret", device.secret.toUtf8()}});
        NRConfig *config = NRConfig::instance();
        config->setValue(QStringLiteral("server.url"), m_server.baseUrl());
        // arg pads the counter to six digits with '2', then 0 becomes Z and 1 becomes Y. For
        // example, count 1 gives "222221", which becomes "RDR22222Y". Count 10 gives "222210",
        // which becomes "RDR2222YZ".
        config->setValue(QStringLiteral("device.connectionId"),
                         QStringLiteral("RDR%1").arg(m_pcCount, 6, 10, QLatin1Char('2')).replace(QLatin1Char('0'), QLatin1Char('Z')).replace(QLatin1Char('1'), QLatin1Char('Y')));
        config->setValue(QStringLiteral("device.id"), device.id);
        config->setValue(QStringLiteral("device.secret"), device.secret);
        app.initialize();
        app.setFingerprintForTesting(QStringLiteral("fp-redirect-%1-%2").arg(QCoreApplication::applicationPid()).arg(m_pcCount));
        QSignalSpy adopted(&app, &NRTesselApp::redirectPolicyAdopted);
        app.startReceiver();
        // Returns an empty id on timeout, and callers treat that as failure. The spy must exist
        // before startReceiver, or an early adoption signal would be missed.
        if (!QTest::qWaitFor([&] { return app.sessionHandler()->autoApprove() && !adopted.isEmpty(); }, 20000))
            return {};
        // The permissions are set only after the policy is adopted, so they are in place before
        // any session is joined.
        nrSetUserPermission(QStringLiteral("allowPrinter"), allowPrinter);
        nrSetUserPermission(QStringLiteral("allowUsb"), allowUsb);
        return device.id;
    }

    // Returns null if the relay connection or the session start times out. Callers check this with
    // QVERIFY.
    std::unique_ptr<Technician> join(NRTesselApp &app, const QString &deviceId)
    {
        auto tech = std::make_unique<Technician>();
        const auto session = m_server.createSession(m_admin, deviceId);
        // No reconnects, and keep-alive intervals of 120 s. These are far longer than the test's
        // 20–30 s waits.
        tech->socket.setAutoReconnect(false);
        tech->socket.setPingInterval(120000);
        tech->socket.setPongTimeout(120000);
        tech->socket.connectToRelay(session.relayUrl, session.technicianToken, QStringLiteral("technician"));
        if (!QTest::qWaitFor([&] { return tech->socket.isConnected(); }, 20000))
            return {};
        tech->channel = std::make_unique<NRRedirectChannel>(&tech->socket);
        // The lambdas capture a raw pointer to the Technician. Each connection ends when the
        // channel, its sender, is destroyed.
        Technician *t = tech.get();
        connect(t->channel.get(), &NRRedirectChannel::printerListReceived, this, [t](const QList<NRPrinterInfo> &list) {
            QStringList names;
            for (const auto &p : list)
                names << p.name;
            // Sorted so the comparison does not depend on the order in which the scheduler reports
            // its queues.
            names.sort();
            t->printerLists << names;
        });
        connect(t->channel.get(), &NRRedirectChannel::printJobStatusReceived, this,
                [t](const QString &jobId, NRPrintJobStatus status, const QString &message) {
                    // The status is printed as a signed number, so a failure shows as "-1". For
                    // example, "|-1|message" means an empty job id with status -1.
                    t->jobStatuses << QStringLiteral("%1|%2|%3").arg(jobId).arg(qint32(status)).arg(message);
                });
        connect(t->channel.get(), &NRRedirectChannel::usbDeviceListReceived, this, [t](const QList<NRUsbDeviceInfo> &list) {
            QStringList ids;
            for (const auto &d : list)
                ids << d.busId;
            t->usbLists << ids;
        });
        connect(t->channel.get(), &NRRedirectChannel::usbStatusReceived, this,
                [t](const QString &busId, NRUsbRedirectStatus status, const QString &message) {
                    t->usbStatuses << QStringLiteral("%1|%2|%3").arg(busId).arg(int(status)).arg(message);
                });
        // The PC is told about the invite directly. The wait then needs receiver state 3 and a
        // redirect channel on the PC side.
        app.sessionHandler()->onSessionInviteReady(session.id);
        if (!QTest::qWaitFor([&] { return app.receiverState() == 3 && app.sessionRedirectChannel(); }, 30000))
            return {};
        return tech;
    }

    // Writes the canned output for one usbip subcommand to "<command>.out". It removes any old
    // "<command>.sleep" first. An empty sleep argument therefore clears an earlier delay, as the
    // end of allowedSession does.
    void answerTool(const QString &command, const QByteArray &out, const QByteArray &sleep = {})
    {
        QVERIFY(NRTest::writeFile(tool(command + QStringLiteral(".out")), out));
        QFile::remove(tool(command + QStringLiteral(".sleep")));
        if (!sleep.isEmpty())
            QVERIFY(NRTest::writeFile(tool(command + QStringLiteral(".sleep")), sleep));
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Without cupsd the whole test case is skipped, not failed.
        if (!NRTest::PrivateCups::available())
            QSKIP("cupsd is not installed");
        QCoreApplication::setOrganizationName(QStringLiteral("Norvik"));
        QCoreApplication::setApplicationName(QStringLiteral("Norvik Tessel Redirect Test"));
        m_logPath = m_dir.filePath(QStringLiteral("test.log"));
        QVERIFY(NRLogger::instance()->setLogFile(m_logPath));
        // Two queues point at the test's listener through the @PORT@ placeholder. rawq accepts
        // jobs and is the default. stoppedq does not accept jobs, which drives the failed-job
        // case.
        const QString failure = m_cups.start(
            "<DefaultPrinter rawq>\nDeviceURI socket://127.0.0.1:@PORT@\nState Idle\nAccepting Yes\nShared No\n"
            "</DefaultPrinter>\n<Printer stoppedq>\nDeviceURI socket://127.0.0.1:@PORT@\nState Idle\nAccepting No\n"
            "Shared No\n</Printer>\n");
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        QVERIFY(QDir(m_dir.path()).mkpath(QStringLiteral("bin")));
        QVERIFY(NRTest::writeFile(tool(QStringLiteral("usbip")), NRTest::kFakeUsbipTool));
        // The usbip file must be executable by the owner, so the PC can run it from PATH.
        QVERIFY(QFile::setPermissions(tool(QStringLiteral("usbip")),
                                      QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
        m_savedPath = qgetenv("PATH");
        // The bin directory is placed before the saved PATH, so this usbip is found before any
        // installed one.
        qputenv("PATH", m_dir.filePath(QStringLiteral("bin")).toUtf8() + ':' + m_savedPath);
        // Two devices, which allowedSession expects as the list {"1-1.2", "2-1"}.
        answerTool(QStringLiteral("list"), "busid=1-1.2#usbid=046d:c52b#\nbusid=2-1#usbid=0781:5583#\n");
        QVERIFY2(m_server.start(), qPrintable(m_server.output()));
        m_admin = m_server.adminToken();
    }

    void init()
    {
        // A fresh log for each test function, so counts from logged() see only that test's
        // entries.
        QFile::remove(m_logPath);
        QVERIFY(NRLogger::instance()->setLogFile(m_logPath));
    }

    void cleanupTestCase()
    {
        // Restores the PATH saved in initTestCase. The failure flag is passed on to the
        // scheduler's stop.
        qputenv("PATH", m_savedPath);
        m_cups.stop(QTest::currentTestFailed());
    }

    // Everything allowed: printers listed and jobs printed byte for byte, a
    // queue that takes no jobs answered by name, USB listed, shared and
    // released; then USB and printing turned off during the session, a share
    // that ends after its session, and a bind still running at exit.
    void allowedSession()
    {
        NRTesselApp app;
        const QString deviceId = startPc(app, true, true);
        QVERIFY(!deviceId.isEmpty());
        auto tech = join(app, deviceId);
        QVERIFY(tech);

        tech->channel->requestPrinterList();
        // Exactly one list must arrive, and it must contain both queues in sorted order.
        QTRY_COMPARE_WITH_TIMEOUT(tech->printerLists.size(), 1, 20000);
        QCOMPARE(tech->printerLists.first(), (QStringList{"rawq", "stoppedq"}));
        QTRY_COMPARE_WITH_TIMEOUT(logged(QStringLiteral("Printer redirect activated (Agent)")).size(), 1, 20000);

        const QByteArray page = QStringLiteral("Norvik Tessel - Remote Print Test\r\nPrinter: rawq\r\nSession: s\r\n"
                                               "This page was sent from the controller to the remote printer via "
                                               "printer redirection.\r\n\f")
                                    .toUtf8();
        QVERIFY(tech->channel->sendPrintJob(QStringLiteral("rawq"), page, QStringLiteral("Norvik-test-page")));
        // awaitJob(0) is the first job the listener received. It must equal the page byte for
        // byte.
        QCOMPARE(m_cups.awaitJob(0), page);
        // 12582912 bytes, which is above the single-message limit, so this job takes the chunked
        // path.
        const QByteArray large = NRTest::pattern(12 * 1048576, 7);
        QVERIFY(tech->channel->sendPrintJob(QStringLiteral("rawq"), large, QStringLiteral("large.bin")));
        QCOMPARE(m_cups.awaitJob(1), large);
        QVERIFY(tech->channel->sendPrintJob(QStringLiteral("stoppedq"), page, QStringLiteral("stopped")));
        // The job to stoppedq fails, because that queue does not accept jobs. It gives one status
        // with an empty job id and -1.
        QTRY_COMPARE_WITH_TIMEOUT(tech->jobStatuses.size(), 1, 30000);
        QCOMPARE(tech->jobStatuses.first(), QStringLiteral("|-1|원격 PC 에서 'stoppedq' 프린터로 인쇄하지 못했습니다"));
        // The failed job must not have caused another printer list.
        QVERIFY(tech->printerLists.size() == 1);

        // USB: listed, shared, released.
        tech->requestUsbList();
        QTRY_COMPARE_WITH_TIMEOUT(tech->usbLists.size(), 1, 20000);
        QCOMPARE(tech->usbLists.first(), (QStringList{"1-1.2", "2-1"}));
        tech->channel->requestUsbAttach(QStringLiteral("1-1.2"));
        // Status 1 with an empty message after attach. Detach then gives status 0.
        QTRY_COMPARE_WITH_TIMEOUT(tech->usbStatuses, QStringList{"1-1.2|1|"}, 20000);
        tech->channel->requestUsbDetach(QStringLiteral("1-1.2"));
        QTRY_COMPARE_WITH_TIMEOUT(tech->usbStatuses.size(), 2, 20000);
        QCOMPARE(tech->usbStatuses.last(), QStringLiteral("1-1.2|0|"));
        QVERIFY(toolCalls().contains(QStringLiteral("[bind][--busid][1-1.2]")));
        QVERIFY(toolCalls().contains(QStringLiteral("[unbind][--busid][1-1.2]")));

        // USB turned off: the share goes with Revoked and the technician hears
        // of it; lists and shares are refused, a release still runs.
        tech->channel->requestUsbAttach(QStringLiteral("2-1"));
        QTRY_COMPARE_WITH_TIMEOUT(tech->usbStatuses.size(), 3, 20000);
        QCOMPARE(tech->usbStatuses.last(), QStringLiteral("2-1|1|"));
        nrSetUserPermission(QStringLiteral("allowUsb"), false);
        // Changing the permission alone is not checked here. The heartbeat signal is emitted
        // directly so the app handles a policy update during the live session. That update
        // releases the 2-1 share as status 0.
        Q_EMIT app.heartbeat()->redirectPolicyReceived(false, false);
        QTRY_COMPARE_WITH_TIMEOUT(tech->usbStatuses.size(), 4, 20000);
        QCOMPARE(tech->usbStatuses.last(), QStringLiteral("2-1|0|"));
        const auto revoked = logged(QStringLiteral("USB redirect: released because USB is no longer allowed"));
        QCOMPARE(revoked.size(), 1);
        QCOMPARE(revoked.first().value("ctx").toObject().value("why").toString(), QStringLiteral("USB is not allowed on this PC"));
        tech->requestUsbList();
        tech->channel->requestUsbAttach(QStringLiteral("3-1"));
        tech->channel->requestUsbDetach(QStringLiteral("3-1"));
        // Three requests give three statuses: the list is refused with an empty busId and status
        // 5; the attach is refused with status 5; the detach still runs and gives status 0. No new
        // list arrives.
        QTRY_COMPARE_WITH_TIMEOUT(tech->usbStatuses.size(), 7, 20000);
        QCOMPARE(tech->usbStatuses.mid(4), (QStringList{"|5|" + kUsbRefused, "3-1|5|" + kUsbRefused, "3-1|0|"}));
        QCOMPARE(tech->usbLists.size(), 1);
        // The refused attach never reaches usbip, but the detach does.
        QVERIFY(!toolCalls().contains(QStringLiteral("[bind][--busid][3-1]")));
        QVERIFY(toolCalls().contains(QStringLiteral("[unbind][--busid][3-1]")));

        // Printing turned off: no list, and each job answered as refused.
        nrSetUserPermission(QStringLiteral("allowPrinter"), false);
        tech->channel->requestPrinterList();
        QVERIFY(tech->channel->sendPrintJob(QStringLiteral("rawq"), page, QStringLiteral("whole")));
        QVERIFY(tech->channel->sendPrintJob(QStringLiteral("rawq"), NRTest::pattern(kChunkedSize, 8), QStringLiteral("chunked")));
        // Neither refused job reaches the scheduler. Statuses 1 and 2 are the whole job (empty id)
        // and the chunked job (UUID id).
        QTRY_COMPARE_WITH_TIMEOUT(tech->jobStatuses.size(), 3, 30000);
        QCOMPARE(tech->jobStatuses.at(1), "|-1|" + kPrintRefused);
        const QStringList chunked = tech->jobStatuses.at(2).split(QLatin1Char('|'));
        QVERIFY2(!QUuid(chunked.at(0)).isNull(), qPrintable(chunked.at(0)));
        QCOMPARE(chunked.mid(1), (QStringList{"-1", kPrintRefused}));
        QCOMPARE(tech->printerLists.size(), 1);
        QCOMPARE(logged(QStringLiteral("Printer redirect: list refused (allowPrinter is off)")).size(), 1);
        // The two jobs are the page and the 12 MiB pattern. The job to stoppedq never reached the
        // listener.
        QCOMPARE(m_cups.listener.jobs.size(), 2);

        // A share that completes after its session: no status, unbound by the
        // ledger; the share finished before the end goes with the session.
        nrSetUserPermission(QStringLiteral("allowUsb"), true);
        tech->channel->requestUsbAttach(QStringLiteral("5-1"));
        QTRY_COMPARE_WITH_TIMEOUT(tech->usbStatuses.size(), 8, 20000);
        QCOMPARE(tech->usbStatuses.last(), QStringLiteral("5-1|1|"));
        // A one-second delay on bind keeps the 4-1 bind running when the session is ended below.
        answerTool(QStringLiteral("bind"), {}, "1");
        tech->channel->requestUsbAttach(QStringLiteral("4-1"));
        QTRY_VERIFY_WITH_TIMEOUT(toolCalls().contains(QStringLiteral("[bind][--busid][4-1]")), 20000);
        app.endIncomingSession();
        // Both releases run as tools of their own, in no set order.
        QTRY_VERIFY_WITH_TIMEOUT(toolCalls().contains(QStringLiteral("[unbind][--busid][4-1]")), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(toolCalls().contains(QStringLiteral("[unbind][--busid][5-1]")), 20000);
        QTRY_COMPARE_WITH_TIMEOUT(logged(QStringLiteral("USB redirect: released on session end")).size(), 2, 20000);
        QStringList whys;
        for (const auto &r : logged(QStringLiteral("USB redirect: released on session end")))
            whys << r.value("ctx").toObject().value("busId").toString() + "=" + r.value("ctx").toObject().value("why").toString();
        // Sorted because the two releases finish in no set order. 5-1 completed inside the
        // session, so it carries no reason.
        whys.sort();
        QCOMPARE(whys, (QStringList{"4-1=the session ended before the share completed", "5-1="}));
        // The unfinished 4-1 bind never logged a completed share.
        for (const auto &r : logged(QStringLiteral("USB redirect: share requested")))
            QVERIFY(r.value("ctx").toObject().value("busId").toString() != QLatin1String("4-1"));

        // A bind still running when the program exits is waited for and
        // unbound before the exit completes.
        tech = join(app, deviceId);
        QVERIFY(tech);
        tech->channel->requestUsbAttach(QStringLiteral("6-1"));
        QTRY_VERIFY_WITH_TIMEOUT(toolCalls().contains(QStringLiteral("[bind][--busid][6-1]")), 20000);
        app.shutdown();
        // This is checked right after shutdown returns, with no retry. The unbind must already be
        // recorded by then.
        QVERIFY(toolCalls().contains(QStringLiteral("[unbind][--busid][6-1]")));
        const auto onExit = logged(QStringLiteral("USB redirect: released on exit"));
        QCOMPARE(onExit.size(), 1);
        QCOMPARE(onExit.first().value("ctx").toObject().value("busId").toString(), QStringLiteral("6-1"));
        // Clears the delay so later binds answer at once.
        answerTool(QStringLiteral("bind"), {});
    }

    // Printing and USB off when the session begins: nothing listed, every job
    // answered as refused, every USB request refused. Then a session whose
    // PC has no usbip: the list comes with the remark.
    void refusedAtActivationAndRemark()
    {
        NRTesselApp app;
        const QString deviceId = startPc(app, false, false);
        QVERIFY(!deviceId.isEmpty());
        auto tech = join(app, deviceId);
        QVERIFY(tech);
        // Every request is sent before any answer is awaited, because each one is expected to be
        // refused.
        tech->channel->requestPrinterList();
        QVERIFY(tech->channel->sendPrintJob(QStringLiteral("rawq"), QByteArrayLiteral("whole"), QStringLiteral("w")));
        QVERIFY(tech->channel->sendPrintJob(QStringLiteral("rawq"), NRTest::pattern(kChunkedSize, 9), QStringLiteral("c")));
        tech->requestUsbList();
        tech->channel->requestUsbAttach(QStringLiteral("1-1.2"));
        tech->channel->requestUsbDetach(QStringLiteral("1-1.2"));
        QTRY_COMPARE_WITH_TIMEOUT(tech->jobStatuses.size(), 2, 30000);
        QTRY_COMPARE_WITH_TIMEOUT(tech->usbStatuses.size(), 3, 20000);
        QCOMPARE(tech->jobStatuses.first(), "|-1|" + kPrintRefused);
        // The chunked job's id is not known ahead of time, so only the end of its status is
        // compared.
        QVERIFY(tech->jobStatuses.last().endsWith("|-1|" + kPrintRefused));
        QCOMPARE(tech->usbStatuses,
                 (QStringList{"|5|" + kUsbRefused, "1-1.2|5|" + kUsbRefused, "1-1.2|5|" + kUsbRefused}));
        QVERIFY(tech->printerLists.isEmpty());
        QVERIFY(tech->usbLists.isEmpty());
        const auto refusals = logged(QStringLiteral("USB redirect: refused (allowUsb is off)"));
        QCOMPARE(refusals.size(), 3);
        // A list refusal is logged with the busId "(list)" instead of a device.
        QCOMPARE(refusals.first().value("ctx").toObject().value("busId").toString(), QStringLiteral("(list)"));
        app.endIncomingSession();

        // A path without usbip, as on a PC where it is not installed.
        qputenv("PATH", "/usr/bin:/bin");
        nrSetUserPermission(QStringLiteral("allowUsb"), true);
        tech = join(app, deviceId);
        QVERIFY(tech);
        tech->requestUsbList();
        QTRY_COMPARE_WITH_TIMEOUT(tech->usbStatuses.size(), 1, 20000);
        // The PC still sends one list, which is empty. It also sends a status 3 whose message
        // starts with the remark.
        QCOMPARE(tech->usbLists, QList<QStringList>{QStringList{}});
        QVERIFY(tech->usbStatuses.first().startsWith(QStringLiteral("|3|usbip is not installed")));
        // The test PATH is restored before shutdown, so any release at exit finds the tool again.
        qputenv("PATH", m_dir.filePath(QStringLiteral("bin")).toUtf8() + ':' + m_savedPath);
        app.shutdown();
    }
};

// Creates the application object and runs the private slots in order, between initTestCase and
// cleanupTestCase.
QTEST_MAIN(TestAppRedirect)
#include "tst_app_redirect.moc"
