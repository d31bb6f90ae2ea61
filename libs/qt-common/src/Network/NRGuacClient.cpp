/*
 * Drives one remote session through the gateway in two steps: a JSON POST to the device's
 * "prepare" endpoint that must return a prepare token (and may return a route and an asksPerson
 * flag), then a WebSocket tunnel opened with that token. Text and binary frames of the tunnel go
 * through one incremental instruction parser, and each instruction is emitted as
 * instructionReceived after "size" and "error" are acted on here. Status changes go through
 * setStatus, which emits only on a real change. Three timers share the tunnel's life: a keep-alive
 * that sends empty "nop" instructions, a ping timer, and a single-shot dead-socket timer that any
 * pong stops; if it runs out, the tunnel is aborted and reported lost. disconnectFromServer
 * cancels whatever step is pending; it runs at the start of every attempt and in the destructor.
 */
#include "Norvik/Network/NRGuacClient.h"

#include "Norvik/Core/NRLogger.h"
#include "Norvik/Network/NRRestClient.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QSslError>
#include <QUrl>
#include <QWebSocket>

namespace Norvik::Network {

namespace {

QString trText(const char *text)
{
    // Looks the text up in the "NRGuacClient" context; callers mark their literals with
    // QT_TRANSLATE_NOOP under the same context so the translation tools collect them.
    return QCoreApplication::translate("NRGuacClient", text);
}

// "%1" placed into a path: encoded once, so "/", "?", "#" and the like stay
// inside the one segment.
QString encoded(const QString &value)
{
    return NRRestClient::encodeComponent(value);
}

} // namespace

NRGuacClient::NRGuacClient(QObject *parent)
    : QObject(parent)
{
    // Registered so an NRGuacInstruction can travel through queued signal connections.
    qRegisterMetaType<NRGuacInstruction>();
    m_keepAliveTimer.setInterval(kKeepAliveIntervalMs);
    m_pingTimer.setInterval(m_pingIntervalMs);
    // Armed by a ping and stopped by the pong, so it only fires once a ping has gone unanswered
    // for the whole delay.
    m_deadSocketTimer.setSingleShot(true);
    m_deadSocketTimer.setInterval(m_deadSocketDelayMs);
    // Connected once here, so each expiry runs its handler once however many
    // tunnels this client opens.
    connect(&m_keepAliveTimer, &QTimer::timeout, this, &NRGuacClient::onKeepAlive);
    connect(&m_pingTimer, &QTimer::timeout, this, &NRGuacClient::onPingTimer);
    connect(&m_deadSocketTimer, &QTimer::timeout, this, &NRGuacClient::onDeadSocket);
}

NRGuacClient::~NRGuacClient()
{
    // The socket is closed with this client's slots cut, so destruction emits no disconnected
    // signal, though statusChanged can still fire if work was pending.
    disconnectFromServer();
}

QString NRGuacClient::statusLabel() const
{
    // Error and any value outside the listed cases both fall through to "error".
    switch (m_status) {
    case NRGuacStatus::Idle:
        return QStringLiteral("idle");
    case NRGuacStatus::Connecting:
        return QStringLiteral("connecting");
    case NRGuacStatus::Connected:
        return QStringLiteral("connected");
    case NRGuacStatus::Disconnected:
        return QStringLiteral("disconnected");
    case NRGuacStatus::Error:
        break;
    }
    return QStringLiteral("error");
}

QString NRGuacClient::protocolName(NRGuacProtocol protocol)
{
    // Rdp and any value outside the listed cases share the "rdp" name.
    switch (protocol) {
    case NRGuacProtocol::Vnc:
        return QStringLiteral("vnc");
    case NRGuacProtocol::Ssh:
        return QStringLiteral("ssh");
    case NRGuacProtocol::Telnet:
        return QStringLiteral("telnet");
    case NRGuacProtocol::Rdp:
        break;
    }
    return QStringLiteral("rdp");
}

NRGuacProtocol NRGuacClient::protocolFromText(const QString &text)
{
    // Case-insensitive, with Rdp as the fallback: "SSH" gives Ssh, while "", "x" or "rdp" all give
    // Rdp.
    const QString lower = text.toLower();
    if (lower == QLatin1String("vnc"))
        return NRGuacProtocol::Vnc;
    if (lower == QLatin1String("ssh"))
        return NRGuacProtocol::Ssh;
    if (lower == QLatin1String("telnet"))
        return NRGuacProtocol::Telnet;
    return NRGuacProtocol::Rdp;
}

// Server error codes are checked before the HTTP status, so a code wins: 403 with
// SESSION_DEVICE_POLICY_REFUSED gives the policy text, not the account text. Status 0 (no HTTP
// answer) and any unlisted status get the generic text.
QString NRGuacClient::prepareErrorText(int httpStatus, const QString &code)
{
    if (code == QLatin1String("SESSION_ALREADY_ACTIVE"))
        return trText(QT_TRANSLATE_NOOP(
            "NRGuacClient", "Another organization has a gateway open to this PC. Try again when it closes."));
    if (code == QLatin1String("DIAL_TARGET_NOT_ALLOWED"))
        return trText(QT_TRANSLATE_NOOP(
            "NRGuacClient",
            "This server does not connect to this device's address directly. Connect through the agent."));
    if (code == QLatin1String("SESSION_DEVICE_POLICY_REFUSED"))
        return trText(QT_TRANSLATE_NOOP("NRGuacClient", "The device's access policy does not allow this connection."));
    if (httpStatus == 401)
        return trText(QT_TRANSLATE_NOOP("NRGuacClient", "Your sign-in has expired. Sign in again and connect."));
    if (httpStatus == 403)
        return trText(QT_TRANSLATE_NOOP("NRGuacClient", "This account cannot open a remote connection."));
    if (httpStatus == 404)
        return trText(QT_TRANSLATE_NOOP("NRGuacClient", "The device was not found. Refresh the list and try again."));
    return trText(QT_TRANSLATE_NOOP("NRGuacClient", "Could not prepare the remote connection. Try again in a moment."));
}

void NRGuacClient::setIntervalsForTest(int keepAliveMs, int pingMs, int deadSocketMs)
{
    m_keepAliveTimer.setInterval(keepAliveMs);
    // Ping and dead-socket delays are also stored because openTunnel reapplies them to the timers
    // for each tunnel; the keep-alive interval is never reapplied, so setting the timer is enough.
    m_pingIntervalMs = pingMs;
    m_deadSocketDelayMs = deadSocketMs;
    m_pingTimer.setInterval(pingMs);
    m_deadSocketTimer.setInterval(deadSocketMs);
}

void NRGuacClient::connectToDevice(const QString &apiBaseUrl, const QString &accessTokenCookie, const QString &deviceId,
                                   const QString &protocol, int width, int height, int dpi, const QString &username,
                                   const QString &password, const QString &domain, const QString &privateKey,
                                   const QString &passphrase, const QString &route)
{
    NRGuacConnectParams params;
    params.protocol = protocolFromText(protocol);
    params.deviceId = deviceId;
    // Values below 1 get defaults: width 0 becomes 1280, height -5 becomes 800, dpi 0 becomes 96.
    params.width = width < 1 ? 1280 : width;
    params.height = height < 1 ? 800 : height;
    params.dpi = dpi < 1 ? 96 : dpi;
    params.username = username;
    params.password = password;
    params.domain = domain;
    params.privateKey = privateKey;
    params.passphrase = passphrase;
    params.route = route;
    sendPrepareRequest(apiBaseUrl, accessTokenCookie, params);
}

void NRGuacClient::sendPrepareRequest(const QString &apiBaseUrl, const QString &accessToken,
                                      const NRGuacConnectParams &params)
{
    // Ends any earlier attempt and clears its route and asksPerson flag, so nothing from a
    // previous prepare leaks into this one.
    disconnectFromServer();
    setRoute(QString());
    m_asksPerson = false;
    // Created on first use and reused for later attempts; parented to the client.
    if (!m_network)
        m_network = new QNetworkAccessManager(this);

    QUrl url(apiBaseUrl);
    url.setPath(QStringLiteral("/api/v1/devices/%1/gateway-tunnel/prepare").arg(encoded(params.deviceId)),
                QUrl::TolerantMode);
    url.setQuery(QString());
    url.setFragment(QString());
    // URL normalisation resolves "." and ".." even when encoded, which would
    // send the request (with the bearer token) to another endpoint.
    if (params.deviceId == QLatin1String(".") || params.deviceId == QLatin1String("..") || !url.isValid()) {
        NR_LOG_WARN(QStringLiteral("Guac prepare failed - the gateway is not opened"), {QStringLiteral("status"), 0},
                    {QStringLiteral("code"), QString()});
        // Passing through Connecting first gives listeners the same Connecting then Error sequence
        // as a prepare that the server refused.
        setStatus(NRGuacStatus::Connecting);
        Q_EMIT connectionError(prepareErrorText(0, QString()));
        setStatus(NRGuacStatus::Error);
        return;
    }

    QNetworkRequest request(url);
    request.setSslConfiguration(NRRestClient::sslConfiguration());
    // When the transfer stalls past m_prepareTimeoutMs the reply ends with an error and takes the
    // failure branch of onPrepareFinished.
    request.setTransferTimeout(m_prepareTimeoutMs);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    if (!accessToken.isEmpty())
        request.setRawHeader("Authorization", "Bearer " + accessToken.toUtf8());
    setStatus(NRGuacStatus::Connecting);

    QJsonObject credentials;
    // Empty credentials are left out of the JSON rather than sent as empty strings; "credentials"
    // and "options" are always present, even as empty objects.
    const auto putIfSet = [&credentials](const char *key, const QString &value) {
        if (!value.isEmpty())
            credentials.insert(QLatin1String(key), value);
    };
    putIfSet("username", params.username);
    putIfSet("password", params.password);
    putIfSet("domain", params.domain);
    putIfSet("privateKey", params.privateKey);
    putIfSet("passphrase", params.passphrase);
    QJsonObject body{{QStringLiteral("protocol"), protocolName(params.protocol)},
                     {QStringLiteral("credentials"), credentials},
                     {QStringLiteral("options"), QJsonObject{}}};
    if (!params.route.isEmpty())
        body.insert(QStringLiteral("route"), params.route);

    QNetworkReply *reply = m_network->post(request, QJsonDocument(body).toJson(QJsonDocument::Compact));
    // Marks this reply as the only one whose result counts; onPrepareFinished ignores any other
    // reply, such as one from an attempt that was replaced.
    m_pendingPrepare = reply;
    // apiBaseUrl, the token and params are captured by value so the tunnel step still has them
    // after this call returns.
    connect(reply, &QNetworkReply::finished, this, [this, reply, apiBaseUrl, accessToken, params] {
        onPrepareFinished(reply, apiBaseUrl, accessToken, params);
    });
}

void NRGuacClient::onPrepareFinished(QNetworkReply *reply, const QString &apiBaseUrl, const QString &accessToken,
                                     const NRGuacConnectParams &params)
{
    // Deleted later even when stale; the reply stays readable for the rest of this call.
    reply->deleteLater();
    // disconnectFromServer clears m_pendingPrepare before aborting, so the finished signal the
    // abort raises lands here and is dropped.
    if (reply != m_pendingPrepare)
        return;
    m_pendingPrepare.clear();

    const int httpStatus = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // A body that is not JSON yields an empty object, so an HTTP 200 without a prepareToken still
    // counts as a failure.
    const QJsonObject body = QJsonDocument::fromJson(reply->readAll()).object();
    const QJsonObject data = body.value(QStringLiteral("data")).toObject();
    const QString prepareToken = data.value(QStringLiteral("prepareToken")).toString();
    if (reply->error() != QNetworkReply::NoError || prepareToken.isEmpty()) {
        const QString code = body.value(QStringLiteral("error")).toObject().value(QStringLiteral("code")).toString();
        NR_LOG_WARN(QStringLiteral("Guac prepare failed - the gateway is not opened"),
                    {QStringLiteral("status"), httpStatus}, {QStringLiteral("code"), code});
        Q_EMIT connectionError(prepareErrorText(httpStatus, code));
        setStatus(NRGuacStatus::Error);
        return;
    }
    const QString route = data.value(QStringLiteral("route")).toString();
    // Only "direct" and "tunnel" are kept; any other route value clears it.
    setRoute(route == QLatin1String("direct") || route == QLatin1String("tunnel") ? route : QString());
    m_asksPerson = data.value(QStringLiteral("asksPerson")).toBool(false);
    if (m_asksPerson)
        NR_LOG_INFO(QStringLiteral("Guac gateway waits for the person at the PC"));
    openTunnel(apiBaseUrl, accessToken, params, prepareToken);
}

void NRGuacClient::openTunnel(const QString &apiBaseUrl, const QString &accessToken, const NRGuacConnectParams &params,
                              const QString &prepareToken)
{
    QUrl url(apiBaseUrl);
    // https becomes wss and http becomes ws; any other scheme is kept as given.
    if (url.scheme() == QLatin1String("https"))
        url.setScheme(QStringLiteral("wss"));
    else if (url.scheme() == QLatin1String("http"))
        url.setScheme(QStringLiteral("ws"));
    url.setPath(QStringLiteral("/api/v1/guac-tunnel"));
    url.setFragment(QString());
    // Device id, route and token are encoded; the protocol name and the numbers need no encoding.
    // Defaults give "deviceId=<id>&protocol=rdp&width=1280&height=800&dpi=96".
    QString query = QStringLiteral("deviceId=") + encoded(params.deviceId) + QStringLiteral("&protocol=")
        + protocolName(params.protocol) + QStringLiteral("&width=%1&height=%2&dpi=%3")
              .arg(params.width).arg(params.height).arg(params.dpi);
    if (!params.route.isEmpty())
        query += QStringLiteral("&route=") + encoded(params.route);
    if (!prepareToken.isEmpty())
        query += QStringLiteral("&prepareToken=") + encoded(prepareToken);
    url.setQuery(query, QUrl::StrictMode);

    // Query and user info are stripped from the logged URL so the prepare token stays out of the
    // log; only the token's length is recorded.
    NR_LOG_INFO(QStringLiteral("Guac connect"),
                {QStringLiteral("url"), url.toString(QUrl::RemoveQuery | QUrl::RemoveUserInfo)},
                {QStringLiteral("protocol"), protocolName(params.protocol)},
                {QStringLiteral("prepared"), prepareToken.isEmpty() ? QStringLiteral("no") : QStringLiteral("yes")},
                {QStringLiteral("cookieLen"), QString::number(accessToken.size())});

    // A fresh tunnel starts with no leftover bytes and a zero canvas, so its first valid "size"
    // instruction always emits canvasSizeChanged.
    m_parser.clear();
    m_canvasWidth = 0;
    m_canvasHeight = 0;

    dropSocket();
    m_socket = new QWebSocket(QString(), QWebSocketProtocol::Version13, this);
    m_socket->setSslConfiguration(NRRestClient::sslConfiguration());
    QNetworkRequest request(url);
    if (!accessToken.isEmpty())
        request.setRawHeader("Cookie", "nr_access=" + accessToken.toUtf8());
    connect(m_socket, &QWebSocket::connected, this, &NRGuacClient::onSocketConnected);
    connect(m_socket, &QWebSocket::textMessageReceived, this, &NRGuacClient::onTextMessage);
    connect(m_socket, &QWebSocket::binaryMessageReceived, this, &NRGuacClient::onBinaryMessage);
    connect(m_socket, &QWebSocket::disconnected, this, &NRGuacClient::onSocketDisconnected);
    connect(m_socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this, &NRGuacClient::onSocketError);
    connect(m_socket, &QWebSocket::sslErrors, this, &NRGuacClient::onSslErrors);
    // Wired to the timer rather than to this client, which is why dropSocket has to cut it
    // separately.
    connect(m_socket, &QWebSocket::pong, &m_deadSocketTimer, &QTimer::stop);

    // Reapplied on each tunnel so values set by setIntervalsForTest take effect.
    m_pingTimer.setInterval(m_pingIntervalMs);
    m_deadSocketTimer.setSingleShot(true);
    m_deadSocketTimer.setInterval(m_deadSocketDelayMs);
    setStatus(NRGuacStatus::Connecting);
    m_socket->open(request);
}

void NRGuacClient::onSocketConnected()
{
    NR_LOG_INFO(QStringLiteral("Guac WS connected"));
    // Pings and keep-alives begin only after the handshake completes.
    m_pingTimer.start();
    m_keepAliveTimer.start();
    setStatus(NRGuacStatus::Connected);
}

void NRGuacClient::onKeepAlive()
{
    if (m_socket && m_socket->state() == QAbstractSocket::ConnectedState)
        m_socket->sendTextMessage(QStringLiteral("3.nop;"));
}

void NRGuacClient::onPingTimer()
{
    // The timer stops itself once there is no connected socket, so it does not keep firing after a
    // drop it did not see.
    if (!m_socket || m_socket->state() != QAbstractSocket::ConnectedState) {
        m_pingTimer.stop();
        return;
    }
    m_socket->ping();
    // Not restarted when already running, so the deadline counts from the first unanswered ping;
    // later pings do not push it back.
    if (!m_deadSocketTimer.isActive())
        m_deadSocketTimer.start();
}

void NRGuacClient::onDeadSocket()
{
    NR_LOG_WARN(QStringLiteral("Guac WS stopped answering - treating it as dead"));
    m_pingTimer.stop();
    m_keepAliveTimer.stop();
    if (m_socket) {
        // The verdict is given here; the socket's own goodbye adds nothing.
        m_socket->disconnect(this);
        m_socket->abort();
    }
    // m_socket still points at the aborted socket; the next disconnectFromServer or openTunnel
    // drops it.
    Q_EMIT connectionError(QStringLiteral("Connection lost"));
    setStatus(NRGuacStatus::Error);
    Q_EMIT disconnected();
}

void NRGuacClient::onTextMessage(const QString &msg)
{
    // Text frames go back to UTF-8 so both frame kinds reach the parser as the same bytes.
    feed(msg.toUtf8());
}

void NRGuacClient::onBinaryMessage(const QByteArray &bytes)
{
    feed(bytes);
}

void NRGuacClient::feed(const QByteArray &bytes)
{
    // Once the stream is malformed, new bytes are dropped instead of growing the buffer.
    if (m_parser.isMalformed())
        return;
    m_parser.append(bytes);
    // Receivers of the emitted signals may reconnect and replace m_socket; the loop then stops so
    // instructions from the old stream are not handled for the new one.
    QWebSocket *const socket = m_socket;
    while (socket == m_socket) {
        auto instr = m_parser.next();
        if (!instr)
            break;
        handleInstruction(*instr);
    }
    // The socket check also keeps a tunnel opened during this loop, whose parser was cleared, from
    // being failed.
    if (socket == m_socket && m_parser.isMalformed())
        failMalformed();
}

void NRGuacClient::failMalformed()
{
    // The stream cannot be resynchronised: nothing after the bad bytes could be
    // read and the buffer would only grow.
    NR_LOG_WARN(QStringLiteral("Guac instruction malformed - closing the tunnel"),
                {QStringLiteral("bufferedBytes"), static_cast<qint64>(m_parser.bufferedBytes())});
    Q_EMIT connectionError(trText(QT_TRANSLATE_NOOP("NRGuacClient", "The gateway sent data that cannot be read.")));
    setStatus(NRGuacStatus::Error);
    m_keepAliveTimer.stop();
    m_pingTimer.stop();
    m_deadSocketTimer.stop();
    // The socket's slots stay connected here, so its disconnected signal still reaches
    // onSocketDisconnected afterwards.
    if (m_socket)
        m_socket->close(QWebSocketProtocol::CloseCodeProtocolError);
}

void NRGuacClient::handleInstruction(const NRGuacInstruction &instr)
{
    // Acts only when the first argument parses as 0; non-positive sizes are ignored and an
    // unchanged size emits nothing.
    if (instr.opcode == QLatin1String("size") && instr.args.size() >= 3 && instr.intArg(0) == 0) {
        const int w = instr.intArg(1).value_or(0);
        const int h = instr.intArg(2).value_or(0);
        if (w > 0 && h > 0 && (w != m_canvasWidth || h != m_canvasHeight)) {
            m_canvasWidth = w;
            m_canvasHeight = h;
            Q_EMIT canvasSizeChanged();
        }
    } else if (instr.opcode == QLatin1String("error") && !instr.args.isEmpty()) {
        // The first argument of the server's "error" instruction is passed on as the message text.
        Q_EMIT connectionError(instr.args.first());
        setStatus(NRGuacStatus::Error);
    }
    // Every instruction is passed on, including the "size" and "error" ones handled above.
    Q_EMIT instructionReceived(instr);
}

void NRGuacClient::sendInstruction(const QString &opcode, const QStringList &args)
{
    // Dropped silently unless connected. sendInstruction("key", {"65", "1"}) sends
    // "3.key,2.65,1.1;".
    if (!m_socket || m_socket->state() != QAbstractSocket::ConnectedState)
        return;
    m_socket->sendTextMessage(QString::fromUtf8(encodeGuacInstruction(opcode, args)));
}

void NRGuacClient::onSocketDisconnected()
{
    NR_LOG_INFO(QStringLiteral("Guac WS closed"));
    stopTimers();
    setStatus(NRGuacStatus::Disconnected);
    Q_EMIT disconnected();
}

void NRGuacClient::onSocketError()
{
    if (!m_socket)
        return;
    const QString error = m_socket->errorString();
    NR_LOG_WARN(QStringLiteral("Guac WS error"), {QStringLiteral("error"), error});
    QString text;
    // A handshake refused with an HTTP status shows up only in the error text; its three digits
    // are extracted and mapped like a prepare failure, e.g. 404 gives the not-found text. A 403
    // while the gateway waits for the person at the PC means that person refused or did not
    // answer.
    static const QRegularExpression statusPattern(QStringLiteral("Unhandled http status code: (\\d{3})"));
    const auto match = statusPattern.match(error);
    if (m_asksPerson && error.contains(QLatin1String("Unhandled http status code: 403")))
        text = trText(
            QT_TRANSLATE_NOOP("NRGuacClient", "The person at the PC declined the connection or did not answer."));
    else if (match.hasMatch())
        text = prepareErrorText(match.captured(1).toInt(), QString());
    else
        text = error;
    Q_EMIT connectionError(text);
    setStatus(NRGuacStatus::Error);
}

void NRGuacClient::onSslErrors(const QList<QSslError> &errors)
{
    QStringList descriptions;
    // The errors are only reported; ignoreSslErrors is not called, so the handshake does not go on
    // past them.
    for (const QSslError &e : errors)
        descriptions.append(e.errorString());
    const QString joined = descriptions.join(QStringLiteral("; "));
    NR_LOG_WARN(QStringLiteral("Guac WS SSL errors"), {QStringLiteral("errors"), joined});
    Q_EMIT connectionError(QStringLiteral("SSL: ") + joined);
}

void NRGuacClient::disconnectFromServer()
{
    stopTimers();
    // Status becomes Disconnected only when something was in progress, so a call on an idle
    // client, or a repeated call, emits nothing.
    const bool hadWork = m_pendingPrepare || m_socket;
    if (m_pendingPrepare) {
        QNetworkReply *reply = m_pendingPrepare;
        // Cleared before abort so the finished signal that abort raises is ignored by
        // onPrepareFinished.
        m_pendingPrepare.clear();
        reply->abort();
    }
    if (m_socket) {
        // Closed without our slots: this side ended it, so no `disconnected`.
        m_socket->disconnect(this);
        m_socket->close(QWebSocketProtocol::CloseCodeNormal, QString());
        dropSocket();
    }
    if (hadWork)
        setStatus(NRGuacStatus::Disconnected);
}

void NRGuacClient::dropSocket()
{
    if (!m_socket)
        return;
    m_socket->disconnect(this);
    // The pong link targets the timer, so disconnect(this) above does not cover it.
    QObject::disconnect(m_socket, nullptr, &m_deadSocketTimer, nullptr);
    // Later, not now: this may run inside one of the socket's own signals.
    m_socket->deleteLater();
    m_socket = nullptr;
}

void NRGuacClient::stopTimers()
{
    m_pingTimer.stop();
    m_keepAliveTimer.stop();
    m_deadSocketTimer.stop();
}

void NRGuacClient::setStatus(NRGuacStatus status)
{
    // Setting the current status again emits nothing.
    if (m_status == status)
        return;
    m_status = status;
    Q_EMIT statusChanged();
}

void NRGuacClient::setRoute(const QString &route)
{
    if (m_route == route)
        return;
    m_route = route;
    Q_EMIT routeChanged();
}

} // namespace Norvik::Network
