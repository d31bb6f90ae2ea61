// The built program as any other program of the session sees it over the
// accessibility bus, while a technician types passwords: each password field
// it places (the connect panel, the direct-connect dialog, the sign-in
// dialog, the unattended-access password, the password-change form, the
// add-user dialog and the credentials prompt, once prefilled from the
// keyring) is found by its name as a password text and takes typing, and the
// value shows nowhere in the whole tree: no name, description, text or value.
// Then a PC whose host name and display name carry markup: its card on the
// home screen shows both as typed, the host name's tool tip is laid out as
// wide as the plain text, and the picture the markup points at is never
// asked for.

#include "NRTestServer.h"
#include "NRUiDriver.h"
#include "NRUiProgram.h"
#include "Norvik/Core/NRCredentialStore.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QScreen>
#include <QTcpSocket>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTcpServer>
#include <QTest>

#include <memory>

namespace {

const QString kApplication = QStringLiteral("Norvik Tessel");
const QString kButton = QStringLiteral("push button");
const QString kPasswordText = QStringLiteral("password text");
const QString kHostname = QStringLiteral("vault-pc");
// What sits in the keyring for the PC's VNC before the program starts.
const QString kKeyringPassword = QStringLiteral("Keyring-Vnc-93x");
constexpr int kWaitMs = 60000;

// Every text of a control the bus gave, its attributes included.
QStringList textsOf(const QJsonObject &control)
{
    QStringList all;
    for (const char *key : {"name", "description", "text", "value"})
        all << control.value(QLatin1String(key)).toString();
    const QJsonObject attributes = control.value(QStringLiteral("attributes")).toObject();
    for (auto it = attributes.begin(); it != attributes.end(); ++it)
        all << it.key() << it.value().toString();
    return all;
}

} // namespace

class TestPasswordBusProgram : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void passwordsNeverReachTheBus();
    void outsideMarkupShowsAsTyped();

private:
    // Types `secret` into the password field `name` and reads the whole tree:
    // the field is there as a password text whose text is a mask as long as
    // the secret, and the secret is nowhere. Empty when all holds, else why.
    QString typeAndRead(const QString &name, const QString &secret)
    {
        m_driver.events(); // what came before
        if (!m_driver.typeInto(kPasswordText, name, secret, 20000))
            return QStringLiteral("typing into %1: %2").arg(name, m_driver.lastError());
        const QString seen = read(name, secret);
        if (!seen.isEmpty())
            return seen;
        // A screen reader follows typing through the text-change events: a
        // password field's carry no typed character, and none carries the
        // password.
        const QJsonArray events = m_driver.events();
        for (const QJsonValue &event : events) {
            const QJsonObject o = event.toObject();
            if (!o.value(QStringLiteral("type")).toString().startsWith(QStringLiteral("object:text-changed")))
                continue;
            const QString data = o.value(QStringLiteral("data")).toString();
            bool typed = data.contains(secret);
            if (o.value(QStringLiteral("role")).toString() == kPasswordText) {
                for (const QChar c : secret)
                    typed = typed || data.contains(c);
            }
            if (typed)
                return QStringLiteral("a text-change event carried what was typed into %1: %2")
                    .arg(name, QString::fromUtf8(QJsonDocument(o).toJson()));
        }
        return QString();
    }
    QString read(const QString &name, const QString &secret)
    {
        // The field reports what was typed once the keys have arrived.
        QJsonObject field;
        QJsonArray texts;
        const bool arrived = QTest::qWaitFor(
            [&] {
                texts = m_driver.texts();
                field = {};
                for (const QJsonValue &control : std::as_const(texts)) {
                    const QJsonObject o = control.toObject();
                    if (o.value(QStringLiteral("role")).toString() == kPasswordText
                        && o.value(QStringLiteral("name")).toString() == name
                        && o.value(QStringLiteral("text")).toString().size() == secret.size())
                        field = o;
                }
                return !field.isEmpty();
            },
            20000);
        if (!arrived)
            return QStringLiteral("no password text %1 holding %2 characters:\n%3")
                .arg(name)
                .arg(secret.size())
                .arg(QString::fromUtf8(QJsonDocument(texts).toJson()));
        const QString mask = field.value(QStringLiteral("text")).toString();
        if (mask.count(mask.at(0)) != mask.size())
            return QStringLiteral("%1 reads %2, not a mask").arg(name, mask);
        for (const QJsonValue &control : std::as_const(texts)) {
            for (const QString &text : textsOf(control.toObject())) {
                if (text.contains(secret))
                    return QStringLiteral("the password typed into %1 shows on the bus in %2")
                        .arg(name, QString::fromUtf8(QJsonDocument(control.toObject()).toJson()));
            }
        }
        return QString();
    }

    NRTestServer m_server;
    NRUiDriver m_driver;
    std::unique_ptr<NRUiProgram> m_program;
    QString m_deviceId;
};

