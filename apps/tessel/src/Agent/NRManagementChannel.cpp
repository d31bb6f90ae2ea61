/*
 * Keeps one WebSocket to the management server's /management endpoint, authenticated either by
 * device id and device secret or by fingerprint and agent secret. The connect calls store the
 * credentials, and the reconnect timer reuses them: an unexpected drop schedules a reconnect with
 * exponential back-off, while a ping with a pong deadline treats a silent server as dead. An
 * explicit disconnect or a refused address stops retrying. Incoming text is parsed as a JSON
 * object and routed by type to file delivery, gateway and session signals, or the command
 * executor, whose results return through sendResult on the same socket.
 */
#include "Agent/NRManagementChannel.h"
#include "Agent/NRManagementChannelPrivate.h"

#include "Agent/NRCommandCodec.h"
#include "Agent/NRCommandExecutor.h"
#include "Agent/NRFileDelivery.h"
#include "Security/NRSecuritySettings.h"

#include "Norvik/Core/NRLogger.h"
#include "Norvik/Network/NRRestClient.h"

#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QNetworkRequest>
#include <QUrl>
#include <QWebSocket>

#include <algorithm>

namespace Norvik::Agent {

namespace {

// The same text goes to the log and to the error signal.
const QString kInsecureRefusal = QStringLiteral(
    "Management channel not opened: an unencrypted ws:// address would carry the device secret in the clear to a "
    "host other than this PC; use an https:// or wss:// server address");

} // namespace

NRManagementChannelPrivate::NRManagementChannelPrivate(NRManagementChannel *owner)
    : q(owner)
{
}

// Doubles the base delay per attempt, with the shift clamped to kReconnectMaxShift and the result
// capped at kReconnectCapMs; a negative attempt gives the base. Because scheduleReconnect
// increments first, the first reconnect waits the base shifted by 1, and attempt 3 waits the base
// times 8 unless that passes the cap.
int NRManagementChannelPrivate::reconnectDelayMs(int attempt)
{
    const int shift = std::clamp(attempt, 0, kReconnectMaxShift);
    return static_cast<int>(std::min<qint64>(qint64(kReconnectBaseMs) << shift, kReconnectCapMs));
}

// True for "localhost" in any case, or for a literal IPv4 or IPv6 address in the loopback range;
// any other hostname fails to parse as an address and counts as remote.
bool NRManagementChannelPrivate::isLoopbackHost(const QString &host)
{
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    QHostAddress address;
    return address.setAddress(host) && address.isLoopback();
}

NRManagementChannel::NRManagementChannel(QObject *parent)
    : QObject(parent)
    , d(std::make_unique<NRManagementChannelPrivate>(this))
{
    // The socket is parented to the channel and created once; every later connection attempt
    // reuses it with these signal connections.
    d->socket = new QWebSocket(QString(), QWebSocketProtocol::Version13, this);
    d->reconnectTimer.setSingleShot(true);
    d->pingTimer.setInterval(NRManagementChannelPrivate::kPingIntervalMs);
    // pongDeadline fires once per missed pong, while pingTimer keeps repeating.
    d->pongDeadline.setSingleShot(true);
    d->pongDeadline.setInterval(NRManagementChannelPrivate::kPongDeadlineMs);

    connect(d->socket, &QWebSocket::connected, this, [this] { d->onConnected(); });
    connect(d->socket, &QWebSocket::disconnected, this, [this] { d->onDisconnected(); });
    connect(d->socket, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error), this, [this] { d->onError(); });
    // Any pong cancels the pending deadline, whichever ping it answers.
    connect(d->socket, &QWebSocket::pong, this, [this] { d->pongDeadline.stop(); });
    connect(d->socket, &QWebSocket::textMessageReceived, this, [this](const QString &text) { d->routeText(text); });
    connect(&d->pingTimer, &QTimer::timeout, this, [this] { d->onPingTimer(); });
    connect(&d->pongDeadline, &QTimer::timeout, this, [this] { d->onPongDeadline(); });
    connect(&d->reconnectTimer, &QTimer::timeout, this, [this] { d->onReconnectTimer(); });

    // The command type is registered so it can travel through queued signals across threads.
    qRegisterMetaType<NRManagementCommand>();
    d->executor = new NRCommandExecutor(this);
    connect(d->executor, &NRCommandExecutor::resultReady, this, &NRManagementChannel::sendResult);
    // Emitted on the pool thread, as the executor does; receivers get it queued.
    connect(d->executor, &NRCommandExecutor::monitorSwitchRequested, this, &NRManagementChannel::monitorSwitchRequested,
            Qt::DirectConnection);
    // File delivery sends through sendMessage, which drops messages while disconnected, and asks
    // the security settings whether each permission key is allowed.
    d->fileDelivery = new NRFileDelivery([this](const QJsonObject &message) { return sendMessage(message); },
                                         [](const QString &key) { return Norvik::Tessel::NRSecuritySettings::isPermissionAllowed(key); },
                                         this);
}

