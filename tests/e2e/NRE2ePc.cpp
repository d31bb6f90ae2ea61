/*
 * Builds a throwaway PC for end-to-end tests: private home, runtime, machine-data and
 * system-config folders under a temporary root, an Xvfb display, the program under its own D-Bus
 * session, and an optional pattern window. start() has to run first, because environment(), and
 * with it everything launched later, takes DISPLAY from the display number that start() reads.
 * output() gathers the program's merged output into one buffer and picks out the process id that
 * the wrapping shell prints; records, count, first and waitFor all parse that buffer. The pattern
 * window takes commands on its standard input and answers with lines, which waitForPatternLine
 * consumes one at a time. The destructor stops the pattern window, then the program, then Xvfb.
 */
#include "NRE2ePc.h"

#include "NRAppTestLog.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTest>

#include <csignal>
#include <functional>

namespace {

// The PC's private folders, as tests/testenv.sh lays them out for the test's own PC.
struct Layout
{
    QString home, run, machine, xdgSystem;
};

Layout layoutOf(const QString &root)
{
    return {root + QStringLiteral("/home"), root + QStringLiteral("/run"), root + QStringLiteral("/machine"),
            root + QStringLiteral("/xdg-system")};
}

// Polls every 50 ms, and QTest::qWait processes events in between so QProcess output keeps
// arriving. The condition is checked before the deadline, so one that already holds returns true
// even with a zero timeout.
bool waitUntil(const std::function<bool()> &done, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QTest::qWait(50);
    }
    return true;
}

} // namespace

NRE2ePc::NRE2ePc(const QString &name)
    : m_name(name)
    , m_dir(QDir::tempPath() + QStringLiteral("/nre2e-") + name + QStringLiteral("-XXXXXX"))
{
}

NRE2ePc::~NRE2ePc()
{
    // Closing standard input lets the pattern window end by itself; it is killed only if it is
    // still running after 5 s.
    if (m_pattern.state() != QProcess::NotRunning) {
        m_pattern.closeWriteChannel();
        if (!m_pattern.waitForFinished(5000)) {
            m_pattern.kill();
            m_pattern.waitForFinished(5000);
        }
    }
    // Sends SIGTERM to the program and allows 30 s. After that it sends SIGKILL to the program's
    // own pid and kills the dbus-run-session process around it.
    if (programRunning() && !terminateProgram(30000)) {
        if (m_programPid > 0)
            ::kill(pid_t(m_programPid), SIGKILL);
        m_program.kill();
        m_program.waitForFinished(10000);
    }
    // Xvfb goes last, once the clients of its display have stopped.
    if (m_xvfb.state() != QProcess::NotRunning) {
        m_xvfb.terminate();
        if (!m_xvfb.waitForFinished(5000)) {
            m_xvfb.kill();
            m_xvfb.waitForFinished(5000);
        }
    }
}

QString NRE2ePc::programPath()
{
    return QStringLiteral(NR_BINARY_DIR "/apps/tessel/Norvik_Tessel");
}

bool NRE2ePc::start()
{
    if (!m_dir.isValid())
        return false;
    const Layout l = layoutOf(m_dir.path());
    // Gives up at the first folder that cannot be created.
    for (const QString &path : {l.home, l.run, l.machine, l.xdgSystem}) {
        if (!QDir().mkpath(path))
            return false;
    }
    // The runtime folder is made owner-only (0700), as XDG_RUNTIME_DIR is expected to be.
    QFile::setPermissions(l.run, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    // Xvfb chooses a free display itself and writes its number to the pipe
    // named by -displayfd (here its standard output).
    m_xvfb.setProcessChannelMode(QProcess::SeparateChannels);
    m_xvfb.start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                                          QStringLiteral("0"), QStringLiteral("1920x1080x24"), QStringLiteral("-nolisten"),
                                          QStringLiteral("tcp"), QStringLiteral("-ac"), QStringLiteral("+extension"),
                                          QStringLiteral("RANDR")});
    if (!m_xvfb.waitForStarted(10000))
        return false;
    QByteArray number;
    // Collects standard output until a full line has arrived or Xvfb has exited, for up to 20 s.
    const bool got = waitUntil([&] {
        number += m_xvfb.readAllStandardOutput();
        return number.contains('\n') || m_xvfb.state() == QProcess::NotRunning;
    }, 20000);
    // No newline means Xvfb ended or timed out before it reported a display.
    if (!got || !number.contains('\n'))
        return false;
    // For example, the output "7\n" gives the display ":7".
    m_display = QStringLiteral(":") + QString::fromLatin1(number.trimmed());
    return true;
}

