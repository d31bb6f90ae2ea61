// The built program as a technician meets it, against the reference server
// and driven through its accessibility tree and the pointer: sign in on the
// sign-in screen, the Devices tab lists the organisation's seeded devices,
// the search and the Online filter narrow them, a row opens its device page,
// the Copy button puts the device's Connection ID on the clipboard, two
// devices move into a new group and the group's policy dialog saves a codec.

#include "NRTestServer.h"
#include "NRUiDriver.h"
#include "NRUiProgram.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QTest>

namespace {

const QString kApplication = QStringLiteral("Norvik Tessel");
const QString kButton = QStringLiteral("push button");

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
    }

    void signInAndOpenADevice()
    {
        // An organisation of its own with a few devices.
        const QString email = QStringLiteral("tech@devicesprogram.test");
        const QString password = QStringLiteral("pw-Devices-Program-1");
        const auto created = m_server.post(QStringLiteral("/test/users"),
                                           {{QStringLiteral("email"), email},
                                            {QStringLiteral("password"), password},
                                            {QStringLiteral("role"), QStringLiteral("OrgAdmin")},
                                            {QStringLiteral("newTenant"), true}},
                                           NRTestServer::bearer(m_server.adminToken()));
        QVERIFY2(created.status == 200 || created.status == 201, QJsonDocument(created.body).toJson().constData());
        const auto login = m_server.post(QStringLiteral("/auth/login"),
                                         {{QStringLiteral("email"), email}, {QStringLiteral("password"), password}});
        const QString token = login.data().value(QStringLiteral("accessToken")).toString();
        QVERIFY2(!token.isEmpty(), QJsonDocument(login.body).toJson().constData());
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
                                          {{QStringLiteral("devices"), devices}}, NRTestServer::bearer(token));
        QCOMPARE(seeded.status, 201);

        storeEnglish();
        NRUiProgram program(m_server.baseUrl());
        program.start();
        QVERIFY(program.m_process.waitForStarted());

        // Management asks for a sign-in first: the sign-in dialog's two steps.
        NR_DRIVE(m_driver.press(kButton, QStringLiteral("Management"), 90000));
        NR_DRIVE(m_driver.typeInto(QStringLiteral("text"), QStringLiteral("Email"), email, 20000));
        NR_DRIVE(m_driver.press(kButton, QStringLiteral("Next")));
        // The toolkit reports a password field without its name: the one
        // password field of the dialog.
        NR_DRIVE(m_driver.typeInto(QStringLiteral("password text"), QString(), password));
        NR_DRIVE(m_driver.key({QStringLiteral("Return")}));
        NR_DRIVE(!m_driver.findMatching(kButton, QStringLiteral("^Account: "), 30000).isEmpty());
        // The dialog is gone (the home page's own password field stays).
        NR_DRIVE(m_driver.waitGone(kButton, QStringLiteral("Sign In"), 20000));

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
        NR_DRIVE(m_driver.click(kButton, QStringLiteral("Copy")));
        QTRY_COMPARE_WITH_TIMEOUT(clipboard(), QStringLiteral("DPA234567"), 10000);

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
            const auto list = m_server.get(QStringLiteral("/device-groups"), NRTestServer::bearer(token));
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

        QVERIFY2(!program.output().contains("QML warning"), program.output().constData());
    }

private:
    NRTestServer m_server;
    NRUiDriver m_driver;
};

QTEST_MAIN(TestDevicesProgram)
#include "tst_devices_program.moc"
