/*
 * Tests the security settings object's 39 properties: loading from a machine store and a per-user
 * store, clamping bad values, change signals, saving, server policy documents, proxy and logging
 * effects, and the store diagnostics. Before every test, init() points the stores at fresh files
 * numbered by m_n, sets the shared logger back to Info and marks the log. That way each test
 * starts from empty stores and counts only its own log lines. The defaults() table and
 * compareProperties() give the expected values and read them back by property name through the
 * meta-object system.
 */
#include "securitytest.h"

#include "Security/NRSecuritySettings.h"

#include <QDateTime>
#include <QMetaProperty>
#include <QNetworkProxy>
#include <QNetworkProxyFactory>
#include <QSignalSpy>

#include <unistd.h>
#include <utime.h>

using Norvik::Core::NRLogger;
using Norvik::Core::NRLogLevel;
using Norvik::Tessel::NRSecuritySettings;
using SecurityTest::Entries;

namespace {

using Values = QVariantMap;

// Every property with its default, in declaration order.
Values defaults()
{
    // A QVariantMap keeps its keys sorted, so iterating this table gives alphabetical order; only
    // its contents matter. allowedDaysOfWeek is wrapped with fromValue so the entry holds a
    // QList<int>, the same type the comparisons below build for that property.
    return {
        {"unattendedPassword", QString()}, {"approvalMode", 0}, {"trustedTechnicians", QStringList()},
        {"allowedIpRanges", QStringList()}, {"allowedTimeStart", QString()}, {"allowedTimeEnd", QString()},
        {"allowedDaysOfWeek", QVariant::fromValue(QList<int>{1, 2, 3, 4, 5})}, {"maxConcurrentSessions", 1},
        {"lockoutThreshold", 5}, {"lockoutDurationMinutes", 15}, {"allowInput", true}, {"allowFileTransfer", true},
        {"allowClipboard", true}, {"allowRecording", true}, {"allowReboot", false}, {"allowAudio", true},
        {"allowPrinter", false}, {"allowUsb", false}, {"allowExec", false}, {"blackScreenOnConnect", false},
        {"showNotification", true}, {"showWatermark", false}, {"lockOnDisconnect", false},
        {"inactivityTimeoutMinutes", 0}, {"maxDurationMinutes", 0}, {"allowCtrlAltDel", true},
        {"localInputPriority", false}, {"proxyType", 0}, {"proxyHost", QString()}, {"proxyPort", 0},
        {"proxyUsername", QString()}, {"proxyPassword", QString()}, {"uploadLimitMbps", 0},
        {"downloadLimitMbps", 0}, {"connectionMode", 0}, {"logRetentionDays", 90}, {"logConnections", true},
        {"logFileTransfers", true}, {"debugEnabled", false},
    };
}

// Reads each expected key through QObject::property. A failing QVERIFY2 records the failure and
// returns from this helper only, so the calling test goes on with its following lines.
void compareProperties(const QObject &o, const Values &expected)
{
    for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
        // An invalid QVariant here means the object has no property by that name, which the next
        // check reports with the key as its message.
        const QVariant actual = o.property(it.key().toLatin1().constData());
        QVERIFY2(actual.isValid(), qPrintable(it.key()));
        QVERIFY2(actual == it.value(),
                 qPrintable(QStringLiteral("%1: got %2, want %3")
                                .arg(it.key(), actual.toString(), it.value().toString())));
    }
}

} // namespace

// QTest runs the private slots in declaration order and calls init() and cleanup() around each of
// them. Slots with a _data twin run once per row of their table.
class TestSecuritySettings : public QObject
{
    Q_OBJECT

private:
    // Holds both store files, the log and the rotated log copies for the whole run, and is removed
    // when the test object is destroyed.
    QTemporaryDir m_tmp;
    // Gives access to the machine and user store files; reset() in init() moves it to new files
    // for each test.
    SecurityTest::Stores m_stores;
    // Reads the log file; count(), context() and withLevel() see only lines written after the last
    // mark().
    SecurityTest::Log m_log;
    // Incremented once per test so every test gets store files it has never used;
    // enforcingHiveDiagnostic also uses it to name its extra account files.
    int m_n = 0;
    // Rotated copies sit beside this file with suffixes .1, .2 and so on, as
    // retentionPrunesRotatedLogs creates them.
    QString logPath() const { return m_tmp.filePath(QStringLiteral("logs/tessel.log")); }

private Q_SLOTS:
    // Runs once before all tests. Root ignores file permission bits, so the chmod calls and
    // lockMachine() could not make a store unwritable, and the failure paths would go untested.
    void initTestCase()
    {
        QVERIFY2(::geteuid() != 0, "this test must run as an ordinary user");
        QVERIFY(m_tmp.isValid());
        // The log is opened once for the whole run; each test narrows its view with mark() rather
        // than reopening.
        m_log.open(logPath());
    }
    // Setting the level back here matters because loggingSettings and the debugEnabled rows of
    // saveLoadRoundTrip change the process-wide logger.
    void init()
    {
        m_stores.reset(m_tmp.path(), ++m_n);
        NRLogger::instance()->setMinLevel(NRLogLevel::Info);
        m_log.mark();
    }
    // Undoes lockMachine() so a locked machine store cannot leak into the next test, even when the
    // test failed early.
    void cleanup() { m_stores.unlockMachine(); }

    // Subtracting propertyOffset skips properties inherited from QObject, leaving the 39 this
    // class declares. The table also has 39 entries and every declared name must be in it, so the
    // two name sets are the same.
    void propertiesFollowTheTables()
    {
        const QMetaObject &mo = NRSecuritySettings::staticMetaObject;
        // The count checked here is what catches a property added without a row in defaults().
        QCOMPARE(mo.propertyCount() - mo.propertyOffset(), 39);
        const QStringList names = defaults().keys();
        for (int i = mo.propertyOffset(); i < mo.propertyCount(); ++i) {
            const QMetaProperty p = mo.property(i);
            QVERIFY2(names.contains(QLatin1String(p.name())), p.name());
            QVERIFY(p.isWritable());
            QVERIFY(p.hasNotifySignal());
        }
        // The table cannot show declaration order because it is sorted, so the first and last
        // declared names are checked directly.
        QCOMPARE(QLatin1String(mo.property(mo.propertyOffset()).name()), QLatin1String("unattendedPassword"));
        QCOMPARE(QLatin1String(mo.property(mo.propertyCount() - 1).name()), QLatin1String("debugEnabled"));
    }

    // init() writes no store files, so with nothing to read every property must come out at its
    // default.
    void emptyStoresLoadDefaults()
    {
        NRSecuritySettings s;
        compareProperties(s, defaults());
    }

