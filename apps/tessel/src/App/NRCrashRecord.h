#pragma once

#include <QString>

namespace Norvik::Tessel {

// Writes a crash record when the process dies of SIGSEGV, SIGBUS, SIGILL,
// SIGFPE or SIGABRT: "tessel_YYYYMMDD_HHMMSS.dmp" (local time) in the crash
// folder, holding the signal, its code, the faulting address, the thread and a
// backtrace. The handler runs on an alternate stack and uses only
// async-signal-safe calls; afterwards the signal is raised again with its
// default action, so the process still dies of it and a core dump can follow.
class NRCrashRecord
{
public:
    // The per-user local data folder + "/crashes"; the same folder as
    // AppLocalDataLocation once the organisation and application names are set,
    // so it can be computed before they are.
    static QString defaultFolder();
    // Prepares the folder and everything the handler needs, then installs the
    // handlers. False when the folder path is too long or sigaction fails.
    static bool install(const QString &folder);
};

} // namespace Norvik::Tessel
