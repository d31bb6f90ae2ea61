#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

// A second PC inside one test: its own X server (1920x1080), HOME and XDG
// folders, runtime folder (so its own single-instance lock), machine store,
// session bus with an unlocked keyring and sound server. The program runs
// there as it would on a real PC; the test's own process stays on its own
// display. Everything started here ends with the object.
//
//   NRE2ePc pc(QStringLiteral("receiver"));
//   QVERIFY(pc.start());
//   pc.seedMachine({{"device/id", id}, ...});
//   QVERIFY(pc.startProgram({}, {}, serverUrl));
//   QVERIFY(pc.waitFor("Management channel connected"));
class NRE2ePc
{
public:
    explicit NRE2ePc(const QString &name);
    ~NRE2ePc();
    NRE2ePc(const NRE2ePc &) = delete;
    NRE2ePc &operator=(const NRE2ePc &) = delete;

    // The X server and the folders.
    bool start();
    QString display() const { return m_display; }
    QString folder() const { return m_dir.path(); }
    // What every process of this PC sees.
    QProcessEnvironment environment() const;

    // Values written into the machine store / the user's config.ini before
    // the program starts; keys in QSettings form ("device/id").
    bool seedMachine(const QList<QPair<QString, QString>> &values) const;
    bool seedUser(const QList<QPair<QString, QString>> &values) const;

    // Starts Norvik_Tessel inside the PC's session bus. `prelude` runs first
    // in the same session (a shell command line; the variables in `extraEnv`
    // are set for it and for the program).
    bool startProgram(const QStringList &arguments, const QString &prelude = {},
                      const QProcessEnvironment &extraEnv = {});
    // SIGTERM to the program itself; true when it ended within the time.
    bool terminateProgram(int timeoutMs = 60000);
    bool programRunning() const;
    int programExitCode() const { return m_program.exitCode(); }

    // The program's structured records (standard output) so far.
    QList<QJsonObject> records();
    QByteArray output();
    int count(const QString &message);
    QJsonObject first(const QString &message);
    // Waits (event loop running) until the program logged `message`.
    bool waitFor(const QString &message, int timeoutMs = 90000);

    // The pattern window (e2e_pattern_window) on this PC's display.
    bool startPattern(int timeoutMs = 30000);
    void patternCommand(const QByteArray &line);
    // Lines the pattern window reported, oldest first, without "ready".
    QList<QByteArray> patternLines();
    // Waits until a reported line starts with `prefix`; gives it, or empty.
    QByteArray waitForPatternLine(const QByteArray &prefix, int timeoutMs = 30000);
    void clearPatternLines();

    static QString programPath();

private:
    QString m_name;
    QTemporaryDir m_dir;
    QProcess m_xvfb;
    QString m_display;
    QProcess m_program;
    qint64 m_programPid = 0;
    QByteArray m_output;
    QProcess m_pattern;
    QByteArray m_patternBuffer;
    QList<QByteArray> m_patternLines;
};
