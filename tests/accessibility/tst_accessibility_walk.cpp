// The whole program as a screen-reader user meets it: the built program on
// the test's display against the reference server, walked once in English
// and once in Korean through the UI driver. Every page, tab, dialog and
// window is opened in turn (home, the management tabs, a device's page,
// the settings tabs, a session window with its panels and lists, the VNC,
// gateway and terminal windows, and what the person at this PC meets: the
// approval prompt, the chat panel of an incoming session with its toast, its
// recording notice and an organisation's claim of the PC), and at each
// stop every control whose role takes a press must carry a name, offer a
// press or click among its actions, and be told apart from the other
// entries of its list. A table of them is pressed through the bus, as a
// screen reader presses, and each press must do what a click does.
//
// The session's far end is a second program on a PC of its own (NRE2ePc)
// that approves by itself; this program is registered as a PC too, so that
// an invitation brings up its approval prompt. The technician of the
// incoming session is the test itself on the relay. Last, the program starts
// again as a PC that has also announced itself (with its agent secret), so
// that an organisation's claim waits for the person's answer.

#include "NRE2eReceiver.h"
#include "NRTestServer.h"
#include "NRUiDriver.h"
#include "NRUiProgram.h"
#include "../guac/NRGuacPeer.h"
#include "Norvik/Network/NRAesGcm.h"
#include "Norvik/Network/NRFrameCodec.h"
#include "Norvik/Network/NRWebSocket.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QCryptographicHash>
#include <QHash>
#include <QHostInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <QScopeGuard>
#include <QSet>
#include <QSettings>
#include <QSignalSpy>
#include <QSysInfo>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QXmlStreamReader>

#include <atomic>
#include <functional>
#include <memory>

namespace {

const QString kApplication = QStringLiteral("Norvik Tessel");
const QString kButton = QStringLiteral("push button");
const QString kCheckBox = QStringLiteral("check box");
const QString kTab = QStringLiteral("page tab");
const QString kPcHost = QStringLiteral("walk-pc");
const QString kSelfHost = QStringLiteral("walk-self");
constexpr int kWaitMs = 60000;
constexpr quint8 kChatFrame = 9;

// The fingerprint the program announces on this machine.
QString programFingerprint()
{
    const QByteArray source =
        (QHostInfo::localHostName() + QLatin1Char('-') + QString::fromLatin1(QSysInfo::machineUniqueId())).toUtf8();
    return QString::fromLatin1(QCryptographicHash::hash(source, QCryptographicHash::Sha256).toHex());
}

// The Korean catalogue as the program loads it: (context, source) to the
// Korean text.
QHash<QPair<QString, QString>, QString> readCatalogue()
{
    QHash<QPair<QString, QString>, QString> out;
    QFile file(QStringLiteral(NR_SOURCE_DIR "/resources/i18n/norvik_ko.ts"));
    if (!file.open(QIODevice::ReadOnly))
        return out;
    QXmlStreamReader xml(&file);
    QString context;
    QString source;
    while (!xml.atEnd()) {
        if (!xml.readNextStartElement())
            continue;
        if (xml.name() == QLatin1String("name"))
            context = xml.readElementText();
        else if (xml.name() == QLatin1String("source"))
            source = xml.readElementText();
        else if (xml.name() == QLatin1String("translation"))
            out.insert({context, source}, xml.readElementText());
    }
    return out;
}

// A pattern of a row's name: the template's %1 the device, %2 anything.
QString rowPattern(const QString &nameTemplate, const QString &device)
{
    QStringList parts = QString(nameTemplate).replace(QStringLiteral("%1"), device).split(QStringLiteral("%2"));
    for (QString &part : parts)
        part = QRegularExpression::escape(part);
    return QStringLiteral("^") + parts.join(QStringLiteral(".+")) + QStringLiteral("$");
}

} // namespace

class TestAccessibilityWalk : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void walk_data();
    void walk();

private:
    // The text the program shows for an English source text in the language
    // of this walk.
    QString t(const char *context, const char *source) const
    {
        const QString english = QString::fromUtf8(source);
        if (m_language != QLatin1String("ko"))
            return english;
        return m_catalogue.value({QString::fromLatin1(context), english}, english);
    }
    // Checks what shows now; faults go to m_faults under `where`.
    void audit(const QString &where);
    // Waits until a control shows, then audits; false (with a fault) when it
    // never shows.
    bool stop(const QString &where, const QString &role, const QString &name, bool regex = false);
    // A press through the bus and what it must do, checked by `done`.
    bool pressFor(const QString &what, const QString &role, const QString &name, const std::function<bool()> &done,
                  int timeoutMs = 20000);
    bool shows(const QString &role, const QString &name, int timeoutMs = 20000)
    {
        return QTest::qWaitFor([&] { return !m_driver.find(role, name, 2000).isEmpty(); }, timeoutMs);
    }
    // A button of the session toolbar's row that an open panel has pushed out
    // of the row's view: the wheel over the row turns it into view, as a
    // person would (out of view it is on no one's screen, nor on the bus).
    bool toolbarItemInView(const QString &name)
    {
        const QJsonObject disconnect = m_driver.find(kButton, t("SessionToolbar", "Disconnect"));
        if (disconnect.isEmpty())
            return false;
        return m_driver.wheelUntilShown(kButton, name, disconnect.value(QStringLiteral("x")).toInt() - 60,
                                        disconnect.value(QStringLiteral("y")).toInt()
                                            + disconnect.value(QStringLiteral("height")).toInt() / 2);
    }
    bool showsMatching(const QString &role, const QString &pattern, int timeoutMs = 20000)
    {
        return QTest::qWaitFor([&] { return !m_driver.findMatching(role, pattern, 2000).isEmpty(); }, timeoutMs);
    }
    bool clickCentre(const QJsonObject &c)
    {
        return m_driver.clickAt(c.value(QStringLiteral("x")).toInt() + c.value(QStringLiteral("width")).toInt() / 2,
                                c.value(QStringLiteral("y")).toInt() + c.value(QStringLiteral("height")).toInt() / 2);
    }
    QSet<QString> frameNames()
    {
        QSet<QString> names;
        for (const QJsonValue &v : m_driver.findAll(QStringLiteral("frame")))
            names.insert(v.toObject().value(QStringLiteral("name")).toString());
        return names;
    }
    void fault(const QString &where, const QString &what) { m_faults << where + QStringLiteral(": ") + what; }
    QString why() const
    {
        return m_faults.join(QLatin1Char('\n')) + QLatin1Char('\n')
            + (m_program ? QString::fromUtf8(m_program->output().right(4000)) : QString());
    }

    // The windows that follow the main window, each audited and put away.
    void walkSessionWindow();
    void walkConnectWindows();
    void walkApprovalPrompt();
    void walkIncomingSession();
    // The program started again with this PC's agent secret, after an
    // organisation claimed it.
    void walkClaimPrompt();
    // A new organisation's administrator claims this PC; empty on success.
    QString claimSelf();
    int claimsWaiting() const
    {
        return int(m_server.get(QStringLiteral("/devices/claims?fingerprint=") + programFingerprint(),
                                {{"x-agent-secret", m_agentSecret.toUtf8()}})
                       .data()
                       .value(QStringLiteral("pendingClaims"))
                       .toArray()
                       .size());
    }

    NRTestServer m_server;
    QString m_admin;
    NRE2eReceiver m_pc;
    NRTestServer::Device m_self;
    QString m_agentSecret;
    QString m_announcedConnectionId;
    int m_claims = 0;
    QTemporaryDir m_machine;
    QString m_groupId;
    QString m_userEmail;
    NRUiDriver m_driver;
    std::unique_ptr<NRUiProgram> m_program;
    QHash<QPair<QString, QString>, QString> m_catalogue;
    QString m_language;
    QStringList m_faults;
    QStringList m_stops;
    int m_pressables = 0;
    QSet<QString> m_seenInWindow;
    QSet<QString> m_reported;
};

