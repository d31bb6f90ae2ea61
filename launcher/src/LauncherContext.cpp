/*
 * Builds the launcher's context from the real system: a boot-time clock, the receiver's path
 * beside the launcher, and a runner that calls runCommand with its default time limit. A test
 * build lets environment variables redirect the paths, the log, the command runner and the clock.
 */
#include "LauncherContext.h"

#include "LauncherLog.h"
#include "LauncherPolicy.h"

#include <climits>
#include <ctime>
#include <unistd.h>

#ifdef NR_LAUNCHER_TEST_BUILD
#include <cstdlib>
#include <fstream>
#endif

std::uint64_t bootTimeMs()
{
    timespec ts {};
    clock_gettime(CLOCK_BOOTTIME, &ts);
    // Example: 12 s and 345678901 ns give 12345 ms.
    return static_cast<std::uint64_t>(ts.tv_sec) * 1000u + static_cast<std::uint64_t>(ts.tv_nsec) / 1000000u;
}

std::string receiverPath()
{
    std::string self(PATH_MAX + 1, '\0');
    // readlink writes no terminating null, so the string is cut to the bytes returned; on failure
    // it becomes empty and the result is just "/Norvik_Tessel".
    const ssize_t n = ::readlink("/proc/self/exe", self.data(), self.size() - 1);
    self.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    const std::size_t slash = self.rfind('/');
    // Example: "/opt/app/launcher" becomes "/opt/app/Norvik_Tessel".
    if (slash != std::string::npos)
        self.resize(slash);
    return self + "/Norvik_Tessel";
}

#ifdef NR_LAUNCHER_TEST_BUILD
namespace {
std::string testSetting(const char *name, const std::string &fallback)
{
    const char *value = std::getenv(name);
    // An unset or empty variable gives the fallback.
    return value && *value ? std::string(value) : fallback;
}

// Each command goes to one line of the record file: its arguments, then its
// environment, separated by TAB, the two lists apart by a lone "|".
CommandResult recordCommand(const std::string &recordPath, const std::vector<std::string> &argv,
                            const std::vector<std::string> &env)
{
    std::ofstream record(recordPath, std::ios::app);
    std::string line;
    for (const std::string &arg : argv)
        line += arg + '\t';
    line += '|';
    for (const std::string &entry : env)
        line += '\t' + entry;
    // Example: argv {"/usr/bin/xhost", "+si:localuser:a"} and env {"DISPLAY=:0"} give
    // "/usr/bin/xhost<TAB>+si:localuser:a<TAB>|<TAB>DISPLAY=:0".
    record << line << '\n';
    CommandResult result;
    // The exit status comes from NR_LAUNCHER_TEST_EXIT, 0 by default. A systemctl call gets the
    // value of NR_LAUNCHER_TEST_MAINPID, "4242" by default, followed by a newline as its output.
    result.exitStatus = std::atoi(testSetting("NR_LAUNCHER_TEST_EXIT", "0").c_str());
    if (argv[0].ends_with("/systemctl"))
        result.output = testSetting("NR_LAUNCHER_TEST_MAINPID", "4242") + "\n";
    return result;
}

// The test moves time by writing a number of milliseconds to this file.
std::uint64_t testClock(const std::string &offsetPath)
{
    std::ifstream file(offsetPath);
    long long offset = 0;
    // A missing or unreadable file leaves the offset at 0, so the clock is then the real boot
    // time.
    file >> offset;
    return bootTimeMs() + static_cast<std::uint64_t>(offset);
}
} // namespace
#endif

LauncherContext makeLauncherContext()
{
    LauncherContext ctx;
    ctx.policyPath = kDefaultPolicyPath;
    ctx.receiverPath = receiverPath();
    ctx.nowMs = bootTimeMs;
    ctx.run = [](const std::vector<std::string> &argv, const std::vector<std::string> &env) {
        return runCommand(argv, env);
    };
#ifdef NR_LAUNCHER_TEST_BUILD
    ctx.policyPath = testSetting("NR_LAUNCHER_TEST_POLICY", ctx.policyPath);
    ctx.procRoot = testSetting("NR_LAUNCHER_TEST_PROC", ctx.procRoot);
    ctx.xLockDir = testSetting("NR_LAUNCHER_TEST_XLOCKDIR", ctx.xLockDir);
    ctx.runtimeDir = testSetting("NR_LAUNCHER_TEST_RUNTIME", ctx.runtimeDir);
    ctx.greeterAccount = testSetting("NR_LAUNCHER_TEST_ACCOUNT", "nobody");
    ctx.periodMs = std::atoi(testSetting("NR_LAUNCHER_TEST_PERIOD_MS", "30000").c_str());
    setLauncherLogPath(testSetting("NR_LAUNCHER_TEST_LOG", launcherLogPath()));
    const std::string record = testSetting("NR_LAUNCHER_TEST_RECORD", "");
    if (!record.empty())
        ctx.run = [record](const std::vector<std::string> &argv, const std::vector<std::string> &env) {
            return recordCommand(record, argv, env);
        };
    const std::string clock = testSetting("NR_LAUNCHER_TEST_CLOCK", "");
    if (!clock.empty())
        ctx.nowMs = [clock] { return testClock(clock); };
#endif
    return ctx;
}
