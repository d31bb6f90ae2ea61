// The USB share ledger: which device is unbound when, by a script of calls
// against a backend that answers as told, the exit drain with a worker that
// hangs, and real detached workers racing the drain.

#include "Norvik/Platform/NRIUsbRedirect.h"
#include "SideChannels/NRUsbShareLedger.h"

#include <QHash>
#include <QSignalSpy>
#include <QTest>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <random>
#include <thread>

using Norvik::Hub::NRUsbShareLedger;
using Norvik::Redirect::NRIUsbRedirect;
using Norvik::Redirect::NRUsbDeviceInfo;
using Norvik::Redirect::NRUsbRedirectStatus;
using Reason = NRUsbShareLedger::Reason;

namespace {

// Answers each unbind as told per bus id: 's' succeeds, 'f' fails with the
// device still bound, 'n' fails with the device no longer bound, 'b' blocks
// until opened; 'r' sleeps a random moment, then succeeds.
class FakeBackend final : public NRIUsbRedirect
{
public:
    // Every backend call except releaseDevice answers a fixed value, so releaseDevice is the only
    // answer the tests steer by bus id.
    QList<NRUsbDeviceInfo> enumerateDevices() override { return {}; }
    bool shareDevice(const QString &) override { return true; }
    bool unshareDevice(const QString &) override { return true; }
    bool attachRemoteDevice(const QString &, const QString &) override { return false; }
    bool detachDevice(const QString &) override { return false; }
    NRUsbRedirectStatus deviceStatus(const QString &) const override { return NRUsbRedirectStatus::Available; }
    QString lastError() const override { return {}; }

    // The unbind is counted under the mutex before any blocking or sleeping. A 'b' call is
    // therefore already visible to unbindsOf while it waits, and drainGivesUpOnAHangingWorker
    // relies on that. Bus ids with no mode set default to 's'.
    bool releaseDevice(const QString &busId, QString *error, NRUsbRedirectStatus *status) override
    {
        char mode = 's';
        {
            std::unique_lock lock(mutex);
            ++unbinds[busId];
            mode = modes.value(busId, 's');
            // The predicate wait also covers openAll having run before this call. In that case the
            // call passes straight through.
            if (mode == 'b')
                opened.wait(lock, [this] { return open; });
        }
        // The random sleep runs outside the lock so that concurrent 'r' workers overlap. The
        // generator is thread_local, so threads never share its state; the pause is 0 to 1999
        // microseconds.
        if (mode == 'r') {
            thread_local std::mt19937 random(std::random_device{}());
            std::this_thread::sleep_for(std::chrono::microseconds(random() % 2000));
        }
        // The count rises for failures as well, and only after any wait or sleep. It is atomic
        // because the test thread polls it without taking the mutex, to learn when every worker
        // has come back.
        ++returned;
        // 'f' and 'n' both return false with an empty error. Only the status tells them apart:
        // Shared means still bound, Available means no longer bound. The scripts then expect the
        // ledger's own text "usbip unbind failed" for 'f'.
        if (mode == 's' || mode == 'b' || mode == 'r')
            return true;
        *error = QString();
        *status = mode == 'f' ? NRUsbRedirectStatus::Shared : NRUsbRedirectStatus::Available;
        return false;
    }

    // A bus id that was never unbound yields 0, through QHash::value's default.
    int unbindsOf(const QString &busId)
    {
        std::lock_guard lock(mutex);
        return unbinds.value(busId);
    }
    void setMode(const QString &busId, char mode)
    {
        std::lock_guard lock(mutex);
        modes[busId] = mode;
    }
    // The flag is set under the lock and waiters are notified after it is released. It is never
    // cleared, so every later 'b' call returns at once.
    void openAll()
    {
        {
            std::lock_guard lock(mutex);
            open = true;
        }
        opened.notify_all();
    }