void TestAccessibilityWalk::initTestCase()
{
    m_catalogue = readCatalogue();
    QVERIFY(!m_catalogue.isEmpty());
    QVERIFY2(m_server.start(), qPrintable(m_server.output()));
    m_admin = m_server.adminToken();
    QVERIFY(!m_admin.isEmpty());

    // A colleague, so that the users page and the hand-over list have rows.
    m_userEmail = QStringLiteral("walk-colleague@example.com");
    const auto colleague = m_server.post(QStringLiteral("/test/users"),
                                         {{QStringLiteral("email"), m_userEmail},
                                          {QStringLiteral("password"), QStringLiteral("Passw0rd!23")},
                                          {QStringLiteral("role"), QStringLiteral("Technician")}},
                                         NRTestServer::bearer(m_admin));
    QCOMPARE(colleague.status, 201);
    // A group, which the device table's group mover offers.
    const auto group = m_server.post(QStringLiteral("/device-groups"), {{QStringLiteral("name"), QStringLiteral("walk-group")}},
                                     NRTestServer::bearer(m_admin));
    QVERIFY2(group.status < 300, QJsonDocument(group.body).toJson().constData());
    m_groupId = group.data().value(QStringLiteral("id")).toString();
    QVERIFY(!m_groupId.isEmpty());

    // A PC that never comes online.
    const auto offline = m_server.post(QStringLiteral("/devices"), {{QStringLiteral("hostname"), QStringLiteral("walk-offline")}},
                                       NRTestServer::bearer(m_admin));
    QCOMPARE(offline.status, 201);
    // Two live sessions and two recordings of that PC, an hour apart: each
    // row's button must name its own.
    const QString offlineId = offline.data().value(QStringLiteral("deviceId")).toString();
    const auto seeded = m_server.post(
        QStringLiteral("/test/console/sessions"),
        {{QStringLiteral("sessions"),
          QJsonArray{QJsonObject{{QStringLiteral("deviceId"), offlineId}, {QStringLiteral("status"), QStringLiteral("ACTIVE")},
                                 {QStringLiteral("startedAt"), 1699990000000.0}},
                     QJsonObject{{QStringLiteral("deviceId"), offlineId}, {QStringLiteral("status"), QStringLiteral("ACTIVE")},
                                 {QStringLiteral("startedAt"), 1699993600000.0}},
                     QJsonObject{{QStringLiteral("deviceId"), offlineId}, {QStringLiteral("recordingPath"), QStringLiteral("a.nrrec")},
                                 {QStringLiteral("recordingBase64"), QStringLiteral("TlJSRUMAAQID")},
                                 {QStringLiteral("startedAt"), 1699980000000.0}, {QStringLiteral("endedAt"), 1699981000000.0}},
                     QJsonObject{{QStringLiteral("deviceId"), offlineId}, {QStringLiteral("recordingPath"), QStringLiteral("b.nrrec")},
                                 {QStringLiteral("recordingBase64"), QStringLiteral("TlJSRUMAAQID")},
                                 {QStringLiteral("startedAt"), 1699983600000.0}, {QStringLiteral("endedAt"), 1699984600000.0}}}}},
        NRTestServer::bearer(m_admin));
    QVERIFY2(seeded.status == 201, QJsonDocument(seeded.body).toJson().constData());

    // The ways in that the PC's heartbeat finds listening, so that the
    // chooser offers each window (nothing answers behind them).
    for (const quint16 port : {quint16(22), quint16(23), quint16(3389), quint16(5900)}) {
        auto *service = new QTcpServer(this);
        if (!service->listen(QHostAddress::Any, port))
            QSKIP(qPrintable(QStringLiteral("port %1 is taken here").arg(port)));
    }

    // The PC a session goes to; it reports every way in, so that the
    // chooser offers each window.
    const QString failure = m_pc.start(m_server, m_admin, kPcHost, QStringLiteral("WRK-PCS-234"));
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    const QString reported = m_pc.reportServices(
        m_server, m_admin, QJsonObject{{"rdp", 3389}, {"vnc", 5900}, {"ssh", 22}, {"telnet", 23}}, kWaitMs);
    QVERIFY2(reported.isEmpty(), qPrintable(reported));
    // The gateway's remote side for the PC, so that its window connects.
    const auto script = m_server.post(QStringLiteral("/test/guac/devices/") + m_pc.device.id,
                                      {{QStringLiteral("script"), QJsonArray{NRGuacPeer::send("4.size,1.0,3.640,3.480;"),
                                                                             NRGuacPeer::waitFor(QStringLiteral("nop-never"))}}},
                                      NRTestServer::bearer(m_admin));
    QCOMPARE(script.status, 200);

    // This program's own PC, registered, so that invitations reach it.
    QVERIFY(m_machine.isValid());
    const auto self = m_server.post(QStringLiteral("/devices"), {{QStringLiteral("hostname"), kSelfHost}},
                                    NRTestServer::bearer(m_admin));
    QCOMPARE(self.status, 201);
    m_self = {self.data().value(QStringLiteral("deviceId")).toString(), self.data().value(QStringLiteral("deviceSecret")).toString()};
    // This machine announced as the program announces itself, asking before
    // a claim takes effect; the agent secret is handed to the program only
    // for the claim's run (with it, the program looks for invitations by its
    // fingerprint, which the registration above does not carry).
    const auto announced = m_server.post(QStringLiteral("/devices/announce"),
                                         {{QStringLiteral("fingerprint"), programFingerprint()},
                                          {QStringLiteral("hostname"), QHostInfo::localHostName()},
                                          {QStringLiteral("claimAcceptance"), true}});
    QVERIFY2(announced.status == 201, QJsonDocument(announced.body).toJson().constData());
    m_agentSecret = announced.data().value(QStringLiteral("agentSecret")).toString();
    m_announcedConnectionId = announced.data().value(QStringLiteral("connectionId")).toString();
    QVERIFY(!m_agentSecret.isEmpty() && !m_announcedConnectionId.isEmpty());
    {
        QSettings store(m_machine.path() + QStringLiteral("/Norvik/TesselData/config.ini"), QSettings::IniFormat);
        store.setValue(QStringLiteral("device/id"), m_self.id);
        store.setValue(QStringLiteral("device/secret"), m_self.secret);
        store.setValue(QStringLiteral("device/connectionId"), self.data().value(QStringLiteral("connectionId")).toString());
        store.sync();
        QCOMPARE(store.status(), QSettings::NoError);
    }
    const auto mode = m_server.post(QStringLiteral("/devices/%1/approval-config").arg(m_self.id),
                                    {{QStringLiteral("approvalMode"), QStringLiteral("prompt")}},
                                    {{"x-device-secret", m_self.secret.toUtf8()}});
    QCOMPARE(mode.status, 200);

    QVERIFY2(m_driver.start(), qPrintable(m_driver.lastError()));
    QVERIFY(m_driver.setApplication(kApplication));
}