    // For each key the machine store wins where it holds one: approvalMode reads 3, not the user's
    // 2. Keys only the user store has fill the gaps: maxConcurrentSessions 3, days {6, 7},
    // technicians, allowPrinter. connectionMode=2 held only by the user store still loads as 0.
    // Store keys do not always match property names: logging/retentionDays feeds logRetentionDays.
    void loadTakesMachineFirst()
    {
        m_stores.putMachine({{"security/approvalMode", 3}, {"session/showWatermark", true},
                             {"network/proxyHost", "machine.proxy"}, {"logging/retentionDays", 30}});
        m_stores.putUser({{"security/approvalMode", 2}, {"security/maxConcurrentSessions", 3},
                          {"session/showWatermark", false}, {"network/proxyHost", "user.proxy"},
                          {"security/allowedDaysOfWeek", QVariantList{6, 7}},
                          {"security/trustedTechnicians", QStringList{"alice"}},
                          {"permissions/allowPrinter", true}, {"network/connectionMode", 2}});
        NRSecuritySettings s;
        compareProperties(s, {{"approvalMode", 3}, {"maxConcurrentSessions", 3}, {"showWatermark", true},
                              {"proxyHost", "machine.proxy"}, {"logRetentionDays", 30},
                              {"allowedDaysOfWeek", QVariant::fromValue(QList<int>{6, 7})},
                              {"trustedTechnicians", QStringList{"alice"}}, {"allowPrinter", true},
                              {"connectionMode", 0}});
    }

    // Where both stores hold a redirect permission, false from either one wins. Here allowUsb is
    // false in the machine store and true in the user store, and allowPrinter is the other way
    // round; both read as false.
    void redirectRuleAtLoad()
    {
        m_stores.putMachine({{"permissions/allowUsb", false}, {"permissions/allowPrinter", true}});
        m_stores.putUser({{"permissions/allowUsb", true}, {"permissions/allowPrinter", false}});
        NRSecuritySettings s;
        compareProperties(s, {{"allowUsb", false}, {"allowPrinter", false}});
    }

    // Stores an administrator edited by hand: values of the wrong type, numbers
    // out of range and unknown modes read as the default or the nearest bound.
    void handEditedStores_data()
    {
        // The raw bytes are written to the machine store file exactly as typed.
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<Values>("expected");

        // On load, an out-of-range mode falls back to its default instead of being clamped.
        // approvalMode=7 gives 0, while the setter table below turns 9 into 3.
        QTest::newRow("unknown modes read as defaults")
            << QByteArray("[security]\napprovalMode=7\n[network]\nproxyType=9\nconnectionMode=-1\n")
            << Values{{"approvalMode", 0}, {"proxyType", 0}, {"connectionMode", 0}};
        QTest::newRow("modes of the wrong type")
            << QByteArray("[security]\napprovalMode=whitelist\n[network]\nproxyType=http\nconnectionMode=relay\n")
            << Values{{"approvalMode", 0}, {"proxyType", 0}, {"connectionMode", 0}};
        // Out-of-range numbers stop at the nearest bound. For example, sessions 9 gives 5, port
        // 70000 gives 65535, and retention 0 gives 1. 99999999999 does not fit in an int and still
        // lands on the 1440 upper bound.
        QTest::newRow("numbers clamp into range")
            << QByteArray("[security]\nmaxConcurrentSessions=9\nlockoutThreshold=-4\n"
                          "lockoutDurationMinutes=99999999999\n[session]\ninactivityTimeoutMinutes=5000\n"
                          "maxDurationMinutes=-1\n[network]\nproxyPort=70000\nuploadLimitMbps=5000\n"
                          "downloadLimitMbps=-2\n[logging]\nretentionDays=0\n")
            << Values{{"maxConcurrentSessions", 5}, {"lockoutThreshold", 1}, {"lockoutDurationMinutes", 1440},
                      {"inactivityTimeoutMinutes", 1440}, {"maxDurationMinutes", 0}, {"proxyPort", 65535},
                      {"uploadLimitMbps", 1000}, {"downloadLimitMbps", 0}, {"logRetentionDays", 1}};
        // Text that is not a whole number gives the default rather than a truncated value: 2.5
        // gives lockoutThreshold 5, not 2. An empty proxyPort reads as 0.
        QTest::newRow("numbers of the wrong type")
            << QByteArray("[security]\nmaxConcurrentSessions=many\nlockoutThreshold=2.5\n[network]\nproxyPort=\n")
            << Values{{"maxConcurrentSessions", 1}, {"lockoutThreshold", 5}, {"proxyPort", 0}};
        // Only 1 and TRUE are read as true here. maybe, yes and on fall back to each key's
        // default, so allowExec and debugEnabled stay false. showNotification=2 ends up true,
        // which is also its default.
        QTest::newRow("booleans of the wrong type")
            << QByteArray("[permissions]\nallowInput=maybe\nallowExec=yes\nallowReboot=1\n"
                          "[session]\nshowNotification=2\nlockOnDisconnect=TRUE\n[logging]\ndebugEnabled=on\n")
            << Values{{"allowInput", true}, {"allowExec", false}, {"allowReboot", true},
                      {"showNotification", true}, {"lockOnDisconnect", true}, {"debugEnabled", false}};
        // The INI reader splits an unquoted value at commas, so the technicians line becomes a
        // two-element list. Single values are accepted where a list is expected, so days=6 becomes
        // a list of one int.
        QTest::newRow("lists written by hand")
            << QByteArray("[security]\nallowedIpRanges=10.0.0.0/8\ntrustedTechnicians=alice, bob\n"
                          "allowedDaysOfWeek=6\nallowedTimeStart=09:00\n")
            << Values{{"allowedIpRanges", QStringList{"10.0.0.0/8"}},
                      {"trustedTechnicians", QStringList{"alice", "bob"}},
                      {"allowedDaysOfWeek", QVariant::fromValue(QList<int>{6})}, {"allowedTimeStart", "09:00"}};
        // The first byte is NUL, so building the QByteArray from the pointer alone would give an
        // empty array. Passing sizeof minus 1 keeps every byte except the terminating NUL.
        static const char garbage[] = "\x00\xff\xfe[[[\n=\n\x01\x02garbage==\n[security\napprovalMode\n";
        QTest::newRow("not a settings file at all") << QByteArray(garbage, sizeof garbage - 1) << defaults();
        // A key written before any group header is not in the security group, so approvalMode=3 is
        // ignored. The empty group and the empty key add nothing, and every property stays at its
        // default.
        QTest::newRow("group without keys and a key without group")
            << QByteArray("approvalMode=3\n[security]\n[]\n=5\n") << defaults();
    }
    // Writes the row's bytes through the helper's raw writer, so a settings writer cannot escape
    // or reformat them before the object loads.
    void handEditedStores()
    {
        QFETCH(QByteArray, text);
        QFETCH(Values, expected);
        SecurityTest::Stores::writeRaw(m_stores.machineFile(), text);
        NRSecuritySettings s;
        compareProperties(s, expected);
    }

