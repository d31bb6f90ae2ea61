// The built program as an organisation's administrator meets it, against the
// reference server and driven through its accessibility tree, the keyboard
// and the pointer; one run of the program, signed in once on its sign-in
// screen. The Devices tab lists the organisation's seeded devices, the search
// and the Online filter narrow them, a row opens its device page, the Copy
// button puts the device's Connection ID on the clipboard, two devices move
// into a new group and the group's policy dialog saves a codec. The Shares
// page makes an invite whose code another organisation then accepts; on the
// Users tab a role change is confirmed and noticed; on the Audit Logs tab a
// letter typed on the action filter and Enter narrow the rows.

#include "NRTestServer.h"
#include "NRUiDriver.h"
#include "NRUiProgram.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPixmap>
#include <QProcess>
#include <QScreen>
#include <QTest>

#include <memory>

namespace {

const QString kApplication = QStringLiteral("Norvik Tessel");
const QString kButton = QStringLiteral("push button");
const QString kEmail = QStringLiteral("tech@devicesprogram.test");
const QString kPassword = QStringLiteral("pw-Devices-Program-1");
const QString kMember = QStringLiteral("member@devicesprogram.test");
const QString kPartner = QStringLiteral("partner@partnerprogram.test");
const QString kPartnerPassword = QStringLiteral("pw-Partner-Program-1");
constexpr int kWaitMs = 30000;

// English texts and no saved sign-in, whatever a former run stored.
void storeEnglish()
{
    const QString home = qEnvironmentVariable("XDG_CONFIG_HOME");
    QDir(home).removeRecursively();
    QVERIFY(QDir().mkpath(home + QStringLiteral("/Norvik")));
    QFile conf(home + QStringLiteral("/Norvik/Tessel.conf"));
    QVERIFY(conf.open(QIODevice::WriteOnly));
    conf.write("[ui]\nlanguage=en\n");
}

QString clipboard()
{
    QProcess xclip;
    xclip.start(QStringLiteral("xclip"), {QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-o")});
    if (!xclip.waitForFinished(10000))
        return QStringLiteral("<timed out>");
    return QString::fromUtf8(xclip.readAllStandardOutput());
}

// The test's screen as it is now, in <build>/screenshots.
void saveScreen(const QString &name)
{
    QGuiApplication::primaryScreen()->grabWindow(0).save(nrScreenshotFolder() + QLatin1Char('/') + name);
}

} // namespace

class TestDevicesProgram : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(m_server.start(), qPrintable(m_server.output()));
        QVERIFY2(m_driver.start(), qPrintable(m_driver.lastError()));
        QVERIFY(m_driver.setApplication(kApplication));

        // An organisation of its own with a few devices, a technician, and
        // entries of its audit trail; a partner organisation to share with.
        const auto created = m_server.post(QStringLiteral("/test/users"),
                                           {{QStringLiteral("email"), kEmail},
                                            {QStringLiteral("password"), kPassword},
                                            {QStringLiteral("role"), QStringLiteral("OrgAdmin")},
                                            {QStringLiteral("newTenant"), true}},
                                           NRTestServer::bearer(m_server.adminToken()));
        QVERIFY2(created.status == 200 || created.status == 201, QJsonDocument(created.body).toJson().constData());
        m_token = tokenOf(kEmail, kPassword);
        QVERIFY(!m_token.isEmpty());
        QJsonArray devices;
        devices.append(QJsonObject{{QStringLiteral("hostname"), QStringLiteral("dp-alpha")},
                                   {QStringLiteral("displayName"), QStringLiteral("Alpha desk")},
                                   {QStringLiteral("connectionId"), QStringLiteral("DPA234567")},
                                   {QStringLiteral("status"), QStringLiteral("ONLINE")},
                                   {QStringLiteral("osName"), QStringLiteral("Windows")},
                                   {QStringLiteral("osVersion"), QStringLiteral("10.0.22631")}});
        devices.append(QJsonObject{{QStringLiteral("hostname"), QStringLiteral("dp-bravo")},
                                   {QStringLiteral("status"), QStringLiteral("OFFLINE")}});
        devices.append(QJsonObject{{QStringLiteral("hostname"), QStringLiteral("dp-charlie")},
                                   {QStringLiteral("status"), QStringLiteral("BUSY")},
                                   {QStringLiteral("awaitingAcceptance"), true}});
        const auto seeded = m_server.post(QStringLiteral("/test/console/devices"),
                                          {{QStringLiteral("devices"), devices}}, NRTestServer::bearer(m_token));
        QCOMPARE(seeded.status, 201);
        m_alphaId = seeded.data().value(QStringLiteral("ids")).toArray().at(0).toString();
        QVERIFY(!m_alphaId.isEmpty());
        const auto member = m_server.post(QStringLiteral("/test/users"),
                                          {{QStringLiteral("email"), kMember},
                                           {QStringLiteral("password"), QStringLiteral("pw-Member-Program-1")},
                                           {QStringLiteral("role"), QStringLiteral("Technician")}},
                                          NRTestServer::bearer(m_token));
        QVERIFY2(member.status == 200 || member.status == 201, QJsonDocument(member.body).toJson().constData());
        const auto partner = m_server.post(QStringLiteral("/test/users"),
                                           {{QStringLiteral("email"), kPartner},
                                            {QStringLiteral("password"), kPartnerPassword},
                                            {QStringLiteral("role"), QStringLiteral("OrgAdmin")},
                                            {QStringLiteral("newTenant"), true}},
                                           NRTestServer::bearer(m_server.adminToken()));
        QVERIFY2(partner.status == 200 || partner.status == 201, QJsonDocument(partner.body).toJson().constData());
        const auto audit = m_server.post(
            QStringLiteral("/test/console/audit"),
            {{QStringLiteral("entries"),
              QJsonArray{QJsonObject{{QStringLiteral("action"), QStringLiteral("SESSION_CREATED")},
                                     {QStringLiteral("target"), QStringLiteral("audit-target-created")}},
                         QJsonObject{{QStringLiteral("action"), QStringLiteral("LOGIN_FAILED")},
                                     {QStringLiteral("target"), QStringLiteral("audit-target-refused")}}}}},
            NRTestServer::bearer(m_token));
        QCOMPARE(audit.status, 201);

        storeEnglish();
        m_program = std::make_unique<NRUiProgram>(m_server.baseUrl());
        m_program->start();
        QVERIFY(m_program->m_process.waitForStarted());

        // Management asks for a sign-in first: the sign-in dialog's two steps.
        NR_DRIVE(m_driver.press(kButton, QStringLiteral("Management"), 90000));
        NR_DRIVE(m_driver.typeInto(QStringLiteral("text"), QStringLiteral("Email"), kEmail, 20000));
        NR_DRIVE(m_driver.press(kButton, QStringLiteral("Next")));
        // The toolkit reports a password field without its name: the one
        // password field of the dialog.
        NR_DRIVE(m_driver.typeInto(QStringLiteral("password text"), QString(), kPassword));
        NR_DRIVE(m_driver.key({QStringLiteral("Return")}));
        NR_DRIVE(!m_driver.findMatching(kButton, QStringLiteral("^Account: "), 30000).isEmpty());
        // The dialog is gone (the home page's own password field stays).
        NR_DRIVE(m_driver.waitGone(kButton, QStringLiteral("Sign In"), 20000));
    }