void TestAccessibilityWalk::cleanupTestCase()
{
    m_program.reset();
    m_pc.pc.reset();
}

void TestAccessibilityWalk::walk_data()
{
    QTest::addColumn<QString>("language");
    QTest::newRow("en") << QStringLiteral("en");
    QTest::newRow("ko") << QStringLiteral("ko");
}

void TestAccessibilityWalk::audit(const QString &where)
{
    const QJsonArray all = m_driver.pressables();
    if (all.isEmpty()) {
        fault(where, QStringLiteral("no control to press (%1)").arg(m_driver.lastError()));
        return;
    }
    m_stops << where;
    m_pressables += all.size();
    m_seenInWindow.clear();
    QHash<QString, QStringList> lists;
    for (const QJsonValue &v : all) {
        const QJsonObject c = v.toObject();
        const QString role = c.value(QStringLiteral("role")).toString();
        const QString name = c.value(QStringLiteral("name")).toString();
        const QString window = c.value(QStringLiteral("window")).toString();
        const QString label = role + QStringLiteral(" '") + name + QStringLiteral("' in ") + window;
        if (name.trimmed().isEmpty())
            fault(where, label + QStringLiteral(" has no name"));
        QStringList actions;
        for (const QJsonValue &a : c.value(QStringLiteral("actions")).toArray())
            actions << a.toString().toLower();
        if (!actions.contains(QLatin1String("press")) && !actions.contains(QLatin1String("click")))
            fault(where, label + QStringLiteral(" offers no press (actions: ") + actions.join(QLatin1Char(','))
                             + QLatin1Char(')'));
        const QString windowKey = window + QLatin1Char('|') + role + QLatin1Char('|') + name;
        if (m_seenInWindow.contains(windowKey) && !m_reported.contains(windowKey)) {
            m_reported.insert(windowKey);
            qInfo("%s: %s shows more than once in its window", qPrintable(where), qPrintable(label));
        }
        m_seenInWindow.insert(windowKey);
        const QString list = c.value(QStringLiteral("list")).toString();
        if (!list.isEmpty()) {
            QStringList &names = lists[window + QStringLiteral(" / ") + list];
            if (names.contains(name))
                fault(where, label + QStringLiteral(" named twice in ") + list);
            names << name;
        }
    }
}

bool TestAccessibilityWalk::stop(const QString &where, const QString &role, const QString &name, bool regex)
{
    if (!(regex ? showsMatching(role, name, kWaitMs) : shows(role, name, kWaitMs))) {
        fault(where, QStringLiteral("%1 '%2' never showed (%3)\n%4").arg(role, name, m_driver.lastError(), m_driver.tree()));
        return false;
    }
    // What shows next to it comes in the same turn of the program's loop;
    // the bus may hand it out a moment later.
    QTest::qWait(300);
    audit(where);
    return true;
}

