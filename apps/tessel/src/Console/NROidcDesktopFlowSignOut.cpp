/*
 * Signs the user out at the provider: signOut opens a loopback listener on a free port, starts a
 * single-shot timer and fetches the issuer's discovery document. onDiscoveryReply picks the
 * end-session address, and openEndSession sends the browser there with a post-logout redirect back
 * to the listener. Sign-out ends in finishSignOut, which runs on the first of three events: the
 * browser's callback, the timer, or a failed browser launch. m_signOutInProgress marks the pending
 * sign-out, and m_signOutGeneration drops discovery replies from an earlier sign-out.
 */
#include "Console/NROidcDesktopFlow.h"

#include "Norvik/Core/NRLogger.h"
#include "Norvik/Network/NRRestClient.h"

#include <QDesktopServices>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>

using Norvik::Network::NRRestClient;

namespace Norvik::Tessel {

namespace {

// Where the discovery document may send the browser: an https page, or plain
// http only when the account service itself is on this PC.
bool isAcceptableEndSession(const QUrl &endpoint, const QUrl &issuer)
{
    // The scheme is lowercased, so any other scheme (file, custom, empty) is refused. Plain http
    // needs both the issuer and the endpoint on hosts that NRRestClient::isLoopbackHost accepts.
    const QString scheme = endpoint.scheme().toLower();
    if (scheme == QLatin1String("https"))
        return !endpoint.host().isEmpty();
    return scheme == QLatin1String("http") && NRRestClient::isLoopbackHost(issuer.host())
           && NRRestClient::isLoopbackHost(endpoint.host());
}

} // namespace

void NROidcDesktopFlow::signOut(const QString &issuer, const QString &clientId, const QString &idTokenHint)
{
    // A second call supersedes the first without emitting signOutCompleted for it. The generation
    // bump below makes the first call's discovery reply a no-op.
    if (m_signOutInProgress) {
        NR_LOG_INFO(QStringLiteral("Aborting in-flight sign-out before starting new one"));
        if (m_signOutListener) {
            m_signOutListener->close();
            m_signOutListener->deleteLater();
            m_signOutListener.clear();
        }
        if (m_signOutTimer)
            m_signOutTimer->stop();
        m_signOutInProgress = false;
    }
    QString base = issuer;
    // Trailing slashes are stripped, so "issuer//" and "issuer" give the same base and the paths
    // appended below join with exactly one slash.
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    m_signOutIssuer = base;

    m_signOutListener = new QTcpServer(this);
    // Port 0 lets the OS choose a free port. On failure the caller still gets signOutCompleted at
    // once, with no timer started and m_signOutInProgress left as it was.
    if (!m_signOutListener->listen(QHostAddress::LocalHost, 0)) {
        NR_LOG_WARN(QStringLiteral("Sign-out loopback listener failed \u2014 emitting completion immediately"),
                    {QStringLiteral("error"), m_signOutListener->errorString()});
        m_signOutListener->deleteLater();
        m_signOutListener.clear();
        Q_EMIT signOutCompleted();
        return;
    }
    const QString postLogoutRedirect =
        QStringLiteral("http://127.0.0.1:%1%2").arg(m_signOutListener->serverPort()).arg(QStringLiteral("/logout-callback"));
    connect(m_signOutListener, &QTcpServer::newConnection, this, &NROidcDesktopFlow::onSignOutIncomingConnection);

    // The timer is created once and reused. start() restarts it, so each sign-out gets the full
    // m_signOutTimeoutMs.
    if (!m_signOutTimer) {
        m_signOutTimer = new QTimer(this);
        m_signOutTimer->setSingleShot(true);
        connect(m_signOutTimer, &QTimer::timeout, this, &NROidcDesktopFlow::onSignOutTimeout);
    }
    m_signOutInProgress = true;
    ++m_signOutGeneration;
    m_signOutTimer->start(m_signOutTimeoutMs);

    const QString fallback = base + QStringLiteral("/oauth2/logout");
    QNetworkRequest request(QUrl(base + QStringLiteral("/.well-known/openid-configuration")));
    // Redirects are followed, except from https to http.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    QNetworkReply *reply = m_network->get(request);
    // Captured after the increment, so only this call's reply matches m_signOutGeneration.
    const int generation = m_signOutGeneration;
    connect(reply, &QNetworkReply::finished, this, [=, this] {
        onDiscoveryReply(reply, generation, fallback, clientId, idTokenHint, postLogoutRedirect);
    });
}

void NROidcDesktopFlow::onDiscoveryReply(QNetworkReply *reply, int generation, const QString &fallback,
                                         const QString &clientId, const QString &idTokenHint,
                                         const QString &postLogoutRedirect)
{
    // The reply is released before the generation check, so stale replies are freed too.
    reply->deleteLater();
    if (generation != m_signOutGeneration)
        return;
    QString address = fallback;
    if (reply->error() != QNetworkReply::NoError) {
        NR_LOG_WARN(QStringLiteral("OIDC discovery fetch failed \u2014 using end_session fallback"),
                    {QStringLiteral("error"), reply->errorString()}, {QStringLiteral("fallback"), fallback});
    } else {
        // Bad JSON, a non-object body or a missing key all yield an empty string, which leads to
        // the fallback.
        const QString endpoint = QJsonDocument::fromJson(reply->readAll())
                                     .object()
                                     .value(QStringLiteral("end_session_endpoint"))
                                     .toString();
        if (endpoint.isEmpty()) {
            NR_LOG_WARN(QStringLiteral("Discovery missing end_session_endpoint \u2014 using fallback"),
                        {QStringLiteral("fallback"), fallback});
        } else if (!isAcceptableEndSession(QUrl(endpoint), QUrl(m_signOutIssuer))) {
            NR_LOG_WARN(QStringLiteral("Discovery end_session_endpoint is not an https address \u2014 using fallback"),
                        {QStringLiteral("fallback"), fallback});
        } else {
            address = endpoint;
        }
    }
    openEndSession(address, clientId, idTokenHint, postLogoutRedirect);
}

void NROidcDesktopFlow::openEndSession(const QString &address, const QString &clientId, const QString &idTokenHint,
                                       const QString &postLogoutRedirect)
{
    QUrl url(address);
    QUrlQuery query;
    // Each value is percent-encoded first, so '&', '=', ':' and '/' in the redirect address or
    // token cannot split the query.
    const auto add = [&query](const char *key, const QString &value) {
        query.addQueryItem(QLatin1String(key), QString::fromLatin1(QUrl::toPercentEncoding(value)));
    };
    add("client_id", clientId);
    add("post_logout_redirect_uri", postLogoutRedirect);
    if (!idTokenHint.isEmpty())
        add("id_token_hint", idTokenHint);
    url.setQuery(query);
    // The query, which holds the ID token hint, is stripped from the logged address. Only whether
    // a hint exists is logged.
    NR_LOG_INFO(QStringLiteral("Opening Vestra end_session in browser"),
                {QStringLiteral("url"), url.toString(QUrl::RemoveQuery)},
                {QStringLiteral("postLogoutRedirect"), postLogoutRedirect},
                {QStringLiteral("hasIdTokenHint"), idTokenHint.isEmpty() ? QStringLiteral("no") : QStringLiteral("yes")});
    // The timer is already running here, so it is stopped before completing at once.
    if (!QDesktopServices::openUrl(url)) {
        NR_LOG_WARN(QStringLiteral("Failed to launch system browser for end_session \u2014 completing immediately"));
        if (m_signOutTimer)
            m_signOutTimer->stop();
        finishSignOut();
    }
}

void NROidcDesktopFlow::onSignOutIncomingConnection()
{
    // The QPointer is rechecked on each pass. Reparenting keeps each socket alive after the
    // listener is deleted.
    while (m_signOutListener && m_signOutListener->hasPendingConnections()) {
        QTcpSocket *socket = m_signOutListener->nextPendingConnection();
        socket->setParent(this);
        readRequestHead(socket, &NROidcDesktopFlow::handleSignOutRequest);
    }
}

void NROidcDesktopFlow::handleSignOutRequest(QTcpSocket *socket, const QByteArray &data)
{
    QString method, target;
    // The parse result only feeds the log line. Any request on this port, whatever its method or
    // path, gets the page and ends the sign-out.
    parseRequestLine(data, &method, &target);
    socket->write(httpResponse(signedOutPage()));
    socket->flush();
    socket->disconnectFromHost();
    // A late request after completion only gets the page.
    if (!m_signOutInProgress)
        return;
    NR_LOG_INFO(QStringLiteral("Sign-out callback received \u2014 emitting completion"),
                {QStringLiteral("target"), target.section(QLatin1Char('?'), 0, 0)});
    if (m_signOutTimer)
        m_signOutTimer->stop();
    finishSignOut();
}

// Does not stop the timer: callers do, and when the timer is the caller it has already fired.
void NROidcDesktopFlow::finishSignOut()
{
    if (m_signOutListener) {
        m_signOutListener->close();
        m_signOutListener->deleteLater();
        m_signOutListener.clear();
    }
    m_signOutInProgress = false;
    Q_EMIT signOutCompleted();
}

void NROidcDesktopFlow::onSignOutTimeout()
{
    // Once sign-out has finished, a timeout that still arrives does nothing.
    if (!m_signOutInProgress)
        return;
    NR_LOG_WARN(QStringLiteral("Sign-out timeout \u2014 assuming Vestra processed and emitting completion"));
    finishSignOut();
}

} // namespace Norvik::Tessel
