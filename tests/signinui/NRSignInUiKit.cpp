/*
 * A QML singleton that sets up sign-in UI tests and gives them access to the shared test server
 * and to local state. It creates test accounts and TOTP codes, and sends admin-token requests to
 * the server's test endpoints. It installs a fake "chromium"/"xdg-open" in one folder for the
 * whole run and reads what they recorded. It also covers the config stores, the secret-protection
 * data home, the clipboard and aged rotated log files. The constructor records the original store
 * folders and data home before any toggle, so the toggles and the destructor can restore them.
 */
#include "NRSignInUiKit.h"

#include "App/NRTesselApp.h"
#include "NRQmlTestSetup.h"
#include "NRTotp.h"
#include "Norvik/Core/NRConfig.h"
#include "Norvik/Core/NRLogger.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QtQml>

#include <utime.h>

using Norvik::Core::NRConfig;

namespace {

const NRTestServer &server()
{
    return *NRQmlTestSetup::server();
}

QVariantMap replyMap(const NRTestServer::Reply &reply)
{
    // Flattens a reply into the three keys QML reads; "data" is the body's "data" member as a
    // variant, so it is invalid when the body has none.
    return {{QStringLiteral("status"), reply.status},
            {QStringLiteral("data"), reply.body.value(QStringLiteral("data")).toVariant()},
            {QStringLiteral("error"), reply.errorCode()}};
}

// An address under /proc: no one, root included, creates a file there.
const char *kUnwritable = "/proc/nr-no-store";

} // namespace

// The fake browser's folder for the whole run: the toolkit remembers the
// opener it first found on PATH, so a folder of one test file's kit would be
// gone for the next file's. No blank in its name: the toolkit launches the
// opener through a command line that a blank would split.
static const QTemporaryDir &browserDir()
{
    // A function-local static is built on the first call and kept until the process exits;
    // QTemporaryDir fills the XXXXXX with random characters.
    static const QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/nr-signin-kit-XXXXXX"));
    return dir;
}

NRSignInUiKit::NRSignInUiKit(QObject *parent)
    : QObject(parent)
{
    m_logPath = m_dir.filePath(QStringLiteral("tessel.log"));
    Norvik::Core::NRLogger::instance()->setLogFile(m_logPath);
    // These three are captured once, before any call to setStoresWritable or
    // setSecretProtectionAvailable, because those calls restore from them.
    m_machineDir = qEnvironmentVariable("NR_MACHINE_CONFIG_DIR");
    m_userDir = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    m_dataHome = qgetenv("XDG_DATA_HOME");

    // "chromium" and "xdg-open" on PATH: record the call, and in "follow"
    // mode go through the pages with curl as a browser would.
    const QString bin = browserDir().filePath(QStringLiteral("bin"));
    QDir().mkpath(bin);
    m_browserLog = browserDir().filePath(QStringLiteral("browser.log"));
    // The last argument is taken as the address. The mode is read from browser.mode at every
    // launch, so setBrowserMode takes effect on the next call. curl runs in the background so the
    // opener returns at once.
    const QByteArray script = "#!/bin/sh\nurl=\"\"\nfor a in \"$@\"; do url=\"$a\"; done\n"
                              "printf '%s %s\\n' \"$(basename \"$0\")\" \"$*\" >> \"" + m_browserLog.toUtf8() + "\"\n"
                              "if [ \"$(cat \"" + browserDir().filePath(QStringLiteral("browser.mode")).toUtf8() + "\" 2>/dev/null)\" = follow ]; then\n"
                              "  url=$(printf '%s' \"$url\" | sed 's/ /%20/g')\n"
                              "  curl -s -L -o /dev/null --max-time 30 \"$url\" >/dev/null 2>&1 &\nfi\nexit 0\n";
    for (const char *name : {"chromium", "xdg-open"}) {
        QFile file(bin + QLatin1Char('/') + QLatin1String(name));
        // If the file cannot be opened, that opener is not written and the test runs without it.
        if (file.open(QIODevice::WriteOnly)) {
            file.write(script);
            file.close();
            file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther);
        }
    }
    // Several kits in one run share the folder, so bin is put in front of PATH only when it is not
    // there already.
    if (!qgetenv("PATH").startsWith(bin.toUtf8() + ":"))
        qputenv("PATH", bin.toUtf8() + ":" + qgetenv("PATH"));
    setBrowserMode(QStringLiteral("record"));
}

NRSignInUiKit::~NRSignInUiKit()
{
    // Puts both stores and XDG_DATA_HOME back so a later test does not inherit the unwritable
    // /proc paths.
    setStoresWritable(true, true);
    setSecretProtectionAvailable(true);
}

