#include "Norvik/Network/NRRestClient.h"

#include "Network/NRRestClientPrivate.h"
#include "Norvik/Core/NRLogger.h"
#include "Norvik/Network/NRNoCookieJar.h"

#include <QHostAddress>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QUrl>

#include <utility>

namespace Norvik::Network {

namespace {

const QByteArray kAuthorization = QByteArrayLiteral("Authorization");

} // namespace

// A bearer token, a secret header or a refresh token must not leave this PC
// unencrypted: over plain http such a request goes only to a loopback host.
bool NRRestClientPrivate::refusedInClear(const QNetworkRequest &request, bool secretInBody)
{
    const QUrl url = request.url();
    if (url.scheme() != QLatin1String("http") || NRRestClient::isLoopbackHost(url.host()))
        return false;
    const bool secret = secretInBody || !request.rawHeader(kAuthorization).isEmpty()
        || !request.rawHeader(QByteArrayLiteral("x-device-secret")).isEmpty()
        || !request.rawHeader(QByteArrayLiteral("x-agent-secret")).isEmpty();
    if (!secret)
        return false;
    NR_LOG_ERROR(QStringLiteral("Request not sent: plain http would carry a token or secret in the clear to a host "
                                "other than this PC; use an https:// server address"),
                 {QStringLiteral("host"), url.host()});
    return true;
}

namespace {

bool isInvalidCredentials(const QJsonObject &data)
{
    const QJsonValue error = data.value(QStringLiteral("error"));
    return error.isObject()
        && error.toObject().value(QStringLiteral("code")).toString() == QStringLiteral("AUTH_INVALID_CREDENTIALS");
}

// A "." or ".." segment would be resolved away by the server and point the
// request at another resource; such a path only arises from an outside value.
// QUrl decodes "%2E" to ".", so encoding cannot protect these two values.
bool hasDotSegment(const QUrl &url)
{
    const QStringList segments = url.path(QUrl::FullyEncoded).split(QLatin1Char('/'));
    for (const QString &segment : segments) {
        if (segment == QLatin1String(".") || segment == QLatin1String(".."))
            return true;
    }
    return false;
}

NRRestResponse clientFailure(qint32 status, const QString &error)
{
    NRRestResponse response;
    response.status = status;
    response.error = error;
    return response;
}

} // namespace

// ---------------------------------------------------------------------------
// NRRestClientPrivate

NRRestClientPrivate::NRRestClientPrivate(NRRestClient *owner)
    : q(owner)
    , manager(std::make_unique<QNetworkAccessManager>())
{
    manager->setCookieJar(new NRNoCookieJar(manager.get()));
}

NRRestClientPrivate::~NRRestClientPrivate()
{
    // Replies still on the wire go with the client; their futures end cancelled
    // when the last reference to their promise is dropped. Aborting emits
    // finished(), so the handlers are cut off first.
    const auto replies = m_inFlight.keys();
    const auto refreshes = m_refreshReplies.values();
    for (QNetworkReply *reply : replies + refreshes)
        QObject::disconnect(reply, nullptr, q, nullptr);
    for (QNetworkReply *reply : replies + refreshes) {
        reply->abort();
        delete reply;
    }
    m_inFlight.clear();
    m_refreshReplies.clear();
    pendingQueue.clear();
    manager.reset();
}

void NRRestClientPrivate::fulfil(const NRRestPromise &promise, const NRRestResponse &response)
{
    if (!promise)
        return;
    if (promise->future().isFinished())
        return;
    if (!promise->isCanceled())
        promise->addResult(response);
    promise->finish();
}

QFuture<NRRestResponse> NRRestClientPrivate::start(NRHttpMethod method, const QString &path, const QJsonObject &body)
{
    auto promise = std::make_shared<QPromise<NRRestResponse>>();
    QFuture<NRRestResponse> future = promise->future();
    promise->start();
    sendRequest(method, path, body, promise, false);
    return future;
}

QNetworkRequest NRRestClientPrivate::buildRequest(const QString &path) const
{
    QNetworkRequest request(QUrl(baseUrl + path));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    if (!accessToken.isEmpty())
        request.setRawHeader(kAuthorization, QByteArrayLiteral("Bearer ") + accessToken.toUtf8());
    if (!deviceSecret.isEmpty())
        request.setRawHeader(QByteArrayLiteral("x-device-secret"), deviceSecret.toUtf8());
    if (!agentSecret.isEmpty())
        request.setRawHeader(QByteArrayLiteral("x-agent-secret"), agentSecret.toUtf8());
    request.setTransferTimeout(transferTimeoutMs);
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    // Qt would carry the bearer token and the secrets along a redirect to any
    // other host; only redirects within the server's own origin are followed.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    return request;
}

void NRRestClientPrivate::sendRequest(NRHttpMethod method, const QString &path, const QJsonObject &body,
                                      const NRRestPromise &promise, bool retried)
{
    if (refreshInFlight && !retried) {
        pendingQueue.enqueue(NRPendingRequest{method, path, body, promise});
        return;
    }

    const QNetworkRequest request = buildRequest(path);
    const QByteArray payload = body.isEmpty() ? QByteArray() : QJsonDocument(body).toJson(QJsonDocument::Compact);

    QNetworkReply *reply = nullptr;
    if (!hasDotSegment(request.url()) && !NRRestClientPrivate::refusedInClear(request, false)) {
        switch (method) {
        case NRHttpMethod::Get: reply = manager->get(request); break;
        case NRHttpMethod::Post: reply = manager->post(request, payload); break;
        case NRHttpMethod::Put: reply = manager->put(request, payload); break;
        case NRHttpMethod::Patch: reply = manager->sendCustomRequest(request, QByteArrayLiteral("PATCH"), payload); break;
        case NRHttpMethod::Delete: reply = manager->deleteResource(request); break;
        }
    }
    if (!reply) {
        fulfil(promise, clientFailure(0, QStringLiteral("Failed to create network request")));
        return;
    }

    m_inFlight.insert(reply, InFlight{NRPendingRequest{method, path, body, promise}, retried, sessionGeneration});
    QObject::connect(reply, &QNetworkReply::finished, q, [this, reply] { handleReply(reply); });
}

void NRRestClientPrivate::handleReply(QNetworkReply *reply)
{
    const auto it = m_inFlight.find(reply);
    if (it == m_inFlight.end())
        return;
    const InFlight sent = std::move(it.value());
    m_inFlight.erase(it);

    NRRestResponse response = NRRestResponse::fromReply(reply);

    const bool refreshPath = response.status == 401
        && !sent.retried
        && !refreshToken.isEmpty()
        && sent.sessionGeneration == sessionGeneration
        && !isInvalidCredentials(response.data);
    if (!refreshPath) {
        fulfil(sent.request.promise, response);
        return;
    }

    if (refreshDeadline.hasExpired()) {
        startRefresh(sent.request);
        return;
    }

    // A refresh failed a moment ago; asking again now would hammer a server
    // that is already struggling.
    fulfil(sent.request.promise,
           clientFailure(lastRefreshStatus, QStringLiteral("Token refresh is waiting before it tries again (status %1)")
                                                .arg(lastRefreshStatus)));
}

void NRRestClientPrivate::startRefresh(const NRPendingRequest &request)
{
    if (refreshInFlight) {
        pendingQueue.enqueue(request);
        return;
    }
    refreshInFlight = true;
    pendingQueue.enqueue(request);

    QNetworkRequest refresh = buildRequest(QStringLiteral("/auth/refresh"));
    refresh.setRawHeader(kAuthorization, QByteArray());
    const QJsonObject body{{QStringLiteral("refreshToken"), refreshToken}};
    QNetworkReply *reply = NRRestClientPrivate::refusedInClear(refresh, true)
        ? nullptr
        : manager->post(refresh, QJsonDocument(body).toJson(QJsonDocument::Compact));
    if (!reply) {
        refreshInFlight = false;
        failPendingQueue(0, QStringLiteral("Token refresh failed: could not send request"));
        return;
    }
    const quint64 generation = refreshGeneration;
    m_refreshReplies.insert(reply);
    QObject::connect(reply, &QNetworkReply::finished, q,
                     [this, reply, generation] { handleRefreshReply(reply, generation); });
}

void NRRestClientPrivate::handleRefreshReply(QNetworkReply *reply, quint64 generation)
{
    if (!m_refreshReplies.remove(reply))
        return;
    const NRRestResponse response = NRRestResponse::fromReply(reply);
    if (generation != refreshGeneration)
        return; // a token was set or cleared meanwhile, and the queue was dealt with then

    refreshInFlight = false;
    const qint32 status = response.status;

    if (status >= 200 && status <= 299 && response.error.isEmpty()) {
        resetRefreshWait();
        const QJsonObject data = response.data.value(QStringLiteral("data")).toObject();
        const QString newAccess = data.value(QStringLiteral("accessToken")).toString();
        const QString newRefresh = data.value(QStringLiteral("refreshToken")).toString();
        if (!newAccess.isEmpty())
            accessToken = newAccess;
        if (!newRefresh.isEmpty())
            refreshToken = newRefresh;
        Q_EMIT q->tokensRefreshed(accessToken, refreshToken);
        resendPendingQueue(true);
        return;
    }

    const bool refused = status >= 400 && status <= 499 && status != 408 && status != 429;
    if (!refused) {
        NR_LOG_WARN(QStringLiteral("Token refresh got no usable answer; keeping the sign-in"),
                    {QStringLiteral("status"), status}, {QStringLiteral("retryInMs"), refreshBackoffMs});
        refreshDeadline = QDeadlineTimer(refreshBackoffMs);
        lastRefreshStatus = status;
        refreshBackoffMs = qMin(refreshBackoffMs * 2, kMaxBackoffMs);
        failPendingQueue(status, QStringLiteral("Token refresh could not be completed (status %1); try again").arg(status));
        return;
    }

    resetRefreshWait();
    failPendingQueue(401, QStringLiteral("Authentication failed: token refresh returned %1").arg(status));
    Q_EMIT q->authenticationFailed();
}

void NRRestClientPrivate::failPendingQueue(qint32 status, const QString &error)
{
    const QQueue<NRPendingRequest> queue = std::exchange(pendingQueue, {});
    const NRRestResponse response = clientFailure(status, error);
    for (const NRPendingRequest &request : queue) {
        if (request.resume)
            request.resume(&response);
        else
            fulfil(request.promise, response);
    }
}

void NRRestClientPrivate::resendPendingQueue(bool retried)
{
    const QQueue<NRPendingRequest> queue = std::exchange(pendingQueue, {});
    for (const NRPendingRequest &request : queue) {
        if (request.resume)
            request.resume(nullptr);
        else
            sendRequest(request.method, request.path, request.body, request.promise, retried);
    }
}

void NRRestClientPrivate::resetRefreshWait()
{
    refreshDeadline = QDeadlineTimer();
    refreshBackoffMs = kInitialBackoffMs;
}

void NRRestClientPrivate::abandonRefresh(bool retried)
{
    ++refreshGeneration;
    resetRefreshWait();
    if (refreshInFlight) {
        refreshInFlight = false;
        resendPendingQueue(retried);
    }
}

// ---------------------------------------------------------------------------
// NRRestClient

NRRestClient::NRRestClient(QObject *parent)
    : QObject(parent)
    , d(std::make_unique<NRRestClientPrivate>(this))
{
}

NRRestClient::~NRRestClient() = default;

QFuture<NRRestResponse> NRRestClient::get(const QString &path)
{
    return d->start(NRHttpMethod::Get, path, {});
}

QFuture<NRRestResponse> NRRestClient::deleteResource(const QString &path)
{
    return d->start(NRHttpMethod::Delete, path, {});
}

QFuture<NRRestResponse> NRRestClient::post(const QString &path, const QJsonObject &body)
{
    return d->start(NRHttpMethod::Post, path, body);
}

QFuture<NRRestResponse> NRRestClient::patch(const QString &path, const QJsonObject &body)
{
    return d->start(NRHttpMethod::Patch, path, body);
}

void NRRestClient::setBaseUrl(const QString &url)
{
    d->baseUrl = url.endsWith(QLatin1Char('/')) ? url.chopped(1) : url;
}

QString NRRestClient::baseUrl() const
{
    return d->baseUrl;
}

void NRRestClient::setAccessToken(const QString &token)
{
    if (token == d->accessToken)
        return;
    d->accessToken = token;
    d->abandonRefresh(false);
}

void NRRestClient::setRefreshToken(const QString &token)
{
    if (token == d->refreshToken)
        return;
    d->refreshToken = token;
    d->abandonRefresh(false);
}

QString NRRestClient::accessToken() const
{
    return d->accessToken;
}

void NRRestClient::setDeviceSecret(const QString &secret)
{
    d->deviceSecret = secret;
}

void NRRestClient::setAgentSecret(const QString &secret)
{
    d->agentSecret = secret;
}

void NRRestClient::clearTokens()
{
    ++d->sessionGeneration;
    d->accessToken.clear();
    d->refreshToken.clear();
    // Queued requests go out without a bearer token; marking them retried lets
    // their 401 replies through as they are.
    d->abandonRefresh(true);
}

quint64 NRRestClient::sessionGeneration() const
{
    return d->sessionGeneration;
}

void NRRestClient::setTransferTimeout(int milliseconds)
{
    d->transferTimeoutMs = milliseconds;
}

int NRRestClient::transferTimeout() const
{
    return d->transferTimeoutMs;
}

bool NRRestClient::isLoopbackHost(const QString &host)
{
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    QHostAddress address;
    return address.setAddress(host) && address.isLoopback();
}

QSslConfiguration NRRestClient::sslConfiguration()
{
    return QSslConfiguration::defaultConfiguration();
}

QString NRRestClient::encodeComponent(const QString &value)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(value));
}

QString NRRestClient::formatPath(const QString &pattern, const QStringList &values)
{
    QString out;
    out.reserve(pattern.size() + 16 * values.size());
    const auto digitAt = [&pattern](qsizetype at) {
        return at < pattern.size() && pattern.at(at) >= QLatin1Char('0') && pattern.at(at) <= QLatin1Char('9');
    };
    for (qsizetype i = 0; i < pattern.size(); ++i) {
        const QChar c = pattern.at(i);
        if (c == QLatin1Char('%') && digitAt(i + 1)) {
            qsizetype end = i + 1;
            int number = 0;
            while (digitAt(end) && end - i <= 2) {
                number = number * 10 + (pattern.at(end).unicode() - '0');
                ++end;
            }
            if (number >= 1 && number <= values.size()) {
                out += encodeComponent(values.at(number - 1));
                i = end - 1;
                continue;
            }
        }
        out += c;
    }
    return out;
}

} // namespace Norvik::Network
