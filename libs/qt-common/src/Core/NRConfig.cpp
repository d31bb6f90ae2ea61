#include "Norvik/Core/NRConfig.h"

#include "Norvik/Core/NRLogger.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

namespace Norvik::Core {

namespace {

const char *const kMachineScopedKeys[] = {
    "device.id", "device.secret", "device.connectionId", "device.connectionIdProvisional", "tenant.id",
};

// The process's own arguments, also before a QCoreApplication exists.
QStringList processArguments()
{
    if (QCoreApplication::instance())
        return QCoreApplication::arguments();
    QFile f(QStringLiteral("/proc/self/cmdline"));
    QStringList args;
    if (f.open(QIODevice::ReadOnly)) {
        const QByteArray all = f.readAll();
        for (const QByteArray &part : all.split('\0'))
            args.append(QString::fromLocal8Bit(part));
        if (!args.isEmpty() && args.last().isEmpty())
            args.removeLast();
    }
    return args;
}

} // namespace

QString NRConfig::defaultUserStorePath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
        + QStringLiteral("/Norvik/Tessel/config.ini");
}

QString NRConfig::defaultMachineStorePath()
{
    // The machine-wide data folder: root-owned on a real system, so ordinary
    // users can read the device identity but not change it.
    QString base = qEnvironmentVariable("NR_MACHINE_DATA_DIR");
    if (base.isEmpty())
        base = QStringLiteral("/var/lib");
    return base + QStringLiteral("/Norvik/TesselData/config.ini");
}

NRConfig *NRConfig::instance()
{
    static NRConfig *config = [] {
        static NRConfig c(defaultUserStorePath(), defaultMachineStorePath(), processArguments());
        c.m_argumentsFromProcess = true;
        return &c;
    }();
    return config;
}

NRConfig::NRConfig(const QString &userStorePath, const QString &machineStorePath,
                   const QStringList &arguments, QObject *parent)
    : QObject(parent)
    , m_arguments(arguments)
{
    QDir().mkpath(QFileInfo(userStorePath).absolutePath());
    m_user = std::make_unique<QSettings>(userStorePath, QSettings::IniFormat);
    m_machine = std::make_unique<QSettings>(machineStorePath, QSettings::IniFormat);
    loadCommandLineOverrides();
}

NRConfig::~NRConfig() = default;

QString NRConfig::userStorePath() const { return m_user->fileName(); }
QString NRConfig::machineStorePath() const { return m_machine->fileName(); }

bool NRConfig::isMachineScopedKey(const QString &key)
{
    for (const char *k : kMachineScopedKeys) {
        if (key == QLatin1String(k))
            return true;
    }
    return false;
}

QString NRConfig::slashForm(const QString &key)
{
    QString s = key;
    s.replace(QLatin1Char('.'), QLatin1Char('/'));
    return s;
}

QString NRConfig::environmentName(const QString &key)
{
    QString s = key.toUpper();
    s.replace(QLatin1Char('.'), QLatin1Char('_'));
    s.replace(QLatin1Char('-'), QLatin1Char('_'));
    return QStringLiteral("NORVIK_") + s;
}

QMap<QString, QString> NRConfig::parseOverrides(const QStringList &arguments)
{
    QMap<QString, QString> map;
    for (const QString &arg : arguments) {
        if (!arg.startsWith(QLatin1String("--")))
            continue;
        const qsizetype eq = arg.indexOf(QLatin1Char('='));
        if (eq < 3)
            continue;
        map.insert(arg.mid(2, eq - 2), arg.mid(eq + 1));
    }
    return map;
}

void NRConfig::loadCommandLineOverrides()
{
    if (m_argumentsFromProcess)
        m_arguments = processArguments();
    m_overrides = parseOverrides(m_arguments);
}

