#include "Norvik/Network/NRLogoutCourier.h"

#include "Norvik/Core/NRLogger.h"
#include "Norvik/Network/NRRestClient.h"

#include <QFutureWatcher>
#include <QJsonObject>
#include <QTimer>

#include <memory>

namespace Norvik::Network {

void sendLogoutAfter(QObject *parent, const QString &baseUrl, const QString &accessToken, const QString &refreshToken,
                     const QList<QFuture<NRRestResponse>> &pending, int timeoutMs)
{
    auto *client = new NRRestClient(parent);
    client->setBaseUrl(baseUrl);
    client->setAccessToken(accessToken);

    struct State
    {
        qint64 remaining = 0;
        bool sent = false;
    };
    auto state = std::make_shared<State>();
    state->remaining = pending.size();

    const auto send = [client, state, refreshToken] {
        if (state->sent)
            return;
        state->sent = true;
        QJsonObject body;
        if (!refreshToken.isEmpty())
            body.insert(QStringLiteral("refreshToken"), refreshToken);
        client->post(QStringLiteral("/auth/logout"), body).then(client, [client](const NRRestResponse &reply) {
            NR_LOG_INFO(QStringLiteral("Logout sent"), {QStringLiteral("status"), reply.status});
            client->deleteLater();
        });
    };

    if (pending.isEmpty()) {
        send();
        return;
    }
    for (const QFuture<NRRestResponse> &future : pending) {
        // Whatever the end request's result (a failure or a cancellation too).
        // The watchers go with the client, so an end that answers after the
        // courier is gone reaches nothing.
        auto *watcher = new QFutureWatcher<NRRestResponse>(client);
        QObject::connect(watcher, &QFutureWatcherBase::finished, client, [state, send] {
            if (--state->remaining == 0)
                send();
        });
        watcher->setFuture(future);
    }
    QTimer::singleShot(timeoutMs, client, send);
}

} // namespace Norvik::Network
