// Inventory synchronisation: the snapshot's fingerprint against a digest
// computed apart, the INVENTORY_PUSH message, and the send decisions through
// a real management channel to the reference server; a collector destroyed
// while its worker runs.
#include "Agent/NRInventoryCollector.h"
#include "Agent/NRInventoryCollectorPrivate.h"
#include "Agent/NRManagementChannel.h"
#include "Agent/NRManagementChannelPrivate.h"

#include "NRTestLog.h"
#include "NRTestServer.h"

#include "Norvik/Core/NRLogger.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSemaphore>
#include <QSignalSpy>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <atomic>
#include <memory>

using Norvik::Agent::NRInventoryCollector;
using Norvik::Agent::NRInventoryCollectorPrivate;
using Norvik::Agent::NRInventorySnapshot;
using Norvik::Agent::NRManagementChannel;
using Norvik::Core::NRLogger;
using Norvik::Core::NRLogLevel;

namespace {

constexpr int kWaitMs = 30000;

// Builds a snapshot with only cpu, one RAM module, bios and one program filled. The hash is
// computed last by the collector's own snapshotHash over the filled fields, so every caller gets
// the same fingerprint. The digest test compares that fingerprint with a fixed value.
NRInventorySnapshot smallSnapshot()
{
    NRInventorySnapshot s;
    s.cpu = {{QStringLiteral("model"), QStringLiteral("X")}, {QStringLiteral("logicalCores"), 4}};
    s.ramModules = {QJsonObject{{QStringLiteral("sizeMB"), 8192}}};
    s.bios = {{QStringLiteral("vendor"), QStringLiteral("V")}};
    s.programs = {QJsonObject{{QStringLiteral("name"), QStringLiteral("a")}, {QStringLiteral("version"), QStringLiteral("1")}}};
    // collectedAt is filled so the digest test can change it and show that it does not reach the
    // fingerprint.
    s.collectedAt = QStringLiteral("2026-01-02T03:04:05Z");
    s.hash = NRInventoryCollector::snapshotHash(s);
    return s;
}

// Shapes every field so that each conversion in buildInventoryPush has a case: RAM totals, volumes
// against whole disks, used space, address choice and install-date forms.
NRInventorySnapshot fullSnapshot()
{
    NRInventorySnapshot s;
    s.cpu = {{QStringLiteral("model"), QStringLiteral("Intel(R) Core(TM) i7-8750H CPU @ 2.20GHz")},
             {QStringLiteral("logicalCores"), 12}, {QStringLiteral("physicalCores"), 6}};
    // The third module has no sizeMB. The pushed total is 24576 = 16384 + 8192, so a module
    // without a size adds nothing.
    s.ramModules = {QJsonObject{{QStringLiteral("sizeMB"), 16384}}, QJsonObject{{QStringLiteral("sizeMB"), 8192}},
                    QJsonObject{{QStringLiteral("slot"), QStringLiteral("DIMM 3")}}};
    // Only the last three entries carry a mountPoint. The push keeps three disks, so the first
    // entry (model and size only) is left out. The efi volume has 0 total and 0 free, and the fuse
    // volume has more free than total (10 against 12).
    s.disks = {QJsonObject{{QStringLiteral("model"), QStringLiteral("Samsung SSD")}, {QStringLiteral("sizeGB"), 465}},
               QJsonObject{{QStringLiteral("mountPoint"), QStringLiteral("/")}, {QStringLiteral("displayName"), QStringLiteral("/")},
                           {QStringLiteral("fileSystem"), QStringLiteral("ext4")}, {QStringLiteral("totalGB"), 457},
                           {QStringLiteral("freeGB"), 100}},
               QJsonObject{{QStringLiteral("mountPoint"), QStringLiteral("/boot/efi")}, {QStringLiteral("displayName"), QStringLiteral("efi")},
                           {QStringLiteral("fileSystem"), QStringLiteral("vfat")}, {QStringLiteral("totalGB"), 0},
                           {QStringLiteral("freeGB"), 0}},
               QJsonObject{{QStringLiteral("mountPoint"), QStringLiteral("/mnt/odd")}, {QStringLiteral("displayName"), QStringLiteral("odd")},
                           {QStringLiteral("fileSystem"), QStringLiteral("fuse")}, {QStringLiteral("totalGB"), 10},
                           {QStringLiteral("freeGB"), 12}}};
    s.gpus = {QJsonObject{{QStringLiteral("model"), QStringLiteral("AMD Navi 21")}, {QStringLiteral("vramMB"), 16368}}};
    s.networkAdapters = {
        QJsonObject{{QStringLiteral("name"), QStringLiteral("wlp2s0")}, {QStringLiteral("macAddress"), QStringLiteral("A0:B1:C2:00:00:02")},
                    {QStringLiteral("addresses"), QJsonArray{QJsonObject{{QStringLiteral("ip"), QStringLiteral("fe80::1")}},
                                                             QJsonObject{{QStringLiteral("ip"), QStringLiteral("192.168.1.33")}},
                                                             QJsonObject{{QStringLiteral("ip"), QStringLiteral("192.168.1.34")}}}}},
        QJsonObject{{QStringLiteral("name"), QStringLiteral("v6only")}, {QStringLiteral("macAddress"), QStringLiteral("02:00:00:00:00:01")},
                    {QStringLiteral("addresses"), QJsonArray{QJsonObject{{QStringLiteral("ip"), QStringLiteral("2001:db8::5")}}}}}};
    // There are three installDate forms: eight digits, an empty string and one with slashes.
    // pushMessage checks how each is converted.
    s.programs = {QJsonObject{{QStringLiteral("name"), QStringLiteral("adduser")}, {QStringLiteral("version"), QStringLiteral("3.134")},
                              {QStringLiteral("publisher"), QStringLiteral("Debian")}, {QStringLiteral("installDate"), QStringLiteral("20230610")}},
                  QJsonObject{{QStringLiteral("name"), QStringLiteral("zlib1g")}, {QStringLiteral("version"), QStringLiteral("1:1.2.13")},
                              {QStringLiteral("publisher"), QStringLiteral("Mark")}, {QStringLiteral("installDate"), QString()}},
                  QJsonObject{{QStringLiteral("name"), QStringLiteral("odd")}, {QStringLiteral("version"), QStringLiteral("1")},
                              {QStringLiteral("publisher"), QString()}, {QStringLiteral("installDate"), QStringLiteral("2023/06/10")}}};
    // The hash is taken after every field is set, so it covers all of them.
    s.hash = NRInventoryCollector::snapshotHash(s);
    return s;
}

} // namespace