    void cleanupTestCase()
    {
        if (m_program)
            QVERIFY2(!m_program->output().contains("QML warning"), m_program->output().right(6000).constData());
        m_program.reset();
    }

    void devicesListedSearchedAndGrouped()
    {
        // The Devices tab lists the seeded devices, by label.
        NR_DRIVE(m_driver.press(kButton, QStringLiteral("Management")));
        NR_DRIVE(m_driver.press(QStringLiteral("page tab"), QStringLiteral("Devices"), 20000));
        for (const QString &name : {QStringLiteral("Alpha desk"), QStringLiteral("dp-bravo"), QStringLiteral("dp-charlie")})
            NR_DRIVE(!m_driver.find(kButton, name, 30000).isEmpty());

        // The search narrows the list on the server.
        NR_DRIVE(m_driver.typeInto(QStringLiteral("text"), QStringLiteral("Search devices"), QStringLiteral("bravo")));
        NR_DRIVE(m_driver.waitGone(kButton, QStringLiteral("Alpha desk"), 20000));
        NR_DRIVE(!m_driver.find(kButton, QStringLiteral("dp-bravo")).isEmpty());
        NR_DRIVE(m_driver.press(kButton, QStringLiteral("Clear")));
        NR_DRIVE(!m_driver.find(kButton, QStringLiteral("Alpha desk"), 20000).isEmpty());

        // Online keeps only the device that is online.
        NR_DRIVE(m_driver.press(kButton, QStringLiteral("Online")));
        NR_DRIVE(m_driver.waitGone(kButton, QStringLiteral("dp-bravo"), 20000));
        NR_DRIVE(m_driver.waitGone(kButton, QStringLiteral("dp-charlie"), 20000));
        NR_DRIVE(!m_driver.find(kButton, QStringLiteral("Alpha desk")).isEmpty());

        // A click on the row opens the device page.
        NR_DRIVE(m_driver.click(kButton, QStringLiteral("Alpha desk"), 20000));
        NR_DRIVE(!m_driver.find(QStringLiteral("heading"), QStringLiteral("Alpha desk"), 30000).isEmpty());
        NR_DRIVE(!m_driver.find(kButton, QStringLiteral("Start Session")).isEmpty());

        // Copy puts the stored ID on the desktop's clipboard.
        NR_DRIVE(m_driver.clickUntil(kButton, QStringLiteral("Copy"),
                                     [] { return clipboard() == QStringLiteral("DPA234567"); }));

        // Groups: two devices selected and moved into a group made on the
        // spot; the sidebar counts them.
        NR_DRIVE(m_driver.press(kButton, QStringLiteral("Management")));
        NR_DRIVE(m_driver.press(QStringLiteral("page tab"), QStringLiteral("Devices"), 20000));
        NR_DRIVE(!m_driver.find(kButton, QStringLiteral("dp-bravo"), 30000).isEmpty());
        NR_DRIVE(m_driver.click(QStringLiteral("check box"), QStringLiteral("Select Alpha desk"), 30000));
        NR_DRIVE(m_driver.click(QStringLiteral("check box"), QStringLiteral("Select dp-bravo"), 20000));
        NR_DRIVE(!m_driver.find(QStringLiteral("label"), QStringLiteral("2 selected"), 20000).isEmpty());
        NR_DRIVE(m_driver.click(kButton, QStringLiteral("Move to group…"), 20000));
        NR_DRIVE(m_driver.typeInto(QStringLiteral("text"), QStringLiteral("New group name"), QStringLiteral("Night shift"), 20000));
        NR_DRIVE(m_driver.click(kButton, QStringLiteral("Create + Move")));
        const QJsonObject groupRow = m_driver.find(kButton, QStringLiteral("Night shift"), 30000);
        NR_DRIVE(!groupRow.isEmpty());
        NR_DRIVE(!m_driver.find(QStringLiteral("label"), QStringLiteral("0/2"), 30000).isEmpty());

        // The group's codec changed in its policy dialog: the server holds
        // all four capture settings.
        const int rowX = groupRow.value(QStringLiteral("x")).toInt() + groupRow.value(QStringLiteral("width")).toInt() / 2;
        const int rowY = groupRow.value(QStringLiteral("y")).toInt() + groupRow.value(QStringLiteral("height")).toInt() / 2;
        NR_DRIVE(m_driver.moveTo(rowX - 30, rowY));
        NR_DRIVE(m_driver.moveTo(rowX, rowY));
        NR_DRIVE(m_driver.press(kButton, QStringLiteral("Group Policy Night shift"), 20000));
        NR_DRIVE(m_driver.click(QStringLiteral("combo box"), QStringLiteral("Codec"), 20000));
        NR_DRIVE(m_driver.key({QStringLiteral("Down"), QStringLiteral("Return")}));
        NR_DRIVE(m_driver.press(kButton, QStringLiteral("Save")));
        QJsonObject capture;
        QTRY_VERIFY_WITH_TIMEOUT(([&] {
            const auto list = m_server.get(QStringLiteral("/device-groups"), NRTestServer::bearer(m_token));
            for (const QJsonValue &g : list.data().value(QStringLiteral("items")).toArray()) {
                if (g.toObject().value(QStringLiteral("name")).toString() == QStringLiteral("Night shift"))
                    capture = g.toObject().value(QStringLiteral("defaultCaptureSettings")).toObject();
            }
            return !capture.isEmpty();
        }()), 20000);
        QCOMPARE(capture.value(QStringLiteral("codec")).toString(), QStringLiteral("h264"));
        QCOMPARE(capture.value(QStringLiteral("fps")).toInt(), 30);
        QCOMPARE(capture.value(QStringLiteral("quality")).toInt(), 85);
        QCOMPARE(capture.value(QStringLiteral("resolutionScale")).toDouble(), 1.0);
        NR_DRIVE(m_driver.waitGone(kButton, QStringLiteral("Save"), 20000));
    }

