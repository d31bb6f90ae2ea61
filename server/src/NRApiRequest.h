#pragma once

#include "NRApiReply.h"
#include "NRPendingReply.h"

#include <QHash>
#include <QHttpServerRequest>
#include <QJsonObject>
#include <QString>
#include <QUrlQuery>

#include <memory>
#include <optional>

namespace Norvik::Server {

// A request as the endpoint handlers see it: the HTTP request, the path
// parameters the router captured and the JSON body, parsed on demand.
class NRApiRequest
{
public:
    NRApiRequest(const QHttpServerRequest &request, const QString &apiPath);

    const QString &path() const { return m_path; }
    QHttpServerRequest::Method method() const { return m_request.method(); }
    QString header(const char *name) const;
    QString queryItem(const QString &key) const;
    QString param(const QString &name) const { return m_params.value(name); }
    void setParams(QHash<QString, QString> params) { m_params = std::move(params); }
    const QHttpServerRequest &raw() const { return m_request; }

    // The body as a JSON object: an empty body reads as {}. Anything else that is
    // not an object gives the 400 reply in `failure`.
    std::optional<QJsonObject> jsonBody(NRApiReply &failure) const;

    // The bearer token of the Authorization header, empty when absent.
    QString bearerToken() const;

    // Answers later: the reply the handler returns is then not sent; what the
    // pending reply is finished with is.
    void defer(std::shared_ptr<NRPendingReply> pending) { m_pending = std::move(pending); }
    const std::shared_ptr<NRPendingReply> &deferred() const { return m_pending; }

private:
    const QHttpServerRequest &m_request;
    QString m_path;
    QUrlQuery m_query;
    QHash<QString, QString> m_params;
    std::shared_ptr<NRPendingReply> m_pending;
};

} // namespace Norvik::Server