class TestInventorySync : public QObject
{
    Q_OBJECT

private:
    // Holds the per-test log files. It is removed with the test object.
    QTemporaryDir m_dir;
    QString m_logPath;
    // Counts the tests so that each one writes to its own numbered log file.
    int m_logIndex = 0;
    // One reference server is started once in initTestCase and shared by all tests.
    NRTestServer m_server;
    QString m_admin;
    // The device registered once. syncThroughManagementChannel and requestsWhileCollecting use its
    // id; realSnapshotStored registers its own device.
    NRTestServer::Device m_device;

    // Reads the current test's log file again on every call, so checks made after more activity
    // also see the newer records.
    QList<QJsonObject> logRecords(const QString &msg) const { return nrLogContexts(m_logPath, msg); }

    // Asks the server for every message it recorded from the device, then counts only those of
    // type INVENTORY_PUSH. Other message types do not raise the count.
    int pushesReceived(const QString &deviceId)
    {
        const QJsonArray messages = m_server.get(QStringLiteral("/test/management/received?deviceId=%1").arg(deviceId),
                                                 NRTestServer::bearer(m_admin))
                                        .data().value(QStringLiteral("messages")).toArray();
        return int(std::count_if(messages.begin(), messages.end(), [](const QJsonValue &m) {
            return m.toObject().value(QStringLiteral("type")).toString() == QLatin1String("INVENTORY_PUSH");
        }));
    }

    // Waits until the server has taken `count` pushes of the device.
    bool serverHas(const QString &deviceId, int count)
    {
        // qWaitFor polls the condition while processing events, so the collector's queued signals
        // keep running during the wait.
        return QTest::qWaitFor([&] { return pushesReceived(deviceId) >= count; }, kWaitMs);
    }

