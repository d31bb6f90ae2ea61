// The built program as a technician meets it, against the reference server
// and driven through its accessibility tree and the pointer: "+ Add
// Endpoint" registers the test's own sshd and its row appears on the
// Endpoints tab; "장치 추가" claims a second PC running the real program by
// its Connection ID, and the Devices tab shows it waiting for its person.

#include "NRE2ePc.h"
#include "NRLoopbackServices.h"
#include "NRTestServer.h"
#include "NRUiDriver.h"
#include "NRUiProgram.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QProcessEnvironment>
#include <QSettings>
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

} // namespace

class TestEndpointsProgram : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_services.start(false));
        QVERIFY2(m_server.start(), qPrintable(m_server.output()));
        QVERIFY2(m_driver.start(), qPrintable(m_driver.lastError()));
        QVERIFY(m_driver.setApplication(kApplication));
    }

    void addEndpointAndDevice()
    {
        const QString email = QStringLiteral("tech@endpointsprogram.test");
        const QString password = QStringLiteral("pw-Endpoints-Program-1");
        const auto created = m_server.post(QStringLiteral("/test/users"),
                                           {{QStringLiteral("email"), email},
                                            {QStringLiteral("password"), password},
                                            {QStringLiteral("role"), QStringLiteral("OrgAdmin")},
                                            {QStringLiteral("newTenant"), true}},
                                           NRTestServer::bearer(m_server.adminToken()));
        QVERIFY2(created.status == 200 || created.status == 201, QJsonDocument(created.body).toJson().constData());

        // The PC to claim announces itself while the console starts.
        NRE2ePc pc(QStringLiteral("claimed"));
        QProcessEnvironment pcEnv;
        pcEnv.insert(QStringLiteral("NORVIK_SERVER_URL"), m_server.baseUrl());
        QVERIFY(pc.start());
        QVERIFY(pc.startProgram({}, {}, pcEnv));

        // Both programs run on this one machine and would announce the same
        // hardware: the console's own receiver is a registered PC already.
        const auto own = m_server.registerDevice(m_server.adminToken(), QStringLiteral("console-pc"));
        QVERIFY(!own.id.isEmpty());
        {
            QSettings store(qEnvironmentVariable("NR_MACHINE_DATA_DIR") + QStringLiteral("/Norvik/TesselData/config.ini"),
                            QSettings::IniFormat);
            store.setValue(QStringLiteral("device/id"), own.id);
            store.setValue(QStringLiteral("device/secret"), own.secret);
            store.sync();
            QCOMPARE(store.status(), QSettings::NoError);
        }
        storeEnglish();
        NRUiProgram program(m_server.baseUrl());
        program.start();
        QVERIFY(program.m_process.waitForStarted());

        NR_DRIVE(m_driver.press(kButton, QStringLiteral("Management"), 90000));
        NR_DRIVE(m_driver.typeInto(QStringLiteral("text"), QStringLiteral("Email"), email, 20000));
        NR_DRIVE(m_driver.press(kButton, QStringLiteral("Next")));
        NR_DRIVE(m_driver.typeInto(QStringLiteral("password text"), QString(), password));
        NR_DRIVE(m_driver.key({QStringLiteral("Return")}));
        NR_DRIVE(!m_driver.findMatching(kButton, QStringLiteral("^Account: "), 30000).isEmpty());
        NR_DRIVE(m_driver.waitGone(kButton, QStringLiteral("Sign In"), 20000));

        // The endpoint: the test's sshd on its own port.
        NR_DRIVE(m_driver.press(kButton, QStringLiteral("Management")));
        NR_DRIVE(m_driver.press(QStringLiteral("page tab"), QStringLiteral("Endpoints"), 20000));
        NR_DRIVE(m_driver.press(kButton, QStringLiteral("+ Add Endpoint"), 20000));
        NR_DRIVE(m_driver.typeInto(QStringLiteral("text"), QStringLiteral("Host (IP or domain) *"), QStringLiteral("127.0.0.1")));
        NR_DRIVE(m_driver.typeInto(QStringLiteral("spin button"), QStringLiteral("SSH"), QString::number(m_services.sshPort)));
        NR_DRIVE(m_driver.key({QStringLiteral("Tab")}));
        NR_DRIVE(m_driver.press(kButton, QStringLiteral("Register")));
        NR_DRIVE(m_driver.waitGone(kButton, QStringLiteral("Register"), 30000));
        NR_DRIVE(!m_driver.find(QStringLiteral("list item"), QStringLiteral("127.0.0.1"), 30000).isEmpty());

        // The PC, by its Connection ID as a person might type it.
        QVERIFY2(pc.waitFor(QStringLiteral("Announce successful — awaiting tenant claim")), pc.output().right(4000).constData());
        const QString id = pc.first(QStringLiteral("Announce successful — awaiting tenant claim"))
                               .value(QStringLiteral("connectionId"))
                               .toString();
        QCOMPARE(id.size(), 9);
        const QString typed = (id.left(3) + QLatin1Char('-') + id.mid(3, 3) + QLatin1Char('-') + id.mid(6)).toLower();
        NR_DRIVE(m_driver.press(QStringLiteral("page tab"), QStringLiteral("Devices"), 20000));
        NR_DRIVE(m_driver.press(kButton, QStringLiteral("장치 추가"), 20000));
        NR_DRIVE(m_driver.typeInto(QStringLiteral("text"), QStringLiteral("9자리 Connection ID"), typed));
        NR_DRIVE(m_driver.press(kButton, QStringLiteral("등록")));
        NR_DRIVE(m_driver.waitGone(kButton, QStringLiteral("등록"), 30000));
        NR_DRIVE(!m_driver.find(QStringLiteral("label"), QStringLiteral("PC에서 수락 대기"), 30000).isEmpty());

        QVERIFY2(!program.output().contains("QML warning"), program.output().constData());
    }

private:
    NRLoopbackServices m_services;
    NRTestServer m_server;
    NRUiDriver m_driver;
};

QTEST_MAIN(TestEndpointsProgram)
#include "tst_endpoints_program.moc"