QProcessEnvironment NRE2ePc::environment() const
{
    const Layout l = layoutOf(m_dir.path());
    // Starts from the test's own environment and then overrides it.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Nothing of the test's own desktop session leaks into this PC.
    for (const char *name : {"DBUS_SESSION_BUS_ADDRESS", "PULSE_SERVER", "GNOME_KEYRING_CONTROL", "SSH_AUTH_SOCK",
                             "NORVIK_SERVER_URL", "NORVIK_LOG_LEVEL"})
        env.remove(QString::fromLatin1(name));
    // This is empty until start() has read the display number.
    env.insert(QStringLiteral("DISPLAY"), m_display);
    env.insert(QStringLiteral("HOME"), l.home);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), l.home + QStringLiteral("/.config"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), l.home + QStringLiteral("/.local/share"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), l.home + QStringLiteral("/.cache"));
    env.insert(QStringLiteral("XDG_STATE_HOME"), l.home + QStringLiteral("/.local/state"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), l.run);
    env.insert(QStringLiteral("XDG_CONFIG_DIRS"), l.xdgSystem);
    env.insert(QStringLiteral("NORVIK_TEST_TMP"), m_dir.path());
    env.insert(QStringLiteral("NR_MACHINE_DATA_DIR"), l.machine);
    env.insert(QStringLiteral("NR_MACHINE_CONFIG_DIR"), l.xdgSystem);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    // No GPU on a virtual display: Qt Quick's software renderer.
    env.insert(QStringLiteral("QT_QUICK_BACKEND"), QStringLiteral("software"));
    env.insert(QStringLiteral("LIBGL_ALWAYS_SOFTWARE"), QStringLiteral("1"));
    return env;
}

bool NRE2ePc::seedMachine(const QList<QPair<QString, QString>> &values) const
{
    // Writes the given keys into the config.ini under the PC's machine-data folder. It reports
    // failure when the sync leaves an error status.
    QSettings store(layoutOf(m_dir.path()).machine + QStringLiteral("/Norvik/TesselData/config.ini"), QSettings::IniFormat);
    for (const auto &[key, value] : values)
        store.setValue(key, value);
    store.sync();
    return store.status() == QSettings::NoError;
}

bool NRE2ePc::seedUser(const QList<QPair<QString, QString>> &values) const
{
    // The same as seedMachine, but into the user's config.ini under the PC's private home.
    QSettings store(layoutOf(m_dir.path()).home + QStringLiteral("/.config/Norvik/Tessel/config.ini"), QSettings::IniFormat);
    for (const auto &[key, value] : values)
        store.setValue(key, value);
    store.sync();
    return store.status() == QSettings::NoError;
}

bool NRE2ePc::startProgram(const QStringList &arguments, const QString &prelude, const QProcessEnvironment &extraEnv)
{
    QProcessEnvironment env = environment();
    // A key in extraEnv overrides the same key from environment().
    for (const QString &key : extraEnv.keys())
        env.insert(key, extraEnv.value(key));
    m_program.setProcessEnvironment(env);
    m_program.setProcessChannelMode(QProcess::MergedChannels);
    // The shell reports its process id and then becomes the program, so that
    // the test can signal the program itself (not the bus around it).
    const QString script = QStringLiteral("ulimit -c 0; ") + (prelude.isEmpty() ? QString() : prelude + QStringLiteral(" || exit 97; "))
        + QStringLiteral("echo \"nr-e2e-pid $$\"; exec \"$0\" \"$@\"");
    const QString inner = QStringLiteral(NR_SOURCE_DIR "/tests/testenv-inner.sh");
    // sh -c takes programPath as $0 and the arguments as $@. ulimit -c 0 turns off core dumps. A
    // failing prelude exits with 97 before the pid line is printed, so the wait below sees the
    // process end and returns false.
    m_program.start(QStringLiteral("dbus-run-session"),
                    QStringList{QStringLiteral("--"), inner, QStringLiteral("/bin/sh"), QStringLiteral("-c"), script, programPath()}
                        + arguments);
    if (!m_program.waitForStarted(10000))
        return false;
    // Calling output() parses the pid line as it arrives. Success needs that pid, not just a
    // running process.
    return waitUntil([this] {
        output();
        return m_programPid > 0 || m_program.state() == QProcess::NotRunning;
    }, 30000) && m_programPid > 0;
}

