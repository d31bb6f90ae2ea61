#pragma once

// Shared by the security-policy tests: fresh machine and user stores per test
// case, and the logger's records read back from its file.

#include "Norvik/Core/NRLogger.h"
#include "Security/NRSecuritySettings.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

namespace SecurityTest {

using Entries = QList<QPair<QString, QVariant>>;

// Points both stores at new, empty folders.
class Stores
{
public:
    void reset(const QString &root, int n)
    {
        machineDir = root + QStringLiteral("/machine%1").arg(n);
        userDir = root + QStringLiteral("/user%1").arg(n);
        QDir().mkpath(machineDir);
        QDir().mkpath(userDir);
        qputenv("NR_MACHINE_CONFIG_DIR", QFile::encodeName(machineDir));
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, userDir);
    }
    QString machineFile() const { return machineDir + QStringLiteral("/Norvik/Norvik Tessel.conf"); }
    QString userFile() const { return userDir + QStringLiteral("/Norvik/Norvik Tessel.conf"); }

    static void put(QSettings &s, const Entries &entries)
    {
        for (const auto &e : entries)
            s.setValue(e.first, e.second);
        s.sync();
    }
    void putMachine(const Entries &entries) const
    {
        auto s = Norvik::Tessel::NRSecuritySettings::openMachineStore();
        put(*s, entries);
    }
    void putUser(const Entries &entries) const
    {
        auto s = Norvik::Tessel::NRSecuritySettings::openUserStore();
        s->setFallbacksEnabled(false);
        put(*s, entries);
    }
    // A store as an administrator might have typed it.
    static void writeRaw(const QString &path, const QByteArray &text)
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text);
    }
    QVariant machineValue(const QString &key) const
    {
        auto s = Norvik::Tessel::NRSecuritySettings::openMachineStore();
        return s->value(key);
    }
    QVariant userValue(const QString &key) const
    {
        auto s = Norvik::Tessel::NRSecuritySettings::openUserStore();
        s->setFallbacksEnabled(false);
        return s->value(key);
    }
    bool userHas(const QString &key) const
    {
        auto s = Norvik::Tessel::NRSecuritySettings::openUserStore();
        s->setFallbacksEnabled(false);
        return s->contains(key);
    }
    bool machineHas(const QString &key) const
    {
        auto s = Norvik::Tessel::NRSecuritySettings::openMachineStore();
        return s->contains(key);
    }
    // An ordinary account cannot write the machine store from here on.
    void lockMachine() const
    {
        QDir().mkpath(QFileInfo(machineFile()).absolutePath());
        if (QFile::exists(machineFile()))
            QFile::setPermissions(machineFile(), QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther);
        ::chmod(QFile::encodeName(QFileInfo(machineFile()).absolutePath()).constData(), 0555);
        ::chmod(QFile::encodeName(machineDir).constData(), 0555);
    }
    void unlockMachine() const
    {
        ::chmod(QFile::encodeName(machineDir).constData(), 0755);
        ::chmod(QFile::encodeName(QFileInfo(machineFile()).absolutePath()).constData(), 0755);
        if (QFile::exists(machineFile()))
            QFile::setPermissions(machineFile(), QFile::ReadOwner | QFile::WriteOwner);
    }

    QString machineDir;
    QString userDir;
};

// Reads the records the logger wrote to its file since mark().
class Log
{
public:
    void open(const QString &path)
    {
        m_path = path;
        QVERIFY(Norvik::Core::NRLogger::instance()->setLogFile(path));
    }
    void mark() { m_offset = QFileInfo(m_path).size(); }
    QList<QJsonObject> records() const
    {
        QList<QJsonObject> out;
        QFile f(m_path);
        if (!f.open(QIODevice::ReadOnly))
            return out;
        f.seek(m_offset);
        for (const QByteArray &line : f.readAll().split('\n')) {
            const QJsonDocument doc = QJsonDocument::fromJson(line);
            if (doc.isObject())
                out.append(doc.object());
        }
        return out;
    }
    int count(const QString &msg) const
    {
        int n = 0;
        for (const QJsonObject &r : records())
            n += r.value(QStringLiteral("msg")).toString() == msg ? 1 : 0;
        return n;
    }
    QList<QJsonObject> withLevel(const QString &level) const
    {
        QList<QJsonObject> out;
        for (const QJsonObject &r : records()) {
            if (r.value(QStringLiteral("level")).toString() == level)
                out.append(r);
        }
        return out;
    }
    // The context of the last record with this message; empty when none.
    QJsonObject context(const QString &msg) const
    {
        QJsonObject ctx;
        for (const QJsonObject &r : records()) {
            if (r.value(QStringLiteral("msg")).toString() == msg)
                ctx = r.value(QStringLiteral("ctx")).toObject();
        }
        return ctx;
    }

private:
    QString m_path;
    qint64 m_offset = 0;
};

} // namespace SecurityTest