void TestPasswordBusProgram::initTestCase()
{
    QVERIFY2(m_server.start(), qPrintable(m_server.output()));
    const QString admin = m_server.adminToken();
    // A PC of the organisation that offers VNC, with a VNC password saved
    // on this PC's keyring.
    const NRTestServer::Device device = m_server.registerDevice(admin, kHostname);
    QVERIFY(!device.id.isEmpty());
    m_deviceId = device.id;
    const auto beat = m_server.post(QStringLiteral("/devices/%1/heartbeat").arg(device.id),
                                    {{"detectedServices", QJsonObject{{"rdp", false}, {"vnc", 5900}, {"ssh", false}, {"telnet", false}}}},
                                    {{"x-device-secret", device.secret.toUtf8()}});
    QVERIFY2(beat.status == 200, QJsonDocument(beat.body).toJson().constData());
    Norvik::Core::NRCredentialStore store;
    QVERIFY2(store.isAvailable(), "the test keyring is not there");
    QCOMPARE(store.save({device.id, QStringLiteral("vnc"), QString(), kKeyringPassword, QString(), false}),
             Norvik::Core::NRCredentialStatus::Done);

    QVERIFY(nrStoreEnglish());
    QVERIFY2(m_driver.start(), qPrintable(m_driver.lastError()));
    QVERIFY(m_driver.setApplication(kApplication));
    // As a screen reader does, before the program starts: it learns of the
    // listener from the accessibility registry.
    QVERIFY2(m_driver.listen(), qPrintable(m_driver.lastError()));
    m_program = std::make_unique<NRUiProgram>(m_server.baseUrl());
    m_program->start();
    QVERIFY(m_program->m_process.waitForStarted());
}

void TestPasswordBusProgram::cleanupTestCase()
{
    m_program.reset();
    Norvik::Core::NRCredentialStore().removeSecret(
        Norvik::Core::NRCredentialStore::credentialTarget(m_deviceId, QStringLiteral("vnc")));
}

void TestPasswordBusProgram::passwordsNeverReachTheBus()
{
    QString why;
    // The home screen's connect panel.
    NR_DRIVE(!m_driver.find(kPasswordText, QStringLiteral("Remote device password"), 90000).isEmpty());
    QVERIFY2((why = typeAndRead(QStringLiteral("Remote device password"), QStringLiteral("Panel-Pw-1<b>"))).isEmpty(),
             qPrintable(why));

    // The direct-connect dialog (Ctrl+D on the main window).
    NR_DRIVE(m_driver.key({QStringLiteral("ctrl+d")}));
    QVERIFY2((why = typeAndRead(QStringLiteral("Password (optional)"), QStringLiteral("Direct-Pw-2&amp;"))).isEmpty(),
             qPrintable(why));
    NR_DRIVE(m_driver.click(kButton, QStringLiteral("Cancel")));
    NR_DRIVE(m_driver.waitGone(kPasswordText, QStringLiteral("Password (optional)")));

    // The sign-in dialog, with the account's own password.
    NR_DRIVE(m_driver.press(kButton, QStringLiteral("Sign In"), 30000));
    NR_DRIVE(m_driver.typeInto(QStringLiteral("text"), QStringLiteral("Email"), m_server.adminEmail(), 20000));
    NR_DRIVE(m_driver.press(kButton, QStringLiteral("Next")));
    QVERIFY2((why = typeAndRead(QStringLiteral("Password"), m_server.adminPassword())).isEmpty(), qPrintable(why));
    NR_DRIVE(m_driver.key({QStringLiteral("Return")}));
    NR_DRIVE(!m_driver.findMatching(kButton, QStringLiteral("^Account: "), 30000).isEmpty());

    // Settings: the unattended-access password, then the password change.
    NR_DRIVE(m_driver.press(kButton, QStringLiteral("Settings")));
    NR_DRIVE(m_driver.click(QStringLiteral("page tab"), QStringLiteral("수신 설정"), 20000));
    QVERIFY2((why = typeAndRead(QStringLiteral("Unattended Access Password"), QStringLiteral("Unattended-3"))).isEmpty(),
             qPrintable(why));
    NR_DRIVE(m_driver.click(QStringLiteral("page tab"), QStringLiteral("계정"), 20000));
    NR_DRIVE(m_driver.press(kButton, QStringLiteral("Change Password"), 20000));
    QVERIFY2((why = typeAndRead(QStringLiteral("Current Password"), QStringLiteral("Current-Pw-4"))).isEmpty(),
             qPrintable(why));
    QVERIFY2((why = typeAndRead(QStringLiteral("New Password"), QStringLiteral("New-Pw-5x"))).isEmpty(), qPrintable(why));
    QVERIFY2((why = typeAndRead(QStringLiteral("Confirm Password"), QStringLiteral("Confirm-Pw-6y"))).isEmpty(),
             qPrintable(why));
    NR_DRIVE(m_driver.press(kButton, QStringLiteral("Cancel")));

    // The add-user dialog, a password set by the administrator.
    NR_DRIVE(m_driver.press(kButton, QStringLiteral("Management")));
    NR_DRIVE(m_driver.press(QStringLiteral("page tab"), QStringLiteral("Users"), 20000));
    NR_DRIVE(m_driver.press(kButton, QStringLiteral("Add User"), 20000));
    NR_DRIVE(m_driver.press(QStringLiteral("radio button"), QStringLiteral("Set a password myself"), 20000));
    QVERIFY2((why = typeAndRead(QStringLiteral("Password"), QStringLiteral("NewUser-Pw-7z"))).isEmpty(), qPrintable(why));
    NR_DRIVE(m_driver.press(kButton, QStringLiteral("Cancel")));
    NR_DRIVE(m_driver.waitGone(kPasswordText, QStringLiteral("Password")));

    // The credentials prompt of the PC's VNC from its card on the home
    // screen: prefilled from the keyring, then typed over.
    NR_DRIVE(m_driver.press(kButton, QStringLiteral("Home")));
    // The card's ways in carry the device's name after their own.
    NR_DRIVE(m_driver.pressMatching(kButton, QStringLiteral("^VNC로 연결 "), kWaitMs));
    QVERIFY2((why = read(QStringLiteral("비밀번호"), kKeyringPassword)).isEmpty(), qPrintable(why));
    QVERIFY2((why = typeAndRead(QStringLiteral("비밀번호"), QStringLiteral("Typed-Vnc-8w"))).isEmpty(), qPrintable(why));
    NR_DRIVE(m_driver.press(kButton, QStringLiteral("닫기")));
    NR_DRIVE(m_driver.waitGone(kPasswordText, QStringLiteral("비밀번호")));
    QVERIFY2(!m_program->output().contains(kKeyringPassword.toUtf8()), "the saved password reached the log");
}

