#include "Norvik/Network/NRRestResponse.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <QNetworkReply>

namespace Norvik::Network {

bool NRRestResponse::isTransportError(int networkError)
{
    // Qt numbers connection and time-out errors below 100, proxy errors from 101
    // to 199; the 2xx, 3xx and 4xx groups mirror HTTP statuses, except a protocol
    // breakdown (a malformed or cut-off reply). A redirect that is not followed
    // is a whole reply with its 3xx status.
    if (networkError == QNetworkReply::TooManyRedirectsError || networkError == QNetworkReply::InsecureRedirectError)
        return false;
    return (networkError > QNetworkReply::NoError && networkError < 200)
        || networkError == QNetworkReply::ProtocolFailure;
}

NRRestResponse NRRestResponse::fromReply(QNetworkReply *reply)
{
    NRRestResponse response;
    if (!reply) {
        response.error = QStringLiteral("Null reply");
        return response;
    }

    response.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QByteArray body = reply->readAll();
    if (!body.isEmpty()) {
        QJsonParseError parseError;
        const QJsonDocument doc = QJsonDocument::fromJson(body, &parseError);
        if (parseError.error == QJsonParseError::NoError && doc.isObject())
            response.data = doc.object();
    }

    const QNetworkReply::NetworkError networkError = reply->error();
    if (networkError != QNetworkReply::NoError) {
        if (response.status == 0) {
            response.error = reply->errorString();
        } else if (isTransportError(networkError)) {
            // The status line arrived but the body was cut off (closed connection,
            // time-out): a partial body must not pass for the server's answer.
            response.status = 0;
            response.data = QJsonObject();
            response.error = reply->errorString();
        }
    }

    reply->deleteLater();
    return response;
}

} // namespace Norvik::Network
