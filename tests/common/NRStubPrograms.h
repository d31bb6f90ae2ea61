#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>

// Stand-ins for programs the code under test starts (a terminal emulator, an
// RDP client, the desktop's URL opener): each records its arguments, its
// standard input and its environment, then ends. The stubs' folder goes in
// front of PATH for the stand-in's lifetime; `hide` also keeps the real
// program of a name out of reach.
class NRStubPrograms
{
public:
    struct Run
    {
        QStringList arguments;
        QByteArray standardInput;
        QStringList environment; // "NAME=value" lines
    };

    explicit NRStubPrograms(const QStringList &names)
        : m_oldPath(qgetenv("PATH"))
    {
        QDir().mkpath(binDir());
        QDir().mkpath(logDir());
        for (const QString &name : names)
            add(name);
        qputenv("PATH", QFile::encodeName(binDir()) + ':' + m_oldPath);
    }
    ~NRStubPrograms() { qputenv("PATH", m_oldPath); }
    NRStubPrograms(const NRStubPrograms &) = delete;
    NRStubPrograms &operator=(const NRStubPrograms &) = delete;

    bool isValid() const { return m_dir.isValid(); }
    QString binDir() const { return m_dir.filePath(QStringLiteral("bin")); }
    QString logDir() const { return m_dir.filePath(QStringLiteral("log")); }

    // PATH holds only the stubs' folder and what `name` needs to be absent:
    // a folder with links to the shell tools the stubs use.
    void onlyStubs()
    {
        const QString tools = m_dir.filePath(QStringLiteral("tools"));
        QDir().mkpath(tools);
        for (const char *tool : {"sh", "mkdir", "cat", "env", "mv", "basename"})
            QFile::link(QStringLiteral("/usr/bin/") + QLatin1String(tool), tools + QLatin1Char('/') + QLatin1String(tool));
        qputenv("PATH", QFile::encodeName(binDir()) + ':' + QFile::encodeName(tools));
    }

    // Finished runs of one stub, oldest first by process id order of completion.
    QList<Run> runs(const QString &name) const
    {
        QList<Run> out;
        const QStringList entries = QDir(logDir()).entryList({name + QStringLiteral(".*")}, QDir::Dirs, QDir::Time | QDir::Reversed);
        for (const QString &entry : entries) {
            if (entry.endsWith(QLatin1String(".tmp")))
                continue;
            const QString base = logDir() + QLatin1Char('/') + entry + QLatin1Char('/');
            Run run;
            QByteArray argv = readAll(base + QStringLiteral("argv"));
            if (argv.endsWith('\0'))
                argv.chop(1);
            if (!readAll(base + QStringLiteral("argv")).isEmpty())
                for (const QByteArray &a : argv.split('\0'))
                    run.arguments << QString::fromLocal8Bit(a);
            run.standardInput = readAll(base + QStringLiteral("stdin"));
            run.environment = QString::fromLocal8Bit(readAll(base + QStringLiteral("env"))).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
            out << run;
        }
        return out;
    }

    void clearRuns() const
    {
        QDir(logDir()).removeRecursively();
        QDir().mkpath(logDir());
    }

private:
    void add(const QString &name)
    {
        const QString path = binDir() + QLatin1Char('/') + name;
        QFile script(path);
        if (!script.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return;
        script.write(QByteArrayLiteral("#!/bin/sh\n"
                                       "d=\"") + QFile::encodeName(logDir()) + '/' + name.toUtf8() +
                     QByteArrayLiteral(".$$\"\n"
                                       "mkdir \"$d.tmp\"\n"
                                       "for a in \"$@\"; do printf '%s\\0' \"$a\"; done > \"$d.tmp/argv\"\n"
                                       "cat > \"$d.tmp/stdin\"\n"
                                       "env > \"$d.tmp/env\"\n"
                                       "mv \"$d.tmp\" \"$d\"\n"));
        script.close();
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    static QByteArray readAll(const QString &path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    QTemporaryDir m_dir;
    QByteArray m_oldPath;
};