    // Setters clamp to the same bounds the loader uses for numbers. For modes they clamp instead
    // of falling back: approval 9 gives 3, and connectionMode 3 gives 2. The value 2 is accepted
    // through the setter even though loading it from the user store gave 0.
    void settersClamp_data()
    {
        QTest::addColumn<QString>("property");
        QTest::addColumn<int>("input");
        QTest::addColumn<int>("expected");
        QTest::newRow("approval below") << "approvalMode" << -2 << 0;
        QTest::newRow("approval above") << "approvalMode" << 9 << 3;
        QTest::newRow("sessions above") << "maxConcurrentSessions" << 9 << 5;
        QTest::newRow("sessions below") << "maxConcurrentSessions" << 0 << 1;
        QTest::newRow("lockout threshold") << "lockoutThreshold" << 21 << 20;
        QTest::newRow("lockout minutes") << "lockoutDurationMinutes" << 0 << 1;
        QTest::newRow("lockout minutes above") << "lockoutDurationMinutes" << 1441 << 1440;
        QTest::newRow("inactivity") << "inactivityTimeoutMinutes" << -1 << 0;
        QTest::newRow("max duration") << "maxDurationMinutes" << 100000 << 1440;
        QTest::newRow("proxy type") << "proxyType" << 4 << 3;
        QTest::newRow("proxy port") << "proxyPort" << 65536 << 65535;
        QTest::newRow("upload") << "uploadLimitMbps" << 1001 << 1000;
        QTest::newRow("download") << "downloadLimitMbps" << -5 << 0;
        QTest::newRow("connection mode settable to p2p") << "connectionMode" << 2 << 2;
        QTest::newRow("connection mode above") << "connectionMode" << 3 << 2;
        QTest::newRow("retention") << "logRetentionDays" << 366 << 365;
        QTest::newRow("retention below") << "logRetentionDays" << 0 << 1;
    }
    // The notify signal is found through the meta-property, so one test body covers every property
    // in the table.
    void settersClamp()
    {
        QFETCH(QString, property);
        QFETCH(int, input);
        QFETCH(int, expected);
        NRSecuritySettings s;
        const QByteArray name = property.toLatin1();
        const QMetaProperty mp = s.metaObject()->property(s.metaObject()->indexOfProperty(name.constData()));
        QSignalSpy spy(&s, mp.notifySignal());
        // QObject::setProperty returns true for a declared, writable property, so a false result
        // means the name in the row is wrong.
        QVERIFY(s.setProperty(name.constData(), input));
        QCOMPARE(s.property(name.constData()).toInt(), expected);
        const int afterFirst = spy.count();
        // The same unclamped input is set again. Approval 9 clamps to the stored 3 once more, so
        // nothing changes and the spy count must stay put.
        QVERIFY(s.setProperty(name.constData(), input));
        QCOMPARE(spy.count(), afterFirst); // the same value again changes nothing
        // saveAll writes security/approvalMode (see saveAllAsAdministrator), so its absence in the
        // fresh machine store shows the setters never saved.
        QVERIFY(!m_stores.machineHas(QStringLiteral("security/approvalMode"))); // setters never write
    }

    // Each property belongs to one group signal. Setting sessions to 9 clamps to 5 and signals
    // once; the repeat 9 and the explicit 5 leave 5 in place and stay quiet. The IP ranges then
    // give the second access signal, and each repeated printer or logConnections set is silent.
    void setterSignalsOncePerChange()
    {
        NRSecuritySettings s;
        QSignalSpy access(&s, &NRSecuritySettings::accessControlChanged);
        QSignalSpy perms(&s, &NRSecuritySettings::permissionsChanged);
        QSignalSpy session(&s, &NRSecuritySettings::sessionBehaviorChanged);
        QSignalSpy network(&s, &NRSecuritySettings::networkChanged);
        QSignalSpy logging(&s, &NRSecuritySettings::loggingChanged);
        s.setMaxConcurrentSessions(9);
        s.setMaxConcurrentSessions(9);
        s.setMaxConcurrentSessions(5);
        s.setAllowedIpRanges({QStringLiteral("10.0.0.0/8")});
        s.setAllowPrinter(true);
        s.setAllowPrinter(true);
        s.setShowWatermark(true);
        s.setProxyHost(QStringLiteral("p"));
        s.setLogConnections(false);
        s.setLogConnections(false);
        QCOMPARE(access.count(), 2);
        QCOMPARE(perms.count(), 1);
        QCOMPARE(session.count(), 1);
        QCOMPARE(network.count(), 1);
        QCOMPARE(logging.count(), 1);
    }

    // The user store starts with allowUsb true, and the empty machine store lets that value load.
    // Setting it false then tests that the save writes false to both stores.
    void saveAllAsAdministrator()
    {
        m_stores.putUser({{"permissions/allowUsb", true}});
        NRSecuritySettings s;
        QSignalSpy committed(&s, &NRSecuritySettings::unattendedPasswordCommitted);
        s.setAllowPrinter(true);
        s.setAllowUsb(false);
        s.setApprovalMode(2);
        s.setAllowedDaysOfWeek({2, 4});
        // The commit signal fires once per save even when the password is empty and never changed.
        s.saveAll();
        QCOMPARE(committed.count(), 1);
        QCOMPARE(committed.at(0).at(0).toString(), QString()); // also when empty and unchanged

        QCOMPARE(m_stores.machineValue(QStringLiteral("security/approvalMode")).toInt(), 2);
        // The encrypted password key is written as an empty string when there is no password.
        QCOMPARE(m_stores.machineValue(QStringLiteral("security/unattendedPasswordEnc")).toString(), QString());
        // The redirect permissions agree in both stores.
        for (const char *key : {"permissions/allowPrinter", "permissions/allowUsb"}) {
            QCOMPARE(m_stores.userValue(QLatin1String(key)).toString(),
                     m_stores.machineValue(QLatin1String(key)).toString());
        }
        // These static readers take their values from the stores, so they show what other readers
        // of the saved policy will see.
        QVERIFY(NRSecuritySettings::allowPrinter());
        QVERIFY(!NRSecuritySettings::allowUsb());
        // The user's store got nothing else.
        QVERIFY(!m_stores.userHas(QStringLiteral("security/approvalMode")));
        // Adoption keys and the relay waiver are not the page's to write.
        QVERIFY(!m_stores.machineHas(QStringLiteral("network/allowSelfSignedRelay")));
        QVERIFY(!m_stores.machineHas(QStringLiteral("permissions/lastServerRedirectDevice")));

        // A second object built after the save must load every changed value back; the static
        // access policy reader must agree on the days.
        NRSecuritySettings reloaded;
        compareProperties(reloaded, {{"approvalMode", 2}, {"allowPrinter", true}, {"allowUsb", false},
                                     {"allowedDaysOfWeek", QVariant::fromValue(QList<int>{2, 4})}});
        QCOMPARE(NRSecuritySettings::readAccessPolicy().allowedDaysOfWeek, (QList<int>{2, 4}));
    }

