/*
 * Asks systemd's manager to restart a unit through an asynchronous RestartUnit call, and reports
 * success or the D-Bus error text through a callback. A QDBusPendingCallWatcher owned by this
 * object carries each call until its reply arrives.
 */
#include "Agent/NRSystemdUnitControl.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

namespace Norvik::Agent {

namespace {
constexpr int kReplyTimeoutMs = 25000;
}

NRSystemdUnitControl::NRSystemdUnitControl(QObject *parent)
    : NRSystemdUnitControl(QDBusConnection::systemBus(), parent)
{
}

NRSystemdUnitControl::NRSystemdUnitControl(const QDBusConnection &bus, QObject *parent)
    : QObject(parent)
    , m_bus(bus)
{
}

void NRSystemdUnitControl::restartUnit(const QString &unit, Done done)
{
    if (!m_bus.isConnected()) {
        done(false, QStringLiteral("The system bus is not available"));
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.systemd1"), QStringLiteral("/org/freedesktop/systemd1"),
        QStringLiteral("org.freedesktop.systemd1.Manager"), QStringLiteral("RestartUnit"));
    call << unit << QStringLiteral("replace");
    // The watcher is parented to this object, so destroying the object first deletes the watcher
    // and `done` never runs.
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call, kReplyTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [watcher, done = std::move(done)] {
        // deleteLater, because the watcher is still emitting this signal.
        watcher->deleteLater();
        const QDBusPendingReply<QDBusObjectPath> reply = *watcher;
        if (reply.isError())
            done(false, reply.error().name() + QStringLiteral(": ") + reply.error().message());
        else
            done(true, QString());
    });
}

} // namespace Norvik::Agent