QVariantMap NRSignInUiKit::makeAccount(const QString &email, bool totp, bool ssoOnly)
{
    const QString admin = server().reusedAdminToken();
    const QString password = QStringLiteral("Passw0rd-%1").arg(email.size());
    const auto created = server().post(QStringLiteral("/test/users"),
                                       QJsonObject{{QStringLiteral("email"), email}, {QStringLiteral("password"), password}},
                                       NRTestServer::bearer(admin));
    QVariantMap account{{QStringLiteral("id"), created.data().value(QStringLiteral("id")).toString()},
                        {QStringLiteral("email"), email},
                        {QStringLiteral("password"), password}};
    // The second request is made only when TOTP or SSO-only is asked for. totpSecret is then
    // whatever the server returned, which is an empty string if the reply has none.
    if (totp || ssoOnly) {
        const auto options = server().post(
            QStringLiteral("/test/users/%1/sign-in-options").arg(account.value(QStringLiteral("id")).toString()),
            QJsonObject{{QStringLiteral("totp"), totp}, {QStringLiteral("ssoOnly"), ssoOnly}}, NRTestServer::bearer(admin));
        account.insert(QStringLiteral("totpSecret"), options.data().value(QStringLiteral("totpSecret")).toString());
    }
    return account;
}

QString NRSignInUiKit::totpCode(const QString &secretHex) const
{
    return Norvik::Server::NRTotp::code(QByteArray::fromHex(secretHex.toLatin1()), QDateTime::currentSecsSinceEpoch());
}

QString NRSignInUiKit::wrongTotpCode(const QString &secretHex) const
{
    const QByteArray secret = QByteArray::fromHex(secretHex.toLatin1());
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    QStringList taken;
    // This collects the codes of the previous, current and next 30-second step. The search below
    // counts up from 000000 and skips at most these three, so it ends by n = 3. For example, if
    // "000000" is taken it returns "000001".
    for (int step = -1; step <= 1; ++step)
        taken << Norvik::Server::NRTotp::code(secret, now + step * 30);
    for (int n = 0;; ++n) {
        const QString code = QStringLiteral("%1").arg(n, 6, 10, QLatin1Char('0'));
        if (!taken.contains(code))
            return code;
    }
}

QVariantMap NRSignInUiKit::post(const QString &path, const QVariantMap &body) const
{
    return replyMap(server().post(path, QJsonObject::fromVariantMap(body), NRTestServer::bearer(server().reusedAdminToken())));
}

QVariantMap NRSignInUiKit::get(const QString &path) const
{
    return replyMap(server().get(path, NRTestServer::bearer(server().reusedAdminToken())));
}

void NRSignInUiKit::clearAnswers() const
{
    const auto admin = NRTestServer::bearer(server().reusedAdminToken());
    // The answer rules are deleted first and the release is posted second, both with the admin
    // token.
    server().request("DELETE", QStringLiteral("/test/answers"), {}, admin);
    server().post(QStringLiteral("/test/answers/release"), {}, admin);
}

int NRSignInUiKit::heldRequests() const
{
    // Returns 0 when the reply has no data.held value.
    return get(QStringLiteral("/test/answers")).value(QStringLiteral("data")).toMap().value(QStringLiteral("held")).toInt();
}

QVariantMap NRSignInUiKit::deviceApprovalConfig() const
{
    NRConfig *config = NRConfig::instance();
    // An unconfigured device gives empty strings, and so a path with an empty id.
    const QString id = config->get<QString>(QStringLiteral("device.id"), QString());
    const QString secret = config->get<QString>(QStringLiteral("device.secret"), QString());
    return replyMap(server().get(QStringLiteral("/devices/%1/approval-config").arg(id),
                                 {{QByteArrayLiteral("x-device-secret"), secret.toUtf8()}}));
}

QString NRSignInUiKit::serverBaseUrl() const
{
    return server().baseUrl();
}

void NRSignInUiKit::setBrowserMode(const QString &mode)
{
    QFile file(browserDir().filePath(QStringLiteral("browser.mode")));
    // Truncate keeps a longer earlier mode from leaving its tail behind. Removing the log means
    // browserCalls lists only calls made after the change.
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(mode.toUtf8());
    QFile::remove(m_browserLog);
}