    // These fields are shared with worker threads; the mutex guards open, unbinds and modes.
    std::mutex mutex;
    std::condition_variable opened;
    bool open = false;
    QHash<QString, int> unbinds;
    QHash<QString, char> modes;
    std::atomic<int> returned{0};
};

// Runs flights only when the script says so, whole (work, then completion).
struct ManualRunner
{
    // Flights are held in submission order; each pair is the work step followed by its completion
    // step.
    std::deque<std::pair<NRUsbShareLedger::Step, NRUsbShareLedger::Step>> queue;
    // The returned runner captures this, so the ManualRunner must outlive the ledger's last use of
    // it. script() declares it before the ledger for that reason.
    NRUsbShareLedger::Runner runner()
    {
        return [this](NRUsbShareLedger::Step work, NRUsbShareLedger::Step completion) {
            queue.emplace_back(std::move(work), std::move(completion));
        };
    }
    // The loop runs until the queue is empty, so flights queued by a completion during this call
    // also run now. Everything runs on the test thread.
    void runAll()
    {
        while (!queue.empty()) {
            // The pair is moved out before pop_front, because pop_front destroys the front
            // element.
            auto [work, completion] = std::move(queue.front());
            queue.pop_front();
            work();
            completion();
        }
    }
};

// Every signal as one line: "released <busId> <reason> <detail> <forController>"
// or "failed <busId> <error> <reason> <detail> <forController>".
QStringList outcomes(QSignalSpy &released, QSignalSpy &failed)
{
    // Reasons are printed as ints and flags as 1 or 0. For example, released("1-1", reason 0, "",
    // true) becomes "released 1-1 0 '' 1".
    QStringList lines;
    for (const auto &a : std::as_const(released))
        lines << QStringLiteral("released %1 %2 '%3' %4")
                     .arg(a.at(0).toString())
                     .arg(int(a.at(1).value<Reason>()))
                     .arg(a.at(2).toString())
                     .arg(a.at(3).toBool() ? 1 : 0);
    for (const auto &a : std::as_const(failed))
        lines << QStringLiteral("failed %1 '%2' %3 '%4' %5")
                     .arg(a.at(0).toString(), a.at(1).toString())
                     .arg(int(a.at(2).value<Reason>()))
                     .arg(a.at(3).toString())
                     .arg(a.at(4).toBool() ? 1 : 0);
    // Sorting makes the comparison ignore both signal order and which of the two spies a line came
    // from.
    lines.sort();
    return lines;
}

} // namespace

