#pragma once

#include <QMap>
#include <QMutex>
#include <QObject>
#include <QReadWriteLock>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <atomic>
#include <memory>
#include <type_traits>

class QSettings;

namespace Norvik::Core {

// The program's key-value configuration. A read looks through command-line
// overrides, the environment, the machine-wide store (device-identity keys
// only) and the per-user store, first match wins.
class NRConfig : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString serverUrl READ serverUrl NOTIFY configChanged)
    Q_PROPERTY(QString tenantId READ tenantId NOTIFY configChanged)
    Q_PROPERTY(QString deviceId READ deviceId NOTIFY configChanged)

public:
    static NRConfig *instance();

    // A store over explicit files and arguments; instance() uses the standard
    // locations and the process's own command line.
    NRConfig(const QString &userStorePath, const QString &machineStorePath,
             const QStringList &arguments, QObject *parent = nullptr);
    ~NRConfig() override;

    // The caller holds lock() for reading.
    QVariant value(const QString &key) const;

    // The stored value as T, or defaultValue when the key is absent or its
    // value does not convert (a port written as "abc" must not read as 0).
    // As a QVariant the value comes back as stored.
    template<typename T>
    T get(const QString &key, const T &defaultValue) const
    {
        QReadLocker locker(&m_lock);
        const QVariant v = value(key);
        if (!v.isValid())
            return defaultValue;
        if constexpr (std::is_same_v<T, QVariant>) {
            return v;
        } else {
            QVariant converted = v;
            if (!converted.convert(QMetaType::fromType<T>()))
                return defaultValue;
            return converted.value<T>();
        }
    }

    void setValue(const QString &key, const QVariant &value);
    void remove(const QString &key);
    void reload();

    QReadWriteLock &lock() const { return m_lock; }

    static bool isMachineScopedKey(const QString &key);
    static QString slashForm(const QString &key);
    static QString environmentName(const QString &key);
    static QMap<QString, QString> parseOverrides(const QStringList &arguments);

    static QString defaultUserStorePath();
    static QString defaultMachineStorePath();

    QString serverUrl() const;
    QString tenantId() const;
    QString deviceId() const;
    QString deviceSecret() const;
    int apiPort() const;
    int relayPort() const;
    int webPort() const;

    QString userStorePath() const;
    QString machineStorePath() const;

Q_SIGNALS:
    void configChanged(const QString &key);

private:
    void loadCommandLineOverrides();
    void promoteToMachineStore(const QString &slashKey, const QVariant &value) const;

    mutable QReadWriteLock m_lock;
    // Promotion writes the machine store while only the shared lock is held;
    // this keeps two promoting readers from writing the same file at once.
    mutable QMutex m_promoteMutex;
    std::unique_ptr<QSettings> m_user;
    std::unique_ptr<QSettings> m_machine;
    mutable std::atomic<bool> m_machineWarned{false};
    // Set for the process-wide store, whose overrides come from the process's
    // own command line each time they are loaded.
    bool m_argumentsFromProcess = false;
    QStringList m_arguments;
    QMap<QString, QString> m_overrides;
};

} // namespace Norvik::Core