    // Devices → Shares → New Invite: the code the result window shows is
    // one the partner organisation can accept.
    void shareInviteShowsItsCode()
    {
        NR_DRIVE(m_driver.press(kButton, QStringLiteral("Management")));
        NR_DRIVE(m_driver.press(QStringLiteral("page tab"), QStringLiteral("Devices"), 20000));
        NR_DRIVE(m_driver.press(kButton, QStringLiteral("Shares"), 20000));
        NR_DRIVE(!m_driver.find(QStringLiteral("heading"), QStringLiteral("Device Shares"), 20000).isEmpty());
        NR_DRIVE(!m_driver.find(QStringLiteral("page tab"), QStringLiteral("Outbound"), kWaitMs).isEmpty());
        NR_DRIVE(m_driver.press(kButton, QStringLiteral("New Invite")));
        NR_DRIVE(m_driver.typeInto(QStringLiteral("text"), QStringLiteral("Device ID"), m_alphaId, 20000));
        NR_DRIVE(m_driver.typeInto(QStringLiteral("text"), QStringLiteral("Recipient Email"), kPartner));
        NR_DRIVE(m_driver.press(kButton, QStringLiteral("Create Invite")));
        QString code;
        QTRY_VERIFY_WITH_TIMEOUT(!(code = m_driver.read(QStringLiteral("text"), QStringLiteral("Invite code"), 2000)).isEmpty(),
                                 kWaitMs);
        // The invite window went.
        NR_DRIVE(m_driver.waitGone(kButton, QStringLiteral("Create Invite"), 20000));
        saveScreen(QStringLiteral("devices_program_invite_code.png"));
        // The result window's Close, the one Close there is.
        QTRY_COMPARE_WITH_TIMEOUT(m_driver.findAll(kButton, QStringLiteral("Close")).size(), 1, 20000);
        NR_DRIVE(m_driver.press(kButton, QStringLiteral("Close")));
        NR_DRIVE(m_driver.waitGone(QStringLiteral("text"), QStringLiteral("Invite code"), 20000));

        // The code shown is the invitation itself.
        const auto accepted = m_server.post(QStringLiteral("/device-shares/cross-org/accept/") + code.trimmed(), QJsonObject{},
                                            NRTestServer::bearer(tokenOf(kPartner, kPartnerPassword)));
        QVERIFY2(accepted.status == 200, qPrintable(code + QLatin1Char(' ') + QString::fromUtf8(QJsonDocument(accepted.body).toJson())));
        QCOMPARE(accepted.data().value(QStringLiteral("deviceId")).toString(), m_alphaId);
        NR_DRIVE(m_driver.press(kButton, QStringLiteral("Back")));
        NR_DRIVE(m_driver.waitGone(QStringLiteral("heading"), QStringLiteral("Device Shares"), 20000));
    }

