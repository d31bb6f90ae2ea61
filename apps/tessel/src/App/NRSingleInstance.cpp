/*
 * Enforces one instance per user. The constructor prepares a lock file, and tryLock() tries to
 * take it. The instance holding the lock then calls listen() to open a local server at a fixed
 * path. A later launch calls activateRunningInstance() instead, and every connection it makes
 * turns into activationRequested.
 */
#include "App/NRSingleInstance.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QStandardPaths>

namespace Norvik::Tessel {

NRSingleInstance::NRSingleInstance(QObject *parent)
    : QObject(parent)
    , m_lock(std::make_unique<QLockFile>(lockPath()))
{
}

NRSingleInstance::~NRSingleInstance()
{
    // The server is closed before the lock is released below, so a new instance cannot take the
    // lock while this socket still exists.
    if (m_server) {
        m_server->close();
        delete m_server;
    }
    m_lock.reset(); // released here, after the socket is gone
}

QString NRSingleInstance::runtimeFolder()
{
    // Never the shared temporary folder: another user could hold the name.
    return QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
}

QString NRSingleInstance::lockPath()
{
    return runtimeFolder() + QLatin1Char('/') + QLatin1String(kName) + QStringLiteral(".lock");
}

QString NRSingleInstance::serverPath()
{
    return runtimeFolder() + QLatin1Char('/') + QLatin1String(kName);
}

bool NRSingleInstance::tryLock()
{
    // Zero disables age-based staleness, so a lock held by a long-running live instance is never
    // taken over.
    m_lock->setStaleLockTime(0);
    return m_lock->tryLock(100);
}

bool NRSingleInstance::listen()
{
    if (!m_lock->isLocked())
        return false;
    // This runs only under the lock, so the socket file it removes is one left behind by a run
    // that ended, never a live server's.
    QLocalServer::removeServer(serverPath());
    m_server = new QLocalServer;
    // Only the same user may connect.
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(m_server, &QLocalServer::newConnection, this, &NRSingleInstance::onNewConnection);
    return m_server->listen(serverPath());
}

void NRSingleInstance::activateRunningInstance()
{
    QLocalSocket socket;
    socket.connectToServer(serverPath(), QIODevice::ReadWrite);
    if (!socket.waitForConnected(500))
        return;
    socket.write("activate", 8);
    socket.waitForBytesWritten(500);
    socket.disconnectFromServer();
}

void NRSingleInstance::onNewConnection()
{
    // The loop drains every pending connection. A socket that is already disconnected still counts
    // as an activation and is deleted later.
    while (QLocalSocket *socket = m_server->nextPendingConnection()) {
        if (socket->state() == QLocalSocket::ConnectedState)
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        else
            socket->deleteLater();
        Q_EMIT activationRequested();
    }
}

} // namespace Norvik::Tessel