    // Returns what the server stored as the device's reported state after a push, as read back
    // through its test endpoint.
    QJsonObject reported(const QString &deviceId)
    {
        return m_server.get(QStringLiteral("/test/devices/%1/reported").arg(deviceId), NRTestServer::bearer(m_admin)).data();
    }

    // Connects a collector to a channel the way the agent does: sends go through sendMessage, and
    // each connect lets the collector send what it owes.
    static void wire(NRInventoryCollector &collector, NRManagementChannel &channel)
    {
        // The lambda captures the channel by reference. Callers declare the channel before the
        // collector, so the channel is destroyed after the collector.
        collector.setSender([&channel](const QJsonObject &m) { return channel.sendMessage(m); });
        // The connected signal drives onChannelConnected. This is the path by which an upload owed
        // while offline goes out once the channel comes up.
        QObject::connect(&channel, &NRManagementChannel::connected, &collector, &NRInventoryCollector::onChannelConnected);
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // On failure the server's output is shown, so a start error can be read in the test log.
        QVERIFY2(m_server.start(), qPrintable(m_server.output()));
        m_admin = m_server.adminToken();
        m_device = m_server.registerDevice(m_admin, QStringLiteral("inventoried-pc"));
        QVERIFY(!m_device.id.isEmpty());
    }

    void init()
    {
        // Opens a new numbered file before each test, so the per-test counts of log messages start
        // at zero.
        m_logPath = m_dir.filePath(QStringLiteral("inventory-%1.log").arg(++m_logIndex));
        QVERIFY(NRLogger::instance()->setLogFile(m_logPath));
        // Sets the lowest level, so every message that the tests count reaches the file whatever
        // level it is logged at.
        NRLogger::instance()->setMinLevel(NRLogLevel::Trace);
    }

    void hashMatchesIndependentDigest()
    {
        // sha256sum of the compact, key-sorted JSON of hardware and software.
        NRInventorySnapshot s = smallSnapshot();
        // The snapshot's fingerprint must equal this fixed digest of the same data, computed apart
        // from the collector.
        QCOMPARE(s.hash, QStringLiteral("b36e2a3cb3377eefd19886d52bed766bc7f7da42256bc6db78fe007a6bd2a1ad"));
        // Changing only collectedAt must leave the fingerprint unchanged. Otherwise every
        // collection would look new and be sent again.
        s.collectedAt = QStringLiteral("2027-01-01T00:00:00Z");
        QCOMPARE(NRInventoryCollector::snapshotHash(s), smallSnapshot().hash);
        // Adding a monitor must change the fingerprint, which shows that hardware fields count and
        // only the time is left out.
        s.monitors = {QJsonObject{{QStringLiteral("width"), 1920}}};
        QVERIFY(NRInventoryCollector::snapshotHash(s) != smallSnapshot().hash);
    }