    // Every property survives a save and a fresh load, including empty and
    // one-element lists, which a settings file writes in their own forms.
    void saveLoadRoundTrip_data()
    {
        // Each row sets its properties, saves, and checks that a fresh object reads them back
        // unchanged.
        QTest::addColumn<Values>("values");
        QTest::newRow("every value away from its default") << Values{
            {"unattendedPassword", "pw"}, {"approvalMode", 3}, {"trustedTechnicians", QStringList{"alice", "b, c"}},
            {"allowedIpRanges", QStringList{"10.0.0.0/8", "192.168.1.7"}}, {"allowedTimeStart", "22:00"},
            {"allowedTimeEnd", "06:30"}, {"allowedDaysOfWeek", QVariant::fromValue(QList<int>{6, 7})},
            {"maxConcurrentSessions", 4}, {"lockoutThreshold", 19}, {"lockoutDurationMinutes", 1439},
            {"allowInput", false}, {"allowFileTransfer", false}, {"allowClipboard", false},
            {"allowRecording", false}, {"allowReboot", true}, {"allowAudio", false}, {"allowPrinter", true},
            {"allowUsb", true}, {"allowExec", true}, {"blackScreenOnConnect", true}, {"showNotification", false},
            {"showWatermark", true}, {"lockOnDisconnect", true}, {"inactivityTimeoutMinutes", 45},
            {"maxDurationMinutes", 600}, {"allowCtrlAltDel", false}, {"localInputPriority", true},
            {"proxyType", 3}, {"proxyHost", "socks.example"}, {"proxyPort", 1080}, {"proxyUsername", "me"},
            {"proxyPassword", "pp"}, {"uploadLimitMbps", 250}, {"downloadLimitMbps", 999}, {"connectionMode", 1},
            {"logRetentionDays", 7}, {"logConnections", false}, {"logFileTransfers", false}, {"debugEnabled", true}};
        QTest::newRow("empty lists") << Values{{"trustedTechnicians", QStringList()},
                                               {"allowedIpRanges", QStringList()},
                                               {"allowedDaysOfWeek", QVariant::fromValue(QList<int>())}};
        QTest::newRow("one-element lists") << Values{{"trustedTechnicians", QStringList{"solo"}},
                                                     {"allowedIpRanges", QStringList{"::1"}},
                                                     {"allowedDaysOfWeek", QVariant::fromValue(QList<int>{3})}};
        // Each value is text the INI format treats as syntax: a leading @, an = and ;, a group
        // header and a backslash. Every one must come back exactly as typed.
        QTest::newRow("text that looks like settings syntax")
            << Values{{"proxyHost", "@Variant(x)"}, {"allowedTimeStart", "a=b;c"},
                      {"trustedTechnicians", QStringList{"[security]", "\\n"}}};
    }
    void saveLoadRoundTrip()
    {
        QFETCH(Values, values);
        {
            NRSecuritySettings s;
            // Keys are set in the map's sorted order; each property is set on its own, so the
            // order does not matter.
            for (auto it = values.cbegin(); it != values.cend(); ++it)
                QVERIFY(s.setProperty(it.key().toLatin1().constData(), it.value()));
            s.saveAll();
        }
        NRSecuritySettings reloaded;
        compareProperties(reloaded, values);
        // The first row turns debugEnabled on, which raises the global logger to Debug; this puts
        // it back to Info.
        NRLogger::instance()->setMinLevel(NRLogLevel::Info);
    }

    // Where the policy went, reported after each save and reset.
    void saveFinishedTellsWhere()
    {
        using Outcome = NRSecuritySettings::SaveOutcome;
        // saveFinished carries where the policy went and whether it was written. resetToDefaults
        // reports through the same signal.
        NRSecuritySettings s;
        QSignalSpy finished(&s, &NRSecuritySettings::saveFinished);
        s.setUnattendedPassword(QStringLiteral("secret-1"));
        s.saveAll();
        QCOMPARE(finished.count(), 1);
        QCOMPARE(finished.at(0), (QVariantList{int(Outcome::MachineWide), true}));

        // With the machine store locked, the save and the reset both fall back to the user store
        // and still count as written.
        m_stores.lockMachine();
        s.saveAll();
        QCOMPARE(finished.at(1), (QVariantList{int(Outcome::UserOnly), true}));
        s.resetToDefaults();
        QCOMPARE(finished.at(2), (QVariantList{int(Outcome::UserOnly), true}));

        // Neither store can be written: nothing is committed.
        QSignalSpy committed(&s, &NRSecuritySettings::unattendedPasswordCommitted);
        ::chmod(QFile::encodeName(QFileInfo(m_stores.userFile()).absolutePath()).constData(), 0555);
        ::chmod(QFile::encodeName(m_stores.userFile()).constData(), 0444);
        m_log.mark();
        s.saveAll();
        ::chmod(QFile::encodeName(QFileInfo(m_stores.userFile()).absolutePath()).constData(), 0755);
        ::chmod(QFile::encodeName(m_stores.userFile()).constData(), 0644);
        // A failed save reports Failed with false, commits no password and logs the write error
        // exactly once.
        QCOMPARE(finished.at(3), (QVariantList{int(Outcome::Failed), false}));
        QCOMPARE(committed.count(), 0);
        QCOMPARE(m_log.count(QStringLiteral("Could not write the security policy")), 1);
    }

    // The machine store holds sessions=2 and is then locked, so the object loads 2 but cannot
    // write the machine store.
    void saveWithoutMachineAccess()
    {
        m_stores.putMachine({{"security/maxConcurrentSessions", 2}});
        m_stores.lockMachine();
        NRSecuritySettings s;
        s.setMaxConcurrentSessions(4);
        s.setLockoutThreshold(9);
        m_log.mark();
        // The save lands in the user store: 4 and 9 go there while the machine store keeps 2. The
        // warning's context names the machine store file that could not be written.
        s.saveAll();

        const QString msg = QStringLiteral("Cannot write machine-wide security policy - these settings will not reach "
                                           "the receiver service. Run the console as an administrator to apply them "
                                           "machine-wide");
        QCOMPARE(m_log.count(msg), 1);
        QCOMPARE(m_log.context(msg).value(QStringLiteral("policyStore")).toString(), m_stores.machineFile());
        QCOMPARE(m_stores.userValue(QStringLiteral("security/lockoutThreshold")).toInt(), 9);
        QCOMPARE(m_stores.userValue(QStringLiteral("security/maxConcurrentSessions")).toInt(), 4);
        QCOMPARE(m_stores.machineValue(QStringLiteral("security/maxConcurrentSessions")).toInt(), 2);
        // Readers keep preferring what the machine store holds.
        NRSecuritySettings reloaded;
        // Because the machine store is read first, its 2 hides the user's 4. lockoutThreshold 9
        // exists only in the user store and shows through.
        QCOMPARE(reloaded.maxConcurrentSessions(), 2);
        QCOMPARE(reloaded.lockoutThreshold(), 9);

        // Reset takes the same path.
        m_log.mark();
        // Reset writes through the same fallback, so it logs the same warning once and writes the
        // default 5 to the user store.
        reloaded.resetToDefaults();
        QCOMPARE(m_log.count(msg), 1);
        QCOMPARE(m_stores.userValue(QStringLiteral("security/lockoutThreshold")).toInt(), 5);
    }

