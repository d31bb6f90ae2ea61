#pragma once

#include "NRApiReply.h"
#include "NRApiRequest.h"

#include <QHttpServerRequest>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace Norvik::Server {

// Maps a method and a path such as "/sessions/{id}/ice-config" to a handler.
// A "{name}" segment matches any one non-empty segment and is handed to the
// handler as a parameter.
class NRApiRouter
{
public:
    using Handler = std::function<NRApiReply(NRApiRequest &)>;

    // Sees every request before the routes: a reply it gives is the answer
    // (`route` gives the one the routes would have given).
    using Interceptor = std::function<std::optional<NRApiReply>(NRApiRequest &, const std::function<NRApiReply()> &route)>;

    void add(QHttpServerRequest::Method method, const QString &pattern, Handler handler);
    void setInterceptor(Interceptor interceptor) { m_interceptor = std::move(interceptor); }
    // Every route as "METHOD /pattern", in the order added.
    QStringList routes() const;
    // 404 for an unknown path, 405 for a known path with another method.
    NRApiReply dispatch(NRApiRequest &request) const;

private:
    struct Route
    {
        QHttpServerRequest::Method method;
        QStringList segments;
        Handler handler;
    };
    NRApiReply route(NRApiRequest &request) const;
    static bool match(const Route &route, const QStringList &segments, QHash<QString, QString> &params);

    QList<Route> m_routes;
    Interceptor m_interceptor;
};

} // namespace Norvik::Server
