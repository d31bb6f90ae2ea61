// Window parking while the desktop session has no display: the parker's
// rules with operations of the test's own, the native operations on the test's
// X server, and the session watch against a logind stand-in served on the
// test's private session bus (and without one: the retries).

#include "App/NRNativeWindowOps.h"
#include "App/NRSessionDisplayWatch.h"
#include "App/NRWindowParking.h"
#include "App/WindowParker.h"
#include "NRAppTestLog.h"
#include "Norvik/Core/NRLogger.h"
#include "Norvik/Platform/NRISessionPresence.h"
#include "Norvik/Platform/NRLogindSessionPresence.h"
#include "Norvik/Platform/NRX11WindowMapping.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QGuiApplication>
#include <QMutex>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>

#include <algorithm>
#include <memory>

using namespace Norvik::Hub;
using Norvik::Platform::NRISessionPresence;
using Norvik::Platform::NRLogindSessionPresence;

namespace {

const QString kLogin1 = QStringLiteral("org.freedesktop.login1");
const QString kSessionInterface = QStringLiteral("org.freedesktop.login1.Session");
const QString kSessionPath = QStringLiteral("/org/freedesktop/login1/session/c7");

// Operations on the test's bookkeeping: windows get handles 1, 2, ...; a
// handle in `hiddenNatively` or `notShowable` (minimised, an input-transparent
// overlay) is not natively visible.
struct FakeOps
{
    // What hasDisplay answers; tests flip it between park and restore calls.
    bool display = true;
    // Windows missing from this map get handle 0, meaning no native window.
    QHash<QWindow *, quintptr> handles;
    QSet<quintptr> notShowable;
    QSet<quintptr> hiddenNatively;
    // Every hide and show call in call order, so tests can check which handles were touched and
    // how often.
    QList<quintptr> hides;
    QList<quintptr> shows;

    // The lambdas capture this, so the FakeOps must outlive the operations and the parker using
    // them.
    NRNativeWindowOps ops()
    {
        NRNativeWindowOps o;
        o.hasDisplay = [this] { return display; };
        o.nativeHandle = [this](QWindow *w) { return handles.value(w, 0); };
        o.isNativeVisible = [this](quintptr h) { return !notShowable.contains(h) && !hiddenNatively.contains(h); };
        // A hidden handle counts as not natively visible until showNative removes it again.
        o.hideNative = [this](quintptr h) {
            hides.append(h);
            hiddenNatively.insert(h);
        };
        o.showNative = [this](quintptr h) {
            shows.append(h);
            hiddenNatively.remove(h);
        };
        return o;
    }
};

// A session presence the test drives by hand.
class ScriptedPresence : public NRISessionPresence
{
public:
    bool display = true;
    // The answer is queued, so watchAnswered comes on the next event loop turn and not within
    // startWatching.
    void startWatching() override
    {
        QMetaObject::invokeMethod(this, [this] { Q_EMIT watchAnswered(true); }, Qt::QueuedConnection);
    }
    bool hasDisplay() const override { return display; }
    // The display value is set before the signal, so handlers that ask hasDisplay already see the
    // new value; the tests use code 7 (only logged), 2 (parks) and 1 (restores).
    void change(bool hasDisplayNow, int code)
    {
        display = hasDisplayNow;
        Q_EMIT sessionChanged(code);
    }
};

// logind as far as the watch asks it: the "auto" session's Id, GetSession,
// the session's properties, and PropertiesChanged on demand.
class FakeLogin1 : public QDBusVirtualObject
{
public:
    QString introspect(const QString &) const override { return {}; }

    // Also resets the read count, so propertyReads counts from this call on.
    void set(bool active, bool remote, bool answerProperties = true)
    {
        QMutexLocker lock(&m_mutex);
        m_active = active;
        m_remote = remote;
        m_answerProperties = answerProperties;
        m_propertyReads = 0;
    }

    int propertyReads()
    {
        QMutexLocker lock(&m_mutex);
        return m_propertyReads;
    }