    void pushMessage()
    {
        const QJsonObject m = NRInventoryCollector::buildInventoryPush(QStringLiteral("dev-1"), fullSnapshot());
        QCOMPARE(m.value(QStringLiteral("type")).toString(), QStringLiteral("INVENTORY_PUSH"));
        QCOMPARE(m.value(QStringLiteral("deviceId")).toString(), QStringLiteral("dev-1"));
        const QJsonObject hw = m.value(QStringLiteral("hardware")).toObject();
        QCOMPARE(hw.value(QStringLiteral("cpuModel")).toString(), QStringLiteral("Intel(R) Core(TM) i7-8750H CPU @ 2.20GHz"));
        // logicalCores (12) is chosen over physicalCores (6). cpuCores_data covers the other
        // cases.
        QCOMPARE(hw.value(QStringLiteral("cpuCores")).toInt(), 12);
        // 16384 + 8192 = 24576. The module without sizeMB adds nothing.
        QCOMPARE(hw.value(QStringLiteral("totalMemoryMb")).toInteger(), 24576);
        // The OS fields come from the running system through QSysInfo, not from the snapshot,
        // which has no OS fields.
        QCOMPARE(hw.value(QStringLiteral("osName")).toString(), QSysInfo::prettyProductName());
        QCOMPARE(hw.value(QStringLiteral("osVersion")).toString(), QSysInfo::productVersion());
        QCOMPARE(hw.value(QStringLiteral("osArch")).toString(), QSysInfo::currentCpuArchitecture());
        // Volumes only, with the server's key names; used space below 1 GiB or negative is 0.
        const QJsonArray disks = hw.value(QStringLiteral("disks")).toArray();
        QCOMPARE(disks.size(), 3);
        // Keys are renamed to the server's spelling (filesystem, totalGb), and usedGb is total
        // minus free: 457 - 100 = 357.
        QCOMPARE(disks.at(0).toObject(), (QJsonObject{{"device", "/"}, {"mountPoint", "/"}, {"filesystem", "ext4"},
                                                      {"totalGb", 457}, {"usedGb", 357}}));
        // For the efi volume, total 0 minus free 0 is 0, below 1 GiB. toInt(-1) makes a missing
        // key show as -1, not 0.
        QCOMPARE(disks.at(1).toObject().value(QStringLiteral("usedGb")).toInt(-1), 0);
        // For the fuse volume, 10 - 12 = -2, which is negative and is reported as 0.
        QCOMPARE(disks.at(2).toObject().value(QStringLiteral("usedGb")).toInt(-1), 0);
        // vramMB becomes vramMb. The value 16368 passes through unchanged.
        QCOMPARE(hw.value(QStringLiteral("gpus")).toArray(), (QJsonArray{QJsonObject{{"model", "AMD Navi 21"}, {"vramMb", 16368}}}));
        const QJsonArray nics = hw.value(QStringLiteral("nics")).toArray();
        // ip4 takes the first IPv4 address (.33, not .34) even though an IPv6 one comes first in
        // the list. speed is always sent, here 0.
        QCOMPARE(nics.at(0).toObject(), (QJsonObject{{"iface", "wlp2s0"}, {"mac", "A0:B1:C2:00:00:02"}, {"ip4", "192.168.1.33"},
                                                     {"ip6", "fe80::1"}, {"speed", 0}}));
        // An adapter with only IPv6 still gets an ip4 key, holding an empty string.
        QCOMPARE(nics.at(1).toObject(), (QJsonObject{{"iface", "v6only"}, {"mac", "02:00:00:00:00:01"}, {"ip4", ""},
                                                     {"ip6", "2001:db8::5"}, {"speed", 0}}));
        const QJsonArray software = m.value(QStringLiteral("software")).toArray();
        // The eight-digit installDate is rewritten with dashes and sent as installedAt.
        QCOMPARE(software.at(0).toObject(), (QJsonObject{{"name", "adduser"}, {"version", "3.134"}, {"publisher", "Debian"},
                                                         {"installedAt", "2023-06-10"}}));
        // An empty installDate becomes null, not an empty string.
        QVERIFY(software.at(1).toObject().value(QStringLiteral("installedAt")).isNull());
        // A date that is not eight digits is passed on exactly as it came.
        QCOMPARE(software.at(2).toObject().value(QStringLiteral("installedAt")).toString(), QStringLiteral("2023/06/10"));
    }

    // The rows fix the choice of cpuCores: logicalCores when present, physicalCores only when
    // logicalCores is absent, and 0 otherwise.
    void cpuCores_data()
    {
        QTest::addColumn<QJsonObject>("cpu");
        QTest::addColumn<int>("cores");
        QTest::newRow("physical when logical is missing") << QJsonObject{{"physicalCores", 8}} << 8;
        QTest::newRow("logical first") << QJsonObject{{"logicalCores", 16}, {"physicalCores", 8}} << 16;
        QTest::newRow("neither") << QJsonObject{{"model", "x"}} << 0;
        // A logicalCores key that is present but not a number still blocks the fallback: the
        // result is 0, not 8.
        QTest::newRow("not a number") << QJsonObject{{"logicalCores", "many"}, {"physicalCores", 8}} << 0;
    }

    void cpuCores()
    {
        QFETCH(QJsonObject, cpu);
        NRInventorySnapshot s;
        s.cpu = cpu;
        const QJsonObject m = NRInventoryCollector::buildInventoryPush(QStringLiteral("d"), s);
        // The default of -1 tells a missing cpuCores apart from a real 0, so the "neither" row
        // proves that 0 is actually sent.
        QTEST(m.value(QStringLiteral("hardware")).toObject().value(QStringLiteral("cpuCores")).toInt(-1), "cores");
    }

