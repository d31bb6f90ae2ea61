#include "Norvik/Network/NRRestClient.h"

#include "Network/NRRestClientPrivate.h"

#include <QIODevice>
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
};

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
    // Error pages are not the file; they are read and dropped.
    if (!state.error.isEmpty() || status < 200 || status > 299 || chunk.isEmpty())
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

    const QNetworkRequest request = d->buildRequest(path);
    QNetworkReply *reply = NRRestClientPrivate::refusedInClear(request, false) ? nullptr : d->manager->get(request);
    if (!reply) {
        finish(state->promise, NRRestDownload{0, 0, QStringLiteral("Failed to create network request")});
        return future;
    }
    // The handlers touch only the reply and the shared state, so they stay safe
    // while the client itself is being torn down.
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply, state] { takeBytes(reply, *state); });
    QObject::connect(reply, &QNetworkReply::finished, reply, [reply, state] {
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
        finish(state->promise, result);
    });
    return future;
}

} // namespace Norvik::Network
