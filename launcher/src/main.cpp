#include "LauncherContext.h"
#include "ServiceHost.h"

#include <cstdio>
#include <cstdlib>
#include <strings.h>

int main(int argc, char **argv)
{
    LauncherContext ctx = makeLauncherContext();
    if (argc >= 2 && ::strcasecmp(argv[1], "--console") == 0) {
        ctx.dryRun = true;
        return runConsolePass(ctx);
    }
    const char *notifySocket = std::getenv("NOTIFY_SOCKET");
    if (!notifySocket || !*notifySocket) {
        std::fprintf(stderr, "This is a system service and must be started by systemd "
                             "(norvik-tessel-launcher.service).\n");
        return 1;
    }
    return runService(ctx);
}
