#pragma once

#include "NRUiDriver.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QScreen>
#include <QString>

// The built program as a person starts it, against a server, readable by the
// UI driver (accessibility on) and drawn by the software scene graph, so that
// screen grabs show what it drew. Ended with SIGTERM (then SIGKILL) when it
// goes out of scope.
class NRUiProgram
{
public:
    static QString path() { return QStringLiteral(NR_BINARY_DIR "/apps/tessel/Norvik_Tessel"); }

    explicit NRUiProgram(const QString &serverUrl)
    {
        QProcessEnvironment env = NRUiDriver::accessibilityEnvironment();
        env.insert(QStringLiteral("NORVIK_SERVER_URL"), serverUrl);
        env.insert(QStringLiteral("QT_QUICK_BACKEND"), QStringLiteral("software"));
        m_process.setProcessEnvironment(env);
        m_process.setProcessChannelMode(QProcess::MergedChannels);
    }
    ~NRUiProgram()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.terminate();
        if (!m_process.waitForFinished(30000)) {
            m_process.kill();
            m_process.waitForFinished(10000);
        }
    }
    NRUiProgram(const NRUiProgram &) = delete;
    NRUiProgram &operator=(const NRUiProgram &) = delete;

    void start() { m_process.start(path(), {}); }
    QByteArray output()
    {
        m_output += m_process.readAll();
        return m_output;
    }
    // How many log records of the program carry `message`.
    int count(const QString &message)
    {
        int found = 0;
        for (const QByteArray &line : output().split('\n')) {
            const QJsonObject record = QJsonDocument::fromJson(line).object();
            if (record.value(QStringLiteral("msg")).toString() == message)
                ++found;
        }
        return found;
    }

    QProcess m_process;

private:
    QByteArray m_output;
};

// Where tests leave their screenshots: <build>/screenshots.
inline QString nrScreenshotFolder()
{
    const QString folder = QStringLiteral(NR_BINARY_DIR "/screenshots");
    QDir().mkpath(folder);
    return folder;
}

// The test's screen as it is now, in <build>/screenshots.
inline QString nrSaveScreen(const QString &name)
{
    const QString shot = nrScreenshotFolder() + QLatin1Char('/') + name;
    QGuiApplication::primaryScreen()->grabWindow(0).save(shot);
    return shot;
}

// Out of the way of the next clicks on the main window (titles as a pattern).
inline void nrMinimize(const QString &title)
{
    QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--name"), title,
                                                  QStringLiteral("windowminimize"), QStringLiteral("%@")});
}

// English texts and no saved sign-in for the program, whatever a former run
// stored.
inline bool nrStoreEnglish()
{
    const QString home = qEnvironmentVariable("XDG_CONFIG_HOME");
    QDir(home).removeRecursively();
    if (!QDir().mkpath(home + QStringLiteral("/Norvik")))
        return false;
    QFile conf(home + QStringLiteral("/Norvik/Tessel.conf"));
    return conf.open(QIODevice::WriteOnly) && conf.write("[ui]\nlanguage=en\n") > 0;
}
