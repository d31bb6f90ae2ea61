/*
 * Talks to systemd's manager over the given D-Bus connection with blocking calls, each bounded by
 * kCallTimeoutMs. The streaming operators unpack the unit rows from ListUnits once the constructor
 * has registered the row types. Unit properties are read through the standard Properties.Get on
 * the unit's object path. Failures come back as an empty optional, an empty text or an invalid
 * variant, with the D-Bus error name and message as the reason where one exists.
 */
#include "Agent/NRSystemdBackend.h"

#include <QCoreApplication>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusVariant>

namespace Norvik::Agent {

namespace {

const QString kService = QStringLiteral("org.freedesktop.systemd1");
const QString kPath = QStringLiteral("/org/freedesktop/systemd1");
const QString kManager = QStringLiteral("org.freedesktop.systemd1.Manager");

QString failureText(const QDBusMessage &reply)
{
    return reply.errorName() + QStringLiteral(": ") + reply.errorMessage();
}

} // namespace

QDBusArgument &operator<<(QDBusArgument &argument, const NRSystemdUnitRow &row)
{
    // The field order must match ListUnits' a(ssssssouso) signature: six strings, the unit path,
    // the job id, the job type and the job path.
    argument.beginStructure();
    argument << row.name << row.description << row.loadState << row.activeState << row.subState << row.following
             << row.path << row.jobId << row.jobType << row.jobPath;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, NRSystemdUnitRow &row)
{
    argument.beginStructure();
    argument >> row.name >> row.description >> row.loadState >> row.activeState >> row.subState >> row.following
        >> row.path >> row.jobId >> row.jobType >> row.jobPath;
    argument.endStructure();
    return argument;
}

NRSystemdBackend::NRSystemdBackend(const QDBusConnection &bus)
    : m_bus(bus)
{
    registerTypes();
}

void NRSystemdBackend::registerTypes()
{
    // The function-local static runs the registration once per process, however many backends are
    // built, even when the first calls happen at the same time.
    static const bool registered = [] {
        qDBusRegisterMetaType<NRSystemdUnitRow>();
        qDBusRegisterMetaType<QList<NRSystemdUnitRow>>();
        return true;
    }();
    Q_UNUSED(registered);
}

std::optional<QList<NRSystemdUnitRow>> NRSystemdBackend::listUnits(QString &error) const
{
    const QDBusMessage reply = m_bus.call(QDBusMessage::createMethodCall(kService, kPath, kManager, QStringLiteral("ListUnits")),
                                          QDBus::Block, kCallTimeoutMs);
    // The signature check keeps qdbus_cast from unpacking a reply of another shape; a non-error
    // reply that fails the check reports "unexpected reply".
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()
        || reply.signature() != QLatin1String("a(ssssssouso)")) {
        error = reply.type() == QDBusMessage::ErrorMessage ? failureText(reply) : QStringLiteral("unexpected reply");
        return std::nullopt;
    }
    return qdbus_cast<QList<NRSystemdUnitRow>>(reply.arguments().constFirst());
}

QVariant NRSystemdBackend::property(const QDBusObjectPath &unit, const QString &interface, const QString &name) const
{
    QDBusMessage call = QDBusMessage::createMethodCall(kService, unit.path(), QStringLiteral("org.freedesktop.DBus.Properties"),
                                                       QStringLiteral("Get"));
    call << interface << name;
    const QDBusMessage reply = m_bus.call(call, QDBus::Block, kCallTimeoutMs);
    // An invalid QVariant is the failure signal: activeState tests for it, and mainPid reads it as
    // 0.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return {};
    return qvariant_cast<QDBusVariant>(reply.arguments().constFirst()).variant();
}

uint NRSystemdBackend::mainPid(const QDBusObjectPath &unit) const
{
    return property(unit, QStringLiteral("org.freedesktop.systemd1.Service"), QStringLiteral("MainPID")).toUInt();
}

std::optional<QString> NRSystemdBackend::activeState(const QString &unitName, QString &error) const
{
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kManager, QStringLiteral("GetUnit"));
    call << unitName;
    const QDBusMessage reply = m_bus.call(call, QDBus::Block, kCallTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage) {
        // A stopped unit that nothing refers to is unloaded at once.
        if (reply.errorName() == QLatin1String("org.freedesktop.systemd1.NoSuchUnit"))
            return QStringLiteral("inactive");
        error = failureText(reply);
        return std::nullopt;
    }
    // GetUnit answers with the unit's object path, whose Unit interface holds ActiveState.
    const auto path = qvariant_cast<QDBusObjectPath>(reply.arguments().value(0));
    const QVariant state = property(path, QStringLiteral("org.freedesktop.systemd1.Unit"), QStringLiteral("ActiveState"));
    if (!state.isValid()) {
        error = QStringLiteral("ActiveState could not be read");
        return std::nullopt;
    }
    return state.toString();
}

std::optional<QString> NRSystemdBackend::unitJob(const QString &method, const QString &unitName) const
{
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kManager, method);
    // "replace" is systemd's job mode that replaces conflicting queued jobs. The reply comes once
    // the job is queued, not when it has finished.
    call << unitName << QStringLiteral("replace");
    const QDBusMessage reply = m_bus.call(call, QDBus::Block, kCallTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage)
        return failureText(reply);
    return std::nullopt;
}

std::optional<QString> NRSystemdBackend::startUnit(const QString &unitName) const
{
    return unitJob(QStringLiteral("StartUnit"), unitName);
}

std::optional<QString> NRSystemdBackend::stopUnit(const QString &unitName) const
{
    return unitJob(QStringLiteral("StopUnit"), unitName);
}

QString NRSystemdBackend::ownUnit() const
{
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kManager, QStringLiteral("GetUnitByPID"));
    // GetUnitByPID returns the unit this process belongs to, so the match does not depend on how
    // that unit is named.
    call << static_cast<uint>(QCoreApplication::applicationPid());
    const QDBusMessage reply = m_bus.call(call, QDBus::Block, kCallTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage)
        return {};
    const auto path = qvariant_cast<QDBusObjectPath>(reply.arguments().value(0));
    // The unit's Id is its primary name, e.g. "name.service"; a failure at either step gives empty
    // text.
    return property(path, QStringLiteral("org.freedesktop.systemd1.Unit"), QStringLiteral("Id")).toString();
}

} // namespace Norvik::Agent