QVariant NRConfig::value(const QString &key) const
{
    const auto it = m_overrides.constFind(key);
    if (it != m_overrides.constEnd())
        return it.value();

    const QByteArray envName = environmentName(key).toLocal8Bit();
    if (qEnvironmentVariableIsSet(envName.constData()))
        return qEnvironmentVariable(envName.constData());

    const QString slash = slashForm(key);
    if (isMachineScopedKey(key)) {
        if (m_machine && m_machine->contains(slash))
            return m_machine->value(slash);
        if (m_user->contains(slash)) {
            const QVariant v = m_user->value(slash);
            promoteToMachineStore(slash, v);
            return v;
        }
    }
    if (m_user->contains(slash))
        return m_user->value(slash);
    if (m_user->contains(key))
        return m_user->value(key);
    return {};
}

void NRConfig::promoteToMachineStore(const QString &slashKey, const QVariant &value) const
{
    if (!m_machine)
        return;
    QMutexLocker locker(&m_promoteMutex);
    if (m_machine->contains(slashKey))
        return;
    if (m_machine->isWritable()) {
        QDir().mkpath(QFileInfo(m_machine->fileName()).absolutePath());
        m_machine->setValue(slashKey, value);
        m_machine->sync();
        NR_LOG_INFO(QStringLiteral("promoted a per-user identity value to the machine store"),
                    {QStringLiteral("key"), slashKey});
        return;
    }
    if (!m_machineWarned.exchange(true)) {
        NR_LOG_WARN(QStringLiteral("machine identity store is not writable; this PC will keep a "
                                   "per-user identity and cannot be served before logon"),
                    {QStringLiteral("path"), m_machine->fileName()}, {QStringLiteral("key"), slashKey});
    }
}

void NRConfig::setValue(const QString &key, const QVariant &value)
{
    {
        QWriteLocker locker(&m_lock);
        const QString slash = slashForm(key);
        if (isMachineScopedKey(key) && m_machine) {
            if (m_machine->isWritable()) {
                m_machine->setValue(slash, value);
                m_machine->sync();
            } else if (m_machine->contains(slash) && m_machine->value(slash) != value) {
                NR_LOG_WARN(QStringLiteral("a machine-scoped value could not be updated; reads will "
                                           "keep returning the machine copy"),
                            {QStringLiteral("key"), slash}, {QStringLiteral("path"), m_machine->fileName()});
            }
        }
        m_user->setValue(slash, value);
        m_user->sync();
    }
    Q_EMIT configChanged(key);
}

void NRConfig::remove(const QString &key)
{
    {
        QWriteLocker locker(&m_lock);
        const QString slash = slashForm(key);
        m_user->remove(slash);
        m_user->sync();
        if (isMachineScopedKey(key) && m_machine && m_machine->contains(slash)) {
            if (m_machine->isWritable()) {
                m_machine->remove(slash);
                m_machine->sync();
            } else {
                NR_LOG_WARN(QStringLiteral("a machine-scoped value could not be removed; reads will "
                                           "keep returning the machine copy"),
                            {QStringLiteral("key"), slash}, {QStringLiteral("path"), m_machine->fileName()});
            }
        }
    }
    Q_EMIT configChanged(key);
}

void NRConfig::reload()
{
    {
        QWriteLocker locker(&m_lock);
        m_user->sync();
        if (m_machine)
            m_machine->sync();
        loadCommandLineOverrides();
    }
    Q_EMIT configChanged(QString());
}

QString NRConfig::serverUrl() const { return get<QString>(QStringLiteral("server.url"), QString()); }
QString NRConfig::tenantId() const { return get<QString>(QStringLiteral("tenant.id"), QString()); }
QString NRConfig::deviceId() const { return get<QString>(QStringLiteral("device.id"), QString()); }
QString NRConfig::deviceSecret() const { return get<QString>(QStringLiteral("device.secret"), QString()); }
int NRConfig::apiPort() const { return get<int>(QStringLiteral("port.api"), 7701); }
int NRConfig::relayPort() const { return get<int>(QStringLiteral("port.relay"), 7702); }
int NRConfig::webPort() const { return get<int>(QStringLiteral("port.web"), 7700); }

} // namespace Norvik::Core
