#include "Norvik/Network/NRWebSocket.h"

#include "NRWebSocketPrivate.h"

#include "Norvik/Core/NRLogger.h"
#include "Norvik/Network/NRRestClient.h"

#include <QSslConfiguration>
#include <QSslSocket>
#include <QUrl>
#include <QUrlQuery>
#include <QWebSocket>

namespace Norvik::Network {

bool NRWebSocketPrivate::s_allowSelfSignedDefault = false;

namespace {

bool isWaivableWithSelfSigned(QSslError::SslError e)
{
    switch (e) {
    case QSslError::SelfSignedCertificate:
    case QSslError::SelfSignedCertificateInChain:
    case QSslError::UnableToGetLocalIssuerCertificate:
    case QSslError::UnableToVerifyFirstCertificate:
    case QSslError::CertificateUntrusted:
        return true;
    default:
        return false;
    }
}

const QString kInsecureRelayRefusal = QStringLiteral(
    "Relay connection not opened: an unencrypted ws:// address would carry the relay token and the session in the "
    "clear to a host other than this PC; use a wss:// relay address");

} // namespace

NRWebSocketPrivate::NRWebSocketPrivate(NRWebSocket *owner)
    : q(owner)
{
    reconnectTimer.setSingleShot(true);
    connectTimer.setSingleShot(true);
    connectTimer.setInterval(kConnectTimeoutMs);
    pongTimer.setSingleShot(true);
    windowTimer.setInterval(kWindowMs);
}

void NRWebSocketPrivate::stopTimers()
{
    reconnectTimer.stop();
    connectTimer.stop();
    pingTimer.stop();
    pongTimer.stop();
    windowTimer.stop();
}

void NRWebSocketPrivate::replaceSocket()
{
    reconnectTimer.stop();
    connectTimer.stop();
    if (socket) {
        socket->disconnect(q);
        delete socket;
        socket = nullptr;
    }
    socket = new QWebSocket(QString(), QWebSocketProtocol::Version13, nullptr);
    // The same TLS policy as the REST client.
    socket->setSslConfiguration(NRRestClient::sslConfiguration());
    socket->setMaxAllowedIncomingMessageSize(kMaxIncomingMessageBytes);
    socket->setMaxAllowedIncomingFrameSize(kMaxIncomingMessageBytes);

    QWebSocket *s = socket;
    QObject::connect(s, &QWebSocket::connected, q, [this] { onConnected(); });
    QObject::connect(s, &QWebSocket::disconnected, q, [this] { onDisconnected(); });
    QObject::connect(s, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), q, [this, s](QAbstractSocket::SocketError) {
        Q_EMIT q->error(s->errorString());
    });
    QObject::connect(s, &QWebSocket::sslErrors, q, [this](const QList<QSslError> &errors) { onSslErrors(errors); });
    QObject::connect(s, &QWebSocket::bytesWritten, q, &NRWebSocket::bytesWritten);
    QObject::connect(s, &QWebSocket::binaryMessageReceived, q, &NRWebSocket::binaryFrameReceived);
    QObject::connect(s, &QWebSocket::textMessageReceived, q, &NRWebSocket::textMessageReceived);
    QObject::connect(s, &QWebSocket::pong, q, [this](quint64, const QByteArray &) {
        pongReceived = true;
        pongTimer.stop();
    });
}

void NRWebSocketPrivate::openSocket()
{
    QUrl target(url);
    QUrlQuery query(target);
    query.addQueryItem(QStringLiteral("token"), token);
    if (!role.isEmpty())
        query.addQueryItem(QStringLiteral("role"), role);
    target.setQuery(query);

    connectTimer.start(kConnectTimeoutMs);
    // The query carries the token, so it stays out of the log.
    NR_LOG_INFO(QStringLiteral("NRWebSocket opening relay url"),
                {QStringLiteral("url"), target.toString(QUrl::RemoveQuery)}, {QStringLiteral("role"), role});
    socket->open(target);
}

void NRWebSocketPrivate::onConnected()
{
    connectTimer.stop();
    shuttingDown = false;
    reconnectAttempt = 0;
    reconnectDelay = 1000;
    pongReceived = true;
    pingTimer.start(pingInterval);
    framesInWindow = 0;
    windowTimer.start(kWindowMs);
    Q_EMIT q->connected();
    Q_EMIT q->connectedChanged();
    Q_EMIT q->reconnectCountChanged();
}