    // A collection still running when its collector goes is waited for, so
    // it never runs on past the program's end (its logging would reach a
    // logger already destroyed).
    void runningCollectionEndsWithItsCollector()
    {
        // These are atomic because the worker thread writes them while the test thread reads them.
        std::atomic<bool> started = false;
        std::atomic<bool> finished = false;
        {
            NRInventoryCollector collector;
            NRInventoryCollectorPrivate::get(&collector)->gather = [&] {
                started = true;
                QThread::msleep(300); // a collection takes a while
                finished = true;
                return fullSnapshot();
            };
            collector.syncNow();
            // The scope is left only once the worker is inside gather, so the collector is
            // destroyed mid-collection.
            QTRY_VERIFY(started.load());
        }
        // finished already being true proves that destroying the collector waited out the 300 ms
        // collection.
        QVERIFY(finished.load());
    }

    // The send decisions end to end, with a fixed inventory.
    void syncThroughManagementChannel()
    {
        NRManagementChannel channel;
        // A divisor of 1000 shortens the channel's reconnect waits, so the drop below is recovered
        // within milliseconds.
        Norvik::Agent::NRManagementChannelPrivate::get(&channel)->delayDivisor = 1000;
        NRInventoryCollector collector;
        // The inventory is fixed, so every collection has the same hash, and the unchanged and
        // forced cases below do not depend on this machine.
        NRInventoryCollectorPrivate::get(&collector)->gather = [] { return fullSnapshot(); };
        wire(collector, channel);
        collector.setDeviceId(m_device.id);
        QSignalSpy started(&collector, &NRInventoryCollector::syncStarted);
        QSignalSpy completed(&collector, &NRInventoryCollector::syncCompleted);

        // Started before the channel is up: owed, and sent once it connects.
        collector.start();
        // start collects at once. With no channel up, the send fails and the first completion
        // reports that.
        QVERIFY(completed.wait(kWaitMs));
        QCOMPARE(completed.last(), (QVariantList{false, QStringLiteral("The management channel is not connected")}));
        // The failed send is remembered as owed, and the periodic timer keeps running.
        QVERIFY(NRInventoryCollectorPrivate::get(&collector)->uploadPending);
        QVERIFY(NRInventoryCollectorPrivate::get(&collector)->timer.isActive());
        channel.connectToServer(m_server.baseUrl(), m_device.id, m_device.secret);
        // Connecting emits connected, which runs onChannelConnected. That pays the owed upload and
        // gives the second completion.
        QVERIFY(QTest::qWaitFor([&] { return completed.count() == 2; }, kWaitMs));
        QCOMPARE(completed.last(), (QVariantList{true, QString()}));
        QVERIFY(serverHas(m_device.id, 1));
        // The server keeps what the push carried. macAddresses is built from the nics' mac values.
        QJsonObject stored = reported(m_device.id);
        QCOMPARE(stored.value(QStringLiteral("cpuModel")).toString(), QStringLiteral("Intel(R) Core(TM) i7-8750H CPU @ 2.20GHz"));
        QCOMPARE(stored.value(QStringLiteral("totalMemoryMb")).toInteger(), 24576);
        QCOMPARE(stored.value(QStringLiteral("osName")).toString(), QSysInfo::prettyProductName());
        QVERIFY(stored.value(QStringLiteral("macAddresses")).toArray().contains(QStringLiteral("A0:B1:C2:00:00:02")));
        const auto sentLog = logRecords(QStringLiteral("Inventory sent"));
        // Exactly one send is logged, and its hash equals the fixed snapshot's, so the sent
        // fingerprint is the one stored as last sent.
        QCOMPARE(sentLog.size(), 1);
        QCOMPARE(sentLog.first().value(QStringLiteral("hash")).toString(), fullSnapshot().hash);

        // The daily tick with nothing changed sends nothing.
        collector.syncNow();
        QVERIFY(QTest::qWaitFor([&] { return completed.count() == 3; }, kWaitMs));
        // A collection matching the last sent hash completes as not sent with an empty error. A
        // skip is not a failure.
        QCOMPARE(completed.last(), (QVariantList{false, QString()}));
        QCOMPARE(logRecords(QStringLiteral("Inventory unchanged, skipping upload")).size(), 1);

        // A reconnect with nothing owed collects nothing.
        const int startedBefore = int(started.count());
        // The spy is made before the drop, so a reconnect that happens during the post call is
        // still counted.
        QSignalSpy reconnected(&channel, &NRManagementChannel::connected);
        // The server closes the device's channel. The channel reconnects by itself after its
        // shortened wait.
        m_server.post(QStringLiteral("/test/management/drop"), {{QStringLiteral("deviceId"), m_device.id}}, NRTestServer::bearer(m_admin));
        // The request's own wait may already have seen the reconnect.
        QVERIFY(!reconnected.isEmpty() || reconnected.wait(kWaitMs));
        // Runs any queued onChannelConnected before counting. With nothing owed it must not start
        // a collection.
        QCoreApplication::processEvents();
        QCOMPARE(started.count(), startedBefore);

        // Forced: sent again although unchanged.
        collector.forceSync();
        QVERIFY(QTest::qWaitFor([&] { return completed.count() == 4; }, kWaitMs));
        QCOMPARE(completed.last(), (QVariantList{true, QString()}));
        QVERIFY(serverHas(m_device.id, 2));
        QCOMPARE(logRecords(QStringLiteral("Inventory sent")).last().value(QStringLiteral("forced")).toBool(), true);

        // The same id keeps the hash; another one sends whatever the hash.
        collector.setDeviceId(m_device.id);
        QVERIFY(!NRInventoryCollectorPrivate::get(&collector)->lastSentHash.isEmpty());
        // A different id clears lastSentHash, so the next collection is sent whatever its hash.
        collector.setDeviceId(QStringLiteral("other-device"));
        QVERIFY(NRInventoryCollectorPrivate::get(&collector)->lastSentHash.isEmpty());
        // stop halts the periodic timer. The channel is closed in an orderly way, so nothing
        // reconnects after the test.
        collector.stop();
        QVERIFY(!NRInventoryCollectorPrivate::get(&collector)->timer.isActive());
        channel.disconnectFromServer();
    }

