#include "Agent/NRExecHandler.h"

#include "Agent/NRCommandCodec.h"

#include "Norvik/Core/NRLogger.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>

#include <algorithm>
#include <csignal>
#include <unistd.h>

namespace Norvik::Agent {

namespace {

const QString kResultType = QStringLiteral("exec_result");

QProcessEnvironment commandEnvironment()
{
    // The program's own settings (secrets among them) are not the command's business.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    const QStringList keys = env.keys();
    for (const QString &key : keys) {
        if (key.startsWith(QLatin1String("NORVIK_")))
            env.remove(key);
    }
    return env;
}

} // namespace

void NRExecHandler::keepFirst(QByteArray &kept, const QByteArray &chunk, bool &cut)
{
    if (chunk.isEmpty())
        return;
    const qsizetype room = kOutputLimit - kept.size();
    if (chunk.size() > room)
        cut = true;
    if (room > 0)
        kept.append(chunk.constData(), std::min(room, chunk.size()));
}

QString NRExecHandler::outputText(const QByteArray &kept, bool cut)
{
    QString text = QString::fromUtf8(kept);
    if (cut)
        text += QStringLiteral("\n... [truncated at 1MB]");
    return text;
}

NRCommandResult NRExecHandler::handle(const NRManagementCommand &command, const std::atomic_bool *cancelled)
{
    const QString commandLine = command.params.value(QLatin1String("command")).toString();
    if (commandLine.isEmpty())
        return NRCommandResult::failure(command.id, kResultType, QStringLiteral("Missing 'command' parameter"));
    const qint64 requested = NRCommandCodec::integerOr(command.params.value(QLatin1String("timeoutMs")), kDefaultTimeoutMs);
    if (requested <= 0)
        return NRCommandResult::failure(command.id, kResultType, QStringLiteral("Invalid 'timeoutMs' parameter"));
    const int timeoutMs = static_cast<int>(std::min<qint64>(requested, kMaxTimeoutMs));
    const QJsonValue actorValue = command.params.value(QLatin1String("actor"));
    const QString actor = actorValue.isString() ? actorValue.toString() : QStringLiteral("unattributed");

    // The command line itself may carry passwords: only its length is logged.
    NR_LOG_WARN(QStringLiteral("Remote command execution requested"), {QStringLiteral("id"), command.id},
                {QStringLiteral("actor"), actor}, {QStringLiteral("timeoutMs"), timeoutMs},
                {QStringLiteral("length"), commandLine.size()});

    QProcess process;
    process.setProgram(QStringLiteral("/bin/sh"));
    process.setArguments({QStringLiteral("-c"), commandLine});
    process.setProcessEnvironment(commandEnvironment());
    process.setStandardInputFile(QProcess::nullDevice());
    // A session of its own makes the shell's pid the group of everything it
    // starts, so that a time-out can end all of it.
    process.setChildProcessModifier([] { ::setsid(); });

    QElapsedTimer clock;
    clock.start();
    process.start(QIODevice::ReadOnly);
    const bool started = process.waitForStarted(timeoutMs);
    const qint64 group = started ? process.processId() : 0;

    QByteArray out, err;
    bool outCut = false, errCut = false;
    const auto drain = [&] {
        keepFirst(out, process.readAllStandardOutput(), outCut);
        keepFirst(err, process.readAllStandardError(), errCut);
    };
    bool timedOut = !started;
    bool onStdout = true;
    while (started && process.state() != QProcess::NotRunning) {
        const qint64 left = timeoutMs - clock.elapsed();
        if (left <= 0 || (cancelled && cancelled->load())) {
            timedOut = true;
            break;
        }
        // Short waits on alternating streams keep what QProcess buffers small
        // however fast the command writes: the excess is read and dropped.
        process.setReadChannel(onStdout ? QProcess::StandardOutput : QProcess::StandardError);
        onStdout = !onStdout;
        const int slice = static_cast<int>(std::min<qint64>(left, 10));
        // A command that closed both streams and runs on would make this
        // return at once; then wait for its end instead.
        if (!process.waitForReadyRead(slice) && process.state() != QProcess::NotRunning)
            process.waitForFinished(slice);
        drain();
    }

    if (timedOut) {
        if (group > 0)
            ::kill(-static_cast<pid_t>(group), SIGKILL);
        process.waitForFinished(kKillWaitMs);
        NR_LOG_WARN(QStringLiteral("Remote command timed out"), {QStringLiteral("id"), command.id},
                    {QStringLiteral("timeoutMs"), timeoutMs});
        return NRCommandResult::failure(command.id, kResultType,
                                        QStringLiteral("Command timed out after %1ms").arg(timeoutMs));
    }
    drain();
    const int exitCode = process.exitStatus() == QProcess::CrashExit ? 128 + process.exitCode() : process.exitCode();
    NR_LOG_INFO(QStringLiteral("Remote command finished"), {QStringLiteral("exitCode"), exitCode});
    return NRCommandResult::success(command.id, kResultType,
                                    QJsonObject{{QStringLiteral("exitCode"), exitCode},
                                                {QStringLiteral("stdout"), outputText(out, outCut)},
                                                {QStringLiteral("stderr"), outputText(err, errCut)}});
}

} // namespace Norvik::Agent
