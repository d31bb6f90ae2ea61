// The runner is a QGuiApplication: the test keyboard's widget path is left out.
#undef QT_WIDGETS_LIB
#include <QTest>

#include "NRRedirectPc.h"

#include "App/NRTesselApp.h"
#include "NRE2ePc.h"
#include "NRQmlTestSetup.h"
#include "NRTestPolicy.h"
#include "NRTestPrinting.h"
#include "NRTestServer.h"

#include <QFile>
#include <QQmlContext>
#include <QQmlEngine>
#include <QSettings>

using Norvik::Tessel::NRTesselApp;

namespace {

// Upper bound, in milliseconds, for each wait on the PC: its coming online in start() and both
// redirect channels being up in open().
constexpr int kWaitMs = 90000;
// The PC's program logs this line each time a session activates its redirect channel; open()
// counts it before and after joining, so an earlier activation cannot satisfy the wait.
const QString kActivated = QStringLiteral("Redirect channel state on session activation");

// One instance shared by every QML engine of the run; the destructor clears it, so a later publish
// builds a fresh one.
NRRedirectPc *thePc = nullptr;

// Run for each test engine: the first call creates the PC, parented to that call's owner, and
// every later engine is handed the same object.
void publishRedirectPc(QQmlEngine *engine, NRTestServer &server, NRTesselApp &app, QObject *owner)
{
    if (!thePc)
        thePc = new NRRedirectPc(server, app, owner);
    engine->rootContext()->setContextProperty(QStringLiteral("redirectPc"), thePc);
}

const bool registered = NRQmlTestSetup::addExtension(&publishRedirectPc);

} // namespace

NRRedirectPc::NRRedirectPc(NRTestServer &server, NRTesselApp &app, QObject *parent)
    : QObject(parent)
    , m_server(server)
    , m_app(app)
{
    // The registration flag is named only to silence an unused-variable warning.
    Q_UNUSED(registered);
}

NRRedirectPc::~NRRedirectPc()
{
    // The PC's program goes before the scheduler, whose socket and tool folder it was started
    // with.
    m_pc.reset();
    m_cups.reset();
    // Lets publishRedirectPc create a new PC if another engine asks after this one is gone.
    thePc = nullptr;
}

QString NRRedirectPc::tool(const QString &name) const
{
    // Every tool file lives in usbip-bin under the scheduler's folder, so this needs m_cups, which
    // only start() creates.
    return m_cups->dir.filePath(QStringLiteral("usbip-bin/") + name);
}

QString NRRedirectPc::start()
{
    // Runs its steps once: later calls, even after a failure, return the first outcome without
    // retrying.
    if (m_started)
        return m_failure;
    m_started = true;
    // The lambda returns at the first step that fails with a reason, or empty when all passed; the
    // stored text is what open() and repeat calls see.
    m_failure = [this]() -> QString {
        if (!NRTest::PrivateCups::available())
            return QStringLiteral("cupsd is not installed");
        m_cups = std::make_unique<NRTest::PrivateCups>();
        // "Type 2" marks a queue as one of another server: a network printer.
        const QString cupsFailure = m_cups->start(
            "<DefaultPrinter rawq>\nDeviceURI socket://127.0.0.1:@PORT@\nState Idle\nAccepting Yes\nShared No\n"
            "</DefaultPrinter>\n<Printer office>\nDeviceURI socket://127.0.0.1:@PORT@\nType 2\nState Idle\n"
            "Accepting Yes\nShared No\n</Printer>\n");
        if (!cupsFailure.isEmpty())
            return cupsFailure;
        if (!QDir(m_cups->dir.path()).mkpath(QStringLiteral("usbip-bin"))
            || !NRTest::writeFile(tool(QStringLiteral("usbip")), NRTest::kFakeUsbipTool)
            || !QFile::setPermissions(tool(QStringLiteral("usbip")),
                                      QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner))
            return QStringLiteral("the stand-in usbip could not be written");
        // The default list, two devices, is written before the program starts, so its first list
        // run already has an answer.
        setUsbDevices({QStringLiteral("1-4 046d:c52b"), QStringLiteral("2-1 0781:5583")});

        m_admin = m_server.adminToken();
        const auto device = m_server.registerDevice(m_admin, QStringLiteral("printer-usb-pc"));
        m_deviceId = device.id;
        // The device is registered as admin, then switched to automatic approval with its own
        // secret; any status but 200 ends the start.
        if (m_server.post(QStringLiteral("/devices/%1/approval-config").arg(device.id),
                          {{QStringLiteral("approvalMode"), QStringLiteral("auto")}},
                          {{"x-device-secret", device.secret.toUtf8()}})
                .status
            != 200)
            return QStringLiteral("the approval mode was not set");

        m_pc = std::make_unique<NRE2ePc>(QStringLiteral("redirect-pc"));
        if (!m_pc->start())
            return QStringLiteral("the PC's X server did not start");
        // The PC's machine store gets this device's id and secret, so the program comes up as the
        // device registered above.
        if (!m_pc->seedMachine({{QStringLiteral("device/id"), device.id}, {QStringLiteral("device/secret"), device.secret}}))
            return QStringLiteral("the machine store could not be written");
        // The person at the PC allows printers and USB, after the server's
        // first word (off) was taken: the server's repeat changes nothing.
        const QProcessEnvironment env = m_pc->environment();
        QSettings user(env.value(QStringLiteral("XDG_CONFIG_HOME")) + QStringLiteral("/Norvik/Norvik Tessel.conf"),
                       QSettings::IniFormat);
        user.setValue(QStringLiteral("permissions/allowPrinter"), true);
        user.setValue(QStringLiteral("permissions/allowUsb"), true);
        user.setValue(QStringLiteral("permissions/lastServerAllowPrinter"), false);
        user.setValue(QStringLiteral("permissions/lastServerAllowUsb"), false);
        user.setValue(QStringLiteral("permissions/lastServerRedirectDevice"), device.id);
        // Written to disk before startProgram below, which starts the program with this
        // configuration folder.
        user.sync();

        QProcessEnvironment extra;
        extra.insert(QStringLiteral("NORVIK_SERVER_URL"), m_server.baseUrl());
        extra.insert(QStringLiteral("CUPS_SERVER"), m_cups->dir.filePath(QStringLiteral("cups.sock")));
        // The usbip-bin folder comes first on PATH, so the program finds the tool written above
        // before any other usbip.
        extra.insert(QStringLiteral("PATH"), m_cups->dir.filePath(QStringLiteral("usbip-bin")) + QLatin1Char(':')
                                                 + env.value(QStringLiteral("PATH")));
        if (!m_pc->startProgram({}, {}, extra))
            return QStringLiteral("the program did not start: ") + QString::fromLocal8Bit(m_pc->output());
        // The PC counts as online once this log line appears; on timeout the failure text carries
        // the last 6000 bytes of output.
        if (!m_pc->waitFor(QStringLiteral("Management channel connected"), kWaitMs))
            return QStringLiteral("the PC did not come online: ") + QString::fromLocal8Bit(m_pc->output().right(6000));
        return {};
    }();
    return m_failure;
}

