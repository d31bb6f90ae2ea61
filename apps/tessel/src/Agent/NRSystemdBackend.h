#pragma once

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusObjectPath>
#include <QList>
#include <QMetaType>
#include <QString>

#include <optional>

namespace Norvik::Agent {

// One row of systemd's ListUnits (a(ssssssouso)).
struct NRSystemdUnitRow
{
    QString name;
    QString description;
    QString loadState;
    QString activeState;
    QString subState;
    QString following;
    QDBusObjectPath path;
    uint jobId = 0;
    QString jobType;
    QDBusObjectPath jobPath;
};

QDBusArgument &operator<<(QDBusArgument &argument, const NRSystemdUnitRow &row);
const QDBusArgument &operator>>(const QDBusArgument &argument, NRSystemdUnitRow &row);

// systemd's manager (org.freedesktop.systemd1) on the given bus: the system
// bus in the program, a test's stand-in on its private session bus. Unit names
// travel only as D-Bus arguments. Failures come back as "<error name>: <text>".
class NRSystemdBackend
{
public:
    static constexpr int kCallTimeoutMs = 10000;

    explicit NRSystemdBackend(const QDBusConnection &bus);
    // Registers the row type with QtDBus; safe to call more than once.
    static void registerTypes();

    std::optional<QList<NRSystemdUnitRow>> listUnits(QString &error) const;
    uint mainPid(const QDBusObjectPath &unit) const;
    // The unit's ActiveState; "inactive" for a unit systemd has unloaded.
    std::optional<QString> activeState(const QString &unitName, QString &error) const;
    std::optional<QString> startUnit(const QString &unitName) const;
    std::optional<QString> stopUnit(const QString &unitName) const;
    // The unit (its Id) that runs this process; empty when there is none.
    QString ownUnit() const;

private:
    std::optional<QString> unitJob(const QString &method, const QString &unitName) const;
    QVariant property(const QDBusObjectPath &unit, const QString &interface, const QString &name) const;

    QDBusConnection m_bus;
};

} // namespace Norvik::Agent

Q_DECLARE_METATYPE(Norvik::Agent::NRSystemdUnitRow)
