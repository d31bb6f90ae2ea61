#pragma once

// A private 1920x1080 Xvfb for a benchmark, on the first free display number
// from firstDisplay on; DISPLAY is pointed at it.

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QThread>

inline bool startBenchXvfb(int firstDisplay, QProcess *&server, QByteArray &display)
{
    for (int n = firstDisplay; n < firstDisplay + 80; ++n) {
        if (QFile::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(n)))
            continue;
        server = new QProcess;
        server->start(QStringLiteral("Xvfb"), {QStringLiteral(":%1").arg(n), QStringLiteral("-screen"),
                                               QStringLiteral("0"), QStringLiteral("1920x1080x24"),
                                               QStringLiteral("-nolisten"), QStringLiteral("tcp")});
        if (!server->waitForStarted())
            return false;
        for (int i = 0; i < 100 && !QFile::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(n)); ++i)
            QThread::msleep(50);
        display = ":" + QByteArray::number(n);
        qputenv("DISPLAY", display);
        return true;
    }
    return false;
}
