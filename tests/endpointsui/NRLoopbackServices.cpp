#include "NRLoopbackServices.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <cstdio>

namespace {

// Before the test's own work: nothing else waits on the event loop yet.
bool portAnswers(quint16 port)
{
    const QDeadlineTimer deadline(20000);
    while (!deadline.hasExpired()) {
        QTcpSocket s;
        s.connectToHost(QHostAddress::LocalHost, port);
        if (s.waitForConnected(200))
            return true;
        QThread::msleep(50);
    }
    return false;
}

} // namespace

// sshd's configuration takes paths without blanks.
NRLoopbackServices::NRLoopbackServices()
    : m_dir(QDir::tempPath() + QStringLiteral("/nrloopback-XXXXXX"))
{
}

NRLoopbackServices::~NRLoopbackServices()
{
    for (QProcess *p : std::as_const(m_daemons)) {
        p->terminate();
        if (!p->waitForFinished(5000))
            p->kill();
        p->waitForFinished(5000);
        delete p;
    }
}

quint16 NRLoopbackServices::freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

bool NRLoopbackServices::startDaemon(const QString &program, const QStringList &args)
{
    auto *p = new QProcess;
    p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p->start(program, args);
    m_daemons.append(p);
    if (p->waitForStarted(10000))
        return true;
    std::fprintf(stderr, "%s did not start\n", qPrintable(program));
    return false;
}

bool NRLoopbackServices::start(bool withVnc)
{
    if (!m_dir.isValid())
        return false;
    const QString path = m_dir.path();
    sshPort = freePort();
    // sshd with a host key and configuration of its own.
    QProcess::execute(QStringLiteral("ssh-keygen"), {QStringLiteral("-q"), QStringLiteral("-t"), QStringLiteral("ed25519"),
                                                     QStringLiteral("-N"), QString(), QStringLiteral("-f"),
                                                     path + QStringLiteral("/hostkey")});
    QFile config(path + QStringLiteral("/sshd_config"));
    if (!config.open(QIODevice::WriteOnly))
        return false;
    config.write(QStringLiteral("Port %1\nListenAddress 127.0.0.1\nHostKey %2/hostkey\nPidFile %2/sshd.pid\n"
                                "UsePAM no\nStrictModes no\n")
                     .arg(sshPort)
                     .arg(path)
                     .toUtf8());
    config.close();
    QDir().mkpath(QStringLiteral("/run/sshd"));
    bool ok = startDaemon(QStringLiteral("/usr/sbin/sshd"),
                          {QStringLiteral("-D"), QStringLiteral("-e"), QStringLiteral("-f"), config.fileName()})
        && portAnswers(sshPort);
    if (withVnc) {
        // x11vnc on the test's own X server.
        vncPort = freePort();
        ok = startDaemon(QStringLiteral("x11vnc"),
                         {QStringLiteral("-display"), qEnvironmentVariable("DISPLAY"), QStringLiteral("-rfbport"),
                          QString::number(vncPort), QStringLiteral("-localhost"), QStringLiteral("-nopw"),
                          QStringLiteral("-forever"), QStringLiteral("-quiet")})
            && portAnswers(vncPort) && ok;
    }
    return ok;
}