    // The mutex guards the fields because messages may be handled off the test's thread. Every
    // call gets a reply and true is always returned: the "auto" session's Get gives "c7",
    // GetSession knows only c7, GetAll on c7's path gives Active, Remote and Id, and anything else
    // gets an error.
    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override
    {
        QMutexLocker lock(&m_mutex);
        const QString member = message.member();
        if (message.path().endsWith(QLatin1String("/session/auto")) && member == QLatin1String("Get")) {
            connection.send(message.createReply(QVariant::fromValue(QDBusVariant(QStringLiteral("c7")))));
            return true;
        }
        if (member == QLatin1String("GetSession")) {
            if (message.arguments().value(0).toString() == QLatin1String("c7"))
                connection.send(message.createReply(QVariant::fromValue(QDBusObjectPath(kSessionPath))));
            else
                connection.send(message.createErrorReply(QStringLiteral("org.freedesktop.login1.NoSuchSession"), {}));
            return true;
        }
        // With answerProperties false the GetAll falls through to the generic error, which the
        // "query fails" row relies on.
        if (message.path() == kSessionPath && member == QLatin1String("GetAll") && m_answerProperties) {
            const QVariantMap properties{{QStringLiteral("Active"), m_active}, {QStringLiteral("Remote"), m_remote},
                                         {QStringLiteral("Id"), QStringLiteral("c7")}};
            connection.send(message.createReply(QVariant(properties)));
            ++m_propertyReads;
            return true;
        }
        connection.send(message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.Failed"), QStringLiteral("no")));
        return true;
    }

private:
    QMutex m_mutex;
    bool m_active = true;
    bool m_remote = false;
    bool m_answerProperties = true;
    int m_propertyReads = 0;
};

// Emits PropertiesChanged from c7's path with the interface name, the changed map and an empty
// invalidated list, the signal's standard arguments.
void sendActive(const QDBusConnection &bus, const QVariantMap &changed)
{
    QDBusMessage signal = QDBusMessage::createSignal(kSessionPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                     QStringLiteral("PropertiesChanged"));
    signal << kSessionInterface << changed << QStringList();
    bus.send(signal);
}

} // namespace

class TestWindowParking : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_logPath;
    FakeLogin1 m_login1;
    // Built with an empty name and not connected until initTestCase replaces it.
    QDBusConnection m_fakeBus = QDBusConnection(QString());

    // Counts the records with this message in the current slot's log file.
    int logCount(const QString &message) const
    {
        return int(NRAppTestLog::withMessage(NRAppTestLog::readFile(m_logPath), message).size());
    }

    // SubPath lets the one virtual object answer every path below /org/freedesktop/login1,
    // including session/auto and session/c7; claiming the name then makes callers find it.
    void serveLogin1()
    {
        m_fakeBus.registerVirtualObject(QStringLiteral("/org/freedesktop/login1"), &m_login1, QDBusConnection::SubPath);
        m_fakeBus.registerService(kLogin1);
    }
    // cleanup calls this after every slot, so each slot starts with no logind unless it serves
    // one.
    void withdrawLogin1()
    {
        m_fakeBus.unregisterService(kLogin1);
        m_fakeBus.unregisterObject(QStringLiteral("/org/freedesktop/login1"), QDBusConnection::UnregisterTree);
    }

