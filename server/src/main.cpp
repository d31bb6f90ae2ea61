#include "NRReferenceServer.h"
#include "NRServerOptions.h"

#include "Norvik/Core/NRLogger.h"

#include <QCoreApplication>

#include <cstdio>

#include <malloc.h>

using namespace Norvik::Server;

int main(int argc, char *argv[])
{
    // The relay allocates and frees message buffers of up to megabytes in
    // bursts. With glibc's default thresholds every burst maps fresh pages and
    // hands them back afterwards, and the page faults cost more than the
    // copying; these keep such buffers in the heap.
    mallopt(M_MMAP_THRESHOLD, 64 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 256 * 1024 * 1024);
    // Records reach a pipe or file at once, not when a buffer fills.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    // Qt's GLib event dispatcher runs the queued turns of a pipelining HTTP
    // client back to back without polling the other sockets in between, so
    // one such client held every relay end for milliseconds at a time. The
    // plain Unix dispatcher polls on every turn; nothing here needs GLib.
    qputenv("QT_NO_GLIB", "1");
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("norvik-reference-server"));

    const QStringList args = QCoreApplication::arguments();
    if (args.contains(QStringLiteral("--help")) || args.contains(QStringLiteral("-h"))) {
        std::fputs(qPrintable(NRServerOptions::usage()), stdout);
        return 0;
    }
    NRServerOptions options;
    QString errorText;
    if (!NRServerOptions::parse(args, options, errorText)) {
        std::fprintf(stderr, "%s\n%s", qPrintable(errorText), qPrintable(NRServerOptions::usage()));
        return 2;
    }

    NRReferenceServer server(options);
    if (!server.start(errorText)) {
        NR_LOG_FATAL(QStringLiteral("Reference server could not start"), {QStringLiteral("error"), errorText});
        return 1;
    }
    return app.exec();
}