    // Users: a technician's role changed to Viewer through the row's choice
    // and its confirmation; the main window tells that it was changed.
    void roleChangeConfirmedAndNoticed()
    {
        NR_DRIVE(m_driver.press(kButton, QStringLiteral("Management")));
        NR_DRIVE(m_driver.press(QStringLiteral("page tab"), QStringLiteral("Users"), 20000));
        // The own row has no choice: the technician's is the one there is.
        NR_DRIVE(m_driver.click(QStringLiteral("combo box"), QStringLiteral("Change role"), kWaitMs));
        NR_DRIVE(m_driver.key({QStringLiteral("Down"), QStringLiteral("Return")}));
        const QString question =
            QStringLiteral("Change the role of %1 from Technician to Viewer? They will have to sign in again.").arg(kMember);
        NR_DRIVE(!m_driver.find(QStringLiteral("label"), question, 20000).isEmpty());
        saveScreen(QStringLiteral("devices_program_role_confirm.png"));
        // Nothing changes before the confirmation.
        QCOMPARE(roleOf(kMember), QStringLiteral("Technician"));
        NR_DRIVE(m_driver.press(kButton, QStringLiteral("Change")));
        NR_DRIVE(!m_driver.find(QString(), QStringLiteral("Role changed."), kWaitMs).isEmpty());
        QCOMPARE(roleOf(kMember), QStringLiteral("Viewer"));
        NR_DRIVE(m_driver.waitGone(QStringLiteral("label"), question, 20000));
    }

