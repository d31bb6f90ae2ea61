#pragma once

// Fixtures for printer and USB redirection tests: a private CUPS scheduler
// whose raw queues print to a listener of the test, and a stand-in usbip.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

namespace NRTest {

inline bool writeFile(const QString &path, const QByteArray &data)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(data) == data.size();
}

// Stands in for a network printer: every connection's bytes, in arrival order.
class PrinterListener : public QObject
{
public:
    bool listen()
    {
        connect(&server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *s = server.nextPendingConnection()) {
                auto *buffer = new QByteArray;
                connect(s, &QTcpSocket::readyRead, s, [s, buffer] { buffer->append(s->readAll()); });
                connect(s, &QTcpSocket::disconnected, this, [this, s, buffer] {
                    buffer->append(s->readAll());
                    jobs.append(*buffer);
                    delete buffer;
                    s->deleteLater();
                });
            }
        });
        return server.listen(QHostAddress::LocalHost, 0);
    }
    QTcpServer server;
    QList<QByteArray> jobs;
};

// A private CUPS scheduler: its own configuration, spool and socket (set as
// CUPS_SERVER for this process). Queues come from the printers.conf text the
// test gives, with @PORT@ standing for the listener's port.
class PrivateCups
{
public:
    ~PrivateCups() { stop(); }

    static bool available()
    {
        return !QStandardPaths::findExecutable(QStringLiteral("cupsd"), {QStringLiteral("/usr/sbin")}).isEmpty();
    }

    // Empty when the scheduler runs, else what went wrong.
    QString start(QByteArray printersConf)
    {
        if (!dir.isValid() || !listener.listen())
            return QStringLiteral("no folder or listener");
        const QString d = dir.path();
        // The scheduler hands the spool file to the backend under its own
        // account: every folder on the way must let it through.
        QFile::setPermissions(d, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                     | QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther
                                     | QFileDevice::ExeOther);
        for (const char *sub : {"conf", "spool", "cache", "state", "log", "bin/backend", "bin/filter", "bin/daemon"})
            if (!QDir(d).mkpath(QLatin1String(sub)))
                return QStringLiteral("cannot make ") + QLatin1String(sub);
        // A private copy of the socket backend, owner-only so that a root
        // scheduler runs it as root and needs no spool access for its account.
        const QString backend = d + QStringLiteral("/bin/backend/socket");
        if (!QFile::copy(QStringLiteral("/usr/lib/cups/backend/socket"), backend)
            || !QFile::setPermissions(backend, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner)
            || !QFile::link(QStringLiteral("/usr/lib/cups/daemon/cups-exec"), d + QStringLiteral("/bin/daemon/cups-exec")))
            return QStringLiteral("cannot set up the backends");

        const QByteArray sock = (d + QStringLiteral("/cups.sock")).toUtf8();
        const QByteArray root = d.toUtf8();
        printersConf.replace("@PORT@", QByteArray::number(listener.server.serverPort()));
        const bool written =
            writeFile(d + QStringLiteral("/conf/cupsd.conf"),
                      "Listen " + sock + "\nLogLevel warn\nBrowsing No\nWebInterface No\n"
                      "DefaultAuthType None\n<Location />\nOrder allow,deny\nAllow all\n</Location>\n"
                      "<Policy default>\n<Limit All>\nOrder deny,allow\n</Limit>\n</Policy>\n")
            && writeFile(d + QStringLiteral("/conf/cups-files.conf"),
                         "ServerRoot " + root + "/conf\nRequestRoot " + root + "/spool\nTempDir " + root
                             + "/spool\nCacheDir " + root + "/cache\nStateDir " + root + "/state\nServerBin " + root
                             + "/bin\nDataDir /usr/share/cups\nErrorLog " + root + "/log/error_log\nAccessLog " + root
                             + "/log/access_log\nPageLog " + root + "/log/page_log\nFileDevice No\n")
            && writeFile(d + QStringLiteral("/conf/printers.conf"), printersConf);
        if (!written)
            return QStringLiteral("cannot write the configuration");

        cupsd.setProgram(QStringLiteral("/usr/sbin/cupsd"));
        cupsd.setArguments({QStringLiteral("-f"), QStringLiteral("-c"), d + QStringLiteral("/conf/cupsd.conf"),
                            QStringLiteral("-s"), d + QStringLiteral("/conf/cups-files.conf")});
        cupsd.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        cupsd.start();
        if (!cupsd.waitForStarted())
            return cupsd.errorString();
        qputenv("CUPS_SERVER", sock);
        if (!QTest::qWaitFor([&] { return QFileInfo::exists(QString::fromUtf8(sock)); }, 20000))
            return QStringLiteral("the scheduler's socket never appeared");
        return {};
    }

    void stop(bool showLog = false)
    {
        if (cupsd.state() != QProcess::NotRunning) {
            cupsd.terminate();
            if (!cupsd.waitForFinished(10000))
                cupsd.kill();
        }
        if (showLog) {
            QFile log(dir.filePath(QStringLiteral("log/error_log")));
            if (log.open(QIODevice::ReadOnly))
                qWarning().noquote() << log.readAll().right(4000);
        }
    }

    QByteArray awaitJob(int index)
    {
        if (!QTest::qWaitFor([&] { return listener.jobs.size() > index; }, 60000))
            return QByteArrayLiteral("<no job arrived>");
        return listener.jobs.at(index);
    }

    QTemporaryDir dir{QDir::tempPath() + QStringLiteral("/nrcups.XXXXXX")};
    QProcess cupsd;
    PrinterListener listener;
};

// Bytes that cover every value, so that a lost, repeated or re-encoded byte shows.
inline QByteArray pattern(qint64 size, quint32 seed = 1)
{
    QByteArray data(size, Qt::Uninitialized);
    quint32 x = seed * 2654435761u + 12345u;
    for (qint64 i = 0; i < size; ++i) {
        x = x * 1103515245u + 12345u;
        data[i] = char(x >> 24);
    }
    return data;
}

// A stand-in usbip for PATH: answers each sub-command from files beside it
// (<cmd>.out, <cmd>.err, <cmd>.rc, <cmd>.sleep) and records every argument list.
inline constexpr char kFakeUsbipTool[] = R"SH(#!/bin/sh
d=$(dirname "$0")
for a in "$@"; do printf '[%s]' "$a"; done >> "$d/args.log"
printf '\n' >> "$d/args.log"
c=$1
[ -f "$d/$c.out" ] && cat "$d/$c.out"
[ -f "$d/$c.err" ] && cat "$d/$c.err" >&2
[ -f "$d/$c.sleep" ] && exec sleep "$(cat "$d/$c.sleep")"
exit "$(cat "$d/$c.rc" 2>/dev/null || echo 0)"
)SH";

} // namespace NRTest