bool TestAccessibilityWalk::pressFor(const QString &what, const QString &role, const QString &name,
                                     const std::function<bool()> &done, int timeoutMs)
{
    if (!m_driver.press(role, name, timeoutMs)) {
        fault(what, QStringLiteral("no press on %1 '%2': %3").arg(role, name, m_driver.lastError()));
        return false;
    }
    if (!QTest::qWaitFor(done, timeoutMs)) {
        fault(what, QStringLiteral("pressing %1 '%2' through the bus did not do what a click does").arg(role, name));
        return false;
    }
    return true;
}

void TestAccessibilityWalk::walk()
{
    QFETCH(QString, language);
    m_language = language;
    m_faults.clear();
    m_stops.clear();
    m_pressables = 0;

    // A fresh start in the language, with no saved sign-in.
    {
        const QString home = qEnvironmentVariable("XDG_CONFIG_HOME");
        QDir(home).removeRecursively();
        QVERIFY(QDir().mkpath(home + QStringLiteral("/Norvik")));
        QFile conf(home + QStringLiteral("/Norvik/Tessel.conf"));
        QVERIFY(conf.open(QIODevice::WriteOnly));
        conf.write("[ui]\nlanguage=" + language.toLatin1() + "\n");
    }
    m_program = std::make_unique<NRUiProgram>(m_server.baseUrl());
    QProcessEnvironment env = m_program->m_process.processEnvironment();
    env.insert(QStringLiteral("NR_MACHINE_DATA_DIR"), m_machine.path());
    m_program->m_process.setProcessEnvironment(env);
    m_program->start();
    QVERIFY(m_program->m_process.waitForStarted());

    // Home, before signing in.
    const QString management = t("BottomNavBar", "Management");
    QVERIFY2(stop(QStringLiteral("home"), kButton, management), qPrintable(why()));

    // The sign-in dialog: both steps. Its check box and its show-password
    // toggle take a screen reader's press.
    NR_DRIVE(m_driver.press(kButton, management, 20000));
    QVERIFY2(stop(QStringLiteral("sign-in dialog, e-mail"), kButton, t("LoginDialog", "Next")), qPrintable(why()));
    NR_DRIVE(m_driver.typeInto(QStringLiteral("text"), t("LoginDialog", "Email"), m_server.adminEmail(), 20000));
    NR_DRIVE(m_driver.press(kButton, t("LoginDialog", "Next")));
    const QString showPassword = t("LoginDialog", "Show password");
    QVERIFY2(stop(QStringLiteral("sign-in dialog, password"), kCheckBox, showPassword), qPrintable(why()));
    pressFor(QStringLiteral("show password"), kCheckBox, showPassword,
             [&] { return m_driver.find(kCheckBox, showPassword, 2000).value(QStringLiteral("checked")).toBool(); });
    pressFor(QStringLiteral("show password again"), kCheckBox, showPassword,
             [&] { return !m_driver.find(kCheckBox, showPassword, 2000).value(QStringLiteral("checked")).toBool(); });
    // Session only: the next walk starts signed out again.
    const QString keep = t("LoginDialog", "Keep me signed in");
    pressFor(QStringLiteral("keep me signed in"), kCheckBox, keep,
             [&] { return !m_driver.find(kCheckBox, keep, 2000).value(QStringLiteral("checked")).toBool(); });
    NR_DRIVE(m_driver.typeInto(QStringLiteral("password text"), QString(), m_server.adminPassword()));
    NR_DRIVE(m_driver.key({QStringLiteral("Return")}));
    NR_DRIVE(!m_driver.findMatching(kButton, QStringLiteral("^") + QRegularExpression::escape(t("BottomNavBar", "Account"))
                                                 + QStringLiteral(": "),
                                    30000)
                  .isEmpty());
    QVERIFY2(stop(QStringLiteral("home, signed in"), kButton, management), qPrintable(why()));
    // The device cards of the home screen name the device they act on.
    NR_DRIVE(!m_driver.findMatching(kButton, QStringLiteral("^(연결|세션 복귀) ") + kPcHost + QStringLiteral("$"), kWaitMs).isEmpty());
    NR_DRIVE(!m_driver.find(kButton, QStringLiteral("VNC로 연결 ") + kPcHost, 20000).isEmpty());

    // The management tabs.
    NR_DRIVE(m_driver.press(kButton, management));
    const QString devicesTab = t("ManagementPage", "Devices");
    QVERIFY2(stop(QStringLiteral("management, devices"), kTab, devicesTab), qPrintable(why()));
    NR_DRIVE(m_driver.press(kTab, devicesTab));
    const QString connectPc = t("DevicesPage", "Connect %1").arg(kPcHost);
    QVERIFY2(stop(QStringLiteral("devices tab"), kButton, connectPc), qPrintable(why()));
    // The online dot of each row reads its state.
    NR_DRIVE(!m_driver.find(QStringLiteral("label"), t("DevicesPage", "Online"), 20000).isEmpty());
    NR_DRIVE(!m_driver.find(QStringLiteral("label"), t("DevicesPage", "Offline"), 20000).isEmpty());

    // The group mover: the PC moved into the group by the API, then out of
    // it by a press of "Unassign (no group)" through the bus.
    {
        const auto moved = m_server.request("PATCH", QStringLiteral("/devices/") + m_pc.device.id,
                                            QJsonDocument(QJsonObject{{QStringLiteral("groupId"), m_groupId}}).toJson(QJsonDocument::Compact),
                                            NRTestServer::bearer(m_admin));
        QVERIFY2(moved.status < 300, QJsonDocument(moved.body).toJson().constData());
        const QString select = t("DevicesPage", "Select %1").arg(kPcHost);
        pressFor(QStringLiteral("select a row"), kCheckBox, select,
                 [&] { return m_driver.find(kCheckBox, select, 2000).value(QStringLiteral("checked")).toBool(); });
        const QString mover = t("DevicesPage", "Move to group…");
        const QString unassign = t("GroupManagerPopover", "Unassign (no group)");
        pressFor(QStringLiteral("move to group"), kButton, mover, [&] { return !m_driver.find(kButton, unassign, 2000).isEmpty(); });
        audit(QStringLiteral("group mover"));
        pressFor(QStringLiteral("unassign"), kButton, unassign, [&] {
            return m_server.get(QStringLiteral("/devices/") + m_pc.device.id, NRTestServer::bearer(m_admin))
                .data()
                .value(QStringLiteral("groupId"))
                .toString()
                .isEmpty();
        });
        m_driver.key({QStringLiteral("Escape")});
    }

    // A row's Delete asks first; the question's Cancel through the bus
    // leaves the device where it was.
    {
        const QString cancel = t("DevicesPage", "Cancel");
        pressFor(QStringLiteral("delete asks"), kButton, t("DevicesPage", "Delete %1").arg(QStringLiteral("walk-offline")),
                 [&] { return !m_driver.find(kButton, cancel, 2000).isEmpty(); });
        audit(QStringLiteral("delete question"));
        pressFor(QStringLiteral("delete cancelled"), kButton, cancel, [&] { return m_driver.waitGone(kButton, cancel, 2000); });
        if (m_driver.find(kButton, t("DevicesPage", "Delete %1").arg(QStringLiteral("walk-offline")), 10000).isEmpty())
            fault(QStringLiteral("delete cancelled"), QStringLiteral("the row went"));
    }

    for (const char *tab : {"Sessions", "Users", "Audit Logs", "Endpoints"}) {
        const QString name = t("ManagementPage", tab);
        NR_DRIVE(m_driver.press(kTab, name, 20000));
        QTest::qWait(1500);
        audit(QStringLiteral("management, ") + QString::fromLatin1(tab));
    }
    // The sessions list: each row's Terminate names its device and start,
    // and differs from the other rows' (the list check above).
    NR_DRIVE(m_driver.press(kTab, t("ManagementPage", "Sessions")));
    const QString terminate = rowPattern(t("SessionsPage", "Terminate the session with %1, started %2"), QStringLiteral("walk-offline"));
    if (QTest::qWaitFor([&] { return m_driver.findAllMatching(kButton, terminate).size() == 2; }, kWaitMs))
        audit(QStringLiteral("sessions list"));
    else
        fault(QStringLiteral("sessions list"), QStringLiteral("not two rows' Terminate matching %1\n%2").arg(terminate, m_driver.tree()));
    // The recordings under it, each Play naming its own.
    NR_DRIVE(m_driver.press(kButton, t("SessionsPage", "View Recordings")));
    const QString play = rowPattern(t("RecordingsPage", "Play the recording of %1, started %2"), QStringLiteral("walk-offline"));
    if (QTest::qWaitFor([&] { return m_driver.findAllMatching(kButton, play).size() == 2; }, kWaitMs))
        audit(QStringLiteral("recordings list"));
    else
        fault(QStringLiteral("recordings list"), QStringLiteral("not two rows' Play matching %1\n%2").arg(play, m_driver.tree()));

    // The users page names each user's Delete after the user.
    NR_DRIVE(m_driver.press(kTab, t("ManagementPage", "Users")));
    QVERIFY2(stop(QStringLiteral("users tab"), kButton, t("UsersPage", "Delete user %1").arg(m_userEmail)), qPrintable(why()));

    // The device shares page, from the devices tab.
    NR_DRIVE(m_driver.press(kTab, devicesTab));
    NR_DRIVE(m_driver.press(kButton, t("DevicesPage", "Shares"), 20000));
    QVERIFY2(stop(QStringLiteral("device shares"), QStringLiteral("heading"), t("DeviceSharesPage", "Device Shares")), qPrintable(why()));
    NR_DRIVE(m_driver.press(kButton, t("DeviceSharesPage", "Back")));

    // A device's page.
    NR_DRIVE(m_driver.press(kButton, kPcHost, 20000));
    QVERIFY2(stop(QStringLiteral("device page"), QStringLiteral("heading"), kPcHost), qPrintable(why()));

    // The settings tabs.
    NR_DRIVE(m_driver.press(kButton, t("BottomNavBar", "Settings")));
    for (const char *tab : {"연결/서버", "수신 설정", "계정"}) {
        const QString name = t("SettingsPage", tab);
        NR_DRIVE(m_driver.press(kTab, name, 20000));
        QTest::qWait(1000);
        audit(QStringLiteral("settings, ") + name);
    }

    walkSessionWindow();
    if (QTest::currentTestFailed())
        return;
    walkConnectWindows();
    if (QTest::currentTestFailed())
        return;
    walkApprovalPrompt();
    walkIncomingSession();

    qInfo("%s: %d stops, %lld presses looked at", qPrintable(language), int(m_stops.size()), qlonglong(m_pressables));
    QVERIFY2(m_faults.isEmpty(), qPrintable(why()));
    QVERIFY2(!m_program->output().contains("QML warning"), m_program->output().right(4000).constData());
    m_program.reset();
    // The PC's session ends with the program.

    walkClaimPrompt();
    QVERIFY2(m_faults.isEmpty(), qPrintable(why()));
    m_program.reset();
}