NRManagementChannel::~NRManagementChannel()
{
    d->disconnectRequested = true;
    d->reconnectTimer.stop();
    d->pingTimer.stop();
    d->pongDeadline.stop();
    // Cutting the socket's connections first keeps the close below from running onDisconnected,
    // which would emit signals and schedule a reconnect during destruction.
    d->socket->disconnect(this);
    // Running commands are ended and waited for before the socket goes.
    delete d->executor;
    d->executor = nullptr;
    if (d->socket->state() == QAbstractSocket::ConnectedState) {
        d->socket->close(QWebSocketProtocol::CloseCodeNormal, QString());
        // flush pushes the close frame out now, since the socket is destroyed along with this
        // object.
        d->socket->flush();
    }
}

void NRManagementChannel::connectToServer(const QString &serverUrl, const QString &deviceId, const QString &deviceSecret)
{
    // Copies: the reconnect path passes our own members.
    const QString url = serverUrl, id = deviceId, secret = deviceSecret;
    d->serverUrl = url;
    d->deviceId = id;
    d->deviceSecret = secret;
    // Clearing the fingerprint credentials makes onReconnectTimer choose this device-id mode on
    // later reconnects.
    d->fingerprint.clear();
    d->agentSecret.clear();
    d->disconnectRequested = false;
    d->open(url, false, id, secret);
}

void NRManagementChannel::connectWithFingerprint(const QString &serverUrl, const QString &fingerprint,
                                                 const QString &agentSecret)
{
    const QString url = serverUrl, print = fingerprint, secret = agentSecret;
    d->serverUrl = url;
    d->fingerprint = print;
    d->agentSecret = secret;
    // Clearing the device credentials likewise keeps later reconnects in fingerprint mode.
    d->deviceId.clear();
    d->deviceSecret.clear();
    d->disconnectRequested = false;
    d->open(url, true, print, secret);
}

void NRManagementChannelPrivate::open(const QString &server, bool byFingerprint, const QString &identity,
                                      const QString &secret)
{
    QUrl url(server);
    // http and https map to ws and wss; ws, wss and any other scheme pass through unchanged.
    if (url.scheme() == QLatin1String("http"))
        url.setScheme(QStringLiteral("ws"));
    else if (url.scheme() == QLatin1String("https"))
        url.setScheme(QStringLiteral("wss"));
    // Any path, fragment and query in the given address are replaced, so only scheme, host, port
    // and user info carry over.
    url.setPath(QStringLiteral("/management"));
    url.setFragment(QString());
    // The identity is outside text: encoded whole, so that no character of it
    // can add or change a query item.
    const QString key = byFingerprint ? QStringLiteral("fingerprint") : QStringLiteral("deviceId");
    url.setQuery(key + QLatin1Char('=') + Norvik::Network::NRRestClient::encodeComponent(identity), QUrl::StrictMode);
    // The logged address leaves out the query, which holds the identity, and any password.
    const QString shownUrl = url.toString(QUrl::RemoveQuery | QUrl::RemovePassword);

    if (url.scheme() == QLatin1String("ws") && !isLoopbackHost(url.host())) {
        NR_LOG_ERROR(kInsecureRefusal, {QStringLiteral("url"), shownUrl});
        // Nothing to retry: the same address would be refused again.
        disconnectRequested = true;
        reconnectTimer.stop();
        pingTimer.stop();
        pongDeadline.stop();
        if (socket->state() != QAbstractSocket::UnconnectedState)
            socket->abort();
        Q_EMIT q->error(kInsecureRefusal);
        return;
    }

    QNetworkRequest request(url);
    // The secret travels in a header, not in the URL, and the header name follows the mode.
    request.setRawHeader(byFingerprint ? QByteArrayLiteral("X-NR-Agent-Secret") : QByteArrayLiteral("X-NR-Device-Secret"),
                         secret.toUtf8());
    if (byFingerprint) {
        // Only the first 12 characters of the fingerprint are logged.
        NR_LOG_INFO(QStringLiteral("Connecting to management channel (fingerprint mode)"), {QStringLiteral("url"), shownUrl},
                    {QStringLiteral("fingerprint"), identity.left(12)});
    } else {
        NR_LOG_INFO(QStringLiteral("Connecting to management channel"), {QStringLiteral("url"), shownUrl});
    }
    if (socket->state() != QAbstractSocket::UnconnectedState) {
        // The old connection is being replaced, not lost: its end must not
        // schedule a reconnect that would tear down the new one.
        replacingSocket = true;
        socket->abort();
        replacingSocket = false;
    }
    // A pending reconnect is cancelled so it cannot start a second attempt on top of this one.
    reconnectTimer.stop();
    socket->open(request);
}

