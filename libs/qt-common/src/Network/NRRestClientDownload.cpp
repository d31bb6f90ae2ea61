#include "Norvik/Network/NRRestClient.h"

#include "Network/NRRestClientPrivate.h"

#include <QIODevice>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPromise>
#include <QUrl>

namespace Norvik::Network {

namespace {

struct DownloadState
{
    std::shared_ptr<QPromise<NRRestDownload>> promise;
    std::shared_ptr<QIODevice> sink;
    qint64 maxBytes = 0;
    qint64 bytes = 0;
    QString error;
    QByteArray errorBody;
};

constexpr qsizetype kMaxErrorBody = 16 * 1024;

void finish(const std::shared_ptr<QPromise<NRRestDownload>> &promise, const NRRestDownload &result)
{
    if (promise->future().isFinished())
        return;
    promise->addResult(result);
    promise->finish();
}

qint32 statusOf(QNetworkReply *reply)
{
    return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

void takeBytes(QNetworkReply *reply, DownloadState &state)
{
    const qint32 status = statusOf(reply);
    const QByteArray chunk = reply->readAll();
    // Error pages are not the file; a little of one is kept to tell an
    // expired token from refused credentials.
    if (status < 200 || status > 299) {
        if (state.errorBody.size() < kMaxErrorBody)
            state.errorBody += chunk.left(kMaxErrorBody - state.errorBody.size());
        return;
    }
    if (!state.error.isEmpty() || chunk.isEmpty())
        return;
    if (state.bytes + chunk.size() > state.maxBytes) {
        state.error = QStringLiteral("Download exceeded the expected size of %1 bytes").arg(state.maxBytes);
        reply->abort();
        return;
    }
    if (state.sink->write(chunk) != chunk.size()) {
        state.error = QStringLiteral("Failed to write the downloaded bytes: %1").arg(state.sink->errorString());
        reply->abort();
        return;
    }
    state.bytes += chunk.size();
}

// Whether a 401 is the server refusing the credentials themselves (no
// renewal can help) rather than an expired access token.
bool refusesCredentials(const QByteArray &errorBody)
{
    const QJsonValue error = QJsonDocument::fromJson(errorBody).object().value(QStringLiteral("error"));
    return error.toObject().value(QStringLiteral("code")).toString() == QStringLiteral("AUTH_INVALID_CREDENTIALS");
}

void startDownload(NRRestClient *client, const QString &path, const std::shared_ptr<DownloadState> &state, bool retried);

// A download waits for a renewal of the access token like the JSON calls do,
// and then goes out once more; a failed renewal ends it with the status the
// JSON calls get.
std::function<void(const NRRestResponse *)> resumeAfterRenewal(NRRestClient *client, const QString &path,
                                                               const std::shared_ptr<DownloadState> &state)
{
    QPointer<NRRestClient> alive(client);
    return [alive, path, state](const NRRestResponse *failure) {
        if (failure || !alive) {
            finish(state->promise, NRRestDownload{failure ? failure->status : 0, 0,
                                                  failure ? failure->error : QStringLiteral("The client went away")});
            return;
        }
        startDownload(alive, path, state, true);
    };
}

void startDownload(NRRestClient *client, const QString &path, const std::shared_ptr<DownloadState> &state, bool retried)
{
    NRRestClientPrivate *d = NRRestClientPrivate::get(client);
    if (d->refreshInFlight && !retried) {
        d->pendingQueue.enqueue(NRPendingRequest{NRHttpMethod::Get, path, {}, {}, resumeAfterRenewal(client, path, state)});
        return;
    }
    const QNetworkRequest request = d->buildRequest(path);
    QNetworkReply *reply = NRRestClientPrivate::refusedInClear(request, false) ? nullptr : d->manager->get(request);
    if (!reply) {
        finish(state->promise, NRRestDownload{0, 0, QStringLiteral("Failed to create network request")});
        return;
    }
    const quint64 generation = d->sessionGeneration;
    QPointer<NRRestClient> alive(client);
    // The handlers touch only the reply, the shared state and (through a
    // guarded pointer) the client, so they stay safe while it is torn down.
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply, state] { takeBytes(reply, *state); });
    QObject::connect(reply, &QNetworkReply::finished, reply, [reply, state, alive, path, generation, retried] {
        takeBytes(reply, *state);
        NRRestDownload result;
        result.status = statusOf(reply);
        result.bytes = state->bytes;
        result.error = state->error;
        const QNetworkReply::NetworkError networkError = reply->error();
        if (result.error.isEmpty() && networkError != QNetworkReply::NoError
            && (result.status == 0 || NRRestResponse::isTransportError(networkError))) {
            // A body cut off after the status line is a failed transfer, not a file.
            result.status = 0;
            result.error = reply->errorString();
        }
        reply->deleteLater();
        NRRestClientPrivate *d = alive ? NRRestClientPrivate::get(alive) : nullptr;
        const bool renew = d && result.status == 401 && !retried && !d->refreshToken.isEmpty()
            && generation == d->sessionGeneration && !refusesCredentials(state->errorBody);
        if (!renew) {
            finish(state->promise, result);
            return;
        }
        state->errorBody.clear();
        if (!d->refreshDeadline.hasExpired()) {
            // A renewal failed a moment ago; the JSON calls do not ask again yet either.
            finish(state->promise, NRRestDownload{d->lastRefreshStatus, 0,
                                                  QStringLiteral("Token refresh is waiting before it tries again (status %1)")
                                                      .arg(d->lastRefreshStatus)});
            return;
        }
        d->startRefresh(NRPendingRequest{NRHttpMethod::Get, path, {}, {}, resumeAfterRenewal(alive, path, state)});
    });
}

} // namespace

// A download path names a resource of the API itself. A full URL, "//host/..."
// (a network path) or a climb out of the API base is refused, so a server
// cannot point the device secret at another host or resource.
bool NRRestClient::isPathUnderBase(const QString &path)
{
    if (!path.startsWith(QLatin1Char('/')) || path.startsWith(QStringLiteral("//")))
        return false;
    for (const QChar c : path) {
        if (c == QLatin1Char('\\') || c.unicode() < 0x20 || c.unicode() == 0x7F || c.isSpace())
            return false;
    }
    const QString pathPart = path.section(QLatin1Char('?'), 0, 0).section(QLatin1Char('#'), 0, 0);
    const QStringList segments = QUrl::fromPercentEncoding(pathPart.toUtf8()).split(QLatin1Char('/'));
    for (const QString &segment : segments) {
        if (segment == QLatin1String(".") || segment == QLatin1String(".."))
            return false;
    }
    return true;
}

QFuture<NRRestDownload> NRRestClient::download(const QString &path, std::shared_ptr<QIODevice> sink, qint64 maxBytes)
{
    auto state = std::make_shared<DownloadState>();
    state->promise = std::make_shared<QPromise<NRRestDownload>>();
    state->sink = std::move(sink);
    state->maxBytes = maxBytes;
    QFuture<NRRestDownload> future = state->promise->future();
    state->promise->start();

    if (!isPathUnderBase(path)) {
        finish(state->promise, NRRestDownload{0, 0, QStringLiteral("Download path is not under the API base address")});
        return future;
    }
    if (!state->sink || !state->sink->isWritable()) {
        finish(state->promise, NRRestDownload{0, 0, QStringLiteral("Download target is not open for writing")});
        return future;
    }
    startDownload(this, path, state, false);
    return future;
}

} // namespace Norvik::Network
