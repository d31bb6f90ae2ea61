#pragma once

#include "NRApiReply.h"
#include "NRHttpRequest.h"

#include <QHash>
#include <QJsonObject>
#include <QString>
#include <QUrlQuery>

#include <optional>

namespace Norvik::Server {

// A request as the endpoint handlers see it: the HTTP request, the path
// parameters the router captured and the JSON body, parsed on demand.
class NRApiRequest
{
public:
    NRApiRequest(const NRHttpRequest &request, const QString &apiPath);

    const QString &path() const { return m_path; }
    NRHttpRequest::Method method() const { return m_request.method(); }
    QString header(const char *name) const;
    QString queryItem(const QString &key) const;
    QString param(const QString &name) const { return m_params.value(name); }
    void setParams(QHash<QString, QString> params) { m_params = std::move(params); }
    const NRHttpRequest &raw() const { return m_request; }

    // The body as a JSON object: an empty body reads as {}. Anything else that is
    // not an object gives the 400 reply in `failure`.
    std::optional<QJsonObject> jsonBody(NRApiReply &failure) const;

    // The bearer token of the Authorization header, empty when absent.
    QString bearerToken() const;

private:
    const NRHttpRequest &m_request;
    QString m_path;
    QUrlQuery m_query;
    QHash<QString, QString> m_params;
};

} // namespace Norvik::Server