    // One collection runs at a time; requests made meanwhile are dropped.
    void requestsWhileCollecting()
    {
        // The semaphore is shared and captured by value, so the worker's copy of gather keeps it
        // alive for as long as the worker runs.
        auto release = std::make_shared<QSemaphore>();
        NRInventoryCollector collector;
        NRInventoryCollectorPrivate::get(&collector)->gather = [release] {
            // Blocks the worker until the test releases it, which holds the first collection open
            // while the other requests come in.
            release->acquire();
            return smallSnapshot();
        };
        collector.setDeviceId(m_device.id);
        QJsonObject sentMessage;
        // The sender stub keeps the last message and reports success, so the collection completes
        // as sent without a channel.
        collector.setSender([&sentMessage](const QJsonObject &m) {
            sentMessage = m;
            return true;
        });
        QSignalSpy started(&collector, &NRInventoryCollector::syncStarted);
        QSignalSpy completed(&collector, &NRInventoryCollector::syncCompleted);
        QSignalSpy collectingChanged(&collector, &NRInventoryCollector::collectingChanged);
        // The first call starts a collection. The second call and the forceSync arrive while it
        // runs and are dropped, each with a log record.
        collector.syncNow();
        collector.syncNow();
        collector.forceSync();
        // collecting is already true when syncNow returns, before the worker is released.
        QVERIFY(collector.collecting());
        QCOMPARE(started.count(), 1);
        QCOMPARE(logRecords(QStringLiteral("Inventory collection already in progress, skipping")).size(), 2);
        release->release();
        QVERIFY(completed.wait(kWaitMs));
        QCOMPARE(completed.count(), 1);
        // There are two changes: true when the collection began and false when it ended. The
        // dropped requests caused none.
        QCOMPARE(collectingChanged.count(), 2);
        QVERIFY(!collector.collecting());
        // The running collection was not forced.
        QCOMPARE(logRecords(QStringLiteral("Inventory sent")).first().value(QStringLiteral("forced")).toBool(), false);
        // The message handed to the sender carries smallSnapshot's cpu model.
        QCOMPARE(sentMessage.value(QStringLiteral("hardware")).toObject().value(QStringLiteral("cpuModel")).toString(), QStringLiteral("X"));
    }

