// Stands in for the receiver: reports how it was started (ids, session,
// folder, environment, open descriptors) to "reports/<pid>" beside itself,
// then waits to be stopped. An "ignore-term" file beside it makes it ignore
// SIGTERM, as a hung program would.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <dirent.h>
#include <grp.h>
#include <limits.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

extern char **environ;

int main()
{
    char self[PATH_MAX] = {};
    if (readlink("/proc/self/exe", self, sizeof self - 1) <= 0)
        return 2;
    std::string dir = self;
    dir.resize(dir.rfind('/'));
    if (access((dir + "/ignore-term").c_str(), F_OK) == 0)
        signal(SIGTERM, SIG_IGN);

    std::string report;
    report += "uid " + std::to_string(getuid()) + " " + std::to_string(geteuid()) + "\n";
    report += "gid " + std::to_string(getgid()) + " " + std::to_string(getegid()) + "\n";
    gid_t groups[64];
    const int count = getgroups(64, groups);
    report += "groups";
    for (int i = 0; i < count; ++i)
        report += " " + std::to_string(groups[i]);
    report += "\n";
    report += "sid " + std::to_string(getsid(0) == getpid() ? 1 : 0) + "\n";
    char cwd[PATH_MAX] = {};
    report += std::string("cwd ") + (getcwd(cwd, sizeof cwd) ? cwd : "?") + "\n";
    for (char **e = environ; *e; ++e)
        report += std::string("env ") + *e + "\n";
    if (DIR *fds = opendir("/proc/self/fd")) {
        const int own = dirfd(fds);
        while (dirent *entry = readdir(fds)) {
            if (entry->d_name[0] == '.' || std::to_string(own) == entry->d_name)
                continue;
            report += std::string("fd ") + entry->d_name + "\n";
        }
        closedir(fds);
    }
    const std::string path = dir + "/reports/" + std::to_string(getpid());
    if (FILE *out = fopen((path + ".tmp").c_str(), "w")) {
        fputs(report.c_str(), out);
        fclose(out);
        rename((path + ".tmp").c_str(), path.c_str());
    }
    for (;;)
        pause();
}
