// The program's start as far as the theme, language and fonts go, each run on
// a configuration folder of its own: the windowed program creates the theme's
// folder (no file until a change), writes no language and logs no font
// warning; the service mode never creates the theme manager and writes no
// language either.

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

namespace {

QString program()
{
    return QStringLiteral(NR_BINARY_DIR "/apps/tessel/Norvik_Tessel");
}

} // namespace

class TestUiStartup : public QObject
{
    Q_OBJECT

    // Runs the program on its own folders until it says it runs (`ready`),
    // a moment more for what is queued behind that, then asks it to quit; its
    // output. A loaded machine may take many seconds to get there: a signal
    // before the program handles them would cut it short.
    QByteArray run(const QTemporaryDir &home, const QStringList &arguments, const QByteArray &ready)
    {
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.path());
        // No server is reached: connections go to a closed loopback port.
        env.insert(QStringLiteral("NORVIK_SERVER_URL"), QStringLiteral("http://127.0.0.1:9"));
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::MergedChannels);
        QByteArray output;
        connect(&child, &QProcess::readyRead, this, [&child, &output] { output += child.readAll(); });
        child.start(program(), arguments);
        if (!child.waitForStarted(30000))
            return {};
        // Not there in time: the caller's checks say what the output lacks.
        (void)QTest::qWaitFor([&] { return output.contains(ready) || child.state() == QProcess::NotRunning; }, 90000);
        QTest::qWait(1500);
        ::kill(pid_t(child.processId()), SIGINT);
        if (!child.waitForFinished(60000))
            child.kill();
        return output + child.readAll();
    }

private Q_SLOTS:
    void gui()
    {
        QTemporaryDir home;
        const QByteArray output = run(home, {}, "\"Norvik Tessel running (receiver + controller)\"");
        QVERIFY2(output.contains("\"Norvik Tessel running (receiver + controller)\""), output.left(4000).constData());
        QVERIFY2(!output.contains("Bundled font could not be registered"), output.constData());
        QVERIFY2(!output.contains("QML warning"), output.constData());
        const QString config = home.filePath(QStringLiteral("config"));
        QVERIFY(QDir(config + QStringLiteral("/Norvik/Norvik Tessel/Norvik/Tessel")).exists());
        QVERIFY(!QFile::exists(config + QStringLiteral("/Norvik/Norvik Tessel/Norvik/Tessel/theme.ini")));
        QVERIFY(!QFile::exists(config + QStringLiteral("/Norvik/Tessel.conf")));
    }

    void service()
    {
        QTemporaryDir home;
        const QByteArray output = run(home, {QStringLiteral("--service")}, "\"Starting Tessel in service mode (receiver only)\"");
        QVERIFY2(output.contains("\"Starting Tessel in service mode (receiver only)\""), output.left(2000).constData());
        const QString config = home.filePath(QStringLiteral("config"));
        QVERIFY2(!QDir(config + QStringLiteral("/Norvik/Norvik Tessel/Norvik")).exists(), "no theme manager");
        QVERIFY(!QFile::exists(config + QStringLiteral("/Norvik/Tessel.conf")));
    }
};

QTEST_GUILESS_MAIN(TestUiStartup)
#include "tst_ui_startup.moc"
