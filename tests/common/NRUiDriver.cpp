/*
 * Drives a Python script, the driver, over its standard input and output. Each request is one
 * compact JSON line carrying a new "id"; each answer is one JSON line with the same "id", an "ok"
 * flag, and a "result" or an "error". start() launches the script and waits for a first line with
 * "ready". Every command then goes through call(), which writes the request and reads lines
 * through readAnswer() until the matching id comes back. lookup() builds the role, name, match and
 * timeout part that the element commands share; failures leave their text in m_lastError.
 */
#include "NRUiDriver.h"

#include <QDeadlineTimer>
#include <QJsonDocument>
#include <QTest>

namespace {

// Answers to a call may take the call's own timeout inside the driver, plus
// the last look through the program's controls, which on a loaded machine
// takes many seconds (every control is a call to the busy program). The
// driver reports its own time-out; this only catches a driver that hangs.
constexpr int kAnswerMarginMs = 60000;

// The timeout goes out in seconds (5000 ms becomes 5.0). An empty role is left out, but only a
// null name is: an empty non-null name is sent as "".
QJsonObject lookup(const QString &role, const QString &name, const QString &match, int timeoutMs)
{
    QJsonObject request{{QStringLiteral("match"), match}, {QStringLiteral("timeout"), timeoutMs / 1000.0}};
    if (!role.isEmpty())
        request.insert(QStringLiteral("role"), role);
    if (!name.isNull())
        request.insert(QStringLiteral("name"), name);
    return request;
}

} // namespace

NRUiDriver::NRUiDriver()
{
    // start() replaces this mode with forwarded standard error, so only answers arrive on standard
    // output, the channel read here.
    m_process.setProcessChannelMode(QProcess::SeparateChannels);
    // The driver's complaints go to the test's log.
    m_process.setReadChannel(QProcess::StandardOutput);
}