bool NRE2ePc::terminateProgram(int timeoutMs)
{
    // SIGTERM goes only to the program. If its pid was never read, this just waits for the process
    // to end.
    if (m_programPid > 0 && m_program.state() != QProcess::NotRunning)
        ::kill(pid_t(m_programPid), SIGTERM);
    const bool ended = waitUntil([this] { return m_program.state() == QProcess::NotRunning; }, timeoutMs);
    // Collects whatever the program wrote before it exited.
    output();
    return ended;
}

bool NRE2ePc::programRunning() const
{
    return m_program.state() != QProcess::NotRunning;
}

QByteArray NRE2ePc::output()
{
    // The buffer keeps the whole run's output, and every log query reparses it.
    m_output += m_program.readAll();
    if (m_programPid == 0) {
        // The pid is read once, and only after its line is complete. 11 is the length of
        // "nr-e2e-pid ", so "nr-e2e-pid 4242\n" gives 4242.
        const qsizetype at = m_output.indexOf("nr-e2e-pid ");
        const qsizetype end = at >= 0 ? m_output.indexOf('\n', at) : -1;
        if (end > at)
            m_programPid = m_output.mid(at + 11, end - at - 11).trimmed().toLongLong();
    }
    return m_output;
}

QList<QJsonObject> NRE2ePc::records()
{
    return NRAppTestLog::parse(output());
}

int NRE2ePc::count(const QString &message)
{
    return int(NRAppTestLog::withMessage(records(), message).size());
}

QJsonObject NRE2ePc::first(const QString &message)
{
    const auto found = NRAppTestLog::withMessage(records(), message);
    // Returns the context of the earliest matching record, or an empty object when there is none.
    return found.isEmpty() ? QJsonObject() : NRAppTestLog::context(found.first());
}

bool NRE2ePc::waitFor(const QString &message, int timeoutMs)
{
    // Stops waiting as soon as the program exits, so the count is checked once more afterwards.
    return waitUntil([&] { return count(message) > 0 || !programRunning(); }, timeoutMs) && count(message) > 0;
}

bool NRE2ePc::startPattern(int timeoutMs)
{
    QProcessEnvironment env = environment();
    m_pattern.setProcessEnvironment(env);
    // The window's standard error goes straight to the test's, and only its standard output is
    // read as lines.
    m_pattern.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_pattern.start(QStringLiteral(NR_E2E_PATTERN_WINDOW), {});
    if (!m_pattern.waitForStarted(10000))
        return false;
    // Started means the window has printed its "ready" line within the timeout.
    return !waitForPatternLine("ready", timeoutMs).isEmpty();
}

void NRE2ePc::patternCommand(const QByteArray &line)
{
    m_pattern.write(line + '\n');
}

QList<QByteArray> NRE2ePc::patternLines()
{
    // Only complete lines are moved into m_patternLines; a trailing partial line stays in
    // m_patternBuffer until its newline arrives.
    m_patternBuffer += m_pattern.readAllStandardOutput();
    qsizetype end;
    while ((end = m_patternBuffer.indexOf('\n')) >= 0) {
        m_patternLines.append(m_patternBuffer.left(end));
        m_patternBuffer.remove(0, end + 1);
    }
    return m_patternLines;
}

QByteArray NRE2ePc::waitForPatternLine(const QByteArray &prefix, int timeoutMs)
{
    QByteArray found;
    // Takes out the first matching line, so a later wait for the same prefix needs a new one. It
    // returns empty on timeout, or when the window has ended without a match.
    waitUntil([&] {
        const auto lines = patternLines();
        for (qsizetype i = 0; i < lines.size(); ++i) {
            if (lines.at(i).startsWith(prefix)) {
                found = lines.at(i);
                m_patternLines.removeAt(i);
                return true;
            }
        }
        return m_pattern.state() == QProcess::NotRunning;
    }, timeoutMs);
    return found;
}

void NRE2ePc::clearPatternLines()
{
    // Reads what has already arrived first, so lines sent before this call are dropped too, not
    // just those already parsed.
    patternLines();
    m_patternLines.clear();
}
