#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace Norvik::Agent {

// Runs a system tool by its absolute path (no shell, no PATH search) and gives
// its standard output. A tool that is missing, fails to start, exits non-zero or
// outlives the time-out (it is killed then) gives nothing. Blocking: worker
// threads only, or short GUI-thread uses the caller accepts.
class NRToolRunner
{
public:
    static constexpr int kTimeoutMs = 5000;

    static QByteArray run(const QString &program, const QStringList &arguments, int timeoutMs = kTimeoutMs);
};

} // namespace Norvik::Agent