void TestAccessibilityWalk::walkSessionWindow()
{
    NR_DRIVE(m_driver.press(kButton, t("BottomNavBar", "Management")));
    NR_DRIVE(m_driver.press(kTab, t("ManagementPage", "Devices"), 20000));
    NR_DRIVE(m_driver.press(kButton, t("DevicesPage", "Connect %1").arg(kPcHost), 20000));
    // The chooser's ways are named by their keys, the same in both languages.
    const QString viaNorvik = QStringLiteral("Connect via norvik");
    if (!stop(QStringLiteral("connect chooser"), kButton, viaNorvik))
        return;
    NR_DRIVE(m_driver.press(kButton, viaNorvik));
    const QString title = kPcHost + QStringLiteral(" — Norvik Tessel");
    NR_DRIVE(!m_driver.find(QStringLiteral("frame"), title, kWaitMs).isEmpty());
    const QString pill = t("SessionToolbar", "Session toolbar");
    if (!stop(QStringLiteral("session window"), kButton, pill))
        return;
    // The pill opens on a press; each list under it opens on a press and
    // shows its header.
    pressFor(QStringLiteral("session toolbar"), kButton, pill, [&] { return shows(kButton, t("SessionToolbar", "Disconnect"), 2000); });
    audit(QStringLiteral("session toolbar"));
    const QString printers = QStringLiteral("원격 프린터");
    pressFor(QStringLiteral("printer list"), kButton, printers,
             [&] { return shows(QStringLiteral("label"), QStringLiteral("프린터를 불러오는 중…"), 2000)
                          || shows(QStringLiteral("label"), QStringLiteral("원격 PC에 프린터가 없습니다"), 2000); });
    audit(QStringLiteral("printer list"));
    pressFor(QStringLiteral("printer list closes"), kButton, printers,
             [&] { return m_driver.waitGone(QStringLiteral("label"), QStringLiteral("프린터를 불러오는 중…"), 2000)
                          && m_driver.waitGone(QStringLiteral("label"), QStringLiteral("원격 PC에 프린터가 없습니다"), 2000); });
    const QString transfer = t("ControlTransferPopup", "Transfer control");
    pressFor(QStringLiteral("control list"), kButton, transfer,
             [&] { return !m_driver.findAll(QStringLiteral("menu item")).isEmpty()
                          || shows(QStringLiteral("label"), QStringLiteral("이양할 수 있는 기술자가 없습니다"), 2000); });
    audit(QStringLiteral("control list"));
    m_driver.press(kButton, transfer);
    const QString usb = QStringLiteral("원격 USB 장치");
    pressFor(QStringLiteral("USB list"), kButton, usb,
             [&] { return shows(QStringLiteral("label"), QStringLiteral("USB 장치를 불러오는 중…"), 2000); });
    audit(QStringLiteral("USB list"));
    m_driver.press(kButton, usb);
    // The chat and file panels; the file panel's drop zone reads how files are sent.
    const QString chat = t("SessionToolbar", "Chat");
    pressFor(QStringLiteral("chat panel"), kButton, chat,
             [&] { return shows(kButton, t("ChatPanel", "Send message"), 2000); });
    audit(QStringLiteral("chat panel"));
    const QString files = t("SessionToolbar", "File Transfer");
    if (!toolbarItemInView(files))
        fault(QStringLiteral("file panel"), m_driver.lastError());
    pressFor(QStringLiteral("file panel"), kButton, files,
             [&] { return shows(QString(), t("FileTransferPanel", "Drag files here to upload"), 2000); });
    audit(QStringLiteral("file panel"));
    const QJsonObject zone = m_driver.find(QStringLiteral("panel"), t("FileTransferPanel", "Drag files here to upload"), 5000);
    if (zone.value(QStringLiteral("description")).toString() != t("FileTransferPanel", "Max 2 GB per file"))
        fault(QStringLiteral("file panel"), QStringLiteral("the drop zone is not on the bus with its text: %1")
                                                .arg(QString::fromUtf8(QJsonDocument(zone).toJson())));
    const QString pen = t("SessionToolbar", "Annotation");
    if (!toolbarItemInView(pen))
        fault(QStringLiteral("annotation"), m_driver.lastError());
    pressFor(QStringLiteral("annotation"), kButton, pen, [&] { return m_driver.findAll(kButton).size() > 0; });
    audit(QStringLiteral("annotation palette"));
    m_driver.press(kButton, pen);
    nrSaveScreen(QStringLiteral("accessibility_walk_session_") + m_language + QStringLiteral(".png"));
    nrMinimize(QStringLiteral("^") + title + QStringLiteral("$"));
}

