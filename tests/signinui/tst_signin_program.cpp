// The built program as a technician meets its sign-in and its settings,
// against the reference server and driven through its accessibility tree, the
// keyboard and the pointer: a sign-in with a one-time code (the password
// field found by its name), then the receiving policy's approval mode changed
// and saved through the button's accessibility action, read back from the
// store the program wrote.

#include "NRSignInTestKit.h"
#include "NRTestServer.h"
#include "NRUiDriver.h"
#include "NRUiProgram.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <QTest>

using namespace NRSignInTestKit;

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

// Every policy store file under `dir` as one text.
QByteArray storesUnder(const QString &dir)
{
    QByteArray all;
    QDirIterator it(dir, {QStringLiteral("*.conf")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        if (file.open(QIODevice::ReadOnly))
            all += file.readAll();
    }
    return all;
}

} // namespace

class TestSignInProgram : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(m_server.start(), qPrintable(m_server.output()));
        QVERIFY2(m_driver.start(), qPrintable(m_driver.lastError()));
        QVERIFY(m_driver.setApplication(kApplication));
    }

    void twoFactorSignInThenApprovalModeSaved()
    {
        const Account account = makeAccount(m_server, QStringLiteral("two-factor@signinprogram.test"), true);
        QVERIFY(!account.totpSecret.isEmpty());
        const QString machineDir = qEnvironmentVariable("NR_MACHINE_CONFIG_DIR");
        QVERIFY(!machineDir.isEmpty());
        QDir(machineDir).removeRecursively();

        storeEnglish();
        NRUiProgram program(m_server.baseUrl());
        program.start();
        QVERIFY(program.m_process.waitForStarted());

        // The sign-in dialog from the bottom bar: address, password, code.
        NR_DRIVE(m_driver.press(kButton, QStringLiteral("Sign In"), 90000));
        NR_DRIVE(m_driver.typeInto(QStringLiteral("text"), QStringLiteral("Email"), account.email, 20000));
        NR_DRIVE(m_driver.press(kButton, QStringLiteral("Next")));
        // The password field by its name, as a screen reader announces it.
        NR_DRIVE(m_driver.typeInto(QStringLiteral("password text"), QStringLiteral("Password"), account.password));
        NR_DRIVE(m_driver.key({QStringLiteral("Return")}));
        NR_DRIVE(!m_driver.findMatching(QStringLiteral("text"), QStringLiteral("^(2단계 인증 코드|.*code.*)$"), 30000).isEmpty());
        const QJsonObject codeField =
            m_driver.findMatching(QStringLiteral("text"), QStringLiteral("^(2단계 인증 코드|.*code.*)$"));
        NR_DRIVE(m_driver.typeInto(QStringLiteral("text"), codeField.value(QStringLiteral("name")).toString(),
                                   currentCode(account)));
        NR_DRIVE(m_driver.key({QStringLiteral("Return")}));
        NR_DRIVE(!m_driver.findMatching(kButton, QStringLiteral("^Account: "), 30000).isEmpty());

        // Settings, the receiving tab: the approval mode to Auto-approve
        // with the keyboard, then Save All.
        NR_DRIVE(m_driver.press(kButton, QStringLiteral("Settings")));
        // The settings page slides in over the last page (the stack's replace
        // transition), and the stack takes no press until it stands still; the
        // accessibility tree shows the page in place all along. A click in that
        // moment is lost, as a person's is: like a person, click again when
        // nothing came of it.
        const QString combo = QStringLiteral("combo box");
        const QString approvalMode = QStringLiteral("Session Approval Mode");
        NR_DRIVE(m_driver.clickUntil(QStringLiteral("page tab"), QStringLiteral("수신 설정"),
                                     [&] { return !m_driver.find(combo, approvalMode, 5000).isEmpty(); }));
        // A press that came through focuses the box (its list open or not).
        NR_DRIVE(m_driver.clickUntil(combo, approvalMode, [&] {
            return m_driver.find(combo, approvalMode).value(QStringLiteral("focused")).toBool();
        }));
        NR_DRIVE(m_driver.key({QStringLiteral("Escape")}));
        NR_DRIVE(m_driver.key({QStringLiteral("Down"), QStringLiteral("Down")}));
        // The buttons sit at the foot of the page: the wheel scrolls there.
        QProcess wheel;
        wheel.start(QStringLiteral("xdotool"), {QStringLiteral("click"), QStringLiteral("--repeat"), QStringLiteral("40"),
                                                 QStringLiteral("--delay"), QStringLiteral("20"), QStringLiteral("5")});
        QVERIFY(wheel.waitForFinished(30000));
        // Save All through its accessibility action, as a screen reader
        // presses it: the same save as a click.
        NR_DRIVE(m_driver.press(kButton, QStringLiteral("Save All Settings"), 20000));
        const QJsonObject line = m_driver.findMatching(QStringLiteral("label"), QStringLiteral("^(Saved|Could not save)"), 20000);
        if (line.value(QStringLiteral("name")).toString() != QStringLiteral("Saved for this PC."))
            QFAIL((QJsonDocument(line).toJson() + m_driver.tree().toUtf8() + program.output()).constData());
        // As root the policy goes to the machine-wide store.
        QTRY_VERIFY2_WITH_TIMEOUT(storesUnder(machineDir).contains("approvalMode=2"), storesUnder(machineDir).constData(),
                                  20000);
        QVERIFY2(!program.output().contains("QML warning"), program.output().constData());
    }

private:

    NRTestServer m_server;
    NRUiDriver m_driver;
};

QTEST_MAIN(TestSignInProgram)
#include "tst_signin_program.moc"
