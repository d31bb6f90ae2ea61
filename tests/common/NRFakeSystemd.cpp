#include "NRFakeSystemd.h"

namespace {
const QString kConnectionName = QStringLiteral("nr-fake-systemd");
}

NRFakeSystemd::NRFakeSystemd()
    : m_bus(QDBusConnection::connectToBus(QDBusConnection::SessionBus, kConnectionName))
{
    m_registered = m_bus.isConnected() && m_bus.registerService(QStringLiteral("org.freedesktop.systemd1"))
        && m_bus.registerObject(QStringLiteral("/org/freedesktop/systemd1"), this, QDBusConnection::ExportAllSlots);
}

NRFakeSystemd::~NRFakeSystemd()
{
    m_bus.unregisterObject(QStringLiteral("/org/freedesktop/systemd1"));
    m_bus.unregisterService(QStringLiteral("org.freedesktop.systemd1"));
    QDBusConnection::disconnectFromBus(kConnectionName);
}

QDBusObjectPath NRFakeSystemd::answer(const QString &method, const QString &name, const QString &mode)
{
    m_calls.append(method + QLatin1Char(' ') + name + QLatin1Char(' ') + mode);
    if (!m_failure.isEmpty()) {
        sendErrorReply(m_failure, QStringLiteral("refused by the test"));
        return {};
    }
    return QDBusObjectPath(QStringLiteral("/org/freedesktop/systemd1/job/%1").arg(++m_jobs));
}

QDBusObjectPath NRFakeSystemd::RestartUnit(const QString &name, const QString &mode)
{
    return answer(QStringLiteral("RestartUnit"), name, mode);
}

QDBusObjectPath NRFakeSystemd::StartUnit(const QString &name, const QString &mode)
{
    return answer(QStringLiteral("StartUnit"), name, mode);
}

QDBusObjectPath NRFakeSystemd::StopUnit(const QString &name, const QString &mode)
{
    return answer(QStringLiteral("StopUnit"), name, mode);
}