QStringList NRSignInUiKit::browserCalls() const
{
    QFile file(m_browserLog);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

void NRSignInUiKit::pointAccountServiceAtStandIn()
{
    const QVariantMap idp = post(QStringLiteral("/test/idp"), {});
    Norvik::Tessel::NRTesselApp::setAccountServiceUrlForTest(
        idp.value(QStringLiteral("data")).toMap().value(QStringLiteral("issuer")).toString());
}

void NRSignInUiKit::readClipboard()
{
    // The selection's owner is this process: xclip must be answered by our
    // event loop, so it runs alongside it.
    auto *process = new QProcess(this);
    // The result arrives later, through clipboardTextChanged; callers must wait for that signal
    // rather than read the text right after this call.
    connect(process, &QProcess::finished, this, [this, process] {
        m_clipboardText = QString::fromUtf8(process->readAllStandardOutput());
        Q_EMIT clipboardTextChanged();
        process->deleteLater();
    });
    process->start(QStringLiteral("xclip"), {QStringLiteral("-o"), QStringLiteral("-selection"), QStringLiteral("clipboard")});
}

void NRSignInUiKit::clearClipboard()
{
    m_clipboardText.clear();
    Q_EMIT clipboardTextChanged();
}

QString NRSignInUiKit::config(const QString &key) const
{
    return NRConfig::instance()->get<QString>(key, QString());
}

void NRSignInUiKit::setConfig(const QString &key, const QString &value) const
{
    NRConfig::instance()->setValue(key, value);
}

void NRSignInUiKit::startReceiver(QObject *app) const
{
    auto *tessel = qobject_cast<Norvik::Tessel::NRTesselApp *>(app);
    // Does nothing when the object is not an NRTesselApp or its receiver is already online.
    if (!tessel || tessel->isReceiverOnline())
        return;
    // A PC the server already knows goes online without a claim.
    const NRTestServer::Device device = server().registerDevice(server().reusedAdminToken(), QStringLiteral("signin-ui-pc"));
    // The id and secret are stored before startReceiver is called, so it finds them.
    NRConfig::instance()->setValue(QStringLiteral("device.id"), device.id);
    NRConfig::instance()->setValue(QStringLiteral("device.secret"), device.secret);
    tessel->startReceiver();
}

QString NRSignInUiKit::machineStoreText() const
{
    QFile file(m_machineDir + QStringLiteral("/Norvik/Norvik Tessel.conf"));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

QString NRSignInUiKit::userStoreText() const
{
    QFile file(m_userDir + QStringLiteral("/Norvik/Norvik Tessel.conf"));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

void NRSignInUiKit::setStoresWritable(bool machine, bool user)
{
    // When the store is unwritable, the variable names the /proc address instead of the recorded
    // folder.
    qputenv("NR_MACHINE_CONFIG_DIR", machine ? QFile::encodeName(m_machineDir) : QByteArray(kUnwritable));
    // QSettings::setPath changes where user-scope native settings opened after this call are kept.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, user ? m_userDir : QString::fromLatin1(kUnwritable));
}

void NRSignInUiKit::writeMachineValue(const QString &key, const QVariant &value) const
{
    QSettings store(m_machineDir + QStringLiteral("/Norvik/Norvik Tessel.conf"), QSettings::IniFormat);
    store.setValue(key, value);
    store.sync();
}

void NRSignInUiKit::setSecretProtectionAvailable(bool available)
{
    if (available) {
        // An empty recorded value means the variable was unset or empty at construction, so
        // unsetting it restores that state.
        if (m_dataHome.isEmpty())
            qunsetenv("XDG_DATA_HOME");
        else
            qputenv("XDG_DATA_HOME", m_dataHome);
    } else {
        qputenv("XDG_DATA_HOME", kUnwritable);
    }
}

void NRSignInUiKit::clearStores() const
{
    QFile::remove(m_machineDir + QStringLiteral("/Norvik/Norvik Tessel.conf"));
    QFile::remove(m_userDir + QStringLiteral("/Norvik/Norvik Tessel.conf"));
}

QString NRSignInUiKit::rotatedPath(int n) const
{
    // n = 2 gives the log path with ".2" appended.
    return m_logPath + QLatin1Char('.') + QString::number(n);
}

bool NRSignInUiKit::writeRotatedLog(int n, int ageDays) const
{
    QFile file(rotatedPath(n));
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write("{}\n");
    file.close();
    // For ageDays = 3 the access and modification times are set to three days before now. It
    // returns false if the file cannot be written or utime fails.
    const qint64 when = QDateTime::currentDateTime().addDays(-ageDays).toSecsSinceEpoch();
    struct utimbuf times{when, when};
    return ::utime(QFile::encodeName(rotatedPath(n)).constData(), &times) == 0;
}

bool NRSignInUiKit::rotatedLogExists(int n) const
{
    return QFile::exists(rotatedPath(n));
}

static void registerSignInUiKit()
{
    // Each engine that asks for SignInKit gets a new kit created without a parent.
    qmlRegisterSingletonType<NRSignInUiKit>("NorvikTest.SignIn", 1, 0, "SignInKit",
                                            [](QQmlEngine *, QJSEngine *) -> QObject * { return new NRSignInUiKit; });
}
// Registers the type when the QCoreApplication is constructed, before any QML is loaded.
Q_COREAPP_STARTUP_FUNCTION(registerSignInUiKit)
