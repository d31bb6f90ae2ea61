// Stands in for the receiver: reports how it was started (ids, session,
// folder, environment, open descriptors) to "reports/<pid>" beside itself,
// shows a window on $DISPLAY when the display lets it in, then waits to be
// stopped. An "ignore-term" file beside it makes it ignore SIGTERM, as a hung
// program would.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <cerrno>
#include <cstdlib>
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
    // A window owned by this pid, as the program shows one.
    Display *display = getenv("DISPLAY") ? XOpenDisplay(nullptr) : nullptr;
    report += std::string("display ") + (display ? "open" : "refused") + "\n";
    if (display) {
        const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 200, 100, 0, 0, 0);
        const long pid = getpid();
        XChangeProperty(display, window, XInternAtom(display, "_NET_WM_PID", False), XA_CARDINAL, 32,
                        PropModeReplace, reinterpret_cast<const unsigned char *>(&pid), 1);
        XStoreName(display, window, "Norvik Tessel");
        XMapWindow(display, window);
        XFlush(display);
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