    // Five windows: plain, minimised, overlay, without native window, not shown.
    struct Windows
    {
        // Only plain qualifies for parking: minimised and overlay are not natively visible,
        // noHandle has no handle, and notShown is never shown.
        QWindow plain, minimised, overlay, noHandle, notShown;
        QList<QWindow *> all() { return {&plain, &minimised, &overlay, &noHandle, &notShown}; }
    };
    static void prepare(Windows &w, FakeOps &fake)
    {
        // Handles 1, 2, 3 and 5; noHandle is absent and so gets 0.
        fake.handles = {{&w.plain, 1}, {&w.minimised, 2}, {&w.overlay, 3}, {&w.notShown, 5}};
        fake.notShowable = {2, 3};
        for (QWindow *window : {&w.plain, &w.minimised, &w.overlay, &w.noHandle})
            window->show();
    }

private Q_SLOTS:
    void initTestCase()
    {
        m_logPath = m_dir.filePath(QStringLiteral("test.log"));
        m_fakeBus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("fake-login1"));
        QVERIFY2(m_fakeBus.isConnected(), "no session bus");
    }

    void init()
    {
        // A fresh log file per slot, so the counts only see this slot's records.
        QFile::remove(m_logPath);
        QVERIFY(Norvik::Core::NRLogger::instance()->setLogFile(m_logPath));
        // By default logind reports an active, local session.
        m_login1.set(true, false);
    }

    void cleanup() { withdrawLogin1(); }

    // Columns: the display at park time, whether already parked, the expected return (a re-check
    // is wanted), the handles expected hidden, and the expected first-sighting flag.
    void parkAll_data()
    {
        QTest::addColumn<bool>("display");
        QTest::addColumn<bool>("parkedBefore");
        QTest::addColumn<bool>("scheduleCheck");
        QTest::addColumn<QList<quintptr>>("hidden");
        QTest::addColumn<bool>("seenOnce");
        QTest::newRow("display, watching") << true << false << false << QList<quintptr>{} << false;
        QTest::newRow("display, parked: first sighting") << true << true << true << QList<quintptr>{} << true;
        // Only the plain window: not the minimised one, the overlay, the one
        // without native window or the one not shown.
        QTest::newRow("no display") << false << false << true << QList<quintptr>{1} << false;
        QTest::newRow("no display, parked again") << false << true << true << QList<quintptr>{1} << false;
    }

    // Trace: with no display and not parked, only handle 1 is hidden, true is returned and parked
    // becomes true; with a display while parked nothing is hidden but the first sighting is
    // counted and a re-check asked for.
    void parkAll()
    {
        QFETCH(bool, display);
        QFETCH(bool, parkedBefore);
        Windows w;
        FakeOps fake;
        prepare(w, fake);
        WindowParker parker(fake.ops());
        parker.parked = parkedBefore;
        fake.display = display;
        QFETCH(bool, scheduleCheck);
        QFETCH(QList<quintptr>, hidden);
        QFETCH(bool, seenOnce);
        QCOMPARE(parker.parkAllWindows(w.all()), scheduleCheck);
        QCOMPARE(fake.hides, hidden);
        QCOMPARE(parker.parkedWindows.size(), fake.hides.size());
        QCOMPARE(parker.displaySeenOnce, seenOnce);
        // displayPresent records what this call found.
        QCOMPARE(parker.displayPresent, display);
        QCOMPARE(parker.parked, parkedBefore || !display);
    }

    // Each row parks with no display, then runs one restore check per letter.
    void restoreChecks_data()
    {
        // Each letter one check: D the display is there, N it is not.
        QTest::addColumn<QString>("checks");
        QTest::addColumn<QString>("again"); // what each check answers: 1 check again, 0 done
        QTest::addColumn<int>("shownAtLast");
        // Trace "DNDD": sighting 1 asks again; N resets the count and asks again; D is sighting 1
        // again; the next D restores, answers done and leaves shown 1. "DDD": the third check
        // comes after the restore.
        QTest::newRow("two sightings") << "DD" << "10" << 1;
        QTest::newRow("gone again after one") << "DNDD" << "1110" << 1;
        QTest::newRow("still gone") << "NNN" << "111" << 0;
        QTest::newRow("after the restore") << "DDD" << "100" << 0;
    }

    void restoreChecks()
    {
        QFETCH(QString, checks);
        QFETCH(QString, again);
        Windows w;
        FakeOps fake;
        prepare(w, fake);
        WindowParker parker(fake.ops());
        fake.display = false;
        QVERIFY(parker.parkAllWindows(w.all()));
        // Starts at -1, so the 0 expected in "still gone" and "after the restore" shows each check
        // writes it even when nothing is shown.
        int shown = -1;
        for (int i = 0; i < checks.size(); ++i) {
            fake.display = checks.at(i) == QLatin1Char('D');
            QCOMPARE(parker.restoreParkedWindows(shown), again.at(i) == QLatin1Char('1'));
        }
        QFETCH(int, shownAtLast);
        QCOMPARE(shown, shownAtLast);
        // Checked only for rows that end restored.
        if (!parker.parked) {
            QCOMPARE(fake.shows, QList<quintptr>{1});
            QVERIFY(parker.parkedWindows.isEmpty());
            QVERIFY(parker.displaySeenOnce); // stays set until the next park
        }
    }

    // Between park and restore one window is closed, one hidden by the program and one given a new
    // handle; the restore shows only the unchanged one.
    void restoreDropsChangedWindows()
    {
        FakeOps fake;
        auto closed = std::make_unique<QWindow>();
        QWindow kept, hiddenByProgram, recreated;
        fake.handles = {{closed.get(), 1}, {&kept, 2}, {&hiddenByProgram, 3}, {&recreated, 4}};
        for (QWindow *window : {closed.get(), &kept, &hiddenByProgram, &recreated})
            window->show();
        WindowParker parker(fake.ops());
        fake.display = false;
        QVERIFY(parker.parkAllWindows({closed.get(), &kept, &hiddenByProgram, &recreated}));
        QCOMPARE(parker.parkedWindows.size(), 4);
        // Parking again lists no handle twice.
        fake.hiddenNatively.clear();
        // kept is natively visible again but already listed, so the list stays at 4.
        parker.parkWindow(&kept);
        QCOMPARE(parker.parkedWindows.size(), 4);

        fake.handles.remove(closed.get());
        closed.reset();
        hiddenByProgram.hide();
        fake.handles[&recreated] = 40;
        fake.display = true;
        int shown = 0;
        // The first check is a first sighting and asks again; the second restores handle 2 only,
        // answers done and empties the list.
        QVERIFY(parker.restoreParkedWindows(shown));
        QVERIFY(!parker.restoreParkedWindows(shown));
        QCOMPARE(shown, 1);
        QCOMPARE(fake.shows, QList<quintptr>{2});
        QVERIFY(parker.parkedWindows.isEmpty());
    }

    // The joining: session changes park, a window shown meanwhile is hidden
    // too, two re-checks with the display bring the windows back.
    void sessionChangesAndShownWindows()
    {
        auto presence = std::make_unique<ScriptedPresence>();
        // A raw pointer kept before ownership moves into the watch, to drive the presence by hand.
        ScriptedPresence *scripted = presence.get();
        auto watch = std::make_unique<NRSessionDisplayWatch>(std::move(presence), 20);
        FakeOps fake;
        QWindow main, later, whileWatching;
        fake.handles = {{&main, 1}, {&later, 2}, {&whileWatching, 3}};
        NRNativeWindowOps ops = fake.ops();
        // Cleared so that the parking asks the watch for the display and not FakeOps.display.
        ops.hasDisplay = nullptr; // asked of the watch
        NRWindowParking parking(std::move(watch), ops, 30);
        main.show();
        parking.start();
        QVERIFY(!parking.parker().parked);

        // Lock and the like: only logged.
        scripted->change(false, 7);
        // Code 7 with no display hides nothing and schedules no re-check.
        QVERIFY(fake.hides.isEmpty());
        QVERIFY(!parking.recheckPending());

        // A window shown while watching is left alone.
        whileWatching.show();
        // A short wait for the show to be handled; with the display still there nothing is hidden.
        QTest::qWait(20);
        QVERIFY(fake.hides.isEmpty());

        // Code 2 parks the two shown windows, 1 and 3; their order is not fixed, hence the sort.
        scripted->change(false, 2);
        QList<quintptr> hides = fake.hides;
        std::sort(hides.begin(), hides.end());
        QCOMPARE(hides, (QList<quintptr>{1, 3}));
        QVERIFY(parking.recheckPending());
        // A window shown while parked is hidden too, as the third hide, and logged once.
        later.show();
        QTRY_COMPARE(fake.hides.size(), 3);
        QCOMPARE(fake.hides.last(), quintptr(2));
        QCOMPARE(logCount(QStringLiteral("Window shown while the session has no display - hidden until it has one")), 1);

        // The display is back: after the two re-checks all three windows are shown, and no
        // re-check is left pending.
        scripted->change(true, 1);
        QTRY_COMPARE(fake.shows.size(), 3);
        QVERIFY(!parking.parker().parked);
        QVERIFY(!parking.recheckPending());
        const auto changes = NRAppTestLog::withMessage(NRAppTestLog::readFile(m_logPath), QStringLiteral("Session change"));
        QCOMPARE(changes.size(), 3);
        // Three session-change records: code 7 without a display key, code 2 with two parked
        // windows, code 1 with display true.
        QVERIFY(!NRAppTestLog::context(changes.at(0)).contains(QStringLiteral("display")));
        QCOMPARE(NRAppTestLog::context(changes.at(1)).value(QStringLiteral("parkedWindows")).toInt(), 2);
        QCOMPARE(NRAppTestLog::context(changes.at(2)).value(QStringLiteral("display")).toBool(), true);
        QCOMPARE(logCount(QStringLiteral("Session has a display again - windows shown")), 1);
    }

    void startedWithoutDisplay()
    {
        auto presence = std::make_unique<ScriptedPresence>();
        presence->display = false;
        FakeOps fake;
        QWindow main;
        fake.handles = {{&main, 1}};
        NRNativeWindowOps ops = fake.ops();
        ops.hasDisplay = nullptr;
        main.show();
        // The presence reports no display from the start, so start hides main at once and
        // schedules a re-check.
        NRWindowParking parking(std::make_unique<NRSessionDisplayWatch>(std::move(presence), 20), ops, 5000);
        parking.start();
        QCOMPARE(fake.hides, QList<quintptr>{1});
        QVERIFY(parking.recheckPending());
        QCOMPARE(logCount(QStringLiteral("Started without a display - windows hidden until the session has one")), 1);
    }

    // The native operations on the test's X server: hidden behind the
    // toolkit's back (it still calls the window visible), shown again; an
    // input-transparent overlay is never parked.
    void nativeOperations()
    {
        // The real operations for the test's X server.
        const NRNativeWindowOps ops = platformWindowOps(nullptr);
        QVERIFY(ops.hasDisplay());
        QWindow window, overlay;
        // An input-transparent overlay, which isNativeVisible reports as not visible, so it is
        // never parked.
        overlay.setFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowTransparentForInput);
        QVERIFY(ops.nativeHandle(&window) == 0); // no native window yet
        QVERIFY(ops.nativeHandle(nullptr) == 0);
        window.show();
        overlay.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        const quintptr handle = ops.nativeHandle(&window);
        QVERIFY(handle != 0);
        QVERIFY(ops.isNativeVisible(handle));
        QVERIFY(!ops.isNativeVisible(ops.nativeHandle(&overlay)));

        // Hidden natively: the toolkit still reports the window visible, but it loses exposure.
        ops.hideNative(handle);
        QVERIFY(!ops.isNativeVisible(handle));
        QVERIFY(window.isVisible());
        QTRY_VERIFY(!window.isExposed());
        ops.showNative(handle);
        QVERIFY(ops.isNativeVisible(handle));
        QTRY_VERIFY(window.isExposed());
    }

    // The watch against logind's stand-in: found, followed, each Active change
    // a code (remote ones 3 and 4), and a session found without a display.
    void watchAgainstLogind()
    {
        // Served before the watch exists, so its first attempt finds logind.
        serveLogin1();
        auto presence = std::make_unique<NRLogindSessionPresence>(NRLogindSessionPresence::Bus::Session);
        NRLogindSessionPresence *logind = presence.get();
        NRSessionDisplayWatch watch(std::move(presence), 20);
        QSignalSpy changes(&watch, &NRSessionDisplayWatch::sessionChanged);
        QSignalSpy started(&watch, &NRSessionDisplayWatch::watchingStarted);
        QSignalSpy failedFirst(&watch, &NRSessionDisplayWatch::firstAttemptFailed);
        QTRY_VERIFY(watch.isRegistered());
        // Changes are sent after the first read was answered, as logind's
        // signals follow its earlier replies.
        QTRY_VERIFY(m_login1.propertyReads() >= 1);
        // The path comes from the GetSession reply for c7.
        QCOMPARE(logind->sessionPath(), kSessionPath);
        // One attempt, since logind answered at once; watchingStarted is not emitted for it, as
        // the counts below show.
        QCOMPARE(watch.attempts(), 1);
        QVERIFY(watch.hasDisplay());

        // Active false gives code 2 and no display.
        sendActive(m_fakeBus, {{QStringLiteral("Active"), false}});
        QTRY_COMPARE(changes.size(), 1);
        QCOMPARE(changes.at(0).at(0).toInt(), 2);
        QVERIFY(!watch.hasDisplay());
        // Unrelated properties change nothing.
        sendActive(m_fakeBus, {{QStringLiteral("IdleHint"), true}});
        // Remote and Active true in one change give code 3 and the display back; Active false
        // while remote then gives code 4.
        sendActive(m_fakeBus, {{QStringLiteral("Remote"), true}, {QStringLiteral("Active"), true}});
        QTRY_COMPARE(changes.size(), 2);
        QCOMPARE(changes.at(1).at(0).toInt(), 3);
        QVERIFY(watch.hasDisplay());
        sendActive(m_fakeBus, {{QStringLiteral("Active"), false}});
        QTRY_COMPARE(changes.size(), 3);
        QCOMPARE(changes.at(2).at(0).toInt(), 4);
        QCOMPARE(started.size(), 0);
        QCOMPARE(failedFirst.size(), 0);
    }

    void sessionFoundWithoutDisplay_data()
    {
        QTest::addColumn<bool>("active");
        QTest::addColumn<bool>("answerProperties");
        QTest::addColumn<bool>("display");
        QTest::newRow("inactive") << false << true << false;
        QTest::newRow("active") << true << true << true;
        // When the property query fails, the watch assumes a display and reports no change.
        QTest::newRow("query fails: display") << false << false << true;
    }

    void sessionFoundWithoutDisplay()
    {
        QFETCH(bool, display);
        QFETCH(bool, active);
        QFETCH(bool, answerProperties);
        // Set before serving, so the very first property read sees it; an inactive session makes
        // the watch report code 2 by itself.
        m_login1.set(active, false, answerProperties);
        serveLogin1();
        auto presence = std::make_unique<NRLogindSessionPresence>(NRLogindSessionPresence::Bus::Session);
        NRSessionDisplayWatch watch(std::move(presence), 20);
        QSignalSpy changes(&watch, &NRSessionDisplayWatch::sessionChanged);
        QTRY_VERIFY(watch.isRegistered());
        if (!display) {
            QTRY_COMPARE(changes.size(), 1);
            QCOMPARE(changes.at(0).at(0).toInt(), 2);
        } else {
            // 50 ms gives a wrong change time to arrive.
            QTest::qWait(50);
            QVERIFY(changes.isEmpty());
        }
        QCOMPARE(watch.hasDisplay(), display);
    }

    // Without logind the watch tries again and starts once logind is there;
    // when it never comes, it gives up after sixty attempts.
    void retriesWithoutLogind()
    {
        // No logind is served, since cleanup withdrew it, so the first attempts fail.
        auto watch = std::make_unique<NRSessionDisplayWatch>(
            std::make_unique<NRLogindSessionPresence>(NRLogindSessionPresence::Bus::Session), 20);
        NRSessionDisplayWatch *raw = watch.get();
        QSignalSpy started(raw, &NRSessionDisplayWatch::watchingStarted);
        // Default-built operations; the end-to-end test below shows they act on the real X server.
        NRWindowParking parking(std::move(watch), NRNativeWindowOps{}, 5000);
        parking.start();
        // The retry notice is logged once, not once per attempt.
        QTRY_COMPARE(logCount(QStringLiteral("Session change notifications are not available yet - trying again")), 1);
        QTRY_VERIFY(raw->attempts() >= 3);
        serveLogin1();
        QTRY_COMPARE(started.size(), 1);
        // The signal carries the attempt count, at least 3 because logind appeared only after
        // three attempts.
        QVERIFY(started.at(0).at(0).toInt() >= 3);
        QVERIFY(raw->isRegistered());
        QCOMPARE(logCount(QStringLiteral("Session change notifications available")), 1);

        withdrawLogin1();
        NRSessionDisplayWatch never(std::make_unique<NRLogindSessionPresence>(NRLogindSessionPresence::Bus::Session), 5);
        QSignalSpy abandoned(&never, &NRSessionDisplayWatch::watchingAbandoned);
        // Never served: after 60 attempts the watch gives up and says so once.
        QTRY_COMPARE_WITH_TIMEOUT(abandoned.size(), 1, 20000);
        QCOMPARE(abandoned.at(0).at(0).toInt(), 60);
        QCOMPARE(never.attempts(), 60);
        // 50 ms later the count is still 60.
        QTest::qWait(50);
        QCOMPARE(never.attempts(), 60); // silent from then on
    }

    // End to end: logind's stand-in says the display is gone, the program's
    // windows leave the X server; back, they return after two re-checks.
    void parksRealWindowsOnLogindChange()
    {
        serveLogin1();
        auto watch = std::make_unique<NRSessionDisplayWatch>(
            std::make_unique<NRLogindSessionPresence>(NRLogindSessionPresence::Bus::Session), 20);
        NRSessionDisplayWatch *raw = watch.get();
        QWindow window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        NRWindowParking parking(std::move(watch), NRNativeWindowOps{}, 30);
        parking.start();
        QTRY_VERIFY(raw->isRegistered());
        QTRY_VERIFY(m_login1.propertyReads() >= 1);
        // The X window id that NRX11WindowMapping checks.
        const quintptr handle = quintptr(window.winId());

        // Active false parks the window: unmapped on the X server, yet still visible to the
        // toolkit.
        sendActive(m_fakeBus, {{QStringLiteral("Active"), false}});
        QTRY_VERIFY(parking.parker().parked);
        QVERIFY(!Norvik::Platform::NRX11WindowMapping::isMapped(handle));
        QVERIFY(window.isVisible());
        // Active true brings it back after the re-checks: mapped and exposed again.
        sendActive(m_fakeBus, {{QStringLiteral("Active"), true}});
        QTRY_VERIFY(!parking.parker().parked);
        QVERIFY(Norvik::Platform::NRX11WindowMapping::isMapped(handle));
        QTRY_VERIFY(window.isExposed());
    }
};

// Creates the application and runs every private slot in turn, with init before and cleanup after
// each.
QTEST_MAIN(TestWindowParking)
#include "tst_window_parking.moc"