    // Only constructing an object is needed: loading from a user store while the machine store has
    // no keys logs the warning, naming both files.
    void perUserHiveWarning()
    {
        m_stores.putUser({{"security/approvalMode", 1}});
        m_log.mark();
        { NRSecuritySettings s; }
        const QString msg = QStringLiteral("Security settings are coming from the per-user hive - machine policy has "
                                           "never been written, so the receiver service runs on defaults instead of "
                                           "these values");
        QCOMPARE(m_log.count(msg), 1);
        QCOMPARE(m_log.context(msg).value(QStringLiteral("readingFrom")).toString(), m_stores.userFile());
        QCOMPARE(m_log.context(msg).value(QStringLiteral("policyStore")).toString(), m_stores.machineFile());

        // Once the machine store holds any key, loading logs no such warning.
        m_stores.putMachine({{"security/approvalMode", 1}});
        m_log.mark();
        { NRSecuritySettings s; }
        QCOMPARE(m_log.count(msg), 0);
    }

    void resetToDefaults()
    {
        // proxyPasswordEnc holds a value with the plain: prefix, which loads as the text after the
        // prefix, pw.
        m_stores.putMachine({{"security/approvalMode", 3}, {"permissions/allowExec", true},
                             {"network/proxyPasswordEnc", "plain:pw"}, {"logging/debugEnabled", true}});
        NRSecuritySettings s;
        QCOMPARE(s.approvalMode(), 3);
        QCOMPARE(s.proxyPassword(), QStringLiteral("pw"));
        QStringList order;
        connect(&s, &NRSecuritySettings::accessControlChanged, this, [&] { order << "access"; });
        connect(&s, &NRSecuritySettings::permissionsChanged, this, [&] { order << "permissions"; });
        connect(&s, &NRSecuritySettings::sessionBehaviorChanged, this, [&] { order << "session"; });
        connect(&s, &NRSecuritySettings::networkChanged, this, [&] { order << "network"; });
        connect(&s, &NRSecuritySettings::loggingChanged, this, [&] { order << "logging"; });
        QSignalSpy committed(&s, &NRSecuritySettings::unattendedPasswordCommitted);

        // A reset restores every default, emits each group signal once in a fixed order, and does
        // not commit the password.
        s.resetToDefaults();
        compareProperties(s, defaults());
        QCOMPARE(order, (QStringList{"access", "permissions", "session", "network", "logging"}));
        QCOMPARE(committed.count(), 0);
        // Written at once.
        QCOMPARE(m_stores.machineValue(QStringLiteral("security/approvalMode")).toInt(), 0);
        QCOMPARE(m_stores.machineValue(QStringLiteral("permissions/allowExec")).toString(), QStringLiteral("false"));
        QCOMPARE(m_stores.machineValue(QStringLiteral("network/proxyPasswordEnc")).toString(), QString());
        QCOMPARE(m_stores.machineValue(QStringLiteral("security/allowedDaysOfWeek")).toStringList(),
                 (QStringList{"1", "2", "3", "4", "5"}));
    }

    void presets_data()
    {
        // Each expected list gives the nine permission flags in the order the key loop in
        // presets() reads them.
        QTest::addColumn<QString>("preset");
        QTest::addColumn<QList<bool>>("expected");
        QTest::newRow("view only") << "viewOnly" << QList<bool>{false, false, false, false, false, false, false, false, false};
        // basicSupport turns on input, clipboard and recording and leaves the other six off.
        QTest::newRow("basic support") << "basicSupport" << QList<bool>{true, false, true, true, false, false, false, false, false};
        QTest::newRow("full access") << "fullAccess" << QList<bool>{true, true, true, true, true, true, true, true, true};
        // Unknown names (the comparison is case-sensitive) change nothing.
        QTest::newRow("capital F") << "FullAccess" << QList<bool>{true, true, true, true, false, true, false, false, false};
        // Unknown and empty names leave the defaults in place, which is the defaults() table's
        // nine permission values.
        QTest::newRow("empty") << "" << QList<bool>{true, true, true, true, false, true, false, false, false};
    }
    void presets()
    {
        QFETCH(QString, preset);
        QFETCH(QList<bool>, expected);
        NRSecuritySettings s;
        QSignalSpy spy(&s, &NRSecuritySettings::permissionsChanged);
        s.applyPermissionPreset(preset);
        // permissionsChanged fires exactly once per call, even for unknown names that change
        // nothing.
        QCOMPARE(spy.count(), 1);
        QList<bool> actual;
        for (const char *key : {"allowInput", "allowFileTransfer", "allowClipboard", "allowRecording", "allowReboot",
                                "allowAudio", "allowPrinter", "allowUsb", "allowExec"})
            actual.append(s.property(key).toBool());
        QCOMPARE(actual, expected);
        // Applying a preset only changes the properties; nothing reaches the machine store until a
        // save.
        QVERIFY(!m_stores.machineHas(QStringLiteral("permissions/allowInput"))); // the page's save persists it
    }