void TestPasswordBusProgram::outsideMarkupShowsAsTyped()
{
    // Where the markup's picture and link point: nothing may ask.
    QTcpServer listener;
    QVERIFY(listener.listen(QHostAddress::LocalHost));
    int asked = 0;
    connect(&listener, &QTcpServer::newConnection, this, [&] {
        while (QTcpSocket *socket = listener.nextPendingConnection()) {
            ++asked;
            socket->close();
            socket->deleteLater();
        }
    });
    const QString port = QString::number(listener.serverPort());
    const QString markup = QStringLiteral(" <b>b</b> <a href=\"http://127.0.0.1:%1/a\">a</a> "
                                          "<img src=\"http://127.0.0.1:%1/x.png\"> &lt;x&gt;")
                               .arg(port);
    const QString hostname = QStringLiteral("pc-markup") + markup;
    const QString displayName = QStringLiteral("Front desk") + markup;

    // The signed-in administrator's organisation gets the PC.
    const QString token = m_server.adminToken();
    const auto seeded = m_server.post(
        QStringLiteral("/test/console/devices"),
        {{"devices", QJsonArray{QJsonObject{{"hostname", hostname}, {"displayName", displayName}, {"status", "ONLINE"}}}}},
        NRTestServer::bearer(token));
    QVERIFY2(seeded.status == 201, QJsonDocument(seeded.body).toJson().constData());

    // The PC of the first case leaves, so that the new one has the only card.
    const auto removed =
        m_server.request("DELETE", QStringLiteral("/devices/") + m_deviceId, {}, NRTestServer::bearer(token));
    QVERIFY2(removed.status == 200 || removed.status == 204, QJsonDocument(removed.body).toJson().constData());

    // The card, once the list has the new PC alone: its Norvik badge sits
    // below the name (the name itself is no control of its own).
    NR_DRIVE(m_driver.press(kButton, QStringLiteral("Home")));
    NR_DRIVE(m_driver.press(kButton, QStringLiteral("새로고침"), 20000));
    NR_DRIVE(QTest::qWaitFor([&] { return m_driver.findAllMatching(kButton, QStringLiteral("^VNC로 연결 ")).isEmpty(); },
                             kWaitMs));
    const QJsonObject badge = m_driver.findMatching(kButton, QStringLiteral("^Norvik 세션으로 연결 "), kWaitMs);
    NR_DRIVE(!badge.isEmpty());
    // Resting the pointer on the name shows the host name, as typed.
    const int x = badge.value(QStringLiteral("x")).toInt() + 20;
    const int y = badge.value(QStringLiteral("y")).toInt() - 16;
    NR_DRIVE(m_driver.moveTo(x, y));
    const QJsonObject tip = m_driver.find(QStringLiteral("tool tip"), hostname, 20000);
    NR_DRIVE(!tip.isEmpty());
    // Laid out as text, the tool tip is wider than the card's name field;
    // as markup it would be a few pixels of bold text and a picture.
    const int tipWidth = tip.value(QStringLiteral("width")).toInt();
    QVERIFY2(tipWidth > 250, qPrintable(QStringLiteral("the tool tip is %1 px wide").arg(tipWidth)));
    const QString shot = nrScreenshotFolder() + QStringLiteral("/secrets_program_markup_tooltip.png");
    QGuiApplication::primaryScreen()->grabWindow(0).save(shot);
    // A fetch would have arrived by now; give it the time a loaded machine takes.
    QTest::qWait(1500);
    QCOMPARE(asked, 0);
    NR_DRIVE(m_driver.moveTo(1, 1));
}

QTEST_MAIN(TestPasswordBusProgram)
#include "tst_secrets_program.moc"
