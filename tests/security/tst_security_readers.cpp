#include "securitytest.h"

#include "Security/NRAccessPolicy.h"
#include "Security/NRSecuritySettings.h"

#include <QThread>

#include <atomic>
#include <unistd.h>

using Norvik::Tessel::NRAccessPolicy;
using Norvik::Tessel::NRSecuritySettings;
using SecurityTest::Entries;

namespace {
const QString kAbsent = QStringLiteral("<absent>");
} // namespace

class TestSecurityReaders : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_tmp;
    SecurityTest::Stores m_stores;
    int m_n = 0;

    // "<absent>" leaves the key out; anything else is written as the text an
    // administrator would type.
    void putRaw(bool machine, const QString &key, const QString &value)
    {
        if (value == kAbsent)
            return;
        if (machine)
            m_stores.putMachine({{key, value}});
        else
            m_stores.putUser({{key, value}});
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(::geteuid() != 0, "this test must run as an ordinary user");
        QVERIFY(m_tmp.isValid());
    }
    void init() { m_stores.reset(m_tmp.path(), ++m_n); }
    void cleanup() { m_stores.unlockMachine(); }

    // Every input of the approval decision in one table: both stores' modes as
    // stored text, the mode the session handler adopted from the server (it
    // records 2 or 0 in the user store and sets its own auto-approve flag),
    // and whether the technician is trusted.
    void approvalDecision_data()
    {
        QTest::addColumn<QString>("machineMode");
        QTest::addColumn<QString>("userMode");
        QTest::addColumn<int>("serverAdopted"); // -1: nothing adopted
        QTest::addColumn<bool>("localAutoApprove");
        QTest::addColumn<bool>("trusted");
        QTest::addColumn<int>("expected");
        QTest::addColumn<bool>("whitelistOnly");

        const QString a = kAbsent;
        // clang-format off
        QTest::newRow("machine prompt turns user auto into ask") << "0" << "2" << -1 << true << true << 0 << false;
        QTest::newRow("machine prompt keeps a refusal") << "0" << "3" << -1 << false << false << 2 << true;
        QTest::newRow("machine prompt, user prompt") << "0" << "0" << -1 << true << true << 0 << false;
        QTest::newRow("user whitelist, untrusted") << a << "3" << -1 << true << false << 2 << true;
        QTest::newRow("user whitelist, trusted") << a << "3" << -1 << false << true << 1 << true;
        QTest::newRow("user password only approves") << a << "1" << -1 << false << false << 1 << false;
        QTest::newRow("user auto approves") << a << "2" << -1 << false << false << 1 << false;
        QTest::newRow("user prompt asks despite local flag") << a << "0" << -1 << true << true << 0 << false;
        QTest::newRow("no mode anywhere, local flag set") << a << a << -1 << true << false << 1 << false;
        QTest::newRow("no mode anywhere, local flag clear") << a << a << -1 << false << true << 0 << false;
        QTest::newRow("machine whitelist, user password, untrusted") << "3" << "1" << -1 << false << false << 2 << true;
        QTest::newRow("machine whitelist, user password, trusted") << "3" << "1" << -1 << false << true << 1 << true;
        QTest::newRow("machine whitelist keeps user's ask") << "3" << "0" << -1 << false << true << 0 << true;
        QTest::newRow("machine auto cannot widen user's ask") << "2" << "0" << -1 << true << true << 0 << false;
        QTest::newRow("machine password only leaves decision") << "1" << "2" << -1 << false << false << 1 << false;
        QTest::newRow("machine mode is not the user's mode") << "2" << a << -1 << false << true << 0 << false;
        QTest::newRow("unknown user mode follows local flag (set)") << a << "7" << -1 << true << false << 1 << false;
        QTest::newRow("unknown user mode follows local flag (clear)") << a << "7" << -1 << false << true << 0 << false;
        QTest::newRow("negative user mode follows local flag") << a << "-5" << -1 << false << true << 0 << false;
        QTest::newRow("text user mode reads as unset") << a << "auto" << -1 << true << false << 1 << false;
        QTest::newRow("text machine mode restricts nothing") << "whitelist" << "2" << -1 << false << false << 1 << false;
        QTest::newRow("unknown machine mode restricts nothing") << "9" << "1" << -1 << false << false << 1 << false;
        QTest::newRow("server auto adopted over user prompt") << a << "0" << 2 << true << false << 1 << false;
        QTest::newRow("server prompt adopted over user auto") << a << "2" << 0 << false << true << 0 << false;
        QTest::newRow("server auto adopted, machine prompt asks") << "0" << a << 2 << true << true << 0 << false;
        QTest::newRow("server auto adopted, machine whitelist refuses") << "3" << a << 2 << true << false << 2 << true;
        QTest::newRow("server prompt adopted over user whitelist") << a << "3" << 0 << false << false << 0 << false;
        // clang-format on
    }
    void approvalDecision()
    {
        QFETCH(QString, machineMode);
        QFETCH(QString, userMode);
        QFETCH(int, serverAdopted);
        QFETCH(bool, localAutoApprove);
        QFETCH(bool, trusted);
        QFETCH(int, expected);
        QFETCH(bool, whitelistOnly);

        putRaw(true, QStringLiteral("security/approvalMode"), machineMode);
        putRaw(false, QStringLiteral("security/approvalMode"), userMode);
        if (serverAdopted >= 0) {
            NRSecuritySettings::recordServerApprovalMode(serverAdopted, QStringLiteral("auto"), QStringLiteral("dev-1"));
        }
        const NRAccessPolicy policy = NRSecuritySettings::readAccessPolicy();
        QCOMPARE(policy.approvalDecision(localAutoApprove, trusted), expected);
        QCOMPARE(policy.isWhitelistOnly(), whitelistOnly);
    }

    void approvalModesStayRaw()
    {
        m_stores.putMachine({{"security/approvalMode", 7}});
        m_stores.putUser({{"security/approvalMode", "bogus"}});
        const NRAccessPolicy p = NRSecuritySettings::readAccessPolicy();
        QCOMPARE(p.machineApprovalMode, 7);
        QCOMPARE(p.userApprovalMode, -1);
    }

    void accessPolicyMachineFirst()
    {
        m_stores.putMachine({{"security/allowedIpRanges", QStringList{"10.0.0.0/8"}},
                             {"security/allowedTimeStart", "08:00"}});
        m_stores.putUser({{"security/allowedIpRanges", QStringList{"192.168.1.0/24", "172.16.0.0/12"}},
                          {"security/allowedTimeStart", "09:00"},
                          {"security/allowedTimeEnd", "18:30"},
                          {"security/trustedTechnicians", QStringList{"alice", "bob"}},
                          {"security/allowedDaysOfWeek", QVariantList{1, 3, 7}}});
        const NRAccessPolicy p = NRSecuritySettings::readAccessPolicy();
        QCOMPARE(p.allowedIpRanges, QStringList{"10.0.0.0/8"});
        QCOMPARE(p.allowedTimeStart, QStringLiteral("08:00"));
        QCOMPARE(p.allowedTimeEnd, QStringLiteral("18:30"));
        QCOMPARE(p.trustedTechnicians, (QStringList{"alice", "bob"}));
        QCOMPARE(p.allowedDaysOfWeek, (QList<int>{1, 3, 7}));
    }

    void accessPolicyEmptyStores()
    {
        const NRAccessPolicy p = NRSecuritySettings::readAccessPolicy();
        QVERIFY(p.allowedIpRanges.isEmpty());
        QVERIFY(p.allowedTimeStart.isEmpty());
        QVERIFY(p.allowedTimeEnd.isEmpty());
        QVERIFY(p.allowedDaysOfWeek.isEmpty()); // not Monday to Friday
        QVERIFY(p.trustedTechnicians.isEmpty());
        QCOMPARE(p.userApprovalMode, -1);
        QCOMPARE(p.machineApprovalMode, -1);
    }

    void damagedDayListStillRestricts()
    {
        SecurityTest::Stores::writeRaw(m_stores.machineFile(), "[security]\nallowedDaysOfWeek=monday, x\n");
        const NRAccessPolicy p = NRSecuritySettings::readAccessPolicy();
        QCOMPARE(p.allowedDaysOfWeek, (QList<int>{0, 0}));
    }

    void sessionPolicy_data()
    {
        QTest::addColumn<QByteArray>("machine");
        QTest::addColumn<QByteArray>("user");
        QTest::addColumn<QList<int>>("expected"); // black, watermark, lock, inactivity, max duration

        QTest::newRow("defaults") << QByteArray() << QByteArray() << QList<int>{0, 0, 0, 0, 0};
        QTest::newRow("user values")
            << QByteArray()
            << QByteArray("[session]\nblackScreenOnConnect=true\nshowWatermark=true\nlockOnDisconnect=true\n"
                          "inactivityTimeoutMinutes=30\nmaxDurationMinutes=120\n")
            << QList<int>{1, 1, 1, 30, 120};
        QTest::newRow("machine first")
            << QByteArray("[session]\nblackScreenOnConnect=false\ninactivityTimeoutMinutes=5\n")
            << QByteArray("[session]\nblackScreenOnConnect=true\ninactivityTimeoutMinutes=30\nshowWatermark=true\n")
            << QList<int>{0, 1, 0, 5, 0};
        QTest::newRow("hand-edited values read as defaults or clamps")
            << QByteArray("[session]\nblackScreenOnConnect=perhaps\nshowWatermark=1\ninactivityTimeoutMinutes=-20\n"
                          "maxDurationMinutes=99999999999\n")
            << QByteArray("[session]\nlockOnDisconnect=2\n")
            << QList<int>{0, 1, 0, 0, 1440};
    }
    void sessionPolicy()
    {
        QFETCH(QByteArray, machine);
        QFETCH(QByteArray, user);
        QFETCH(QList<int>, expected);
        if (!machine.isEmpty())
            SecurityTest::Stores::writeRaw(m_stores.machineFile(), machine);
        if (!user.isEmpty())
            SecurityTest::Stores::writeRaw(m_stores.userFile(), user);
        const auto p = NRSecuritySettings::readSessionPolicy();
        QCOMPARE((QList<int>{p.blackScreenOnConnect, p.showWatermark, p.lockOnDisconnect, p.inactivityTimeoutMinutes,
                             p.maxDurationMinutes}),
                 expected);
    }

    void redirectPermissions_data()
    {
        QTest::addColumn<QString>("machine");
        QTest::addColumn<QString>("user");
        QTest::addColumn<bool>("redirect");       // allowUsb()
        QTest::addColumn<bool>("plain");          // isPermissionAllowed("allowUsb")
        QTest::addColumn<bool>("machineOff");     // isMachinePolicyOff("allowUsb")

        const QString a = kAbsent;
        QTest::newRow("machine off, user on") << "false" << "true" << false << false << true;
        QTest::newRow("machine on, user off") << "true" << "false" << false << true << false;
        QTest::newRow("machine on, user absent") << "true" << a << true << true << false;
        QTest::newRow("both absent") << a << a << false << false << false;
        QTest::newRow("machine absent, user on") << a << "true" << true << true << false;
        QTest::newRow("damaged machine value reads as off") << "yes" << "true" << false << false << true;
        QTest::newRow("damaged user value reads as off") << "true" << "maybe" << false << true << false;
    }
    void redirectPermissions()
    {
        QFETCH(QString, machine);
        QFETCH(QString, user);
        QFETCH(bool, redirect);
        QFETCH(bool, plain);
        QFETCH(bool, machineOff);
        putRaw(true, QStringLiteral("permissions/allowUsb"), machine);
        putRaw(false, QStringLiteral("permissions/allowUsb"), user);
        QCOMPARE(NRSecuritySettings::allowUsb(), redirect);
        QCOMPARE(NRSecuritySettings::isRedirectPermissionAllowed(QStringLiteral("allowUsb")), redirect);
        QCOMPARE(NRSecuritySettings::isPermissionAllowed(QStringLiteral("allowUsb")), plain);
        QCOMPARE(NRSecuritySettings::isMachinePolicyOff(QStringLiteral("allowUsb")), machineOff);
        QCOMPARE(NRSecuritySettings::allowPrinter(), false);
        QCOMPARE(NRSecuritySettings::isMachinePolicyOff(QStringLiteral("allowPrinter")), false);
    }

    void permissionDefaultsAndDamage_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<bool>("expected");
        const QString a = kAbsent;
        QTest::newRow("input default") << "allowInput" << a << true;
        QTest::newRow("file transfer default") << "allowFileTransfer" << a << true;
        QTest::newRow("clipboard default") << "allowClipboard" << a << true;
        QTest::newRow("recording default") << "allowRecording" << a << true;
        QTest::newRow("audio default") << "allowAudio" << a << true;
        QTest::newRow("reboot default") << "allowReboot" << a << false;
        QTest::newRow("exec default") << "allowExec" << a << false;
        QTest::newRow("printer default") << "allowPrinter" << a << false;
        QTest::newRow("exec on") << "allowExec" << "true" << true;
        QTest::newRow("input off") << "allowInput" << "false" << false;
        QTest::newRow("numeric form") << "allowReboot" << "1" << true;
        QTest::newRow("damaged exec stays off") << "allowExec" << "yes" << false;
        QTest::newRow("damaged input stays default") << "allowInput" << "nope" << true;
    }
    void permissionDefaultsAndDamage()
    {
        QFETCH(QString, key);
        QFETCH(QString, stored);
        QFETCH(bool, expected);
        putRaw(false, QStringLiteral("permissions/") + key, stored);
        QCOMPARE(NRSecuritySettings::isPermissionAllowed(key), expected);
    }

    void permissionMachineFirst()
    {
        m_stores.putMachine({{"permissions/allowInput", false}});
        m_stores.putUser({{"permissions/allowInput", true}, {"permissions/allowExec", true}});
        QVERIFY(!NRSecuritySettings::isPermissionAllowed(QStringLiteral("allowInput")));
        QVERIFY(NRSecuritySettings::isPermissionAllowed(QStringLiteral("allowExec")));
    }

    void networkReaders_data()
    {
        QTest::addColumn<QString>("upload");
        QTest::addColumn<QString>("mode");
        QTest::addColumn<int>("expectedUpload");
        QTest::addColumn<bool>("relayOnly");
        const QString a = kAbsent;
        QTest::newRow("defaults") << a << a << 0 << false;
        QTest::newRow("no upper clamp") << "5000" << "1" << 5000 << true;
        QTest::newRow("peer-to-peer only is not relay only") << "10" << "2" << 10 << false;
        QTest::newRow("auto") << "10" << "0" << 10 << false;
        QTest::newRow("negative limit means none") << "-3" << "7" << 0 << false;
        QTest::newRow("text reads as default") << "fast" << "relay" << 0 << false;
    }
    void networkReaders()
    {
        QFETCH(QString, upload);
        QFETCH(QString, mode);
        QFETCH(int, expectedUpload);
        QFETCH(bool, relayOnly);
        putRaw(false, QStringLiteral("network/uploadLimitMbps"), upload);
        putRaw(false, QStringLiteral("network/connectionMode"), mode);
        QCOMPARE(NRSecuritySettings::uploadLimitMbps(), expectedUpload);
        QCOMPARE(NRSecuritySettings::isRelayOnly(), relayOnly);
    }

    void networkReadersMachineFirst()
    {
        m_stores.putMachine({{"network/connectionMode", 1}, {"network/uploadLimitMbps", 8}});
        m_stores.putUser({{"network/connectionMode", 0}, {"network/uploadLimitMbps", 100}});
        QVERIFY(NRSecuritySettings::isRelayOnly());
        QCOMPARE(NRSecuritySettings::uploadLimitMbps(), 8);
    }

    void serverApprovalRecord()
    {
        QCOMPARE(NRSecuritySettings::readServerApprovalRecord().lastServerApprovalMode, QString());
        // Only the user's store counts, even when the machine store has one.
        m_stores.putMachine({{"security/lastServerApprovalMode", "machine"}});
        QCOMPARE(NRSecuritySettings::readServerApprovalRecord().lastServerApprovalMode, QString());

        NRSecuritySettings::recordServerApprovalMode(2, QStringLiteral("auto_approve"), QStringLiteral("dev-9"));
        const auto r = NRSecuritySettings::readServerApprovalRecord();
        QCOMPARE(r.lastServerApprovalMode, QStringLiteral("auto_approve"));
        QCOMPARE(r.lastServerApprovalModeDevice, QStringLiteral("dev-9"));
        QCOMPARE(m_stores.userValue(QStringLiteral("security/approvalMode")).toInt(), 2);
    }

    void adoptRedirectPolicy()
    {
        using Pair = std::pair<bool, bool>;
        const QString devA = QStringLiteral("device-A");
        QCOMPARE(NRSecuritySettings::adoptServerRedirectPolicy(true, false, devA), Pair(true, true));
        QCOMPARE(m_stores.userValue(QStringLiteral("permissions/allowPrinter")).toString(), QStringLiteral("true"));
        QCOMPARE(m_stores.userValue(QStringLiteral("permissions/lastServerAllowPrinter")).toString(),
                 QStringLiteral("true"));
        QCOMPARE(m_stores.userValue(QStringLiteral("permissions/lastServerAllowUsb")).toString(),
                 QStringLiteral("false"));
        QCOMPARE(m_stores.userValue(QStringLiteral("permissions/lastServerRedirectDevice")).toString(), devA);
        QVERIFY(NRSecuritySettings::allowPrinter());

        QCOMPARE(NRSecuritySettings::adoptServerRedirectPolicy(true, false, devA), Pair(false, false));

        // The person at the PC turns printing off; the same push leaves that be.
        m_stores.putUser({{"permissions/allowPrinter", false}});
        QCOMPARE(NRSecuritySettings::adoptServerRedirectPolicy(true, false, devA), Pair(false, false));
        QVERIFY(!NRSecuritySettings::allowPrinter());

        QCOMPARE(NRSecuritySettings::adoptServerRedirectPolicy(false, false, devA), Pair(true, false));
        QCOMPARE(NRSecuritySettings::adoptServerRedirectPolicy(false, false, QStringLiteral("device-B")),
                 Pair(true, true));
        QCOMPARE(m_stores.userValue(QStringLiteral("permissions/lastServerRedirectDevice")).toString(),
                 QStringLiteral("device-B"));
    }

    void adoptIgnoresMachineStore()
    {
        // Keys the machine store holds are not the user's: adoption still writes.
        m_stores.putMachine({{"permissions/lastServerRedirectDevice", "device-A"},
                             {"permissions/lastServerAllowPrinter", true},
                             {"permissions/allowPrinter", true}});
        const auto adopted = NRSecuritySettings::adoptServerRedirectPolicy(true, true, QStringLiteral("device-A"));
        QCOMPARE(adopted, std::make_pair(true, true));
        QVERIFY(m_stores.userHas(QStringLiteral("permissions/allowPrinter")));
    }

    void readersOnSeveralThreads()
    {
        m_stores.putMachine({{"network/uploadLimitMbps", 7}});
        std::atomic<int> wrong{0};
        QList<QThread *> threads;
        for (int t = 0; t < 4; ++t) {
            threads.append(QThread::create([&wrong] {
                for (int i = 0; i < 100; ++i) {
                    if (NRSecuritySettings::uploadLimitMbps() != 7)
                        ++wrong;
                    NRSecuritySettings::isPermissionAllowed(QStringLiteral("allowInput"));
                }
            }));
            threads.last()->start();
        }
        for (int i = 0; i < 50; ++i)
            NRSecuritySettings::recordServerApprovalMode(i % 2 ? 2 : 0, QStringLiteral("m"), QStringLiteral("d"));
        for (QThread *t : threads) {
            t->wait();
            delete t;
        }
        QCOMPARE(wrong.load(), 0);
    }
};

QTEST_GUILESS_MAIN(TestSecurityReaders)
#include "tst_security_readers.moc"
