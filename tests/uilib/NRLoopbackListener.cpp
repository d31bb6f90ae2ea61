/*
 * Listens on a loopback TCP port chosen by the system and, for each connection, reads the first
 * request line, appends its path to a list that QML can read, and answers with a transparent
 * one-pixel PNG before closing. The startup function at the end registers the type under the QML
 * import NorvikTest 1.0 once the application object exists.
 */
#include "NRLoopbackListener.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QImage>
#include <QTcpSocket>
#include <QtQml/qqml.h>

NRLoopbackListener::NRLoopbackListener(QObject *parent)
    : QObject(parent)
{
    connect(&m_server, &QTcpServer::newConnection, this, &NRLoopbackListener::accept);
    // Port 0 lets the system pick a free port; port() then reports it, and reads 0 if listening
    // failed.
    m_server.listen(QHostAddress::LocalHost, 0);
}

int NRLoopbackListener::port() const
{
    return m_server.serverPort();
}

void NRLoopbackListener::clear()
{
    m_requests.clear();
    Q_EMIT requestsChanged();
}

void NRLoopbackListener::accept()
{
    // One newConnection signal can stand for several waiting connections, so all of them are
    // taken.
    while (QTcpSocket *socket = m_server.nextPendingConnection()) {
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] {
            // Waits until a whole line has arrived; a later readyRead tries again.
            if (!socket->canReadLine())
                return;
            // "GET /path HTTP/1.1"
            const QList<QByteArray> words = socket->readLine().trimmed().split(' ');
            // For "GET /a.png HTTP/1.1" this records "/a.png"; a line without a second word
            // records an empty string.
            m_requests.append(QString::fromLatin1(words.value(1)));
            Q_EMIT requestsChanged();
            // A real picture, so that a text that fetches it has nothing to complain of.
            QImage pixel(1, 1, QImage::Format_ARGB32);
            pixel.fill(Qt::transparent);
            QByteArray png;
            QBuffer buffer(&png);
            buffer.open(QIODevice::WriteOnly);
            pixel.save(&buffer, "PNG");
            socket->write("HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nConnection: close\r\nContent-Length: "
                          + QByteArray::number(png.size()) + "\r\n\r\n" + png);
            socket->disconnectFromHost();
        });
    }
}

namespace {

void registerListener()
{
    qmlRegisterType<NRLoopbackListener>("NorvikTest", 1, 0, "NRLoopbackListener");
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(registerListener)