void TestAccessibilityWalk::walkConnectWindows()
{
    // Each way in through the chooser: the credentials prompt, then the
    // window of that way (it opens whether or not its far end answers).
    for (const char *way : {"vnc", "rdp", "ssh", "telnet"}) {
        const QString key = QString::fromLatin1(way);
        NR_DRIVE(m_driver.press(kButton, t("DevicesPage", "Connect %1").arg(kPcHost), 20000));
        const QString pick = QStringLiteral("Connect via ") + key;
        if (!shows(kButton, pick)) {
            fault(QStringLiteral("chooser, ") + key, QStringLiteral("no way in named %1\n%2").arg(pick, m_driver.tree()));
            m_driver.key({QStringLiteral("Escape")});
            continue;
        }
        const QSet<QString> framesBefore = frameNames();
        NR_DRIVE(m_driver.press(kButton, pick));
        // The credentials prompt, where the way asks for one.
        for (const QString &confirm : {QStringLiteral("저장 후 연결"), QStringLiteral("연결")}) {
            if (m_driver.find(kButton, confirm, 5000).isEmpty())
                continue;
            audit(QStringLiteral("credentials prompt, ") + key);
            if (!m_driver.find(QStringLiteral("text"), QStringLiteral("사용자명"), 1000).isEmpty())
                m_driver.typeInto(QStringLiteral("text"), QStringLiteral("사용자명"), QStringLiteral("walker"));
            if (!m_driver.findAll(QStringLiteral("password text")).isEmpty())
                m_driver.typeInto(QStringLiteral("password text"), QString(), QStringLiteral("Walk-Pw-1"));
            if (!QTest::qWaitFor([&] { return m_driver.find(kButton, confirm, 2000).value(QStringLiteral("enabled")).toBool(); },
                                 10000))
                fault(QStringLiteral("credentials prompt, ") + key, confirm + QStringLiteral(" stays disabled"));
            if (!m_driver.press(kButton, confirm))
                fault(QStringLiteral("credentials prompt, ") + key, m_driver.lastError());
            break;
        }
        QString opened;
        (void)QTest::qWaitFor(
            [&] {
                const QSet<QString> now = frameNames();
                for (const QString &name : now) {
                    if (!framesBefore.contains(name))
                        opened = name;
                }
                return !opened.isEmpty();
            },
            kWaitMs);
        if (opened.isEmpty()) {
            fault(QStringLiteral("window, ") + key, QStringLiteral("no window opened\n") + m_driver.tree());
            continue;
        }
        QTest::qWait(1500);
        audit(QStringLiteral("window, ") + key);
        nrSaveScreen(QStringLiteral("accessibility_walk_") + key + QLatin1Char('_') + m_language + QStringLiteral(".png"));
        if (key == QLatin1String("vnc")) {
            // The VNC window's own buttons take a press as a click.
            const QString viewOnly = t("VncViewerWindow", "View-only");
            pressFor(QStringLiteral("VNC view-only"), kButton, viewOnly,
                     [&] { return shows(kButton, t("VncViewerWindow", "View-only: ON"), 2000); });
            // The fit button names the mode a press gives: 1:1 while the
            // picture is fitted.
            const QString fit = t("VncViewerWindow", "Fit");
            pressFor(QStringLiteral("VNC 1:1"), kButton, QStringLiteral("1:1"), [&] { return shows(kButton, fit, 2000); });
        }
        // Out of the way of the next clicks on the main window.
        nrMinimize(QStringLiteral("^") + QRegularExpression::escape(opened) + QStringLiteral("$"));
        QTest::qWait(500);
    }
}