    void serverPolicyRejected_data()
    {
        QTest::addColumn<QString>("json");
        // The server ranges are wider than the stored bounds: sessions 1 to 100, lockout threshold
        // 1 to 1000, and minutes up to 10080. Values inside them are accepted and then clamped
        // when applied, as serverPolicyApplied shows.
        QTest::addColumn<QString>("reason"); // empty: the not-an-object warning

        // A JSON array and truncated text both fail before any field is checked, with the
        // not-an-object warning.
        QTest::newRow("array") << R"([{"security":{}}])" << "";
        QTest::newRow("not json") << R"({"security": )" << "";
        QTest::newRow("sessions above accepted range") << R"({"security":{"maxConcurrentSessions":101}})"
                                                       << "security.maxConcurrentSessions must be an integer in [1, 100]";
        // 1.5 is rejected as not an integer, while 2.0 is accepted in serverPolicyApplied. Text
        // such as "2" gets its own must-be-a-number reason.
        QTest::newRow("fractional mode") << R"({"security":{"approvalMode":1.5}})"
                                         << "security.approvalMode must be an integer in [0, 3]";
        QTest::newRow("mode as text") << R"({"security":{"approvalMode":"2"}})" << "security.approvalMode must be a number";
        QTest::newRow("lockout threshold zero") << R"({"security":{"lockoutThreshold":0}})"
                                                << "security.lockoutThreshold must be an integer in [1, 1000]";
        QTest::newRow("lockout minutes too long") << R"({"security":{"lockoutDurationMinutes":10081}})"
                                                  << "security.lockoutDurationMinutes must be an integer in [1, 10080]";
        QTest::newRow("permission as number") << R"({"permissions":{"allowUsb":1}})"
                                              << "permissions.allowUsb must be a boolean";
        QTest::newRow("security as number") << R"({"security":5})" << "security must be an object";
        QTest::newRow("permissions as array") << R"({"permissions":[]})" << "permissions must be an object";
        QTest::newRow("session as null") << R"({"session":null})" << "session must be an object";
        // QJsonObject iterates keys alphabetically, so permissions comes before security. The
        // security reason is still the one reported, which shows the sections are checked in a
        // fixed order and only the first failure is logged.
        QTest::newRow("first failure only") << R"({"permissions":{"allowInput":"yes"},"security":{"approvalMode":4}})"
                                            << "security.approvalMode must be an integer in [0, 3]";
        QTest::newRow("ranges not an array") << R"({"security":{"allowedIpRanges":"10.0.0.0/8"}})"
                                             << "security.allowedIpRanges must be an array";
        QTest::newRow("range not a string") << R"({"security":{"allowedIpRanges":["10.0.0.0/8", 5]}})"
                                            << "security.allowedIpRanges elements must all be strings";
        QTest::newRow("session bool") << R"({"session":{"lockOnDisconnect":"true"}})"
                                      << "session.lockOnDisconnect must be a boolean";
        QTest::newRow("session minutes negative") << R"({"session":{"inactivityTimeoutMinutes":-1}})"
                                                  << "session.inactivityTimeoutMinutes must be an integer in [0, 10080]";
        QTest::newRow("session minutes text") << R"({"session":{"maxDurationMinutes":"60"}})"
                                              << "session.maxDurationMinutes must be a number";
        // 1e300 is a valid JSON number far beyond int range; it is reported as out of range, not
        // as the wrong type.
        QTest::newRow("huge number") << R"({"security":{"approvalMode":1e300}})"
                                     << "security.approvalMode must be an integer in [0, 3]";
        // Validation is all or nothing: a valid security section is not applied when the session
        // section fails.
        QTest::newRow("valid parts do not rescue an invalid one")
            << R"({"security":{"approvalMode":2},"session":{"maxDurationMinutes":2.5}})"
            << "session.maxDurationMinutes must be an integer in [0, 10080]";
    }
    // Whatever the rejection, exactly one WARN line is logged and no group signal fires. Every
    // property stays at its default, and the machine store file is never created.
    void serverPolicyRejected()
    {
        QFETCH(QString, json);
        QFETCH(QString, reason);
        NRSecuritySettings s;
        QSignalSpy access(&s, &NRSecuritySettings::accessControlChanged);
        QSignalSpy perms(&s, &NRSecuritySettings::permissionsChanged);
        QSignalSpy session(&s, &NRSecuritySettings::sessionBehaviorChanged);
        m_log.mark();
        s.applyServerPolicy(json);
        const auto warnings = m_log.withLevel(QStringLiteral("WARN"));
        QCOMPARE(warnings.size(), 1);
        if (reason.isEmpty()) {
            QCOMPARE(warnings[0].value("msg").toString(), QStringLiteral("applyServerPolicy rejected: not a JSON object"));
            QVERIFY(warnings[0].value("ctx").toObject().contains(QStringLiteral("error")));
        } else {
            QCOMPARE(warnings[0].value("msg").toString(), QStringLiteral("applyServerPolicy rejected — policy left unchanged"));
            QCOMPARE(warnings[0].value("ctx").toObject().value("reason").toString(), reason);
        }
        QCOMPARE(access.count() + perms.count() + session.count(), 0);
        compareProperties(s, defaults());
        QVERIFY(!QFile::exists(m_stores.machineFile())); // nothing saved
    }

    void serverPolicyApplied()
    {
        // These two values are set before the policy arrives; the policy never names them, yet
        // they must reach the machine store when the policy saves.
        NRSecuritySettings s;
        s.setShowNotification(false);
        s.setTrustedTechnicians({QStringLiteral("carol")});
        QSignalSpy access(&s, &NRSecuritySettings::accessControlChanged);
        QSignalSpy perms(&s, &NRSecuritySettings::permissionsChanged);
        QSignalSpy session(&s, &NRSecuritySettings::sessionBehaviorChanged);
        QSignalSpy network(&s, &NRSecuritySettings::networkChanged);
        m_log.mark();
        // approvalMode 2.0 counts as an integer. Sessions 50 passes the [1, 100] check and clamps
        // to 5; duration 10080 clamps to 1440. The ranges are trimmed with blank entries dropped,
        // and someFutureKey is ignored without rejecting the document.
        s.applyServerPolicy(QStringLiteral(R"({
            "security": {"approvalMode": 2.0, "maxConcurrentSessions": 50, "lockoutThreshold": 5,
                         "lockoutDurationMinutes": 10080, "allowedIpRanges": ["  10.0.0.0/8  ", "", "  "],
                         "someFutureKey": "x"},
            "permissions": {"allowInput": false, "allowExec": true, "allowPrinter": true, "allowAudio": true},
            "session": {"lockOnDisconnect": true, "inactivityTimeoutMinutes": 2000, "maxDurationMinutes": 0},
            "zExtra": 1, "aExtra": {}
        })"));
        compareProperties(s, {{"approvalMode", 2}, {"maxConcurrentSessions", 5}, {"lockoutThreshold", 5},
                              {"lockoutDurationMinutes", 1440}, {"allowedIpRanges", QStringList{"10.0.0.0/8"}},
                              {"allowInput", false}, {"allowExec", true}, {"allowPrinter", true},
                              {"lockOnDisconnect", true}, {"inactivityTimeoutMinutes", 1440},
                              {"maxDurationMinutes", 0}, {"showNotification", false},
                              {"trustedTechnicians", QStringList{"carol"}}});
        // approvalMode, maxConcurrentSessions, lockoutDurationMinutes, ranges
        QCOMPARE(access.count(), 4);
        QCOMPARE(perms.count(), 3); // input, printer, exec; audio was already on
        QCOMPARE(session.count(), 2);
        QCOMPARE(network.count(), 0);
        const QString unknown = QStringLiteral("applyServerPolicy: unknown top-level key (ignored)");
        // The two top-level keys the code does not know, zExtra and aExtra, are logged once each
        // and otherwise ignored.
        QCOMPARE(m_log.count(unknown), 2);
        // Saved, including the values no policy document touches.
        QCOMPARE(m_stores.machineValue(QStringLiteral("security/maxConcurrentSessions")).toInt(), 5);
        QCOMPARE(m_stores.machineValue(QStringLiteral("session/showNotification")).toString(), QStringLiteral("false"));
        // The one-element range list reads back as a plain string from the raw store.
        QCOMPARE(m_stores.machineValue(QStringLiteral("security/allowedIpRanges")).toString(), QStringLiteral("10.0.0.0/8"));
    }

