#pragma once

#include "Norvik/Network/NRRestClient.h"

#include <QDeadlineTimer>
#include <QHash>
#include <QJsonObject>
#include <QNetworkRequest>
#include <QPromise>
#include <QQueue>
#include <QSet>

#include <functional>
#include <memory>

class QNetworkAccessManager;
class QNetworkReply;

namespace Norvik::Network {

using NRRestPromise = std::shared_ptr<QPromise<NRRestResponse>>;

struct NRPendingRequest
{
    NRHttpMethod method = NRHttpMethod::Get;
    QString path;
    QJsonObject body;
    NRRestPromise promise;
    // Set for a request that is not a JSON call (a download): the queue hands
    // it back instead of sending it, with no failure once the token was
    // renewed, else with the failure the JSON calls get.
    std::function<void(const NRRestResponse *failure)> resume = {};
};

class NRRestClientPrivate
{
public:
    static constexpr int kDefaultTransferTimeoutMs = 30000;
    static constexpr int kInitialBackoffMs = 2000;
    static constexpr int kMaxBackoffMs = 60000;

    explicit NRRestClientPrivate(NRRestClient *owner);
    ~NRRestClientPrivate();

    static NRRestClientPrivate *get(NRRestClient *client) { return client->d.get(); }

    QFuture<NRRestResponse> start(NRHttpMethod method, const QString &path, const QJsonObject &body);
    void sendRequest(NRHttpMethod method, const QString &path, const QJsonObject &body,
                     const NRRestPromise &promise, bool retried);
    void startRefresh(const NRPendingRequest &request);
    void failPendingQueue(qint32 status, const QString &error);
    void resendPendingQueue(bool retried);
    void resetRefreshWait();
    void abandonRefresh(bool retried);
    QNetworkRequest buildRequest(const QString &path) const;
    // A token or secret must not cross plain http except to this PC; true
    // (with an ERROR record naming the host) when the request would.
    static bool refusedInClear(const QNetworkRequest &request, bool secretInBody);

    static void fulfil(const NRRestPromise &promise, const NRRestResponse &response);

    NRRestClient *q;
    std::unique_ptr<QNetworkAccessManager> manager;
    QString baseUrl;
    QString accessToken;
    QString refreshToken;
    QString deviceSecret;
    QString agentSecret;
    int transferTimeoutMs = kDefaultTransferTimeoutMs;
    bool refreshInFlight = false;
    QQueue<NRPendingRequest> pendingQueue;
    quint64 sessionGeneration = 0;
    quint64 refreshGeneration = 0;
    QDeadlineTimer refreshDeadline; // default-constructed: expired
    qint32 lastRefreshStatus = 0;
    int refreshBackoffMs = kInitialBackoffMs;

private:
    struct InFlight
    {
        NRPendingRequest request;
        bool retried = false;
        quint64 sessionGeneration = 0;
    };

    void handleReply(QNetworkReply *reply);
    void handleRefreshReply(QNetworkReply *reply, quint64 generation);

    QHash<QNetworkReply *, InFlight> m_inFlight;
    QSet<QNetworkReply *> m_refreshReplies;
};

} // namespace Norvik::Network
