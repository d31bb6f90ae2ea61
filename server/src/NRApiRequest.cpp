/*
 * Gives endpoint handlers one HTTP request, reading its headers, decoded query items, JSON body
 * and bearer token on demand from the wrapped request.
 */
#include "NRApiRequest.h"

#include <QJsonDocument>
#include <QJsonParseError>

namespace Norvik::Server {

NRApiRequest::NRApiRequest(const NRHttpRequest &request, const QString &apiPath)
    : m_request(request)
    , m_path(apiPath)
    , m_query(request.query())
{
}

QString NRApiRequest::header(const char *name) const
{
    return QString::fromUtf8(m_request.value(QByteArray(name)));
}

QString NRApiRequest::queryItem(const QString &key) const
{
    return m_query.queryItemValue(key, QUrl::FullyDecoded);
}

std::optional<QJsonObject> NRApiRequest::jsonBody(NRApiReply &failure) const
{
    const QByteArray body = m_request.body();
    // A body of only whitespace counts as empty and reads as {}, so endpoints whose fields are all
    // optional accept a request with no body.
    if (body.trimmed().isEmpty())
        return QJsonObject{};
    QJsonParseError err{};
    const QJsonDocument doc = QJsonDocument::fromJson(body, &err);
    if (err.error != QJsonParseError::NoError) {
        failure = NRApiReply::error(400, QStringLiteral("INVALID_JSON"),
                                    QStringLiteral("Body is not valid JSON: %1").arg(err.errorString()));
        return std::nullopt;
    }
    if (!doc.isObject()) {
        failure = NRApiReply::error(400, QStringLiteral("INVALID_JSON"), QStringLiteral("Body must be a JSON object"));
        return std::nullopt;
    }
    return doc.object();
}

QString NRApiRequest::bearerToken() const
{
    const QString value = header("authorization");
    if (!value.startsWith(QLatin1String("Bearer "), Qt::CaseInsensitive))
        return {};
    // Seven is the length of "Bearer ", so "bearer  abc " gives "abc"; the prefix match ignores
    // case.
    return value.mid(7).trimmed();
}

} // namespace Norvik::Server
