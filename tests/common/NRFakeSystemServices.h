#pragma once

// Stand-ins for systemd's manager and logind, served under their real names
// on a bus the test chooses (its private session bus), as the real ones
// answer on the system bus: units to list, start, stop and restart, and the
// power calls, recorded. They lock their state: calls to a name that the
// test's own process owns are delivered on the calling thread. A program of
// the test finds them with DBUS_SYSTEM_BUS_ADDRESS set to that bus.
#include "Agent/NRSystemdBackend.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QHash>
#include <QMutex>
#include <QStringList>

namespace NRFakeSystemServices {

using Norvik::Agent::NRSystemdUnitRow;

struct FakeUnit
{
    QString description;
    QString activeState;
    uint mainPid = 0;
    bool neverStops = false;
};

inline QString unitPath(const QString &name)
{
    QString escaped;
    for (const QChar c : name)
        escaped += c.isLetterOrNumber() ? QString(c) : QStringLiteral("_%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
    return QStringLiteral("/org/freedesktop/systemd1/unit/") + escaped;
}

// Answers whatever arrives for the objects below its path; records the calls.
class FakeBusObject : public QDBusVirtualObject
{
public:
    QString introspect(const QString &) const override { return {}; }

    QStringList calls()
    {
        QMutexLocker lock(&mutex);
        return recorded;
    }
    void clearCalls()
    {
        QMutexLocker lock(&mutex);
        recorded.clear();
    }

protected:
    void record(const QString &call)
    {
        QMutexLocker lock(&mutex);
        recorded << call;
    }
    QMutex mutex;
    QStringList recorded;
};

class FakeSystemd : public FakeBusObject
{
public:
    QHash<QString, FakeUnit> units;
    QString ownUnit;

    void setUnits(const QHash<QString, FakeUnit> &u, const QString &own)
    {
        QMutexLocker lock(&mutex);
        units = u;
        ownUnit = own;
        recorded.clear();
    }

    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override
    {
        QMutexLocker lock(&mutex);
        const QString member = message.member();
        const QVariantList args = message.arguments();
        const auto noUnit = [&](const QString &name) {
            connection.send(message.createErrorReply(QStringLiteral("org.freedesktop.systemd1.NoSuchUnit"),
                                                     QStringLiteral("Unit %1 not loaded.").arg(name)));
            return true;
        };
        if (message.interface() == QLatin1String("org.freedesktop.DBus.Properties") && member == QLatin1String("Get")) {
            const QString property = args.value(1).toString();
            for (auto it = units.cbegin(); it != units.cend(); ++it) {
                if (unitPath(it.key()) != message.path())
                    continue;
                QVariant value;
                if (property == QLatin1String("Id"))
                    value = it.key();
                else if (property == QLatin1String("ActiveState"))
                    value = it->activeState;
                else if (property == QLatin1String("MainPID"))
                    value = QVariant::fromValue(it->mainPid);
                connection.send(message.createReply(QVariant::fromValue(QDBusVariant(value))));
                return true;
            }
            return noUnit(message.path());
        }
        recorded << (member == QLatin1String("GetUnitByPID")
                         ? member
                         : (member + QLatin1Char(' ') + args.value(0).toString() + QLatin1Char(' ') + args.value(1).toString()).trimmed());
        if (member == QLatin1String("ListUnits")) {
            QList<NRSystemdUnitRow> rows;
            for (auto it = units.cbegin(); it != units.cend(); ++it) {
                NRSystemdUnitRow row;
                row.name = it.key();
                row.description = it->description;
                row.loadState = QStringLiteral("loaded");
                row.activeState = it->activeState;
                row.subState = it->activeState;
                row.path = QDBusObjectPath(unitPath(it.key()));
                row.jobPath = QDBusObjectPath(QStringLiteral("/"));
                rows << row;
            }
            connection.send(message.createReply(QVariant::fromValue(rows)));
            return true;
        }
        const QString name = args.value(0).toString();
        if (member == QLatin1String("GetUnitByPID")) {
            if (ownUnit.isEmpty() || args.value(0).toUInt() != uint(QCoreApplication::applicationPid()))
                return noUnit(QStringLiteral("pid"));
            connection.send(message.createReply(QVariant::fromValue(QDBusObjectPath(unitPath(ownUnit)))));
            return true;
        }
        if (!units.contains(name))
            return noUnit(name);
        FakeUnit &unit = units[name];
        if (member == QLatin1String("StartUnit"))
            unit.activeState = QStringLiteral("active");
        else if (member == QLatin1String("StopUnit"))
            unit.activeState = unit.neverStops ? QStringLiteral("deactivating") : QStringLiteral("inactive");
        const QString result = member == QLatin1String("GetUnit") ? unitPath(name) : QStringLiteral("/org/freedesktop/systemd1/job/1");
        connection.send(message.createReply(QVariant::fromValue(QDBusObjectPath(result))));
        return true;
    }
};

class FakeLogind : public FakeBusObject
{
public:
    QHash<QString, QString> answers; // CanReboot -> "yes", ...

    void setAnswers(const QHash<QString, QString> &a)
    {
        QMutexLocker lock(&mutex);
        answers = a;
        recorded.clear();
    }

    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override
    {
        QMutexLocker lock(&mutex);
        const QString member = message.member();
        if (member.startsWith(QLatin1String("Can"))) {
            connection.send(message.createReply(answers.value(member, QStringLiteral("no"))));
            return true;
        }
        QStringList parts{member};
        for (const QVariant &arg : message.arguments())
            parts << arg.toString();
        recorded << parts.join(QLatin1Char(' '));
        connection.send(message.createReply());
        return true;
    }

    // The power calls among what it was asked (a PC's heartbeat asks it other
    // things too).
    QStringList powerCalls()
    {
        QStringList power;
        for (const QString &call : calls()) {
            for (const char *name : {"Reboot", "PowerOff", "ScheduleShutdown", "Suspend"}) {
                if (call.startsWith(QLatin1String(name)))
                    power << call;
            }
        }
        return power;
    }
};

// Both stand-ins on `bus` under their real names; false when a name is taken.
inline bool serve(QDBusConnection &bus, FakeSystemd &systemd, FakeLogind &logind)
{
    Norvik::Agent::NRSystemdBackend::registerTypes();
    return bus.registerVirtualObject(QStringLiteral("/org/freedesktop/systemd1"), &systemd, QDBusConnection::SubPath)
        && bus.registerVirtualObject(QStringLiteral("/org/freedesktop/login1"), &logind, QDBusConnection::SubPath)
        && bus.registerService(QStringLiteral("org.freedesktop.systemd1"))
        && bus.registerService(QStringLiteral("org.freedesktop.login1"));
}

} // namespace NRFakeSystemServices
