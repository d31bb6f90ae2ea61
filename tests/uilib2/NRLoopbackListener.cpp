/*
 * Counts every loopback connection and answers any request whose headers have ended with a 4x4 PNG
 * over HTTP/1.0, then closes it. The port is picked by the system and read back through port(); a
 * startup function makes the type known to QML.
 */
#include "NRLoopbackListener.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QHostAddress>
#include <QImage>
#include <QQmlEngine>
#include <QTcpSocket>

NRLoopbackListener::NRLoopbackListener(QObject *parent)
    : QObject(parent)
{
    connect(&m_server, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket *socket = m_server.nextPendingConnection()) {
            ++m_connections;
            Q_EMIT connectionsChanged();
            // Whatever is asked, a small picture comes back: a reader that
            // fetched it then has nothing to complain about.
            connect(socket, &QTcpSocket::readyRead, socket, [socket] {
                // A chunk without the blank line that ends the headers gets no reply yet.
                if (!socket->readAll().contains("\r\n\r\n"))
                    return;
                QImage picture(4, 4, QImage::Format_ARGB32);
                picture.fill(Qt::red);
                QByteArray png;
                QBuffer buffer(&png);
                buffer.open(QIODevice::WriteOnly);
                picture.save(&buffer, "PNG");
                socket->write("HTTP/1.0 200 OK\r\nContent-Type: image/png\r\nContent-Length: "
                              + QByteArray::number(png.size()) + "\r\nConnection: close\r\n\r\n" + png);
                socket->disconnectFromHost();
            });
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    });
    // Port 0 lets the system choose a free port; if listening fails, port() reads 0.
    m_server.listen(QHostAddress::LocalHost, 0);
}

int NRLoopbackListener::port() const
{
    return m_server.serverPort();
}

namespace {

void registerListener()
{
    qmlRegisterType<NRLoopbackListener>("NorvikTest", 1, 0, "LoopbackListener");
}

} // namespace

// Runs once the QCoreApplication is constructed, before any QML engine loads.
Q_COREAPP_STARTUP_FUNCTION(registerListener)
