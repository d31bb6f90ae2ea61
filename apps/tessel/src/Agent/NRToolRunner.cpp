/*
 * Runs one program by absolute path with a time-out, and returns its standard output, or an empty
 * array on any failure.
 */
#include "Agent/NRToolRunner.h"

#include "Norvik/Core/NRLogger.h"

#include <QFileInfo>
#include <QProcess>

namespace Norvik::Agent {

QByteArray NRToolRunner::run(const QString &program, const QStringList &arguments, int timeoutMs)
{
    const QFileInfo info(program);
    if (!info.isAbsolute() || !info.isExecutable())
        return {};
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    // Standard input is the null device, so a tool that reads it gets end of file at once instead
    // of waiting.
    process.setStandardInputFile(QProcess::nullDevice());
    // Stable, untranslated output for the parsers.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
    process.setProcessEnvironment(env);
    process.start(QIODevice::ReadOnly);
    if (!process.waitForStarted(timeoutMs))
        return {};
    if (!process.waitForFinished(timeoutMs)) {
        NR_LOG_WARN(QStringLiteral("System tool timed out"), {QStringLiteral("program"), program},
                    {QStringLiteral("timeoutMs"), timeoutMs});
        // After the time-out the tool is killed, then given one second to be reaped before the
        // empty result is returned.
        process.kill();
        process.waitForFinished(1000);
        return {};
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return {};
    return process.readAllStandardOutput();
}

} // namespace Norvik::Agent
