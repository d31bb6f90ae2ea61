#pragma once

#include <QList>
#include <QTemporaryDir>

class QProcess;

// A private sshd and, when asked, an x11vnc on the test's X server, both on
// free loopback ports; they end with the object.
class NRLoopbackServices
{
public:
    NRLoopbackServices();
    ~NRLoopbackServices();
    NRLoopbackServices(const NRLoopbackServices &) = delete;
    NRLoopbackServices &operator=(const NRLoopbackServices &) = delete;

    // True once every daemon started answers on its port.
    bool start(bool withVnc);

    quint16 sshPort = 0;
    quint16 vncPort = 0;

    static quint16 freePort();

private:
    bool startDaemon(const QString &program, const QStringList &args);

    QTemporaryDir m_dir;
    QList<QProcess *> m_daemons;
};
