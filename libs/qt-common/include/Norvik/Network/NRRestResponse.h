#pragma once

#include <QJsonObject>
#include <QString>

class QNetworkReply;

namespace Norvik::Network {

// The outcome of one REST call. A reply with an HTTP status leaves `error`
// empty (4xx and 5xx included; the server's error object is in `data`); `error`
// is set only when no usable HTTP reply arrived or the client failed the call itself.
struct NRRestResponse
{
    qint32 status = 0;
    QJsonObject data;
    QString error;

    // An HTTP status in 200..299 and no error text.
    bool succeeded() const { return status >= 200 && status <= 299 && error.isEmpty(); }

    // Reads the reply's status and body and schedules the reply's deletion.
    static NRRestResponse fromReply(QNetworkReply *reply);

    // Whether a reply error means the transfer itself broke off (connection,
    // time-out, TLS, proxy), as opposed to an error derived from the HTTP status.
    static bool isTransportError(int networkError);
};

} // namespace Norvik::Network