void NRManagementChannel::disconnectFromServer()
{
    d->disconnectRequested = true;
    d->reconnectTimer.stop();
    d->pingTimer.stop();
    d->pongDeadline.stop();
    // A connected socket gets a normal close with a reason.
    if (d->socket->state() == QAbstractSocket::ConnectedState)
        d->socket->close(QWebSocketProtocol::CloseCodeNormal, QStringLiteral("Client disconnect"));
    else if (d->socket->state() != QAbstractSocket::UnconnectedState)
        d->socket->abort(); // a handshake under way would otherwise still bring the channel up
}

bool NRManagementChannel::isConnected() const
{
    // Only the fully connected state counts; a socket still connecting or closing is reported as
    // not connected.
    return d->socket && d->socket->state() == QAbstractSocket::ConnectedState;
}

void NRManagementChannel::setDownloadDir(const QString &folder)
{
    d->fileDelivery->setDownloadDir(folder);
}

bool NRManagementChannel::sendMessage(const QJsonObject &message)
{
    // Returns false while not fully connected, and also when the socket reports no bytes queued.
    if (!isConnected())
        return false;
    const QString text = QString::fromUtf8(QJsonDocument(message).toJson(QJsonDocument::Compact));
    return d->socket->sendTextMessage(text) > 0;
}

// Unlike sendMessage this does not check the state first; a result that cannot be sent is logged
// with its id and type and is otherwise lost.
void NRManagementChannel::sendResult(const NRCommandResult &result)
{
    const QJsonObject json = NRCommandCodec::resultToJson(result);
    const QString text = QString::fromUtf8(QJsonDocument(json).toJson(QJsonDocument::Compact));
    if (d->socket->sendTextMessage(text) <= 0) {
        NR_LOG_ERROR(QStringLiteral("Failed to send command result"), {QStringLiteral("id"), result.id},
                     {QStringLiteral("type"), result.resultType.isEmpty() ? result.type : result.resultType});
    }
}

void NRManagementChannel::sendFileTransferFailed(const QString &transferId, const QString &reason)
{
    sendMessage(NRFileDelivery::failedMessage(transferId, reason));
}

void NRManagementChannelPrivate::onConnected()
{
    NR_LOG_INFO(QStringLiteral("Management channel connected"), {QStringLiteral("deviceId"), deviceId});
    // A successful connection resets the back-off, so the next drop starts again from attempt 1.
    reconnectAttempt = 0;
    reconnectTimer.stop();
    pingTimer.start();
    Q_EMIT q->connected();
    Q_EMIT q->connectedChanged();
}

void NRManagementChannelPrivate::onDisconnected()
{
    const QString reason = socket->closeReason();
    NR_LOG_WARN(QStringLiteral("Management channel disconnected"),
                {QStringLiteral("reason"), reason.isEmpty() ? QStringLiteral("unknown") : reason});
    pingTimer.stop();
    pongDeadline.stop();
    Q_EMIT q->disconnected(reason);
    Q_EMIT q->connectedChanged();
    // A late notification of a replaced connection finds the new one already
    // under way: nothing to reconnect then.
    if (!disconnectRequested && !replacingSocket && socket->state() == QAbstractSocket::UnconnectedState)
        scheduleReconnect();
}

// Only logs and reports the error; reconnecting is left to onDisconnected and the pong deadline.
void NRManagementChannelPrivate::onError()
{
    const QString text = socket->errorString();
    NR_LOG_ERROR(QStringLiteral("Management channel error"), {QStringLiteral("error"), text});
    Q_EMIT q->error(text);
}

void NRManagementChannelPrivate::onPingTimer()
{
    // Stops itself once the socket has left the connected state, so a dead socket gets no pings.
    if (socket->state() != QAbstractSocket::ConnectedState) {
        pingTimer.stop();
        return;
    }
    socket->ping(QByteArray());
    // The deadline starts only when none is running: if pongs stop, it counts from the first
    // unanswered ping, and later pings do not push it back.
    if (!pongDeadline.isActive())
        pongDeadline.start();
}

void NRManagementChannelPrivate::onPongDeadline()
{
    NR_LOG_WARN(QStringLiteral("Management channel stopped answering - treating it as dead"),
                {QStringLiteral("deviceId"), deviceId});
    pingTimer.stop();
    // abort drops the connection at once, without a close handshake.
    socket->abort();
    // The abort's disconnected notification has usually scheduled the reconnect
    // already; a second one would skip a step of the back-off.
    if (!disconnectRequested && !reconnectTimer.isActive())
        scheduleReconnect();
    Q_EMIT q->connectedChanged();
}