QString NRRedirectPc::open()
{
    // A failed start yields an empty id, the same as a failed session.
    if (!start().isEmpty())
        return {};
    // The session runs over the relay, where the redirect channels are.
    nrPutPolicy(QStringLiteral("network/connectionMode"), 1);
    // Counted before the session exists, so only an activation caused by this session ends the
    // wait.
    const int before = m_pc->count(kActivated);
    const auto session = m_server.createSession(m_admin, m_deviceId);
    if (session.id.isEmpty())
        return {};
    m_app.connectDirect(session.id, session.technicianToken, session.e2eKey);
    const bool up = QTest::qWaitFor(
        [&] {
            // Until the tab exists the index is -1, the tab pointer null and the check false.
            const int index = m_app.tabIndexOf(session.id);
            const auto *tab = index >= 0 ? m_app.sessionTab(index) : nullptr;
            return tab && tab->redirectChannel && m_pc->count(kActivated) > before;
        },
        kWaitMs);
    return up ? session.id : QString();
}

int NRRedirectPc::jobCount() const
{
    // Zero before start() created the scheduler.
    return m_cups ? int(m_cups->listener.jobs.size()) : 0;
}

bool NRRedirectPc::jobIsTestPage(int index, const QString &printer, const QString &sessionId) const
{
    // Out-of-range indices and a missing scheduler give false; otherwise the job's bytes must
    // equal the application's test page for that printer and session.
    return m_cups && index >= 0 && index < m_cups->listener.jobs.size()
           && m_cups->listener.jobs.at(index) == NRTesselApp::remoteTestPage(printer, sessionId);
}

void NRRedirectPc::stopPrinters()
{
    if (m_cups)
        m_cups->stop();
}

void NRRedirectPc::setUsbDevices(const QStringList &devices)
{
    QByteArray out;
    for (const QString &device : devices) {
        // Each entry splits at spaces: "1-4 046d:c52b" becomes "busid=1-4#usbid=046d:c52b#\n"; a
        // missing part gives an empty value rather than an error.
        const QStringList parts = device.split(QLatin1Char(' '));
        out += "busid=" + parts.value(0).toUtf8() + "#usbid=" + parts.value(1).toUtf8() + "#\n";
    }
    NRTest::writeFile(tool(QStringLiteral("list.out")), out);
}

void NRRedirectPc::failBind(const QString &error)
{
    // Removing both files lets later binds succeed again.
    if (error.isEmpty()) {
        QFile::remove(tool(QStringLiteral("bind.rc")));
        QFile::remove(tool(QStringLiteral("bind.err")));
        return;
    }
    // The exit code and the error text come from these two files.
    NRTest::writeFile(tool(QStringLiteral("bind.rc")), "1");
    NRTest::writeFile(tool(QStringLiteral("bind.err")), error.toUtf8());
}

int NRRedirectPc::usbListRuns() const
{
    QFile f(tool(QStringLiteral("args.log")));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    int runs = 0;
    // Each line of args.log that starts with "[list]" counts as one run; with no log yet the count
    // is zero.
    for (const QByteArray &line : f.readAll().split('\n'))
        runs += line.startsWith("[list]") ? 1 : 0;
    return runs;
}

int NRRedirectPc::logged(const QString &message)
{
    // Zero while no PC exists.
    return m_pc ? m_pc->count(message) : 0;
}