    // Audit Logs: "s" typed on the focused action filter opens its list on
    // the first action with that letter; Enter chooses it and the rows
    // narrow to that action.
    void auditFilterFromTheKeyboard()
    {
        NR_DRIVE(m_driver.press(kButton, QStringLiteral("Management")));
        NR_DRIVE(m_driver.press(QStringLiteral("page tab"), QStringLiteral("Audit Logs"), 20000));
        // Rows read by their actions: the seeded two among them.
        NR_DRIVE(!m_driver.find(QStringLiteral("label"), QStringLiteral("SESSION_CREATED"), kWaitMs).isEmpty());
        NR_DRIVE(!m_driver.find(QStringLiteral("label"), QStringLiteral("LOGIN_FAILED")).isEmpty());
        // Focused by a click, which opens the list; Escape closes it and
        // leaves the focus on the filter.
        NR_DRIVE(m_driver.click(QStringLiteral("combo box"), QStringLiteral("Action filter")));
        NR_DRIVE(!m_driver.find(QStringLiteral("list item"), QStringLiteral("LOGIN_SUCCESS"), 20000).isEmpty());
        NR_DRIVE(m_driver.key({QStringLiteral("Escape")}));
        NR_DRIVE(m_driver.waitGone(QStringLiteral("list item"), QStringLiteral("LOGIN_SUCCESS"), 20000));

        NR_DRIVE(m_driver.key({QStringLiteral("s")}));
        NR_DRIVE(!m_driver.find(QStringLiteral("list item"), QStringLiteral("SESSION_CREATED"), 20000).isEmpty());
        // Opening chose nothing yet.
        QCOMPARE(m_driver.find(QStringLiteral("combo box"), QStringLiteral("Action filter"))
                     .value(QStringLiteral("description")).toString(),
                 QStringLiteral("All"));
        saveScreen(QStringLiteral("devices_program_audit_filter.png"));
        NR_DRIVE(m_driver.key({QStringLiteral("Return")}));
        NR_DRIVE(m_driver.waitGone(QStringLiteral("list item"), QStringLiteral("SESSION_CREATED"), 20000));
        QTRY_COMPARE_WITH_TIMEOUT(m_driver.find(QStringLiteral("combo box"), QStringLiteral("Action filter"), 2000)
                                      .value(QStringLiteral("description")).toString(),
                                  QStringLiteral("SESSION_CREATED"), 20000);
        NR_DRIVE(m_driver.waitGone(QStringLiteral("label"), QStringLiteral("LOGIN_FAILED"), kWaitMs));
        NR_DRIVE(m_driver.waitGone(QStringLiteral("label"), QStringLiteral("LOGIN_SUCCESS"), kWaitMs));
        NR_DRIVE(!m_driver.find(QStringLiteral("label"), QStringLiteral("SESSION_CREATED"), kWaitMs).isEmpty());
    }

private:
    QString tokenOf(const QString &email, const QString &password) const
    {
        const auto login = m_server.post(QStringLiteral("/auth/login"),
                                         {{QStringLiteral("email"), email}, {QStringLiteral("password"), password}});
        return login.data().value(QStringLiteral("accessToken")).toString();
    }
    QString roleOf(const QString &email) const
    {
        const auto users = m_server.get(QStringLiteral("/users?page=1&limit=50"), NRTestServer::bearer(m_token));
        for (const QJsonValue &u : users.data().value(QStringLiteral("items")).toArray()) {
            if (u.toObject().value(QStringLiteral("email")).toString() == email)
                return u.toObject().value(QStringLiteral("role")).toString();
        }
        return QStringLiteral("<%1 not listed>").arg(email);
    }

    NRTestServer m_server;
    NRUiDriver m_driver;
    std::unique_ptr<NRUiProgram> m_program;
    QString m_token;
    QString m_alphaId;
};

QTEST_MAIN(TestDevicesProgram)
#include "tst_devices_program.moc"
