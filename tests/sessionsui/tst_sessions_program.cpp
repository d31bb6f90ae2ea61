// The built program, signed in against the reference server and driven as a
// person drives it (controls found through the accessibility bus, clicks and
// keys on the display): the Sessions tab lists the organisation's sessions,
// ends one after the confirmation, shows a refused end as an error notice;
// the recordings open in the playback window, whose player goes to the
// system's browser opener (a stand-in on PATH that notes the address).

#include "NRTestServer.h"
#include "NRUiDriver.h"
#include "NRUiProgram.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

namespace {

const QString kApplication = QStringLiteral("Norvik Tessel");

QString readText(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

} // namespace

class TestSessionsProgram : public QObject
{
    Q_OBJECT

    NRTestServer m_server;
    NRUiDriver m_driver;
    QTemporaryDir m_bin;
    QString m_active;
    QString m_refused;
    QString m_recorded;

    QString why(NRUiProgram &program)
    {
        return m_driver.lastError() + QLatin1Char('\n') + m_driver.tree() + QLatin1Char('\n')
            + QString::fromUtf8(program.output().right(6000));
    }

    // Clicks the centre of the last control of that role and name, once there
    // are `atLeast` of them: the one of the window opened last.
    bool clickLast(const QString &role, const QString &name, int atLeast)
    {
        QJsonArray all;
        // The window's controls reach the accessibility bus a moment after it shows.
        if (!QTest::qWaitFor([&] { return (all = m_driver.findAll(role, name)).size() >= atLeast; }, 20000))
            return false;
        const QJsonObject c = all.last().toObject();
        return m_driver.clickAt(c.value(QStringLiteral("x")).toInt() + c.value(QStringLiteral("width")).toInt() / 2,
                                c.value(QStringLiteral("y")).toInt() + c.value(QStringLiteral("height")).toInt() / 2);
    }

    // Clicks the centre of the first control of that role whose name matches.
    bool clickMatching(const QString &role, const QString &pattern)
    {
        const QJsonObject c = m_driver.findMatching(role, pattern, 20000);
        if (c.isEmpty())
            return false;
        return m_driver.clickAt(c.value(QStringLiteral("x")).toInt() + c.value(QStringLiteral("width")).toInt() / 2,
                                c.value(QStringLiteral("y")).toInt() + c.value(QStringLiteral("height")).toInt() / 2);
    }

    // A lookup while the window is being rebuilt can meet an object that has
    // just gone; it is asked again until the time is up.
    bool shows(const QString &role, const QString &name, int timeoutMs)
    {
        return QTest::qWaitFor([&] { return !m_driver.find(role, name, 2000).isEmpty(); }, timeoutMs);
    }

    // The same for a press or a click: asked again after such a miss.
    bool pressSoon(const QString &role, const QString &name, bool pointer = false)
    {
        return QTest::qWaitFor([&] { return pointer ? m_driver.click(role, name, 5000) : m_driver.press(role, name, 5000); }, 30000);
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_bin.isValid());
        QVERIFY2(m_server.start(), qPrintable(m_server.output()));
        QVERIFY2(m_driver.start(), qPrintable(m_driver.lastError()));
        QVERIFY(m_driver.setApplication(kApplication));

        const auto login = m_server.post(QStringLiteral("/auth/login"), {{QStringLiteral("email"), m_server.adminEmail()},
                                                                         {QStringLiteral("password"), m_server.adminPassword()}});
        QCOMPARE(login.status, 200);
        const QString token = login.data().value(QStringLiteral("accessToken")).toString();
        const auto devices = m_server.post(QStringLiteral("/test/console/devices"),
                                           {{QStringLiteral("devices"),
                                             QJsonArray{QJsonObject{{QStringLiteral("hostname"), QStringLiteral("ui-active-host")}},
                                                        QJsonObject{{QStringLiteral("hostname"), QStringLiteral("ui-refused-host")}}}}},
                                           NRTestServer::bearer(token));
        QCOMPARE(devices.status, 201);
        const QJsonArray deviceIds = devices.data().value(QStringLiteral("ids")).toArray();
        const auto sessions = m_server.post(
            QStringLiteral("/test/console/sessions"),
            {{QStringLiteral("sessions"),
              QJsonArray{QJsonObject{{QStringLiteral("deviceId"), deviceIds[0]}, {QStringLiteral("status"), QStringLiteral("ACTIVE")}},
                         QJsonObject{{QStringLiteral("deviceId"), deviceIds[1]}, {QStringLiteral("status"), QStringLiteral("CONNECTING")}},
                         QJsonObject{{QStringLiteral("deviceId"), deviceIds[0]},
                                     {QStringLiteral("recordingPath"), QStringLiteral("ui.nrrec")},
                                     {QStringLiteral("recordingBase64"), QStringLiteral("TlJSRUMAAQID")},
                                     {QStringLiteral("endedAt"), 1700000000000.0},
                                     {QStringLiteral("startedAt"), 1699999000000.0}}}}},
            NRTestServer::bearer(token));
        QCOMPARE(sessions.status, 201);
        const QJsonArray ids = sessions.data().value(QStringLiteral("ids")).toArray();
        m_active = ids[0].toString();
        m_refused = ids[1].toString();
        m_recorded = ids[2].toString();

