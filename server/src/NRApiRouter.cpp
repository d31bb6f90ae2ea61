/*
 * Routes API requests by splitting the pattern and the request path into segments and matching
 * them one to one, with a "{name}" segment capturing the request's segment. An optional
 * interceptor runs first. Of the routes that match, the one with the most literal segments wins,
 * and a miss tells an unknown path (404) from a wrong method (405).
 */
#include "NRApiRouter.h"

#include <QUrl>

namespace Norvik::Server {

namespace {

QStringList splitPath(const QString &path)
{
    // Empty parts are dropped, so "/a//b/" and "a/b" give the same two segments, and a "{name}"
    // segment can never match an empty segment.
    return path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
}

// Request paths arrive percent-encoded; each segment is decoded on its own.
QStringList splitEncodedPath(const QString &path)
{
    QStringList segments = splitPath(path);
    // Decoding after the split keeps an encoded "/" (%2F) inside its segment instead of starting a
    // new one.
    for (QString &segment : segments)
        segment = QUrl::fromPercentEncoding(segment.toUtf8());
    return segments;
}

} // namespace

void NRApiRouter::add(QHttpServerRequest::Method method, const QString &pattern, Handler handler)
{
    m_routes.append({method, splitPath(pattern), std::move(handler)});
}

QStringList NRApiRouter::routes() const
{
    QStringList list;
    for (const Route &r : m_routes) {
        const char *name = "OTHER";
        switch (r.method) {
        case QHttpServerRequest::Method::Get: name = "GET"; break;
        case QHttpServerRequest::Method::Post: name = "POST"; break;
        case QHttpServerRequest::Method::Put: name = "PUT"; break;
        case QHttpServerRequest::Method::Patch: name = "PATCH"; break;
        case QHttpServerRequest::Method::Delete: name = "DELETE"; break;
        default: break;
        }
        // A Post route added as "/test/devices/{id}" lists as "POST /test/devices/{id}"; methods
        // other than the five named show as OTHER.
        list.append(QString::fromLatin1(name) + QLatin1String(" /") + r.segments.join(QLatin1Char('/')));
    }
    return list;
}

bool NRApiRouter::match(const Route &route, const QStringList &segments, QHash<QString, QString> &params)
{
    // Equal lengths are required, so a "{name}" segment stands for exactly one segment.
    if (route.segments.size() != segments.size())
        return false;
    QHash<QString, QString> captured;
    for (qsizetype i = 0; i < segments.size(); ++i) {
        const QString &want = route.segments[i];
        if (want.startsWith(QLatin1Char('{')) && want.endsWith(QLatin1Char('}')))
            captured.insert(want.mid(1, want.size() - 2), segments[i]);
        else if (want != segments[i])
            return false;
    }
    // `params` changes only on a full match.
    params = std::move(captured);
    return true;
}

NRApiReply NRApiRouter::dispatch(NRApiRequest &request) const
{
    if (m_interceptor) {
        // The interceptor receives the routing as a callback, so it can give its own answer or
        // return nothing and let the routes answer.
        if (auto reply = m_interceptor(request, [this, &request] { return route(request); }))
            return *reply;
    }
    return route(request);
}

NRApiReply NRApiRouter::route(NRApiRequest &request) const
{
    const QStringList segments = splitEncodedPath(request.path());
    bool pathKnown = false;
    // A literal segment beats a "{name}" one ("/sessions/recordings" before
    // "/sessions/{id}"), whatever order the routes were added in.
    const Route *best = nullptr;
    QHash<QString, QString> bestParams;
    int bestLiterals = -1;
    for (const Route &candidate : m_routes) {
        QHash<QString, QString> params;
        if (!match(candidate, segments, params))
            continue;
        // Set before the method check, so a path that matches under another method turns the miss
        // into 405 instead of 404.
        pathKnown = true;
        if (candidate.method != request.method())
            continue;
        // Literal segments are all segments minus the captured ones: "/sessions/recordings" scores
        // 2 and "/sessions/{id}" scores 1.
        const int literals = int(candidate.segments.size() - params.size());
        // Strictly greater, so among equally literal matches the route added first wins.
        if (literals > bestLiterals) {
            best = &candidate;
            bestParams = std::move(params);
            bestLiterals = literals;
        }
    }
    if (best) {
        request.setParams(std::move(bestParams));
        return best->handler(request);
    }
    if (pathKnown)
        return NRApiReply::error(405, QStringLiteral("METHOD_NOT_ALLOWED"), QStringLiteral("Method not allowed"));
    return NRApiReply::error(404, QStringLiteral("NOT_FOUND"), QStringLiteral("Unknown path"));
}

} // namespace Norvik::Server
