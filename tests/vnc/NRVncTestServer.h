/*
 * Starts a VNC server as a child process for tests and keeps its port, display and process. One
 * mode launches Xvnc, which chooses a new X display and reports its number on stdout, optionally
 * behind a password file. The other mode attaches x11vnc to an existing display. Both listen on a
 * loopback port picked by freePort, and both only report success after a TCP connect to that port
 * works. aim hands the address and port to a viewer, and the destructor calls stop so the process
 * is ended and reaped.
 */
#pragma once

// A VNC server for tests: Xvnc on a display of its own (picked by the server)
// or x11vnc on an existing display, on a free loopback port. Stopped, and its
// process reaped, when the object goes.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

class NRVncTestServer
{
public:
    ~NRVncTestServer() { stop(); }

    // Binds port 0 on loopback so the system picks a free port, reads that port and releases it
    // when the probe goes out of scope.
    static quint16 freePort()
    {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        return probe.serverPort();
    }

    // Xvnc; an empty password means no authentication.
    bool startXvnc(const QDir &folder, const QByteArray &password = {}, const QString &geometry = QStringLiteral("640x480"))
    {
        // Returns false when Xvnc is not installed, so the caller can skip the test.
        if (QStandardPaths::findExecutable(QStringLiteral("Xvnc")).isEmpty())
            return false;
        m_port = freePort();
        // -displayfd 1 makes Xvnc choose a free display and write its number to file descriptor 1,
        // its stdout. -nolisten tcp keeps the X server itself off the network.
        QStringList args{QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-rfbport"),
                         QString::number(m_port), QStringLiteral("-localhost"), QStringLiteral("-geometry"), geometry,
                         QStringLiteral("-depth"), QStringLiteral("24"), QStringLiteral("-nolisten"),
                         QStringLiteral("tcp"), QStringLiteral("-AlwaysShared")};
        if (password.isEmpty()) {
            args << QStringLiteral("-SecurityTypes") << QStringLiteral("None");
        } else {
            // vncpasswd -f reads the password on stdin and prints the password file's contents on
            // stdout. They are written into a file named after the port, in the given folder.
            QProcess vncpasswd;
            vncpasswd.start(QStringLiteral("vncpasswd"), {QStringLiteral("-f")});
            vncpasswd.write(password);
            vncpasswd.closeWriteChannel();
            if (!vncpasswd.waitForFinished(10000) || vncpasswd.exitCode() != 0)
                return false;
            const QString file = folder.filePath(QStringLiteral("vncpasswd-%1").arg(m_port));
            QFile out(file);
            if (!out.open(QIODevice::WriteOnly))
                return false;
            out.write(vncpasswd.readAllStandardOutput());
            out.close();
            args << QStringLiteral("-SecurityTypes") << QStringLiteral("VncAuth") << QStringLiteral("-PasswordFile")
                 << file;
        }
        // The channels are kept separate so stdout carries only the display number, while stderr
        // goes to a log file named after the port.
        m_process.setProcessChannelMode(QProcess::SeparateChannels);
        m_process.setStandardErrorFile(folder.filePath(QStringLiteral("xvnc-%1.log").arg(m_port)));
        m_process.start(QStringLiteral("Xvnc"), args);
        if (!m_process.waitForStarted())
            return false;
        QByteArray out;
        // Waits up to 200 × 50 ms, about 10 s, for a complete line.
        for (int i = 0; i < 200 && !out.contains('\n'); ++i) {
            m_process.waitForReadyRead(50);
            out += m_process.readAllStandardOutput();
        }
        if (!out.contains('\n'))
            return false;
        // For example, an output of "1\n" becomes the display ":1".
        m_display = QStringLiteral(":") + QString::fromLatin1(out.trimmed());
        return waitListening();
    }

    bool startX11vnc(const QString &display)
    {
        if (QStandardPaths::findExecutable(QStringLiteral("x11vnc")).isEmpty())
            return false;
        m_port = freePort();
        m_display = display;
        // x11vnc's output is discarded, and -nopw means no password is set.
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.setStandardOutputFile(QProcess::nullDevice());
        m_process.start(QStringLiteral("x11vnc"),
                        {QStringLiteral("-display"), display, QStringLiteral("-rfbport"), QString::number(m_port),
                         QStringLiteral("-localhost"), QStringLiteral("-nopw"), QStringLiteral("-forever"),
                         QStringLiteral("-shared"), QStringLiteral("-quiet"), QStringLiteral("-noxdamage")});
        return m_process.waitForStarted() && waitListening();
    }

    void stop()
    {
        // The method does nothing if no process is running. Otherwise it sends terminate, allows 5
        // s, then kills; waitForFinished reaps the process either way.
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.terminate();
        if (!m_process.waitForFinished(5000)) {
            m_process.kill();
            m_process.waitForFinished();
        }
    }

    void kill()
    {
        m_process.kill();
        m_process.waitForFinished();
    }

    // Points a viewer (anything with setHost and setPort) at this server.
    template<typename Viewer>
    void aim(Viewer &viewer) const
    {
        viewer.setHost(QStringLiteral("127.0.0.1"));
        viewer.setPort(m_port);
    }

    quint16 port() const { return m_port; }
    QString display() const { return m_display; }
    bool isRunning() const { return m_process.state() == QProcess::Running; }

private:
    bool waitListening()
    {
        // Each of the up to 200 tries allows a 200 ms connect and then a 50 ms pause. The loop
        // gives up early once the process has stopped running.
        for (int i = 0; i < 200; ++i) {
            QTcpSocket probe;
            probe.connectToHost(QStringLiteral("127.0.0.1"), m_port);
            if (probe.waitForConnected(200))
                return true;
            if (m_process.state() != QProcess::Running)
                return false;
            QTest::qWait(50);
        }
        return false;
    }

    QProcess m_process;
    quint16 m_port = 0;
    QString m_display;
};
