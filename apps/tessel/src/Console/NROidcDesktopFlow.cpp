/*
 * Signs a user in through the system browser using the OAuth authorization-code flow with PKCE,
 * then trades the issuer's ID token at the REST server for access and refresh tokens. start()
 * builds the verifier, state and nonce, opens a localhost listener for the redirect, and opens the
 * browser. The callback handler checks the state, after which exchangeCode and exchangeIdToken run
 * in turn, each reply moving the state forward. A generation counter, bumped by start, cancel and
 * fail, makes replies from an abandoned attempt do nothing, and one single-shot timer bounds the
 * whole attempt up to the final reply.
 */
#include "Console/NROidcDesktopFlow.h"

#include "Norvik/Core/NRLogger.h"
#include "Norvik/Core/NROAuthBrowser.h"
#include "Norvik/Network/NRRestClient.h"

#include <QCryptographicHash>
#include <QGuiApplication>
#include <QHostAddress>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>
#include <QWindow>

using Norvik::Network::NRRestClient;
using Norvik::Network::NRRestResponse;

namespace Norvik::Tessel {

namespace {

// Unpadded base64url, which can go into a URL without further escaping.
QString base64Url(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

// Example: an issuer with two trailing slashes loses both, so "/oauth2/authorize" joins it with a
// single slash.
QString withoutTrailingSlashes(QString text)
{
    while (text.endsWith(QLatin1Char('/')))
        text.chop(1);
    return text;
}

} // namespace

NROidcDesktopFlow::NROidcDesktopFlow(NRRestClient *client, QObject *parent)
    : QObject(parent)
    , m_client(client)
    , m_network(new QNetworkAccessManager(this))
    , m_timer(new QTimer(this))
{
    m_timer->setSingleShot(true);
    // Fires once per attempt if the whole flow has not finished within the sign-in timeout.
    connect(m_timer, &QTimer::timeout, this, [this] {
        fail(tr("The browser sign-in timed out. Please try again."));
    });
}

// Stops the timer and closes the listener so nothing runs against a destroyed object.
NROidcDesktopFlow::~NROidcDesktopFlow()
{
    cancel();
}

void NROidcDesktopFlow::setTimeoutsForTest(int signInMs, int signOutMs)
{
    m_signInTimeoutMs = signInMs;
    m_signOutTimeoutMs = signOutMs;
}

// Draws 32-bit values from the system generator and takes their bytes low byte first until `bytes`
// are filled; 32 bytes encode to 43 characters and 16 bytes to 22.
QString NROidcDesktopFlow::randomString(int bytes)
{
    QByteArray raw;
    raw.reserve(bytes);
    while (raw.size() < bytes) {
        quint32 draw = QRandomGenerator::system()->generate();
        for (int i = 0; i < 4 && raw.size() < bytes; ++i) {
            raw.append(char(draw & 0xFF));
            draw >>= 8;
        }
    }
    return base64Url(raw);
}

QString NROidcDesktopFlow::codeChallenge(const QString &verifier)
{
    // PKCE S256: the SHA-256 of the verifier's UTF-8 bytes in unpadded base64url, which is 43
    // characters for the 32-byte hash.
    return base64Url(QCryptographicHash::hash(verifier.toUtf8(), QCryptographicHash::Sha256));
}

void NROidcDesktopFlow::setState(State state)
{
    // Emits only on a real change.
    if (m_state == state)
        return;
    m_state = state;
    Q_EMIT stateChanged(state);
}

void NROidcDesktopFlow::start(const QString &issuer, const QString &clientId, const QString &scope)
{
    // A second start abandons the first attempt, including its listener and any pending replies.
    if (m_state != State::Idle) {
        NR_LOG_INFO(QStringLiteral("Aborting in-flight OIDC flow before starting new one"));
        cancel();
    }
    ++m_generation;
    m_issuer = withoutTrailingSlashes(issuer);
    m_clientId = clientId;
    m_scope = scope;
    // Each attempt gets a fresh verifier, state and nonce. The state is checked on the callback,
    // the nonce goes with the ID token exchange, and the verifier is sent only in the token
    // request.
    m_codeVerifier = randomString(32);
    m_stateValue = randomString(16);
    m_nonce = randomString(16);

    // Listens only on localhost, at a fixed port; if another program holds that port, the attempt
    // fails here.
    m_listener = new QTcpServer(this);
    if (!m_listener->listen(QHostAddress::LocalHost, kLoopbackPort)) {
        fail(QStringLiteral("Could not bind loopback listener on port %1: %2").arg(kLoopbackPort).arg(m_listener->errorString()));
        return;
    }
    // The same redirect URI is sent again in the token request.
    m_redirectUri = QStringLiteral("http://127.0.0.1:%1%2").arg(kLoopbackPort).arg(QStringLiteral("/callback"));
    connect(m_listener, &QTcpServer::newConnection, this, &NROidcDesktopFlow::onIncomingConnection);

    QUrl url(m_issuer + QStringLiteral("/oauth2/authorize"));
    QUrlQuery query;
    // Each value is percent-encoded as it is added.
    const auto add = [&query](const char *key, const QString &value) {
        query.addQueryItem(QLatin1String(key), QString::fromLatin1(QUrl::toPercentEncoding(value)));
    };
    add("client_id", m_clientId);
    add("response_type", QStringLiteral("code"));
    add("redirect_uri", m_redirectUri);
    add("scope", m_scope);
    add("state", m_stateValue);
    add("nonce", m_nonce);
    add("code_challenge", codeChallenge(m_codeVerifier));
    add("code_challenge_method", QStringLiteral("S256"));
    url.setQuery(query);

    // Logs the authorize URL without its query, so the state, nonce and challenge stay out of the
    // log.
    NR_LOG_INFO(QStringLiteral("Opening OIDC authorize in system browser"),
                {QStringLiteral("url"), url.toString(QUrl::RemoveQuery)}, {QStringLiteral("redirect"), m_redirectUri});
    // The timer runs from here until the server's final reply, a failure or a cancel.
    m_timer->start(m_signInTimeoutMs);
    setState(State::AwaitingBrowser);
    // A false result still leaves the attempt waiting; it is only logged.
    if (!Core::NROAuthBrowser::openPrivate(url))
        NR_LOG_WARN(QStringLiteral("OIDC authorize opened via fallback (non-private) browser"));
}

void NROidcDesktopFlow::closeSignInListener()
{
    // Closing stops new connections; sockets already accepted are children of this object and
    // finish writing their answers.
    if (m_listener) {
        m_listener->close();
        m_listener->deleteLater();
        m_listener.clear();
    }
}

void NROidcDesktopFlow::cancel()
{
    // Bumps the generation so any pending token reply is ignored.
    ++m_generation;
    if (m_timer)
        m_timer->stop();
    closeSignInListener();
    // Only a running attempt returns to Idle; Failed and Idle stay as they are.
    if (m_state == State::AwaitingBrowser || m_state == State::ExchangingCode || m_state == State::ExchangingIdToken)
        setState(State::Idle);
}

void NROidcDesktopFlow::fail(const QString &reason)
{
    // Does the same teardown as cancel, but ends in Failed and reports the reason through
    // loginFailed.
    NR_LOG_ERROR(QStringLiteral("OIDC desktop flow failed"), {QStringLiteral("reason"), reason});
    ++m_generation;
    m_timer->stop();
    closeSignInListener();
    setState(State::Failed);
    Q_EMIT loginFailed(reason);
}

void NROidcDesktopFlow::onIncomingConnection()
{
    // Takes every waiting connection, since one newConnection signal can cover several.
    while (m_listener && m_listener->hasPendingConnections()) {
        QTcpSocket *socket = m_listener->nextPendingConnection();
        // The socket outlives the listener: the page is still being written
        // when the listener closes.
        socket->setParent(this);
        // Any local program can connect; idle connections must not pile up
        // for the half hour that the sign-in may wait.
        if (m_signInConnections >= kMaxLoopbackConnections) {
            // Logs only the first refusal, until a connection closes again.
            if (!m_connectionCapLogged) {
                m_connectionCapLogged = true;
                NR_LOG_WARN(QStringLiteral("Loopback connection refused: too many open connections"),
                            {QStringLiteral("open"), m_signInConnections});
            }
            socket->abort();
            socket->deleteLater();
            continue;
        }
        // The count drops when the socket is destroyed, however its connection ended.
        ++m_signInConnections;
        connect(socket, &QObject::destroyed, this, [this] {
            --m_signInConnections;
            m_connectionCapLogged = false;
        });
        NR_LOG_INFO(QStringLiteral("Loopback TCP connection accepted"),
                    {QStringLiteral("peer"), socket->peerAddress().toString()},
                    {QStringLiteral("localPort"), QString::number(socket->localPort())});
        // Each accepted socket gets its own buffer, deadline and answer.
        readRequestHead(socket, &NROidcDesktopFlow::handleLoopbackRequest);
    }
}

// A browser may send its request in several pieces: the bytes are kept until
// the head is complete (an empty line), and a head that grows past the cap is
// answered as a bad request.
void NROidcDesktopFlow::readRequestHead(QTcpSocket *socket,
                                        void (NROidcDesktopFlow::*handler)(QTcpSocket *, const QByteArray &))
{
    // A socket deletes itself once the peer disconnects, and its partial head is dropped when the
    // socket is destroyed.
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QObject::destroyed, this, [this, socket] { m_heads.remove(socket); });
    // Also bounds a peer that never reads the answer nor closes.
    auto *deadline = new QTimer(socket);
    deadline->setSingleShot(true);
    deadline->setTimerType(Qt::PreciseTimer); // a coarse timer may end it early
    connect(deadline, &QTimer::timeout, socket, [socket] {
        // nrAnswered marks a socket that has already been answered; only a socket that never was
        // is logged as timed out.
        if (!socket->property("nrAnswered").toBool())
            NR_LOG_INFO(QStringLiteral("Loopback connection closed: no request in time"));
        socket->abort();
        socket->deleteLater();
    });
    deadline->start(kLoopbackReadTimeoutMs);
    connect(socket, &QTcpSocket::readyRead, this, [this, socket, handler] {
        // Bytes that arrive after the answer are read and discarded.
        if (!m_heads.contains(socket) && socket->property("nrAnswered").toBool()) {
            socket->readAll();
            return;
        }
        QByteArray &head = m_heads[socket];
        head += socket->readAll();
        // A blank line ends the head; bare newlines are accepted as well as CRLF.
        const bool complete = head.contains("\r\n\r\n") || head.contains("\n\n");
        // Waits for more data only while the head is incomplete and within kMaxRequestHeadBytes;
        // an incomplete head over the cap is refused.
        if (!complete && head.size() <= kMaxRequestHeadBytes)
            return;
        // Taken out of m_heads before answering, so any later bytes go to the discard branch
        // above.
        const QByteArray data = m_heads.take(socket);
        socket->setProperty("nrAnswered", true);
        if (!complete) {
            NR_LOG_WARN(QStringLiteral("Loopback request: head too large"), {QStringLiteral("bytes"), int(data.size())});
            refuse(socket, QStringLiteral("Bad request"));
            return;
        }
        (this->*handler)(socket, data);
    });
}

void NROidcDesktopFlow::handleLoopbackRequest(QTcpSocket *socket, const QByteArray &data)
{
    QString method, target;
    if (!parseRequestLine(data, &method, &target)) {
        NR_LOG_WARN(QStringLiteral("Loopback request: malformed request line"),
                    {QStringLiteral("raw"), QString::fromUtf8(data.left(200))});
        refuse(socket, QStringLiteral("Bad request"));
        return;
    }
    QString userAgent, referer;
    // Scans each line for user-agent and referer only to log them, trimmed: the agent to 120
    // characters, the referer without its query and to 200.
    for (const QByteArray &headerLine : data.split('\n')) {
        const qsizetype colon = headerLine.indexOf(':');
        if (colon < 0)
            continue;
        const QByteArray name = headerLine.left(colon).trimmed().toLower();
        if (name == "user-agent")
            userAgent = QString::fromUtf8(headerLine.mid(colon + 1).trimmed().left(120));
        else if (name == "referer")
            referer = QString::fromUtf8(headerLine.mid(colon + 1).trimmed());
    }
    // The target is logged without its query, so the code and state never reach the log.
    NR_LOG_INFO(QStringLiteral("Loopback HTTP request"), {QStringLiteral("method"), method},
                {QStringLiteral("target"), target.section(QLatin1Char('?'), 0, 0)},
                {QStringLiteral("userAgent"), userAgent},
                {QStringLiteral("referer"), QUrl(referer).toString(QUrl::RemoveQuery).left(200)});

    // Only GET is served; other methods are refused without affecting the sign-in.
    if (method != QLatin1String("GET")) {
        refuse(socket, QStringLiteral("Method not allowed"));
        return;
    }
    // Any other path gets an empty 404 and the sign-in keeps waiting.
    if (target.section(QLatin1Char('?'), 0, 0) != QLatin1String("/callback")) {
        socket->write("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        socket->flush();
        socket->disconnectFromHost();
        return;
    }
    // A host is put in front of the target so that it parses as a URL and its query can be read.
    const QUrlQuery query(QUrl(QStringLiteral("http://127.0.0.1") + target));
    const QString error = query.queryItemValue(QStringLiteral("error"), QUrl::FullyDecoded);
    const QString code = query.queryItemValue(QStringLiteral("code"), QUrl::FullyDecoded);
    const QString state = query.queryItemValue(QStringLiteral("state"), QUrl::FullyDecoded);

    // Only the browser that this sign-in sent out knows its state value: any
    // other page that points the browser here neither ends nor fails the
    // sign-in.
    if (m_state != State::AwaitingBrowser || m_stateValue.isEmpty() || state != m_stateValue) {
        // A callback that arrives after the attempt has left AwaitingBrowser is refused the same
        // way.
        NR_LOG_WARN(QStringLiteral("Loopback callback without this sign-in's state - ignored"));
        refuse(socket, QStringLiteral("Bad request"));
        return;
    }
    // Answers the browser first, then closes the listener so no further connection can arrive,
    // then checks the code.
    if (error.isEmpty()) {
        writeHttpResponse(socket, successPage());
        closeSignInListener();
        onCallback(code, state);
        return;
    }
    // Four standard OAuth error codes get a translated text for the page; any other code is shown
    // as received.
    QString shown;
    if (error == QLatin1String("access_denied"))
        shown = tr("인증이 취소되었습니다.");
    else if (error == QLatin1String("invalid_scope"))
        shown = tr("권한 범위가 유효하지 않습니다.");
    else if (error == QLatin1String("server_error"))
        shown = tr("서버 오류가 발생했습니다.");
    else if (error == QLatin1String("temporarily_unavailable"))
        shown = tr("서비스가 일시적으로 이용할 수 없습니다.");
    else
        shown = error;
    // The page shows the error, and the attempt ends in Failed.
    writeHttpResponse(socket, failurePage(shown));
    fail(QStringLiteral("Vestra returned error: %1").arg(error));
}

bool NROidcDesktopFlow::parseRequestLine(const QByteArray &data, QString *method, QString *target)
{
    // Example: "GET /callback?code=a HTTP/1.1\r\n..." gives method "GET" and target
    // "/callback?code=a"; a line with fewer than two spaces fails.
    const qsizetype end = data.indexOf("\r\n");
    const QByteArray line = end > 0 ? data.left(end) : data;
    const qsizetype first = line.indexOf(' ');
    const qsizetype second = first < 0 ? -1 : line.indexOf(' ', first + 1);
    if (second < 0)
        return false;
    *method = QString::fromUtf8(line.left(first));
    *target = QString::fromUtf8(line.mid(first + 1, second - first - 1));
    return true;
}

QByteArray NROidcDesktopFlow::httpResponse(const QString &body, int status)
{
    const QByteArray bytes = body.toUtf8();
    // The content type follows the body: a body starting with a doctype or an html tag is sent as
    // HTML, anything else as plain text.
    const bool html = bytes.startsWith("<!DOCTYPE") || bytes.startsWith("<html");
    // Any status other than 400 is sent as 200 OK.
    const QByteArray statusLine = status == 400 ? QByteArrayLiteral("HTTP/1.1 400 Bad Request")
                                                : QByteArrayLiteral("HTTP/1.1 200 OK");
    // Content-Length counts the UTF-8 bytes, not the characters.
    return statusLine + "\r\nContent-Type: " + (html ? "text/html" : "text/plain")
           + "; charset=utf-8\r\nContent-Length: " + QByteArray::number(bytes.size())
           + "\r\nConnection: close\r\n\r\n" + bytes;
}

void NROidcDesktopFlow::writeHttpResponse(QTcpSocket *socket, const QString &body, int status)
{
    socket->write(httpResponse(body, status));
    socket->flush();
    // Qt closes the connection only after the pending bytes are written; the disconnected signal
    // then deletes the socket.
    socket->disconnectFromHost();
}

void NROidcDesktopFlow::onCallback(const QString &code, const QString &state)
{
    // A state other than this attempt's fails the whole attempt here, unlike in the loopback
    // handler, where it is only refused.
    if (state != m_stateValue) {
        fail(QStringLiteral("OIDC state mismatch \u2014 possible CSRF (got '%1')").arg(state));
        return;
    }
    // An empty code in a callback without an error fails the attempt, even though the browser has
    // already been shown the success page.
    if (code.isEmpty()) {
        fail(QStringLiteral("Authorization code missing from callback"));
        return;
    }
    setState(State::ExchangingCode);
    exchangeCode(code);
}

void NROidcDesktopFlow::exchangeCode(const QString &code)
{
    QNetworkRequest request(QUrl(m_issuer + QStringLiteral("/oauth2/token")));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/x-www-form-urlencoded"));
    QUrlQuery form;
    const auto add = [&form](const char *key, const QString &value) {
        form.addQueryItem(QLatin1String(key), QString::fromLatin1(QUrl::toPercentEncoding(value)));
    };
    add("grant_type", QStringLiteral("authorization_code"));
    add("code", code);
    add("redirect_uri", m_redirectUri);
    // The verifier sent here matches the challenge sent with the authorize request.
    add("client_id", m_clientId);
    add("code_verifier", m_codeVerifier);
    QNetworkReply *reply = m_network->post(request, form.toString(QUrl::FullyEncoded).toUtf8());
    // Captured so that a reply arriving after a cancel, a failure or a new start is dropped.
    const int generation = m_generation;
    connect(reply, &QNetworkReply::finished, this, [this, reply, generation] { onTokenReply(reply, generation); });
}

void NROidcDesktopFlow::onTokenReply(QNetworkReply *reply, int generation)
{
    // Queued for deletion on every path, including the stale one.
    reply->deleteLater();
    if (generation != m_generation)
        return;
    if (reply->error() != QNetworkReply::NoError) {
        fail(QStringLiteral("Vestra token exchange HTTP error: %1").arg(reply->errorString()));
        return;
    }
    // A body that is not a JSON object, or that lacks id_token, yields an empty string and fails
    // below.
    const QString idToken =
        QJsonDocument::fromJson(reply->readAll()).object().value(QStringLiteral("id_token")).toString();
    if (idToken.isEmpty()) {
        fail(QStringLiteral("Vestra token response missing id_token"));
        return;
    }
    // The ID token is announced before the server exchange, whatever that exchange's result.
    Q_EMIT vestraIdTokenReceived(idToken);
    setState(State::ExchangingIdToken);
    exchangeIdToken(idToken);
}

void NROidcDesktopFlow::exchangeIdToken(const QString &idToken)
{
    // Without a client the attempt fails at once instead of waiting for the timeout.
    if (!m_client) {
        fail(QStringLiteral("REST client not initialised"));
        return;
    }
    const int generation = m_generation;
    m_client
        ->post(QStringLiteral("/auth/oidc/exchange-id-token"),
               QJsonObject{{QStringLiteral("idToken"), idToken}, {QStringLiteral("nonce"), m_nonce}})
        .then(this, [this, generation](const NRRestResponse &response) { onExchangeReply(response, generation); });
}

void NROidcDesktopFlow::onExchangeReply(const NRRestResponse &response, int generation)
{
    if (generation != m_generation)
        return;
    // Once the server answers, the attempt ends either way, so the timeout is stopped first.
    m_timer->stop();
    // Requires a 2xx status and no transport error.
    if (response.status >= 200 && response.status <= 299 && response.error.isEmpty()) {
        const QJsonObject data = response.data.value(QStringLiteral("data")).toObject();
        const QString access = data.value(QStringLiteral("accessToken")).toString();
        const QString refresh = data.value(QStringLiteral("refreshToken")).toString();
        const QJsonObject user = data.value(QStringLiteral("user")).toObject();
        // Both tokens are required; the user object may be empty.
        if (access.isEmpty() || refresh.isEmpty()) {
            fail(QStringLiteral("Tessel exchange missing accessToken/refreshToken"));
            return;
        }
        // Logs only the first 20 characters of the email.
        NR_LOG_INFO(QStringLiteral("OIDC desktop login success"),
                    {QStringLiteral("email"), user.value(QStringLiteral("email")).toString().left(20) + QStringLiteral("...")});
        // Back in front of the browser.
        if (qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
            // Only under a GUI application: every top-level window is shown, raised and asked to
            // take focus.
            for (QWindow *window : QGuiApplication::topLevelWindows()) {
                window->show();
                window->raise();
                window->requestActivate();
            }
        }
        // Idle is set before loginSucceeded is emitted, so a handler can start a new attempt at
        // once.
        setState(State::Idle);
        Q_EMIT loginSucceeded(access, refresh, user);
        return;
    }
    // The failure text carries the status and the whole reply body in compact form.
    fail(QStringLiteral("Tessel rejected id_token: HTTP %1 %2")
             .arg(response.status)
             .arg(QString::fromUtf8(QJsonDocument(response.data).toJson(QJsonDocument::Compact))));
}

} // namespace Norvik::Tessel