        // English texts, and the saved sign-in the program starts with.
        const QString home = qEnvironmentVariable("XDG_CONFIG_HOME");
        QVERIFY(QDir().mkpath(home + QStringLiteral("/Norvik")));
        QFile conf(home + QStringLiteral("/Norvik/Tessel.conf"));
        QVERIFY(conf.open(QIODevice::WriteOnly));
        conf.write("[ui]\nlanguage=en\n");
        conf.close();
        QProcess seed;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("NR_E2E_ACCESS_TOKEN"), token);
        env.insert(QStringLiteral("NR_E2E_REFRESH_TOKEN"), login.data().value(QStringLiteral("refreshToken")).toString());
        seed.setProcessEnvironment(env);
        seed.start(QStringLiteral(NR_SEED_SIGNIN), {});
        QVERIFY(seed.waitForFinished(30000));
        QCOMPARE(seed.exitCode(), 0);

        // The system's opener of web addresses, as the program finds it on PATH.
        QFile opener(m_bin.filePath(QStringLiteral("xdg-open")));
        QVERIFY(opener.open(QIODevice::WriteOnly));
        opener.write("#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"$(dirname \"$0\")/opened.txt\"\n");
        opener.close();
        QVERIFY(opener.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    }

    void sessionsAndRecordingsAsAPersonUsesThem()
    {
        NRUiProgram program(m_server.baseUrl());
        QProcessEnvironment env = program.m_process.processEnvironment();
        env.insert(QStringLiteral("PATH"), m_bin.path() + QLatin1Char(':') + env.value(QStringLiteral("PATH")));
        program.m_process.setProcessEnvironment(env);
        program.start();
        QVERIFY(program.m_process.waitForStarted());
        // Signed in by the saved sign-in: the account button names the user.
        QVERIFY2(!m_driver.findMatching(QString(), QStringLiteral("^Account: ") + QRegularExpression::escape(m_server.adminEmail()), 90000)
                      .isEmpty(),
                 qPrintable(why(program)));
        QVERIFY2(pressSoon(QStringLiteral("push button"), QStringLiteral("Management")), qPrintable(why(program)));
        QVERIFY2(pressSoon(QStringLiteral("page tab"), QStringLiteral("Sessions")), qPrintable(why(program)));
        QVERIFY2(shows(QStringLiteral("label"), QStringLiteral("ui-active-host"), 30000), qPrintable(why(program)));
        QVERIFY(!m_driver.find(QStringLiteral("label"), QStringLiteral("ui-refused-host")).isEmpty());

        // A refused end: the row stays, the main window tells why.
        QVERIFY(m_server.post(QStringLiteral("/test/answers"),
                              {{QStringLiteral("path"), QStringLiteral("/sessions/") + m_refused},
                               {QStringLiteral("method"), QStringLiteral("DELETE")},
                               {QStringLiteral("status"), 403}},
                              NRTestServer::bearer(m_server.adminToken())).status == 200);
        // Each row's Terminate names its session's device and start.
        QVERIFY2(clickMatching(QStringLiteral("push button"), QStringLiteral("^Terminate the session with ui-refused-host, started .+")),
                 qPrintable(why(program)));
        QVERIFY2(!m_driver.findMatching(QStringLiteral("label"), QStringLiteral("ui-refused-host\\?$"), 20000).isEmpty(),
                 qPrintable(why(program)));
        QVERIFY2(clickLast(QStringLiteral("push button"), QStringLiteral("Terminate"), 1), qPrintable(why(program)));
        QVERIFY2(!m_driver.findMatching(QString(), QStringLiteral("^Could not end the session\\. You do not have permission"), 20000)
                      .isEmpty(),
                 qPrintable(why(program)));
        QCOMPARE(m_server.get(QStringLiteral("/sessions?page=1&limit=20"), NRTestServer::bearer(m_server.adminToken()))
                     .data().value(QStringLiteral("items")).toArray().size(), 3);

        // An accepted end: confirmed, then the row reads Terminated.
        QVERIFY(m_driver.waitGone(QStringLiteral("label"), QStringLiteral("Terminate the session with ui-refused-host?"), 10000));
        // The list is read again after the refusal: until its rows are back.
        const QString rowButtons = QStringLiteral("^Terminate the session with ");
        QJsonArray buttons;
        QVERIFY2(QTest::qWaitFor([&] {
                     return (buttons = m_driver.findAllMatching(QStringLiteral("push button"), rowButtons)).size() == 2;
                 }, 45000),
                 qPrintable(QStringLiteral("%1 Terminate buttons\n").arg(buttons.size()) + why(program)));
        // The active session's row.
        QVERIFY2(clickMatching(QStringLiteral("push button"), QStringLiteral("^Terminate the session with ui-active-host, started .+")),
                 qPrintable(why(program)));
        QVERIFY2(!m_driver.find(QStringLiteral("label"), QStringLiteral("Terminate the session with ui-active-host?"), 20000).isEmpty(),
                 qPrintable(why(program)));
        QVERIFY2(clickLast(QStringLiteral("push button"), QStringLiteral("Terminate"), 1), qPrintable(why(program)));
        qsizetype left = -1;
        QVERIFY2(QTest::qWaitFor([&] { return (left = m_driver.findAllMatching(QStringLiteral("push button"), rowButtons).size()) == 1; },
                                 45000),
                 qPrintable(QStringLiteral("%1 Terminate buttons\n").arg(left) + why(program)));
        bool ended = false;
        for (const auto &v : m_server.get(QStringLiteral("/sessions?page=1&limit=20"), NRTestServer::bearer(m_server.adminToken()))
                                 .data().value(QStringLiteral("items")).toArray()) {
            if (v.toObject().value(QStringLiteral("id")).toString() == m_active)
                ended = v.toObject().value(QStringLiteral("status")).toString() == QLatin1String("TERMINATED");
        }
        QVERIFY(ended);

        // Recordings: Play fills the window; Open Player goes to the opener.
        QVERIFY2(pressSoon(QStringLiteral("push button"), QStringLiteral("View Recordings")), qPrintable(why(program)));
        QVERIFY2(QTest::qWaitFor([&] {
                     return m_driver.pressMatching(QStringLiteral("push button"),
                                                   QStringLiteral("^Play the recording of ui-active-host, started .+"), 5000);
                 }, 30000),
                 qPrintable(why(program)));
        QVERIFY2(!m_driver.find(QStringLiteral("frame"), QStringLiteral("Recording \u2014 ui-active-host"), 20000).isEmpty(),
                 qPrintable(why(program)));
        QVERIFY2(pressSoon(QStringLiteral("push button"), QStringLiteral("Open Player")), qPrintable(why(program)));
        const QString opened = m_bin.filePath(QStringLiteral("opened.txt"));
        QTRY_VERIFY_WITH_TIMEOUT(!readText(opened).isEmpty(), 20000);
        QCOMPARE(readText(opened).trimmed(), m_server.baseUrl() + QStringLiteral("/sessions/") + m_recorded + QStringLiteral("/playback"));

        // Download: the save dialog, then the file the server holds, saved
        // by the program with its own sign-in.
        // The dialog starts in the Downloads folder with a name of the session.
        const QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
        QVERIFY(QDir().mkpath(downloads));
        const QString target = downloads + QStringLiteral("/recording-") + m_recorded + QStringLiteral(".bin");
        QVERIFY2(pressSoon(QStringLiteral("push button"), QStringLiteral("Download")), qPrintable(why(program)));
        QVERIFY2(!m_driver.find(QStringLiteral("push button"), QStringLiteral("Save"), 20000).isEmpty(), qPrintable(why(program)));
        QVERIFY2(pressSoon(QStringLiteral("push button"), QStringLiteral("Save"), true), qPrintable(why(program)));
        if (m_driver.find(QStringLiteral("label"), QStringLiteral("Saved to ") + target, 30000).isEmpty()) {
            const QString tree = m_driver.tree();
            for (const QString &line : tree.split(QLatin1Char('\n')))
                qWarning().noquote() << line;
            qWarning().noquote() << QString::fromUtf8(program.output().right(3000));
            QFAIL("no outcome line");
        }
        QFile saved(target);
        QVERIFY(saved.open(QIODevice::ReadOnly));
        QCOMPARE(saved.readAll(), QByteArray::fromBase64("TlJSRUMAAQID"));
        QVERIFY2(!program.output().contains("QML warning"), program.output().right(4000).constData());
    }
};

QTEST_GUILESS_MAIN(TestSessionsProgram)
#include "tst_sessions_program.moc"
