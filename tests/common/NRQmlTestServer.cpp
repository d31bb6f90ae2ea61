/*
 * Forwards QML calls to the runner's NRTestServer, which it holds by reference and does not own.
 * request turns a JavaScript body into compact JSON and returns the reply as a status plus a body
 * map.
 */
#include "NRQmlTestServer.h"

#include "NRTestServer.h"

#include <QJSValue>
#include <QJsonDocument>
#include <QJsonValue>

NRQmlTestServer::NRQmlTestServer(const NRTestServer &server, QObject *parent)
    : QObject(parent)
    , m_server(server)
{
}

QString NRQmlTestServer::apiUrl() const
{
    return m_server.apiUrl();
}

QString NRQmlTestServer::adminEmail() const
{
    return m_server.adminEmail();
}

QString NRQmlTestServer::adminPassword() const
{
    return m_server.adminPassword();
}

QString NRQmlTestServer::adminToken() const
{
    return m_server.reusedAdminToken();
}

QVariantMap NRQmlTestServer::request(const QString &method, const QString &path, const QVariant &body,
                                     const QString &token) const
{
    // A JavaScript object arrives wrapped as a QJSValue.
    const QVariant plain = body.canConvert<QJSValue>() ? body.value<QJSValue>().toVariant() : body;
    QByteArray payload;
    // An undefined or null body sends an empty payload.
    if (plain.isValid() && !plain.isNull())
        payload = QJsonDocument::fromVariant(plain).toJson(QJsonDocument::Compact);
    // An empty token sends no extra headers; any other token is sent as a bearer header.
    const auto reply = m_server.request(method.toLatin1(), path, payload,
                                        token.isEmpty() ? NRTestServer::Headers{} : NRTestServer::bearer(token));
    return {{QStringLiteral("status"), reply.status}, {QStringLiteral("body"), reply.body.toVariantMap()}};
}