void NRWebSocketPrivate::onDisconnected()
{
    connectTimer.stop();
    pingTimer.stop();
    pongTimer.stop();
    windowTimer.stop();

    const int closeCode = socket ? static_cast<int>(socket->closeCode()) : 1000;
    const int errorNumber = socket ? static_cast<int>(socket->error()) : -1;
    const QString errorString = socket ? socket->errorString() : QString();
    const QString peerReason = socket ? socket->closeReason() : QString();
    QString reason;
    if (!peerReason.isEmpty())
        reason = peerReason;
    else if (errorString.isEmpty())
        reason = QStringLiteral("Connection closed (close=%1 err=%2)").arg(closeCode).arg(errorNumber);
    else
        reason = QStringLiteral("close=%1 err=%2 msg=%3").arg(closeCode).arg(errorNumber).arg(errorString);
    lastCloseCode = closeCode;

    Q_EMIT q->disconnected(reason);
    Q_EMIT q->connectedChanged();

    // Codes from 4000 up are the relay's own verdicts; retrying cannot help.
    if (!shuttingDown && autoReconnect && closeCode < 4000)
        scheduleReconnect();
}

void NRWebSocketPrivate::scheduleReconnect()
{
    if (shuttingDown || !autoReconnect)
        return;
    reconnectTimer.start(reconnectDelay);
    reconnectDelay = qMin(reconnectDelay * 2, kMaxReconnectDelayMs);
}

void NRWebSocketPrivate::onConnectTimeout()
{
    if (!socket || socket->state() == QAbstractSocket::ConnectedState)
        return;
    Q_EMIT q->error(QStringLiteral("Connection timeout (%1ms) -- relay unreachable").arg(kConnectTimeoutMs));
    socket->abort();
    // The abort may already have reported the disconnection and scheduled the
    // retry; one failure must not advance the back-off twice.
    if (!reconnectTimer.isActive())
        scheduleReconnect();
}

void NRWebSocketPrivate::onReconnectTimer()
{
    if (shuttingDown || !socket)
        return;
    ++reconnectAttempt;
    Q_EMIT q->reconnecting(reconnectAttempt);
    Q_EMIT q->reconnectCountChanged();
    openSocket();
}

void NRWebSocketPrivate::onPingTick()
{
    if (!socket || socket->state() != QAbstractSocket::ConnectedState)
        return;
    if (pongReceived) {
        pongReceived = false;
        socket->ping(QByteArray());
        pongTimer.start(pongTimeout);
        return;
    }
    Q_EMIT q->error(QStringLiteral("Pong timeout -- server unresponsive"));
    socket->close(QWebSocketProtocol::CloseCodeGoingAway, QStringLiteral("Pong timeout"));
}

void NRWebSocketPrivate::onPongTimeout()
{
    if (pongReceived || !socket || socket->state() != QAbstractSocket::ConnectedState)
        return;
    Q_EMIT q->error(QStringLiteral("Pong timeout -- disconnecting"));
    socket->close(QWebSocketProtocol::CloseCodeGoingAway, QStringLiteral("Pong timeout"));
}

void NRWebSocketPrivate::onSslErrors(const QList<QSslError> &errors)
{
    if (!socket)
        return;
    // Read at each handshake, so that a change of policy reaches every socket.
    if (s_allowSelfSignedDefault) {
        for (const QSslError &e : errors) {
            if (!isWaivableWithSelfSigned(e.error())) {
                NR_LOG_WARN(QStringLiteral("Relay TLS error not waivable even with self-signed allowed"),
                            {QStringLiteral("error"), e.errorString()});
                return;
            }
        }
        socket->ignoreSslErrors(errors);
        return;
    }
    NR_LOG_WARN(QStringLiteral("Refusing relay TLS certificate"), {QStringLiteral("errors"), static_cast<int>(errors.size())},
                {QStringLiteral("first"), errors.isEmpty() ? QString() : errors.first().errorString()});
}

NRWebSocket::NRWebSocket(QObject *parent)
    : QObject(parent)
    , d(std::make_unique<NRWebSocketPrivate>(this))
{
    d->replaceSocket();
    connect(&d->reconnectTimer, &QTimer::timeout, this, [this] { d->onReconnectTimer(); });
    connect(&d->connectTimer, &QTimer::timeout, this, [this] { d->onConnectTimeout(); });
    connect(&d->pingTimer, &QTimer::timeout, this, [this] { d->onPingTick(); });
    connect(&d->pongTimer, &QTimer::timeout, this, [this] { d->onPongTimeout(); });
    connect(&d->windowTimer, &QTimer::timeout, this, [this] { d->framesInWindow = 0; });
}