    // An empty object passes validation and changes nothing, so no signal fires, yet it still
    // saves: the lockout threshold of 7 set earlier reaches the machine store.
    void emptyServerPolicySavesAndIsQuiet()
    {
        NRSecuritySettings s;
        s.setLockoutThreshold(7);
        QSignalSpy access(&s, &NRSecuritySettings::accessControlChanged);
        QSignalSpy perms(&s, &NRSecuritySettings::permissionsChanged);
        QSignalSpy session(&s, &NRSecuritySettings::sessionBehaviorChanged);
        s.applyServerPolicy(QStringLiteral("{}"));
        QCOMPARE(access.count() + perms.count() + session.count(), 0);
        QCOMPARE(m_stores.machineValue(QStringLiteral("security/lockoutThreshold")).toInt(), 7);
    }

    void proxy_data()
    {
        // proxyType codes used here: 0 for none, 2 for HTTP, 3 for SOCKS5. systemProxy uses 1 for
        // the system configuration.
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::addColumn<int>("expectedType");
        QTest::addColumn<QString>("expectedHost");
        QTest::addColumn<int>("expectedPort");
        QTest::addColumn<QString>("expectedUser");
        QTest::addColumn<QString>("expectedPassword");
        QTest::addColumn<QString>("message");

        const auto no = int(QNetworkProxy::NoProxy);
        // Type 0 gives a direct connection no matter which host and port were entered.
        QTest::newRow("none") << 0 << "proxy" << 8080 << "" << "" << no << "" << 0 << "" << ""
                              << "Proxy: direct connection";
        // Surrounding spaces are trimmed from the host before the proxy is applied.
        QTest::newRow("http with credentials")
            << 2 << "  proxy.example  " << 3128 << "u" << "p" << int(QNetworkProxy::HttpProxy) << "proxy.example"
            << 3128 << "u" << "p" << "Proxy applied";
        // Without a user name, the password is dropped from the applied proxy.
        QTest::newRow("socks5 without user ignores password")
            << 3 << "socks.example" << 1080 << "" << "secret" << int(QNetworkProxy::Socks5Proxy) << "socks.example"
            << 1080 << "" << "" << "Proxy applied";
        // A host of only spaces trims to empty, and port 0 counts as missing. Either makes the
        // proxy incomplete, so the connection goes direct.
        QTest::newRow("host of spaces") << 2 << "   " << 3128 << "u" << "p" << no << "" << 0 << "" << ""
                                        << "Proxy configured but incomplete - connecting directly";
        QTest::newRow("no port") << 3 << "socks.example" << 0 << "" << "" << no << "" << 0 << "" << ""
                                 << "Proxy configured but incomplete - connecting directly";
    }
    void proxy()
    {
        QFETCH(int, type);
        QFETCH(QString, host);
        QFETCH(int, port);
        QFETCH(QString, user);
        QFETCH(QString, password);
        QFETCH(int, expectedType);
        QFETCH(QString, expectedHost);
        QFETCH(int, expectedPort);
        QFETCH(QString, expectedUser);
        QFETCH(QString, expectedPassword);
        QFETCH(QString, message);

        NRSecuritySettings s;
        s.setProxyType(type);
        s.setProxyHost(host);
        s.setProxyPort(port);
        s.setProxyUsername(user);
        s.setProxyPassword(password);
        // Turning system configuration on first lets the test see that saveAll turns it off for
        // every non-system type.
        QNetworkProxyFactory::setUseSystemConfiguration(true);
        m_log.mark();
        // The proxy is applied as part of saveAll, to the process-wide application proxy.
        s.saveAll();
        const QNetworkProxy p = QNetworkProxy::applicationProxy();
        QCOMPARE(int(p.type()), expectedType);
        QCOMPARE(p.hostName(), expectedHost);
        QCOMPARE(int(p.port()), expectedPort);
        QCOMPARE(p.user(), expectedUser);
        QCOMPARE(p.password(), expectedPassword);
        QCOMPARE(QNetworkProxyFactory::usesSystemConfiguration(), false);
        QCOMPARE(m_log.count(message), 1);
        // For an incomplete proxy, the log context records the type, whether a host was given
        // after trimming, and the port.
        if (message == QLatin1String("Proxy configured but incomplete - connecting directly")) {
            const QJsonObject ctx = m_log.context(message);
            QCOMPARE(ctx.value("type").toInt(), type);
            QCOMPARE(ctx.value("hasHost").toBool(), !host.trimmed().isEmpty());
            QCOMPARE(ctx.value("port").toInt(), port);
        }
        // The applied log line reports the host and whether credentials are used, and never
        // includes the password.
        if (message == QLatin1String("Proxy applied")) {
            const QJsonObject ctx = m_log.context(message);
            QCOMPARE(ctx.value("host").toString(), expectedHost);
            QCOMPARE(ctx.value("authenticated").toBool(), !user.isEmpty());
            QVERIFY(!ctx.contains(QStringLiteral("password")));
        }
    }

    void systemProxy()
    {
        // Loading proxyType 1 alone, with no save, switches on the system proxy configuration and
        // logs it once.
        m_stores.putMachine({{"network/proxyType", 1}});
        QNetworkProxyFactory::setUseSystemConfiguration(false);
        m_log.mark();
        NRSecuritySettings s;
        QVERIFY(QNetworkProxyFactory::usesSystemConfiguration());
        QCOMPARE(m_log.count(QStringLiteral("Proxy: using system configuration")), 1);
        // System proxy use is process-wide state, so it is turned back off for the tests after
        // this one.
        QNetworkProxyFactory::setUseSystemConfiguration(false);
    }

    void relayTlsWaiverWarnings()
    {
        const QString msg = QStringLiteral("Relay TLS: self-signed certificates accepted by operator setting");
        // The waiver is in the user store only, and the machine store lacks the key, so the user's
        // true applies.
        m_stores.putUser({{"network/allowSelfSignedRelay", true}});
        m_log.mark();
        {
            NRSecuritySettings s;
            QCOMPARE(m_log.count(msg), 1);
            s.saveAll();
            // Saving logs the warning a second time. saveAll never writes this key, as
            // saveAllAsAdministrator checks, so the user's value still applies after the save.
            QCOMPARE(m_log.count(msg), 2);
        }
        // The machine store's value wins when it holds the key.
        m_stores.putMachine({{"network/allowSelfSignedRelay", false}});
        m_log.mark();
        { NRSecuritySettings s; }
        QCOMPARE(m_log.count(msg), 0);
    }

    void loggingSettings()
    {
        NRLogger *logger = NRLogger::instance();
        logger->setMinLevel(NRLogLevel::Warn);
        // The object records the logger's level at construction (Warn here) as the base that debug
        // mode returns to.
        NRSecuritySettings s; // base level: WARN
        QCOMPARE(logger->minLevel(), NRLogLevel::Warn);
        QSignalSpy logging(&s, &NRSecuritySettings::loggingChanged);
        // The logger already runs at the new level when the page hears of it.
        connect(&s, &NRSecuritySettings::loggingChanged, this,
                [&] { QCOMPARE(logger->minLevel(), s.debugEnabled() ? NRLogLevel::Debug : NRLogLevel::Warn); });
        s.setDebugEnabled(true);
        QCOMPARE(logger->minLevel(), NRLogLevel::Debug);
        logger->setMinLevel(NRLogLevel::Error); // someone else in between
        // Turning debug off restores the Warn base recorded at construction, not the Error level
        // set just before.
        s.setDebugEnabled(false);
        QCOMPARE(logger->minLevel(), NRLogLevel::Warn);
        QCOMPARE(logging.count(), 2);

    }

