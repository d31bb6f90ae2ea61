#pragma once

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusObjectPath>
#include <QObject>
#include <QPair>
#include <QString>
#include <QStringList>

// Stands in for systemd's manager (org.freedesktop.systemd1 at
// /org/freedesktop/systemd1) on the test's private session bus, on a
// connection of its own so calls travel through the bus like real ones.
// Records every RestartUnit/StartUnit/StopUnit call; fails them on request.
class NRFakeSystemd : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.systemd1.Manager")

public:
    NRFakeSystemd();
    ~NRFakeSystemd() override;

    bool isRegistered() const { return m_registered; }
    // Answer later calls with this D-Bus error (empty: succeed).
    void setFailure(const QString &errorName) { m_failure = errorName; }
    // "RestartUnit norvik-tessel.service replace", ...
    QStringList calls() const { return m_calls; }

public Q_SLOTS:
    QDBusObjectPath RestartUnit(const QString &name, const QString &mode);
    QDBusObjectPath StartUnit(const QString &name, const QString &mode);
    QDBusObjectPath StopUnit(const QString &name, const QString &mode);

private:
    QDBusObjectPath answer(const QString &method, const QString &name, const QString &mode);

    QDBusConnection m_bus;
    bool m_registered = false;
    QString m_failure;
    QStringList m_calls;
    int m_jobs = 0;
};
