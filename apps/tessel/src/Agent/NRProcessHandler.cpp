/*
 * Lists processes by walking the numeric directories of a procfs root and reading each one's comm
 * and status files. It also sends SIGKILL to one chosen pid after range and self checks. Every
 * entry reports cpu 0 and status "running"; only pid, name and resident memory come from the
 * files.
 */
#include "Agent/NRProcessHandler.h"

#include "Agent/NRCommandCodec.h"

#include "Norvik/Core/NRLogger.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>

#include <cerrno>
#include <csignal>
#include <climits>

namespace Norvik::Agent {

namespace {

// Reads at most 64 KiB because procfs files report no size. A file that cannot be opened gives
// empty bytes, which callers treat as a vanished process or as missing data.
QByteArray readSmallFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.read(64 * 1024);
}

// Resident set size in bytes from the "VmRSS:" line (kernel threads have none).
qint64 residentBytes(const QByteArray &status)
{
    for (const QByteArray &line : status.split('\n')) {
        if (line.startsWith("VmRSS:")) {
            // "VmRSS:    1234 kB" simplifies to "1234 kB"; the first field, 1234, becomes 1263616
            // bytes, and an unparsable number gives 0.
            const QList<QByteArray> fields = line.mid(6).simplified().split(' ');
            bool ok = false;
            const qint64 kb = fields.value(0).toLongLong(&ok);
            return ok ? kb * 1024 : 0;
        }
    }
    return 0;
}

} // namespace

NRCommandResult NRProcessHandler::handleProcessList(const NRManagementCommand &command, const QString &procRoot)
{
    const QString resultType = QStringLiteral("process_list_result");
    QDir proc(procRoot);
    if (!proc.exists())
        return NRCommandResult::failure(command.id, resultType, QStringLiteral("Failed to create process snapshot"));
    QJsonArray processes;
    const QStringList entries = proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        bool numeric = false;
        const qint64 pid = entry.toLongLong(&numeric);
        // Non-numeric names such as "self" are skipped, as is any number not above zero.
        if (!numeric || pid <= 0)
            continue;
        const QString base = procRoot + QLatin1Char('/') + entry;
        const QByteArray comm = readSmallFile(base + QStringLiteral("/comm"));
        if (comm.isEmpty())
            continue; // ended between the listing and the read
        const qint64 rss = residentBytes(readSmallFile(base + QStringLiteral("/status")));
        // memMb is in fractional mebibytes: 1263616 bytes gives about 1.2.
        processes.append(QJsonObject{{QStringLiteral("pid"), pid},
                                     {QStringLiteral("name"), QString::fromUtf8(comm).trimmed()},
                                     {QStringLiteral("cpu"), 0},
                                     {QStringLiteral("memMb"), double(rss) / 1048576.0},
                                     {QStringLiteral("status"), QStringLiteral("running")}});
    }
    return NRCommandResult::success(command.id, resultType,
                                    QJsonObject{{QStringLiteral("processes"), processes},
                                                {QStringLiteral("count"), processes.size()}});
}

NRCommandResult NRProcessHandler::handleProcessKill(const NRManagementCommand &command)
{
    const QString resultType = QStringLiteral("process_kill_result");
    const qint64 pid = NRCommandCodec::integerOr(command.params.value(QLatin1String("pid")), 0);
    // kill() with 0 or a negative pid signals a process group or every reachable process, so only
    // 1..INT_MAX is accepted. This range also keeps the pid_t cast from wrapping.
    if (pid <= 0 || pid > INT_MAX)
        return NRCommandResult::failure(command.id, resultType, QStringLiteral("Invalid PID"));
    if (pid == QCoreApplication::applicationPid()) {
        NR_LOG_WARN(QStringLiteral("Refused to kill own process"), {QStringLiteral("pid"), pid});
        return NRCommandResult::failure(command.id, resultType,
                                        QStringLiteral("Refusing to terminate the Norvik process: it is the one "
                                                       "running this command"));
    }
    const QJsonValue actor = command.params.value(QLatin1String("actor"));
    NR_LOG_WARN(QStringLiteral("Process kill requested"), {QStringLiteral("pid"), pid},
                {QStringLiteral("actor"), actor.isString() ? actor.toString() : QStringLiteral("unattributed")});
    const QJsonObject data{{QStringLiteral("pid"), pid}};
    // SIGKILL cannot be caught, so the target ends without clean-up. errno is read straight after
    // the call, with nothing in between.
    if (::kill(static_cast<pid_t>(pid), SIGKILL) != 0) {
        // EPERM (no permission) and ESRCH (no such process) share one message without data; any
        // other error carries the pid.
        if (errno == EPERM || errno == ESRCH)
            return NRCommandResult::failure(command.id, resultType,
                                            QStringLiteral("Failed to open process (access denied or not found)"));
        return NRCommandResult::failure(command.id, resultType, QStringLiteral("kill(SIGKILL) failed"), data);
    }
    return NRCommandResult::success(command.id, resultType, data);
}

} // namespace Norvik::Agent
