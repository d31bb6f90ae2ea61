/*
 * Telnet client on the shared text-terminal base. A QTcpSocket carries the session, and each read
 * passes through the parser: its negotiation answers go back to the peer, and its data is decoded
 * and emitted as outputAppended. On connecting it opens its own negotiation, and the parser and
 * decoder are reset on every attempt.
 */
#include "Norvik/Ui/NRTelnetTerminal.h"

#include <QTcpSocket>

namespace Norvik::Ui {

// Port 23 is only the starting value of the base's port.
NRTelnetTerminal::NRTelnetTerminal(QObject *parent)
    : NRTextTerminal(23, parent)
{
}

// abort drops unsent data and closes at once; disconnecting first keeps the socket's signals out
// of the destructor.
NRTelnetTerminal::~NRTelnetTerminal()
{
    if (m_socket) {
        m_socket->disconnect(this);
        m_socket->abort();
        m_socket->deleteLater();
    }
}

void NRTelnetTerminal::connectToHost()
{
    if (!mayStart())
        return;
    setLastError(QString());
    setConnecting(true);
    m_parser.reset();
    m_decoder.resetState();
    if (m_socket) {
        // The previous attempt has ended (the flags say so): its socket goes.
        m_socket->disconnect(this);
        m_socket->deleteLater();
    }
    auto *socket = new QTcpSocket(this);
    m_socket = socket;
    connect(socket, &QTcpSocket::connected, this, &NRTelnetTerminal::onSocketConnected);
    connect(socket, &QTcpSocket::disconnected, this, &NRTelnetTerminal::onSocketDisconnected);
    connect(socket, &QTcpSocket::readyRead, this, &NRTelnetTerminal::onSocketReadyRead);
    connect(socket, &QTcpSocket::errorOccurred, this, &NRTelnetTerminal::onSocketError);
    socket->connectToHost(host(), quint16(port()), QIODevice::ReadWrite, QAbstractSocket::AnyIPProtocol);
}

// A live connection is closed gracefully, flushing what was written. In any other state, such as a
// lookup or connect in progress, abort cancels it.
void NRTelnetTerminal::disconnectFromHost()
{
    if (!m_socket)
        return;
    if (m_socket->state() == QAbstractSocket::ConnectedState)
        m_socket->disconnectFromHost();
    else
        m_socket->abort();
}

void NRTelnetTerminal::writeToPeer(const QByteArray &bytes)
{
    if (m_socket && m_socket->state() == QAbstractSocket::ConnectedState)
        m_socket->write(bytes);
}

void NRTelnetTerminal::sendInput(const QString &utf8)
{
    if (!m_socket || m_socket->state() != QAbstractSocket::ConnectedState)
        return;
    QByteArray bytes = utf8.toUtf8();
    // Each IAC byte (255) is doubled so the peer reads it as data, not as a command.
    bytes.replace(QByteArray(1, char(NRTelnetParser::kIac)), QByteArray(2, char(NRTelnetParser::kIac)));
    m_socket->write(bytes);
}

void NRTelnetTerminal::onSocketConnected()
{
    setConnecting(false);
    setConnected(true);
    using P = NRTelnetParser;
    // Asks the peer to suppress go-ahead and to echo, and offers to suppress go-ahead on this
    // side.
    const char opening[] = {char(P::kIac), char(P::kDo), char(P::kSuppressGoAhead),
                            char(P::kIac), char(P::kWill), char(P::kSuppressGoAhead),
                            char(P::kIac), char(P::kDo), char(P::kEcho)};
    writeToPeer(QByteArray(opening, sizeof opening));
}

void NRTelnetTerminal::onSocketReadyRead()
{
    auto *socket = qobject_cast<QTcpSocket *>(sender());
    // A socket replaced by a new attempt may still deliver data before its deferred deletion; only
    // the current one is read.
    if (!socket || socket != m_socket)
        return;
    const NRTelnetParser::Result result = m_parser.feed(socket->readAll());
    // Answers go out one triple at a time, each only while still connected.
    for (qsizetype i = 0; i + 3 <= result.answers.size(); i += 3)
        writeToPeer(result.answers.mid(i, 3));
    if (!result.data.isEmpty()) {
        const QString text = m_decoder.decode(result.data);
        if (!text.isEmpty())
            Q_EMIT outputAppended(text);
    }
}

void NRTelnetTerminal::onSocketDisconnected()
{
    setConnected(false);
    setConnecting(false);
    Q_EMIT disconnected();
}

// Reports like fail but also clears the connected flag; it does not emit disconnected.
void NRTelnetTerminal::onSocketError()
{
    setConnecting(false);
    setConnected(false);
    const QString text = m_socket ? m_socket->errorString() : QStringLiteral("unknown socket error");
    setLastError(text);
    Q_EMIT errorOccurred(text);
}

} // namespace Norvik::Ui