    void withoutDeviceIdOrSender()
    {
        NRInventoryCollector collector;
        NRInventoryCollectorPrivate::get(&collector)->gather = [] { return smallSnapshot(); };
        QSignalSpy completed(&collector, &NRInventoryCollector::syncCompleted);
        collector.syncNow();
        QVERIFY(completed.wait(kWaitMs));
        // Without a device id the collection completes unsent with this reason, and the failure is
        // logged.
        QCOMPARE(completed.last(), (QVariantList{false, QStringLiteral("deviceId not set")}));
        QCOMPARE(logRecords(QStringLiteral("Cannot upload inventory: deviceId not set")).size(), 1);
        collector.setDeviceId(QStringLiteral("d"));
        collector.syncNow(); // no sender: not sent, owed
        QVERIFY(completed.wait(kWaitMs));
        QCOMPARE(completed.last(), (QVariantList{false, QStringLiteral("The management channel is not connected")}));
        // The failed send is owed, the same as in the case of an unconnected channel.
        QVERIFY(NRInventoryCollectorPrivate::get(&collector)->uploadPending);
    }

    // Destroyed while its worker gathers: the worker's hand-over reaches nobody.
    void destroyedWhileCollecting()
    {
        // Everything the worker needs is held in shared pointers captured by value, so it outlives
        // the collector's scope.
        auto release = std::make_shared<QSemaphore>();
        auto gathered = std::make_shared<std::atomic<bool>>(false);
        // A weak reference observes the hand-over without keeping it alive.
        std::weak_ptr<Norvik::Agent::NRInventoryHandover> handover;
        {
            NRInventoryCollector collector;
            NRInventoryCollectorPrivate::get(&collector)->gather = [release, gathered] {
                release->acquire();
                gathered->store(true);
                return smallSnapshot();
            };
            collector.setDeviceId(QStringLiteral("d"));
            // qFatal aborts the test run if the sender of the destroyed collector is still called.
            collector.setSender([](const QJsonObject &) {
                qFatal("a destroyed collector sent");
                return false;
            });
            // The hand-over pointer is copied while the collector exists, so its lifetime can be
            // watched after the collector is gone.
            handover = NRInventoryCollectorPrivate::get(&collector)->handover;
            collector.syncNow();
        }
        // The worker is released only after the collector has been destroyed, so its result
        // arrives with no collector to receive it.
        release->release();
        // The worker finishes and its thread object is deleted; the shared
        // hand-over goes with the last of them.
        QVERIFY(QTest::qWaitFor([&handover] { return handover.expired(); }, kWaitMs));
        // gather ran to its end, so the hand-over expiring is not because the worker was abandoned
        // early.
        QVERIFY(gathered->load());
    }

    // A real collection of this machine, stored by the server.
    void realSnapshotStored()
    {
        // A separate device, so its server-side push count starts at zero for this test.
        const NRTestServer::Device device = m_server.registerDevice(m_admin, QStringLiteral("real-pc"));
        NRManagementChannel channel;
        NRInventoryCollector collector;
        wire(collector, channel);
        collector.setDeviceId(device.id);
        QSignalSpy connected(&channel, &NRManagementChannel::connected);
        channel.connectToServer(m_server.baseUrl(), device.id, device.secret);
        // Waiting for connected before start means the first collection is sent directly instead
        // of becoming owed.
        QVERIFY(connected.wait(kWaitMs));
        QSignalSpy completed(&collector, &NRInventoryCollector::syncCompleted);
        collector.start();
        QVERIFY(completed.wait(kWaitMs));
        QCOMPARE(completed.last(), (QVariantList{true, QString()}));
        QVERIFY(serverHas(device.id, 1));
        const QJsonObject stored = reported(device.id);
        QCOMPARE(stored.value(QStringLiteral("osName")).toString(), QSysInfo::prettyProductName());
        // A real collection of this machine is expected to find at least one installed program,
        // stored under inventory.software.
        QVERIFY(!stored.value(QStringLiteral("inventory")).toObject().value(QStringLiteral("software")).toArray().isEmpty());
        collector.stop();
        channel.disconnectFromServer();
    }
};

QTEST_GUILESS_MAIN(TestInventorySync)
#include "tst_inventory_sync.moc"
