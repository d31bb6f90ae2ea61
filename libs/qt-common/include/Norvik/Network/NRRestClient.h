#pragma once

#include "Norvik/Network/NRRestDownload.h"
#include "Norvik/Network/NRRestResponse.h"

#include <QFuture>
#include <QJsonObject>
#include <QObject>
#include <QSslConfiguration>
#include <QString>
#include <QStringList>

#include <memory>

class QIODevice;

namespace Norvik::Network {

enum class NRHttpMethod : int {
    Get = 0,
    Post = 1,
    Put = 2,
    Patch = 3,
    Delete = 4,
};

class NRRestClientPrivate;

// Client of the management server's JSON REST interface. Adds the configured
// credentials to every request and, when a technician's access token has
// expired, renews it once with the refresh token and re-sends what failed.
// Lives on one thread; every future is fulfilled there.
class NRRestClient : public QObject
{
    Q_OBJECT

public:
    explicit NRRestClient(QObject *parent = nullptr);
    ~NRRestClient() override;

    QFuture<NRRestResponse> get(const QString &path);
    QFuture<NRRestResponse> deleteResource(const QString &path);
    QFuture<NRRestResponse> post(const QString &path, const QJsonObject &body);
    QFuture<NRRestResponse> patch(const QString &path, const QJsonObject &body);

    // A GET whose body is streamed, unchanged, into `sink` (same base address,
    // headers, time-out and redirect rule as get()). The path must lie under the
    // base address: it starts with one "/" and has no "." or ".." segment. The
    // transfer is aborted once more than `maxBytes` arrive. The sink, open for
    // writing, is only written to; the download holds it until it ends.
    QFuture<NRRestDownload> download(const QString &path, std::shared_ptr<QIODevice> sink, qint64 maxBytes);
    // The path rule of download(): one leading "/", no "." or ".." segment
    // (even percent-encoded), no backslash, blank or control character.
    static bool isPathUnderBase(const QString &path);

    void setBaseUrl(const QString &url);
    QString baseUrl() const;

    void setAccessToken(const QString &token);
    void setRefreshToken(const QString &token);
    QString accessToken() const;
    void setDeviceSecret(const QString &secret);
    void setAgentSecret(const QString &secret);

    // Sign-out: forgets both tokens and starts a new session generation.
    void clearTokens();
    quint64 sessionGeneration() const;

    // Milliseconds without progress after which a transfer is aborted (30000).
    void setTransferTimeout(int milliseconds);
    int transferTimeout() const;

    static QSslConfiguration sslConfiguration();
    // Whether the host is this PC ("localhost" or a loopback address): the
    // only place a secret may travel over plain http or ws.
    static bool isLoopbackHost(const QString &host);

    // Percent-encodes a value from outside (an id, a fingerprint, search text)
    // for use as one path segment or one query value: everything but letters,
    // digits and "-._~" is encoded, so "/", "?", "#", "&", "=" and "%" stay data.
    static QString encodeComponent(const QString &value);
    // Replaces %1 ... %99 in a path pattern with the encoded values, in one pass:
    // formatPath("/devices/%1/sessions/%2/approve", {deviceId, sessionId}).
    static QString formatPath(const QString &pattern, const QStringList &values);

Q_SIGNALS:
    void tokensRefreshed(const QString &newToken, const QString &newRefreshToken);
    void authenticationFailed();

private:
    friend class NRRestClientPrivate;
    std::unique_ptr<NRRestClientPrivate> d;
};

} // namespace Norvik::Network
