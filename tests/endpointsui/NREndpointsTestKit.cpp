#include "NREndpointsTestKit.h"

#include "NRE2ePc.h"
#include "NRQmlTestSetup.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QQmlContext>
#include <QQmlEngine>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>

namespace {

quint16 sshPortNumber = 0;
quint16 vncPortNumber = 0;
quint16 closedPortNumber = 0;

quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// Before any test runs: nothing else is waiting on the event loop yet.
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

QList<QProcess *> daemons;

QProcess *startDaemon(const QString &program, const QStringList &args)
{
    // Children of the application, stopped when it goes.
    auto *p = new QProcess(QCoreApplication::instance());
    daemons.append(p);
    p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p->start(program, args);
    if (!p->waitForStarted(10000))
        std::fprintf(stderr, "%s did not start\n", qPrintable(program));
    return p;
}

void publishKit(QQmlEngine *engine, NRTestServer &, Norvik::Tessel::NRTesselApp &, QObject *owner)
{
    engine->rootContext()->setContextProperty(QStringLiteral("endpointsKit"), new NREndpointsTestKit(owner));
}

const bool kitRegistered = NRQmlTestSetup::addExtension(&publishKit);
const bool servicesRegistered = NRQmlTestSetup::addServerArguments(&NREndpointsTestKit::startServices);

} // namespace

NREndpointsTestKit::NREndpointsTestKit(QObject *parent)
    : QObject(parent)
{
}

NREndpointsTestKit::~NREndpointsTestKit()
{
    delete m_pc;
}

int NREndpointsTestKit::sshPort() const
{
    return sshPortNumber;
}

int NREndpointsTestKit::vncPort() const
{
    return vncPortNumber;
}

int NREndpointsTestKit::closedPort() const
{
    return closedPortNumber;
}

QStringList NREndpointsTestKit::startServices()
{
    // sshd's configuration takes paths without blanks.
    auto *dir = new QTemporaryDir(QDir::tempPath() + QStringLiteral("/nrendpoints-XXXXXX"));
    QObject::connect(QCoreApplication::instance(), &QObject::destroyed, [dir] {
        for (QProcess *p : std::as_const(daemons)) {
            p->terminate();
            p->waitForFinished(5000);
        }
        delete dir;
    });
    const QString path = dir->path();
    sshPortNumber = freePort();
    vncPortNumber = freePort();
    closedPortNumber = freePort();
    // sshd with a host key and configuration of its own.
    QProcess::execute(QStringLiteral("ssh-keygen"), {QStringLiteral("-q"), QStringLiteral("-t"), QStringLiteral("ed25519"),
                                                     QStringLiteral("-N"), QString(), QStringLiteral("-f"),
                                                     path + QStringLiteral("/hostkey")});
    QFile config(path + QStringLiteral("/sshd_config"));
    if (config.open(QIODevice::WriteOnly)) {
        config.write(QStringLiteral("Port %1\nListenAddress 127.0.0.1\nHostKey %2/hostkey\nPidFile %2/sshd.pid\n"
                                    "UsePAM no\nStrictModes no\n")
                         .arg(sshPortNumber)
                         .arg(path)
                         .toUtf8());
        config.close();
    }
    QDir().mkpath(QStringLiteral("/run/sshd"));
    startDaemon(QStringLiteral("/usr/sbin/sshd"), {QStringLiteral("-D"), QStringLiteral("-e"), QStringLiteral("-f"), config.fileName()});
    // x11vnc on the test's own X server.
    startDaemon(QStringLiteral("x11vnc"), {QStringLiteral("-display"), qEnvironmentVariable("DISPLAY"), QStringLiteral("-rfbport"),
                                           QString::number(vncPortNumber), QStringLiteral("-localhost"), QStringLiteral("-nopw"),
                                           QStringLiteral("-forever"), QStringLiteral("-quiet")});
    for (quint16 port : {sshPortNumber, vncPortNumber}) {
        if (!portAnswers(port))
            std::fprintf(stderr, "nothing answers on port %u\n", unsigned(port));
    }
    return {QStringLiteral("--probe-wait"), QStringLiteral("1500"),
            QStringLiteral("--probe-port"), QStringLiteral("ssh=%1").arg(sshPortNumber),
            QStringLiteral("--probe-port"), QStringLiteral("vnc=%1").arg(vncPortNumber),
            QStringLiteral("--probe-port"), QStringLiteral("rdp=%1").arg(closedPortNumber),
            QStringLiteral("--probe-port"), QStringLiteral("telnet=%1").arg(closedPortNumber)};
}

QString NREndpointsTestKit::startPc()
{
    if (m_pc || !NRQmlTestSetup::server())
        return {};
    m_pc = new NRE2ePc(QStringLiteral("claimable"));
    QProcessEnvironment env;
    env.insert(QStringLiteral("NORVIK_SERVER_URL"), NRQmlTestSetup::server()->baseUrl());
    const QString announced = QStringLiteral("Announce successful — awaiting tenant claim");
    if (!m_pc->start() || !m_pc->startProgram({}, {}, env) || !m_pc->waitFor(announced)) {
        std::fprintf(stderr, "the second PC did not announce itself:\n%s\n", m_pc->output().right(6000).constData());
        return {};
    }
    return m_pc->first(announced).value(QStringLiteral("connectionId")).toString();
}