NRUiDriver::~NRUiDriver()
{
    // Nothing to end if the driver never started or has already exited.
    if (m_process.state() == QProcess::NotRunning)
        return;
    // End of input ends the driver, which stops its window manager.
    m_process.closeWriteChannel();
    // Ten seconds for the driver to wind down, then it is killed.
    if (!m_process.waitForFinished(10000)) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

QProcessEnvironment NRUiDriver::accessibilityEnvironment(QProcessEnvironment base)
{
    // Forces Qt's Linux accessibility on in the given environment, so a program started with it
    // exposes its controls to the driver.
    base.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
    return base;
}

bool NRUiDriver::start(int timeoutMs)
{
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Debian's own interpreter: pyatspi is a Debian package, not on another python's path.
    m_process.start(QStringLiteral("/usr/bin/python3"),
                    {QStringLiteral(NR_UI_DRIVER_SCRIPT), QStringLiteral("--serve")});
    if (!m_process.waitForStarted(10000)) {
        m_lastError = QStringLiteral("driver did not start: ") + m_process.errorString();
        return false;
    }
    QJsonObject answer;
    // The first line must be the ready message; readAnswer() sets m_lastError on a time-out or an
    // exit.
    if (!readAnswer(&answer, timeoutMs))
        return false;
    if (!answer.value(QStringLiteral("ready")).toBool()) {
        m_lastError = QStringLiteral("driver not ready: ") + answer.value(QStringLiteral("error")).toString();
        return false;
    }
    return true;
}

bool NRUiDriver::readAnswer(QJsonObject *answer, int timeoutMs)
{
    // Lines can arrive in pieces or several at once. m_buffer keeps partial and further lines
    // between calls, and each call takes exactly one line. ended is set only when no whole line is
    // buffered and the process has stopped, so lines written before the exit are still read.
    bool ended = false;
    const bool got = QTest::qWaitFor(
        [this, answer, &ended] {
            m_buffer += m_process.readAllStandardOutput();
            const qsizetype newline = m_buffer.indexOf('\n');
            if (newline < 0) {
                ended = m_process.state() == QProcess::NotRunning;
                return ended;
            }
            const QByteArray line = m_buffer.left(newline);
            m_buffer.remove(0, newline + 1);
            *answer = QJsonDocument::fromJson(line).object();
            return true;
        },
        timeoutMs);
    // ended is tested first because qWaitFor also reports success when the lambda returned true on
    // an exit.
    if (ended || !got) {
        m_lastError = ended ? QStringLiteral("driver ended (exit code %1)").arg(m_process.exitCode())
                            : QStringLiteral("driver gave no answer within %1 ms").arg(timeoutMs);
        return false;
    }
    return true;
}

bool NRUiDriver::call(QJsonObject request, QJsonValue *result, int timeoutMs)
{
    if (m_process.state() != QProcess::Running) {
        m_lastError = QStringLiteral("driver not running");
        return false;
    }
    // A new id for each call lets a late answer to an earlier call be told apart from this one.
    const int id = m_nextId++;
    request.insert(QStringLiteral("id"), id);
    m_process.write(QJsonDocument(request).toJson(QJsonDocument::Compact) + '\n');
    QJsonObject answer;
    // An answer to an earlier call that timed out here is skipped.
    do {
        // Each read gets the call's timeout plus the margin: a 10000 ms call waits up to 70000 ms,
        // and the wait starts over for every stale answer skipped.
        if (!readAnswer(&answer, timeoutMs + kAnswerMarginMs))
            return false;
    } while (answer.value(QStringLiteral("id")).toInt() != id);
    // A missing "ok" counts as a failure.
    if (!answer.value(QStringLiteral("ok")).toBool()) {
        m_lastError = answer.value(QStringLiteral("error")).toString();
        return false;
    }
    if (result)
        *result = answer.value(QStringLiteral("result"));
    return true;
}

bool NRUiDriver::setApplication(const QString &applicationName)
{
    QJsonObject request{{QStringLiteral("cmd"), QStringLiteral("app")}};
    if (!applicationName.isEmpty())
        request.insert(QStringLiteral("app"), applicationName);
    // With a timeout of 0, readAnswer() waits only for the 60 s margin.
    return call(request, nullptr, 0);
}

QJsonObject NRUiDriver::findBy(const QString &role, const QString &text, const QString &match, int timeoutMs)
{
    QJsonObject request = lookup(role, text, match, timeoutMs);
    request.insert(QStringLiteral("cmd"), QStringLiteral("find"));
    QJsonValue result;
    // An empty object on failure, which callers test with isEmpty(), as wheelUntilShown() does.
    return call(request, &result, timeoutMs) ? result.toObject() : QJsonObject();
}

QJsonObject NRUiDriver::find(const QString &role, const QString &name, int timeoutMs)
{
    return findBy(role, name, QStringLiteral("exact"), timeoutMs);
}

QJsonObject NRUiDriver::findMatching(const QString &role, const QString &pattern, int timeoutMs)
{
    return findBy(role, pattern, QStringLiteral("regex"), timeoutMs);
}

QJsonArray NRUiDriver::findAll(const QString &role, const QString &name)
{
    // A lookup timeout of 0 tells the driver not to wait for matches; the call itself still allows
    // 30 s plus the margin.
    QJsonObject request = lookup(role, name, QStringLiteral("exact"), 0);
    request.insert(QStringLiteral("cmd"), QStringLiteral("findAll"));
    QJsonValue result;
    return call(request, &result, 30000) ? result.toArray() : QJsonArray();
}

QJsonArray NRUiDriver::findAllMatching(const QString &role, const QString &pattern)
{
    QJsonObject request = lookup(role, pattern, QStringLiteral("regex"), 0);
    request.insert(QStringLiteral("cmd"), QStringLiteral("findAll"));
    QJsonValue result;
    return call(request, &result, 30000) ? result.toArray() : QJsonArray();
}

QJsonArray NRUiDriver::pressables()
{
    QJsonValue result;
    return call({{QStringLiteral("cmd"), QStringLiteral("pressables")}}, &result, 60000) ? result.toArray() : QJsonArray();
}

bool NRUiDriver::waitGone(const QString &role, const QString &name, int timeoutMs)
{
    QJsonObject request = lookup(role, name, QStringLiteral("exact"), timeoutMs);
    request.insert(QStringLiteral("cmd"), QStringLiteral("waitGone"));
    return call(request, nullptr, timeoutMs);
}

QString NRUiDriver::read(const QString &role, const QString &name, int timeoutMs)
{
    QJsonObject request = lookup(role, name, QStringLiteral("exact"), timeoutMs);
    request.insert(QStringLiteral("cmd"), QStringLiteral("read"));
    QJsonValue result;
    return call(request, &result, timeoutMs) ? result.toString() : QString();
}

bool NRUiDriver::press(const QString &role, const QString &name, int timeoutMs)
{
    QJsonObject request = lookup(role, name, QStringLiteral("exact"), timeoutMs);
    request.insert(QStringLiteral("cmd"), QStringLiteral("press"));
    return call(request, nullptr, timeoutMs);
}

bool NRUiDriver::pressMatching(const QString &role, const QString &pattern, int timeoutMs)
{
    QJsonObject request = lookup(role, pattern, QStringLiteral("regex"), timeoutMs);
    request.insert(QStringLiteral("cmd"), QStringLiteral("press"));
    return call(request, nullptr, timeoutMs);
}

bool NRUiDriver::click(const QString &role, const QString &name, int timeoutMs)
{
    QJsonObject request = lookup(role, name, QStringLiteral("exact"), timeoutMs);
    request.insert(QStringLiteral("cmd"), QStringLiteral("click"));
    return call(request, nullptr, timeoutMs);
}

bool NRUiDriver::clickUntil(const QString &role, const QString &name, const std::function<bool()> &took)
{
    // Up to five clicks, each followed by up to 10 s of waiting for `took`; a failed click or move
    // ends the loop with the driver's error.
    for (int attempt = 0; attempt < 5; ++attempt) {
        // A new click with the pointer already on the spot stalls in the
        // pointer move (seconds): the pointer leaves it first.
        if (attempt > 0 && !moveTo(1, 1))
            return false;
        if (!click(role, name, 20000))
            return false;
        if (QTest::qWaitFor(took, 10000))
            return true;
        qInfo("%s \"%s\": nothing came of the click, clicking again", qPrintable(role), qPrintable(name));
    }
    m_lastError = QStringLiteral("five clicks on %1 '%2' came to nothing").arg(role, name);
    return false;
}

bool NRUiDriver::clickAt(int x, int y, int button)
{
    return call({{QStringLiteral("cmd"), QStringLiteral("clickAt")},
                 {QStringLiteral("x"), x},
                 {QStringLiteral("y"), y},
                 {QStringLiteral("button"), button}},
                nullptr, 10000);
}

bool NRUiDriver::wheelUntilShown(const QString &role, const QString &name, int x, int y, int button, int turns)
{
    // Looks before every turn and once after the last: with turns 3 that is find, click, find,
    // click, find, click, find, then failure. Each find waits 500 ms.
    for (int turn = 0;; ++turn) {
        if (!find(role, name, 500).isEmpty())
            return true;
        if (turn == turns || !clickAt(x, y, button))
            break;
    }
    m_lastError = QStringLiteral("no %1 named '%2' came into view after %3 turns of the wheel at %4,%5")
                      .arg(role, name)
                      .arg(turns)
                      .arg(x)
                      .arg(y);
    return false;
}

bool NRUiDriver::moveTo(int x, int y)
{
    return call({{QStringLiteral("cmd"), QStringLiteral("moveTo")}, {QStringLiteral("x"), x}, {QStringLiteral("y"), y}},
                nullptr, 10000);
}

bool NRUiDriver::key(const QStringList &keys)
{
    return call({{QStringLiteral("cmd"), QStringLiteral("key")}, {QStringLiteral("keys"), QJsonArray::fromStringList(keys)}},
                nullptr, 10000);
}

bool NRUiDriver::typeInto(const QString &role, const QString &name, const QString &text, int timeoutMs)
{
    QJsonObject request = lookup(role, name, QStringLiteral("exact"), timeoutMs);
    request.insert(QStringLiteral("cmd"), QStringLiteral("type"));
    request.insert(QStringLiteral("text"), text);
    // Typing takes time after the control is found, so the call allows 30 s more than the driver's
    // lookup timeout.
    return call(request, nullptr, timeoutMs + 30000);
}

QString NRUiDriver::tree()
{
    QJsonValue result;
    // On failure the error text is returned in place of the tree, so a test can print either one
    // directly.
    return call({{QStringLiteral("cmd"), QStringLiteral("tree")}}, &result, 30000) ? result.toString() : m_lastError;
}

QJsonArray NRUiDriver::texts(int timeoutMs)
{
    QJsonValue result;
    return call({{QStringLiteral("cmd"), QStringLiteral("texts")}}, &result, timeoutMs) ? result.toArray() : QJsonArray();
}

bool NRUiDriver::listen(const QStringList &kinds)
{
    QJsonValue result;
    // The result is not used; only the call's success is reported.
    return call({{QStringLiteral("cmd"), QStringLiteral("listen")}, {QStringLiteral("kinds"), QJsonArray::fromStringList(kinds)}},
                &result, 30000);
}

QJsonArray NRUiDriver::events()
{
    QJsonValue result;
    // An empty array when the call fails, the same as when no events came.
    return call({{QStringLiteral("cmd"), QStringLiteral("events")}}, &result, 30000) ? result.toArray() : QJsonArray();
}