    void loggingCategories()
    {
        NRLogger *logger = NRLogger::instance();
        NRSecuritySettings s; // base level: INFO
        s.setLogConnections(false);
        // Turning off connection logging suppresses only that category's Info lines; Warn still
        // passes, and file-transfer logging is unaffected.
        QVERIFY(!logger->isEnabled(Norvik::Core::NRLogCategory::Connection, NRLogLevel::Info));
        QVERIFY(logger->isEnabled(Norvik::Core::NRLogCategory::Connection, NRLogLevel::Warn));
        QVERIFY(logger->isEnabled(Norvik::Core::NRLogCategory::FileTransfer, NRLogLevel::Info));
        s.setLogFileTransfers(false);
        QVERIFY(!logger->isEnabled(Norvik::Core::NRLogCategory::FileTransfer, NRLogLevel::Info));
        s.setLogConnections(true);
        s.setLogFileTransfers(true);
        QVERIFY(logger->isEnabled(Norvik::Core::NRLogCategory::Connection, NRLogLevel::Info));
    }

    void retentionPrunesRotatedLogs()
    {
        NRSecuritySettings s;
        s.setLogRetentionDays(30);
        // 20 days back is past a 10-day period and within a 30-day one.
        const QDateTime old = QDateTime::currentDateTime().addDays(-20);
        for (int n = 1; n <= 3; ++n) {
            const QString copy = logPath() + QLatin1Char('.') + QString::number(n);
            QFile f(copy);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("{}\n");
            f.close();
            // Only copies .1 and .3 get the old times; utime sets both access and modification
            // time, and .2 keeps the current time.
            if (n != 2) {
                struct utimbuf times{old.toSecsSinceEpoch(), old.toSecsSinceEpoch()};
                QCOMPARE(::utime(QFile::encodeName(copy).constData(), &times), 0);
            }
        }
        m_log.mark();
        // Stepping the period down deletes nothing: only a save does.
        s.setLogRetentionDays(10);
        const QString msg = QStringLiteral("Pruned rotated logs past the retention period");
        QCOMPARE(m_log.count(msg), 0);
        QVERIFY(QFile::exists(logPath() + QStringLiteral(".1")));
        s.setLogRetentionDays(30);
        s.setLogRetentionDays(10);
        QCOMPARE(m_log.count(msg), 0);
        // The save prunes copies older than 10 days: .1 and .3 are removed, giving removed 2, and
        // .2 is kept.
        s.saveAll();
        QCOMPARE(m_log.count(msg), 1);
        QCOMPARE(m_log.context(msg).value("removed").toInt(), 2);
        QCOMPARE(m_log.context(msg).value("retentionDays").toInt(), 10);
        QVERIFY(!QFile::exists(logPath() + QStringLiteral(".1")));
        QVERIFY(QFile::exists(logPath() + QStringLiteral(".2")));
        // Deletes the surviving copy so later runs and tests do not find a stray rotated log.
        QFile::remove(logPath() + QStringLiteral(".2"));
    }

    void reloadsFollowTheStores()
    {
        NRSecuritySettings s;
        QSignalSpy access(&s, &NRSecuritySettings::accessControlChanged);
        QSignalSpy perms(&s, &NRSecuritySettings::permissionsChanged);
        // The static recorder writes mode 2 to the stores, and the reload picks it up with one
        // access signal. A second reload finds no change and stays quiet.
        NRSecuritySettings::recordServerApprovalMode(2, QStringLiteral("auto"), QStringLiteral("d"));
        s.reloadApprovalMode();
        QCOMPARE(s.approvalMode(), 2);
        s.reloadApprovalMode();
        QCOMPARE(access.count(), 1);
        // A mode of 8 written straight to the machine store is out of range, so the reload falls
        // back to the default 0.
        m_stores.putMachine({{"security/approvalMode", 8}});
        s.reloadApprovalMode();
        QCOMPARE(s.approvalMode(), 0);

        // The reload sets both redirect permissions but emits permissionsChanged once. A repeat
        // reload with nothing new emits nothing.
        NRSecuritySettings::adoptServerRedirectPolicy(true, true, QStringLiteral("d"));
        s.reloadRedirectPermissions();
        QVERIFY(s.property("allowPrinter").toBool());
        QVERIFY(s.property("allowUsb").toBool());
        QCOMPARE(perms.count(), 1);
        s.reloadRedirectPermissions();
        QCOMPARE(perms.count(), 1);
    }

    void enforcingHiveDiagnostic()
    {
        // The account files are named with m_n so each run of this test uses new files.
        const QString other1 = m_tmp.filePath(QStringLiteral("acct%1-a.conf").arg(m_n));
        const QString other2 = m_tmp.filePath(QStringLiteral("acct%1-b.conf").arg(m_n));
        SecurityTest::Stores::writeRaw(other1, "[permissions]\nallowInput=false\n");
        SecurityTest::Stores::writeRaw(other2, "");
        // The first and third accounts share the file holding a key; the second points at an empty
        // file.
        const QList<NRSecuritySettings::AccountStore> others{{QStringLiteral("alice"), other1},
                                                             {QStringLiteral("bob"), other2},
                                                             {QStringLiteral("carol"), other1}};
        const QString msg = QStringLiteral("Security settings are being enforced from an EMPTY hive while another "
                                           "account has configured them - switches turned off in the console are not "
                                           "reaching this process");
        {
            auto user = NRSecuritySettings::openUserStore();
            m_log.mark();
            // With an empty user store and an empty machine store, the report lists accounts whose
            // stores hold keys, in the given order. The log context joins them with a comma and
            // names the user store file as the enforcing hive.
            QCOMPARE(NRSecuritySettings::reportEnforcingHive(*user, others), (QStringList{"alice", "carol"}));
            QCOMPARE(m_log.count(msg), 1);
            QCOMPARE(m_log.context(msg).value("configuredHives").toString(), QStringLiteral("alice,carol"));
            QCOMPARE(m_log.context(msg).value("enforcingHive").toString(), m_stores.userFile());
        }
        // A machine store holding keys counts as configured: nothing to report.
        m_stores.putMachine({{"security/approvalMode", 0}});
        {
            auto user = NRSecuritySettings::openUserStore();
            m_log.mark();
            QVERIFY(NRSecuritySettings::reportEnforcingHive(*user, others).isEmpty());
            QCOMPARE(m_log.count(msg), 0);
        }
    }
};

// Builds a QCoreApplication without a GUI and runs every test slot. The .moc include is needed
// because the Q_OBJECT class is declared in this .cpp file.
QTEST_GUILESS_MAIN(TestSecuritySettings)
#include "tst_security_settings.moc"
