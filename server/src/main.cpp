#include "NRReferenceServer.h"
#include "NRServerOptions.h"

#include "Norvik/Core/NRLogger.h"

#include <QCoreApplication>

#include <cstdio>

using namespace Norvik::Server;

int main(int argc, char *argv[])
{
    // Records reach a pipe or file at once, not when a buffer fills.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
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