void TestAccessibilityWalk::walkApprovalPrompt()
{
    // An invitation to this program's own PC: the person's approval prompt.
    const NRTestServer::Session session = m_server.createSession(m_admin, m_self.id);
    if (session.id.isEmpty()) {
        fault(QStringLiteral("approval prompt"), QStringLiteral("no invitation"));
        return;
    }
    const QString reject = t("SessionApproval", "Reject");
    if (stop(QStringLiteral("approval prompt"), kButton, reject)) {
        // Reject through the bus: the prompt goes and the server hears no.
        QTest::qWait(1000);
        pressFor(QStringLiteral("reject"), kButton, reject, [&] { return m_driver.waitGone(kButton, reject, 2000); }, kWaitMs);
    }
    m_server.request("DELETE", QStringLiteral("/sessions/") + session.id, {}, NRTestServer::bearer(m_admin));
}

void TestAccessibilityWalk::walkIncomingSession()
{
    // A technician (the test) on the relay, then an invitation that the
    // person approves through the bus.
    const NRTestServer::Session session = m_server.createSession(m_admin, m_self.id);
    if (session.id.isEmpty()) {
        fault(QStringLiteral("incoming session"), QStringLiteral("no invitation"));
        return;
    }
    Norvik::Network::NRWebSocket technician;
    technician.setAutoReconnect(false);
    QList<QByteArray> fromPc;
    connect(&technician, &Norvik::Network::NRWebSocket::binaryFrameReceived, this, [&](const QByteArray &bytes) {
        if (!bytes.isEmpty() && quint8(bytes.at(0)) == kChatFrame)
            fromPc.append(bytes);
    });
    QSignalSpy up(&technician, &Norvik::Network::NRWebSocket::connected);
    technician.connectToRelay(session.relayUrl, session.technicianToken, QStringLiteral("technician"));
    const auto ended = qScopeGuard([&] {
        technician.disconnect();
        m_server.request("DELETE", QStringLiteral("/sessions/") + session.id, {}, NRTestServer::bearer(m_admin));
    });
    if (!(up.size() == 1 || up.wait(kWaitMs))) {
        fault(QStringLiteral("incoming session"), QStringLiteral("the technician did not reach the relay"));
        return;
    }
    const QByteArray key = QByteArray::fromHex(session.e2eKey.toLatin1());
    std::atomic<quint32> sequence{1};
    const auto sendChat = [&](const QString &text) {
        technician.sendBinaryFrameUnthrottled(Norvik::Network::NRFrameCodec::encodeOrSealFrame(
            sequence, kChatFrame,
            QJsonDocument(QJsonObject{{QStringLiteral("type"), QStringLiteral("CHAT")}, {QStringLiteral("text"), text}})
                .toJson(QJsonDocument::Compact),
            key));
    };
    const auto chatsFromPc = [&] {
        QStringList texts;
        for (const QByteArray &bytes : fromPc) {
            const auto frame = Norvik::Network::NRFrameCodec::decodeFrame(bytes);
            if (!frame || !(frame->flags & 0x02))
                continue;
            const auto plain = Norvik::Network::NRAesGcm::openSealedPayload(
                key, frame->payload, bytes.left(Norvik::Network::NRFrameCodec::kHeaderSize));
            if (plain)
                texts << QJsonDocument::fromJson(*plain).object().value(QStringLiteral("text")).toString();
        }
        return texts;
    };

    const QString approve = t("SessionApproval", "Approve");
    if (!shows(kButton, approve, kWaitMs)) {
        fault(QStringLiteral("incoming session"), QStringLiteral("no approval prompt\n") + m_driver.tree());
        return;
    }
    QTest::qWait(1000);
    pressFor(QStringLiteral("approve"), kButton, approve, [&] { return m_driver.waitGone(kButton, approve, 2000); }, kWaitMs);

    // The technician's line opens the chat panel (resent until the PC's end
    // of the relay is up: a line before it is lost on the way).
    const QString closeChat = t("ReceiverChatPanel", "Close chat");
    if (!QTest::qWaitFor(
            [&] {
                sendChat(QStringLiteral("walk: hello"));
                return shows(kButton, closeChat, 3000);
            },
            kWaitMs)) {
        fault(QStringLiteral("receiver chat panel"), QStringLiteral("never showed\n") + m_driver.tree());
        return;
    }
    QTest::qWait(300);
    audit(QStringLiteral("receiver chat panel"));
    const QString line = QStringLiteral("walk reply ") + m_language;
    if (!m_driver.typeInto(QStringLiteral("text"), t("ReceiverChatPanel", "Type a message..."), line))
        fault(QStringLiteral("receiver chat panel"), m_driver.lastError());
    pressFor(QStringLiteral("chat line sent"), kButton, t("ReceiverChatPanel", "Send"),
             [&] { return chatsFromPc().contains(line); }, kWaitMs);
    nrSaveScreen(QStringLiteral("accessibility_walk_receiver_chat_") + m_language + QStringLiteral(".png"));

    // The technician records: the notice shows, and its close through the
    // bus puts it away.
    const QString closeNotice = QStringLiteral("녹화 알림 닫기");
    technician.sendTextMessage(QString::fromUtf8(
        QJsonDocument(QJsonObject{{QStringLiteral("type"), QStringLiteral("RECORDING_STATE")},
                                  {QStringLiteral("recording"), true},
                                  {QStringLiteral("by"), QStringLiteral("controller")}})
            .toJson(QJsonDocument::Compact)));
    if (stop(QStringLiteral("recording notice"), kButton, closeNotice)) {
        nrSaveScreen(QStringLiteral("accessibility_walk_recording_notice_") + m_language + QStringLiteral(".png"));
        pressFor(QStringLiteral("recording notice closed"), kButton, closeNotice,
                 [&] { return m_driver.waitGone(kButton, closeNotice, 2000); });
    }
    // The chat panel's close, as a click would.
    pressFor(QStringLiteral("chat panel closed"), kButton, closeChat, [&] { return m_driver.waitGone(kButton, closeChat, 2000); });

    // With the main window minimised, the technician's next line comes as a
    // toast; its reply brings the window back with the chat panel open.
    nrMinimize(QStringLiteral("^Norvik Tessel v"));
    const QString reply = QStringLiteral("답장");
    if (!QTest::qWaitFor(
            [&] {
                sendChat(QStringLiteral("walk: still there?"));
                return shows(kButton, reply, 3000);
            },
            kWaitMs)) {
        fault(QStringLiteral("chat toast"), QStringLiteral("never showed\n") + m_driver.tree());
        return;
    }
    QTest::qWait(300);
    audit(QStringLiteral("chat toast"));
    if (m_driver.find(kButton, QStringLiteral("메시지 닫기"), 2000).isEmpty())
        fault(QStringLiteral("chat toast"), QStringLiteral("no close on the bus"));
    nrSaveScreen(QStringLiteral("accessibility_walk_chat_toast_") + m_language + QStringLiteral(".png"));
    pressFor(QStringLiteral("chat toast reply"), kButton, reply,
             [&] { return m_driver.waitGone(kButton, reply, 2000) && shows(kButton, closeChat, 2000); });
    pressFor(QStringLiteral("chat panel closed again"), kButton, closeChat,
             [&] { return m_driver.waitGone(kButton, closeChat, 2000); });
}