void NRManagementChannelPrivate::scheduleReconnect()
{
    ++reconnectAttempt;
    const int delay = reconnectDelayMs(reconnectAttempt);
    NR_LOG_INFO(QStringLiteral("Scheduling management reconnect"), {QStringLiteral("attempt"), reconnectAttempt},
                {QStringLiteral("delayMs"), delay});
    // delayDivisor shortens every delay; a divisor below 1 is treated as 1, and the timer gets at
    // least 1 ms.
    reconnectTimer.start(std::max(1, delay / std::max(1, delayDivisor)));
}

void NRManagementChannelPrivate::onReconnectTimer()
{
    NR_LOG_INFO(QStringLiteral("Management channel reconnecting"), {QStringLiteral("attempt"), reconnectAttempt});
    Q_EMIT q->reconnecting(reconnectAttempt);
    // Fingerprint mode is used only when both fingerprint and agent secret are stored; otherwise
    // the device-id credentials are reused, even if they are empty.
    if (!fingerprint.isEmpty() && !agentSecret.isEmpty())
        q->connectWithFingerprint(serverUrl, fingerprint, agentSecret);
    else
        q->connectToServer(serverUrl, deviceId, deviceSecret);
}

void NRManagementChannelPrivate::routeText(const QString &text)
{
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &parseError);
    // Text that is not valid JSON, or is a JSON array or scalar, is logged and dropped with no
    // reply to the server.
    if (parseError.error != QJsonParseError::NoError || !doc.isObject()) {
        const QString reason = parseError.error != QJsonParseError::NoError ? parseError.errorString()
                                                                             : QStringLiteral("not a JSON object");
        NR_LOG_WARN(QStringLiteral("Invalid JSON in management message"), {QStringLiteral("error"), reason});
        return;
    }
    const QJsonObject message = doc.object();
    const QString type = message.value(QLatin1String("type")).toString();
    if (type == QLatin1String("FILE_SEND_START")) {
        fileDelivery->handleFileSendStart(message);
    } else if (type == QLatin1String("FILE_SEND_CHUNK")) {
        fileDelivery->handleFileSendChunk(message);
    } else if (type == QLatin1String("GATEWAY_TUNNEL_REQUEST")) {
        routeGatewayPush(message);
    } else if (type == QLatin1String("SESSION_INVITE_READY")) {
        Q_EMIT q->sessionInviteReady(message.value(QLatin1String("sessionId")).toString());
    } else {
        // Every type not named above, including a missing type, goes to routeCommand, which
        // decides whether it is a known command.
        routeCommand(message);
    }
}

void NRManagementChannelPrivate::routeGatewayPush(const QJsonObject &message)
{
    const QString relayToken = message.value(QLatin1String("relayToken")).toString();
    // A push without a relay token is dropped without a log entry.
    if (relayToken.isEmpty())
        return;
    NR_LOG_INFO(QStringLiteral("Gateway tunnel push received"),
                {QStringLiteral("sessionId"), message.value(QLatin1String("sessionId"))});
    const auto text = [&message](const char *key) { return message.value(QLatin1String(key)).toString(); };
    // allowedTunnelPorts is passed on as a raw JSON value; all other fields are read as strings
    // and are empty when absent.
    Q_EMIT q->gatewayTunnelRequested(relayToken, text("relayEndpoint"), text("sessionId"),
                                     message.value(QLatin1String("allowedTunnelPorts")), text("technicianName"),
                                     text("technicianIp"), text("deviceId"), text("approvalMode"), text("gatewayProtocol"));
}

void NRManagementChannelPrivate::routeCommand(const QJsonObject &message)
{
    const NRManagementCommand command = NRCommandCodec::parseCommand(message);
    // A command needs both a known type and an id; without them the codec may build a refusal
    // result, which is sent back as a command result.
    if (command.type == NRCommandType::Unknown || command.id.isEmpty()) {
        NR_LOG_WARN(QStringLiteral("Management message missing/unsupported type or id"),
                    {QStringLiteral("type"), message.value(QLatin1String("type"))});
        if (const auto refusal = NRCommandCodec::unsupportedRequestResult(command, message))
            q->sendResult(*refusal);
        return;
    }
    NR_LOG_INFO(QStringLiteral("Management command received"), {QStringLiteral("type"), message.value(QLatin1String("type"))},
                {QStringLiteral("id"), command.id});
    // Listeners get commandReceived before the executor starts the command.
    Q_EMIT q->commandReceived(command);
    executor->dispatch(command);
}

} // namespace Norvik::Agent