// Each test drives an NRUsbShareLedger against FakeBackend and checks the released and
// releaseFailed signals together with the unbind count per device.
class TestUsbShareLedger : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // A script of calls, ';' between them:
    //   begin | end | allow 0|1 | retry | run | drain
    //   bind B (bindStarted with the current token) | ok B | fail B (its result)
    //   ticket B | tfail B (the bind's worker reports to the drain)
    //   rel B (the technician's release) | mode B s|f|n
    // then the sorted outcomes and the unbinds per bus id.
    void script_data()
    {
        // unbinds holds space-separated "busId:count" pairs; an empty string checks no counts.
        QTest::addColumn<QString>("script");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<QString>("unbinds");

        // This is the detail expected when a bind completes after its session ended; it is
        // compared verbatim.
        const QString ended = QStringLiteral("the session ended before the share completed");
        // In these rows the reason numbers follow their cause: 0 with rel (Reason::Controller), 1
        // with "allow 0", 2 after "end", and 3 with drain (Reason::AppExit).
        QTest::newRow("release asked twice while it runs: one unbind")
            << "begin; bind 1-1; ok 1-1; rel 1-1; rel 1-1; run" << QStringList{"released 1-1 0 '' 1"} << "1-1:1";
        QTest::newRow("a release left from the last session reports to the new one")
            << "begin; bind 1-1; ok 1-1; end; begin; rel 1-1; run" << QStringList{"released 1-1 2 '' 1"} << "1-1:1";
        QTest::newRow("release asked during the bind runs when it ends")
            << "begin; bind 1-1; rel 1-1; run; ok 1-1; run" << QStringList{"released 1-1 0 '' 1"} << "1-1:1";
        QTest::newRow("a new share request cancels the release asked before")
            << "begin; bind 1-1; rel 1-1; bind 1-1; ok 1-1; ok 1-1; run" << QStringList{} << "1-1:0";
        QTest::newRow("release asked during a bind that fails still unbinds")
            << "begin; bind 1-1; rel 1-1; fail 1-1; run" << QStringList{"released 1-1 0 '' 1"} << "1-1:1";
        QTest::newRow("a failed bind leaves nothing") << "begin; bind 1-1; fail 1-1; end; run" << QStringList{}
                                                      << "1-1:0";
        QTest::newRow("bind ending after the session: released at once")
            << "begin; bind 1-1; end; ok 1-1; run" << QStringList{"released 1-1 2 '" + ended + "' 0"} << "1-1:1";
        QTest::newRow("session end releases every share")
            << "begin; bind 1-1; ok 1-1; bind 2-1; ok 2-1; end; run"
            << QStringList{"released 1-1 2 '' 0", "released 2-1 2 '' 0"} << "1-1:1 2-1:1";
        QTest::newRow("USB turned off releases with Revoked, for the technician")
            << "begin; bind 1-1; ok 1-1; bind 2-1; ok 2-1; allow 0; run"
            << QStringList{"released 1-1 1 'off' 1", "released 2-1 1 'off' 1"} << "1-1:1 2-1:1";
        QTest::newRow("USB allowed again during a session does nothing")
            << "begin; bind 1-1; ok 1-1; allow 1; run" << QStringList{} << "1-1:0";
        QTest::newRow("newer bind during a release stays shared, silently")
            << "begin; bind 1-1; ok 1-1; rel 1-1; bind 1-1; ok 1-1; run" << QStringList{} << "1-1:1";
        QTest::newRow("newer bind during a release, USB turned off meanwhile")
            << "begin; bind 1-1; ok 1-1; rel 1-1; bind 1-1; ok 1-1; allow 0; run"
            << QStringList{"released 1-1 1 'USB was turned off while the device was being released' 1"} << "1-1:2";
        QTest::newRow("newer bind during a release whose session ended")
            << "begin; bind 1-1; ok 1-1; rel 1-1; bind 1-1; end; ok 1-1; run"
            << QStringList{"released 1-1 2 '" + ended + "' 0"} << "1-1:2";
        QTest::newRow("release postponed behind a bind of this session, then revoked")
            << "begin; bind 1-1; ok 1-1; bind 1-1; allow 0; run; ok 1-1; run"
            << QStringList{"released 1-1 1 'off' 1"} << "1-1:1";
        // With no session begun, the release is reported with forController 0.
        QTest::newRow("device never seen: a share is made and unbound") << "rel 9-9; run"
                                                                        << QStringList{"released 9-9 0 '' 0"} << "9-9:1";
        QTest::newRow("failure with the device no longer bound counts as released")
            << "mode 1-1 n; begin; bind 1-1; ok 1-1; rel 1-1; run" << QStringList{"released 1-1 0 '' 1"} << "1-1:1";
        QTest::newRow("failure with the device still bound is kept, and a new request retries")
            << "mode 1-1 f; begin; bind 1-1; ok 1-1; rel 1-1; run; mode 1-1 s; rel 1-1; run"
            << QStringList{"failed 1-1 'usbip unbind failed' 0 '' 1", "released 1-1 0 '' 1"} << "1-1:2";
        QTest::newRow("a kept share is retried by the next release of all")
            << "mode 1-1 f; begin; bind 1-1; ok 1-1; end; run; mode 1-1 s; allow 0; run"
            << QStringList{"failed 1-1 'usbip unbind failed' 2 '' 0", "released 1-1 1 'off' 0"} << "1-1:2";
        // Every entry point is called on a ledger holding nothing, and no signal may come. The
        // empty unbinds string skips the count check.
        QTest::newRow("empty ledger") << "end; allow 0; allow 1; retry; drain" << QStringList{} << "";
        QTest::newRow("drain retries a failed release once itself, with AppExit")
            << "mode 1-1 f; begin; bind 1-1; ok 1-1; end; run; mode 1-1 s; drain"
            << QStringList{"failed 1-1 'usbip unbind failed' 2 '' 0", "released 1-1 3 '' 0"} << "1-1:2";
        QTest::newRow("drain runs an unclaimed flight; its worker then does nothing")
            << "begin; bind 1-1; ok 1-1; end; drain; run" << QStringList{"released 1-1 2 '' 0"} << "1-1:1";
        QTest::newRow("drain tries a failing share only once")
            << "mode 1-1 f; begin; bind 1-1; ok 1-1; end; drain; run"
            << QStringList{"failed 1-1 'usbip unbind failed' 2 '' 0"} << "1-1:1";
        // Binds still running at exit: waited for, then released.
        QTest::newRow("drain releases a bind that ended before it")
            << "begin; bind 1-1; ticket 1-1; end; drain; ok 1-1; run" << QStringList{"released 1-1 3 '' 0"}
            << "1-1:1";
        QTest::newRow("drain leaves a failed bind alone") << "begin; bind 1-1; tfail 1-1; end; drain; fail 1-1; run"
                                                          << QStringList{} << "1-1:0";
        QTest::newRow("drain reports a bind that never ends, and unbinds what was asked")
            << "begin; bind 1-1; rel 1-1; end; drain"
            << QStringList{"failed 1-1 'still binding when the app exited' 3 '' 0", "released 1-1 3 '' 0"} << "1-1:1";
    }
    void script()
    {
        QFETCH(QString, script);
        QFETCH(QStringList, expected);
        QFETCH(QString, unbinds);

        // Each data row gets a fresh backend, runner and ledger, so no state leaks between rows.
        auto backend = std::make_shared<FakeBackend>();
        ManualRunner runner;
        NRUsbShareLedger ledger(runner.runner(), 50);
        QSignalSpy released(&ledger, &NRUsbShareLedger::released);
        QSignalSpy failed(&ledger, &NRUsbShareLedger::releaseFailed);
        // The token is captured at each bind so that "ok" passes the token the bind began with,
        // even after the script has ended or restarted the session. The ticket is kept for the
        // "ticket" and "tfail" steps.
        QHash<QString, quint64> tokens;
        QHash<QString, std::shared_ptr<NRUsbShareLedger::BindTicket>> tickets;

        // simplified() trims and collapses spaces, so " ok 1-1" splits into ["ok", "1-1"].
        // w.value(1) yields an empty string for steps without an argument.
        for (const QString &step : script.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
            const QStringList w = step.simplified().split(QLatin1Char(' '));
            const QString op = w.at(0);
            const QString arg = w.value(1);
            if (op == QLatin1String("begin"))
                ledger.beginSession();
            else if (op == QLatin1String("end"))
                ledger.endSession();
            else if (op == QLatin1String("allow"))
                ledger.setUsbAllowed(arg == QLatin1String("1"), QStringLiteral("off"));
            else if (op == QLatin1String("retry"))
                ledger.retryStaleReleases();
            else if (op == QLatin1String("run"))
                runner.runAll();
            else if (op == QLatin1String("drain"))
                ledger.drainOnExit(Reason::AppExit);
            else if (op == QLatin1String("bind")) {
                tokens[arg] = ledger.currentSessionToken();
                tickets[arg] = ledger.bindStarted(arg, tokens[arg]);
            } else if (op == QLatin1String("ok"))
                ledger.bindSucceeded(backend, arg, tokens.value(arg));
            else if (op == QLatin1String("fail"))
                ledger.bindFailed(arg);
            else if (op == QLatin1String("ticket"))
                tickets.value(arg)->finish(true, backend);
            else if (op == QLatin1String("tfail"))
                tickets.value(arg)->finish(false, {});
            else if (op == QLatin1String("rel"))
                ledger.requestRelease(backend, arg, Reason::Controller);
            else if (op == QLatin1String("mode"))
                backend->setMode(arg, w.value(2).at(0).toLatin1());
            else
                QFAIL(qPrintable(QStringLiteral("unknown step ") + step));
        }
        // Outcomes are checked only once, after the whole script has run, as a sorted list.
        QCOMPARE(outcomes(released, failed), expected);
        // Each pair is checked against the backend's count; a bus id missing from the list is not
        // checked.
        for (const QString &pair : unbinds.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
            const QStringList p = pair.split(QLatin1Char(':'));
            QCOMPARE(backend->unbindsOf(p.at(0)), p.at(1).toInt());
        }
    }

    // A share whose release keeps failing, no session active: retried on the
    // 2nd, then every 4th, 8th, 16th and from then on every 32nd call.
    void staleRetriesBackOff()
    {
        // With mode 'f', every unbind of 1-1 fails and leaves the device Shared, so the share
        // stays in the ledger.
        auto backend = std::make_shared<FakeBackend>();
        backend->setMode(QStringLiteral("1-1"), 'f');
        ManualRunner runner;
        NRUsbShareLedger ledger(runner.runner(), 50);
        QSignalSpy failed(&ledger, &NRUsbShareLedger::releaseFailed);
        ledger.beginSession();
        ledger.bindStarted(QStringLiteral("1-1"), ledger.currentSessionToken());
        ledger.bindSucceeded(backend, QStringLiteral("1-1"), ledger.currentSessionToken());
        ledger.endSession();
        // The release started by endSession fails once, which produces exactly one releaseFailed.
        runner.runAll();
        QCOMPARE(failed.size(), 1);
        QList<int> retriedAt;
        // A call counts as retried when it left a flight queued. The expected calls differ by 4,
        // 8, 16, 32 and 32: 2→6→14→30→62→94. The next retry, at 126, falls beyond 100.
        for (int call = 1; call <= 100; ++call) {
            ledger.setUsbAllowed(true, {});
            if (!runner.queue.empty())
                retriedAt << call;
            runner.runAll();
        }
        QCOMPARE(retriedAt, (QList<int>{2, 6, 14, 30, 62, 94}));
        // The last failure carries the stale-share detail and the reason SessionEnded.
        QCOMPARE(failed.last().at(3).toString(), QStringLiteral("left from a session that ended"));
        QCOMPARE(failed.last().at(2).value<Reason>(), Reason::SessionEnded);
    }

    // A worker that hangs in the tool: the drain waits for it no longer than
    // its deadline, reports it, and still drains the other devices.
    void drainGivesUpOnAHangingWorker()
    {
        auto backend = std::make_shared<FakeBackend>();
        // Mode 'b' makes 1-1's worker block inside releaseDevice until openAll.
        backend->setMode(QStringLiteral("1-1"), 'b');
        NRUsbShareLedger ledger(&NRUsbShareLedger::runDetached, 300);
        QSignalSpy released(&ledger, &NRUsbShareLedger::released);
        QSignalSpy failed(&ledger, &NRUsbShareLedger::releaseFailed);
        ledger.beginSession();
        for (const QString &busId : {QStringLiteral("1-1"), QStringLiteral("2-1")}) {
            ledger.bindStarted(busId, ledger.currentSessionToken());
            ledger.bindSucceeded(backend, busId, ledger.currentSessionToken());
        }
        ledger.endSession();
        // The hanging worker holds its flight before the drain starts.
        QTRY_COMPARE(backend->unbindsOf(QStringLiteral("1-1")), 1);
        ledger.drainOnExit(Reason::AppExit);
        // 2-1 reports reason 2, not 3, so its release came from the flight started by endSession.
        // 1-1 is reported as failed with reason 3.
        QCOMPARE(outcomes(released, failed),
                 (QStringList{"failed 1-1 'still unbinding when the app exited' 3 '' 0", "released 2-1 2 '' 0"}));
        // Opening the gate lets the hung worker return; returned then reaches 2, one call per
        // device.
        backend->openAll();
        QTRY_COMPARE(backend->returned.load(), 2);
        QTest::qWait(50); // the late completion finds its flight reported
        // The total signal count stays at 2, so the late completion of 1-1 emits nothing more.
        // Each device was still unbound only once.
        QCOMPARE(released.size() + failed.size(), 2);
        QCOMPARE(backend->unbindsOf(QStringLiteral("1-1")), 1);
        QCOMPARE(backend->unbindsOf(QStringLiteral("2-1")), 1);
    }

    // Real detached workers and the drain claim the same flights at once:
    // every device is unbound exactly once and reported exactly once.
    void detachedWorkersRaceTheDrain()
    {
        // Five rounds of 40 devices each, with bus ids unique per round (for example 3-17), repeat
        // the race several times.
        constexpr int kDevices = 40;
        for (int round = 0; round < 5; ++round) {
            auto backend = std::make_shared<FakeBackend>();
            NRUsbShareLedger ledger;
            QSignalSpy released(&ledger, &NRUsbShareLedger::released);
            QSignalSpy failed(&ledger, &NRUsbShareLedger::releaseFailed);
            ledger.beginSession();
            for (int i = 0; i < kDevices; ++i) {
                const QString busId = QStringLiteral("%1-%2").arg(round + 1).arg(i + 1);
                // Mode 'r' adds a random pause to each unbind, widening the window in which the
                // workers and the drain overlap.
                backend->setMode(busId, 'r');
                ledger.bindStarted(busId, ledger.currentSessionToken());
                ledger.bindSucceeded(backend, busId, ledger.currentSessionToken());
            }
            ledger.endSession();
            // The drain starts right after endSession, while the workers that endSession started
            // may still be running or not yet begun.
            ledger.drainOnExit(Reason::AppExit);
            // The test waits until every unbind call has returned; the short wait then lets any
            // queued completions deliver their signals.
            QTRY_COMPARE(backend->returned.load(), kDevices);
            QTest::qWait(20);
            QCOMPARE(failed.size(), 0);
            QCOMPARE(released.size(), kDevices);
            QSet<QString> seen;
            for (const auto &a : std::as_const(released))
                seen.insert(a.at(0).toString());
            // Forty released signals with forty distinct bus ids means each device was reported
            // exactly once.
            QCOMPARE(int(seen.size()), kDevices);
            for (const QString &busId : std::as_const(seen))
                QCOMPARE(backend->unbindsOf(busId), 1);
        }
    }
};

// QTEST_MAIN supplies main(). The .moc include is needed because the Q_OBJECT class is declared in
// this .cpp file.
QTEST_MAIN(TestUsbShareLedger)
#include "tst_usb_share_ledger.moc"