QString TestAccessibilityWalk::claimSelf()
{
    ++m_claims;
    const QString email = QStringLiteral("walk-org%1@example.com").arg(m_claims);
    const QString password = QStringLiteral("Walk-Org-Pw-%1").arg(m_claims);
    const auto user = m_server.post(QStringLiteral("/test/users"),
                                    {{QStringLiteral("email"), email},
                                     {QStringLiteral("password"), password},
                                     {QStringLiteral("role"), QStringLiteral("OrgAdmin")},
                                     {QStringLiteral("newTenant"), true}},
                                    NRTestServer::bearer(m_admin));
    if (user.status != 201)
        return QStringLiteral("the organisation's administrator: %1").arg(user.status);
    const QString token = m_server.post(QStringLiteral("/auth/login"), {{QStringLiteral("email"), email}, {QStringLiteral("password"), password}})
                              .data()
                              .value(QStringLiteral("accessToken"))
                              .toString();
    const auto claim = m_server.post(QStringLiteral("/devices/claim"), {{QStringLiteral("connectionId"), m_announcedConnectionId}},
                                     NRTestServer::bearer(token));
    if (claim.status >= 300)
        return QStringLiteral("the claim: %1").arg(QString::fromUtf8(QJsonDocument(claim.body).toJson()));
    const int waiting = claimsWaiting();
    return waiting == 1 ? QString() : QStringLiteral("%1 claims wait on the server").arg(waiting);
}

void TestAccessibilityWalk::walkClaimPrompt()
{
    const QString claimed = claimSelf();
    if (!claimed.isEmpty()) {
        fault(QStringLiteral("claim prompt"), claimed);
        return;
    }
    {
        QSettings store(qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/Norvik/Tessel/config.ini"), QSettings::IniFormat);
        store.setValue(QStringLiteral("device/agentSecret"), m_agentSecret);
        store.sync();
    }
    m_program = std::make_unique<NRUiProgram>(m_server.baseUrl());
    QProcessEnvironment env = m_program->m_process.processEnvironment();
    env.insert(QStringLiteral("NR_MACHINE_DATA_DIR"), m_machine.path());
    m_program->m_process.setProcessEnvironment(env);
    m_program->start();
    if (!m_program->m_process.waitForStarted()) {
        fault(QStringLiteral("claim prompt"), QStringLiteral("the program did not start again"));
        return;
    }
    // The prompt shows over everything once the program has read its claims;
    // turned down through the bus, the server hears it.
    const QString reject = QStringLiteral("이 PC 추가 요청 거절");
    if (!stop(QStringLiteral("claim prompt"), kButton, reject))
        return;
    if (m_driver.find(kButton, QStringLiteral("이 PC 추가 요청 수락"), 2000).isEmpty())
        fault(QStringLiteral("claim prompt"), QStringLiteral("no accept on the bus"));
    nrSaveScreen(QStringLiteral("accessibility_walk_claim_") + m_language + QStringLiteral(".png"));
    // Its buttons take an answer a moment after it shows, so that a click
    // meant for what was there before does not answer it.
    QTest::qWait(1500);
    pressFor(QStringLiteral("claim turned down"), kButton, reject,
             [&] { return claimsWaiting() == 0 && m_driver.waitGone(kButton, reject, 2000); }, kWaitMs);
}

QTEST_MAIN(TestAccessibilityWalk)
#include "tst_accessibility_walk.moc"