NRWebSocket::~NRWebSocket()
{
    d->shuttingDown = true;
    d->stopTimers();
    if (QWebSocket *s = d->socket) {
        s->disconnect(this);
        if (s->state() != QAbstractSocket::UnconnectedState)
            s->close(QWebSocketProtocol::CloseCodeNormal, QStringLiteral("Client shutting down"));
        d->socket = nullptr;
        d.reset();
        delete s;
    }
}

void NRWebSocket::connectToRelay(const QString &url, const QString &token, const QString &role)
{
    const QString scheme = QUrl(url).scheme().toLower();
    if (scheme != QLatin1String("ws") && scheme != QLatin1String("wss")) {
        Q_EMIT error(QStringLiteral("Invalid relay URL scheme '%1' -- must be ws:// or wss://").arg(scheme));
        return;
    }
    if (scheme == QLatin1String("ws")) {
        const QUrl parsed(url);
        if (!NRRestClient::isLoopbackHost(parsed.host())) {
            NR_LOG_ERROR(kInsecureRelayRefusal, {QStringLiteral("host"), parsed.host()});
            Q_EMIT error(kInsecureRelayRefusal);
            return;
        }
        Q_EMIT error(QStringLiteral("WARNING: Using unencrypted ws:// relay connection -- use wss:// in production"));
    }

    if (d->socket && d->socket->state() != QAbstractSocket::UnconnectedState) {
        d->shuttingDown = true;
        d->socket->abort();
    }
    d->replaceSocket();
    d->url = url;
    d->token = token;
    d->role = role;
    d->shuttingDown = false;
    d->reconnectAttempt = 0;
    d->reconnectDelay = 1000;
    d->openSocket();
}

void NRWebSocket::connectToRelay(const QString &url, const QString &token)
{
    connectToRelay(url, token, QString());
}

void NRWebSocket::disconnect()
{
    d->shuttingDown = true;
    d->stopTimers();
    d->reconnectAttempt = 0;
    d->reconnectDelay = 1000;
    if (d->socket && d->socket->state() != QAbstractSocket::UnconnectedState)
        d->socket->abort();
}

bool NRWebSocket::sendBinaryFrame(const QByteArray &bytes)
{
    if (!isConnected() || d->framesInWindow >= d->framesPerWindow)
        return false;
    ++d->framesInWindow;
    d->socket->sendBinaryMessage(bytes);
    return true;
}

bool NRWebSocket::sendBinaryFrameUnthrottled(const QByteArray &bytes)
{
    if (!isConnected())
        return false;
    d->socket->sendBinaryMessage(bytes);
    return true;
}

bool NRWebSocket::sendTextMessage(const QString &text)
{
    if (!isConnected())
        return false;
    const qint64 sent = d->socket->sendTextMessage(text);
    d->socket->flush();
    return sent > 0;
}

bool NRWebSocket::isConnected() const
{
    return d->socket && d->socket->state() == QAbstractSocket::ConnectedState;
}

bool NRWebSocket::isConnecting() const
{
    if (!d->socket)
        return false;
    const auto s = d->socket->state();
    return s == QAbstractSocket::HostLookupState || s == QAbstractSocket::ConnectingState;
}

int NRWebSocket::reconnectCount() const
{
    return d->reconnectAttempt;
}

int NRWebSocket::lastCloseCode() const
{
    return d->lastCloseCode;
}

qint64 NRWebSocket::pendingWriteBytes() const
{
    if (!d->socket)
        return 0;
    const auto tlsSockets = d->socket->findChildren<QSslSocket *>(Qt::FindDirectChildrenOnly);
    if (!tlsSockets.isEmpty()) {
        const QSslSocket *tls = tlsSockets.last();
        return tls->encryptedBytesToWrite() + tls->bytesToWrite();
    }
    return d->socket->bytesToWrite();
}

void NRWebSocket::setAutoReconnect(bool on)
{
    d->autoReconnect = on;
    if (!on)
        d->reconnectTimer.stop();
}

void NRWebSocket::setPingInterval(int ms)
{
    d->pingInterval = ms <= 1000 ? 1000 : ms;
    if (d->pingTimer.isActive())
        d->pingTimer.setInterval(d->pingInterval);
}

void NRWebSocket::setPongTimeout(int ms)
{
    d->pongTimeout = ms <= 1000 ? 1000 : ms;
}

void NRWebSocket::setAllowSelfSignedRelay(bool allow)
{
    NRWebSocketPrivate::s_allowSelfSignedDefault = allow;
}

} // namespace Norvik::Network
