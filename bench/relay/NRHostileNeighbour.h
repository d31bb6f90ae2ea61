#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

class NRTestServer;
class QCoreApplication;

// Another client of the same server that misbehaves as hard as it can, in a
// process of its own so that its work does not share the measuring process's
// event loop: one relay end floods pings (WebSocket pings and PING messages)
// and never reads, another floods empty and one-byte messages for a peer
// that never joins, and an HTTP connection pipelines GETs and never reads
// the answers. Each start takes fresh sessions of its own technician.
class NRHostileNeighbour
{
public:
    // The argument that makes the bench program run as the neighbour.
    static constexpr const char *kFlag = "--hostile-neighbour";

    NRHostileNeighbour(const NRTestServer &server, const QString &adminToken);
    ~NRHostileNeighbour();

    // Starts the neighbour and waits until all three floods are running.
    bool start();
    // Ends the neighbour (its connections drop with it).
    void stop();

    // The neighbour process itself: `arguments` as start() passes them after kFlag.
    static int run(QCoreApplication &app, const QStringList &arguments);

private:
    const NRTestServer &m_server;
    QString m_adminToken;
    QString m_token; // the neighbour's own technician
    QString m_deviceId;
    QProcess m_process;
};
