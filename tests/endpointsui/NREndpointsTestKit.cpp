#include "NREndpointsTestKit.h"

#include "NRE2ePc.h"
#include "NRLoopbackServices.h"
#include "NRQmlTestSetup.h"

#include <QCoreApplication>
#include <QProcessEnvironment>
#include <QQmlContext>
#include <QQmlEngine>

#include <cstdio>

namespace {

NRLoopbackServices *services = nullptr;
quint16 closedPortNumber = 0;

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
    return services ? services->sshPort : 0;
}

int NREndpointsTestKit::vncPort() const
{
    return services ? services->vncPort : 0;
}

int NREndpointsTestKit::closedPort() const
{
    return closedPortNumber;
}

QStringList NREndpointsTestKit::startServices()
{
    services = new NRLoopbackServices;
    // They end with the application.
    QObject::connect(QCoreApplication::instance(), &QObject::destroyed, [] {
        delete services;
        services = nullptr;
    });
    if (!services->start(true))
        std::fprintf(stderr, "the loopback services did not start\n");
    closedPortNumber = NRLoopbackServices::freePort();
    return {QStringLiteral("--probe-wait"), QStringLiteral("1500"),
            QStringLiteral("--probe-port"), QStringLiteral("ssh=%1").arg(services->sshPort),
            QStringLiteral("--probe-port"), QStringLiteral("vnc=%1").arg(services->vncPort),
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
