#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

namespace Norvik::Server {

// One REST answer: a status and a JSON body. Successes carry {"data": ...},
// failures the envelope {"error": {"code", "message"}}.
struct NRApiReply
{
    int status = 200;
    QJsonObject body;
    bool emptyBody = false;
    // Set for a reply of raw bytes (a file) instead of JSON.
    QByteArray rawContentType = {};
    QByteArray rawBody = {};

    static NRApiReply raw(const QByteArray &bytes, const QByteArray &contentType = "application/octet-stream")
    {
        NRApiReply reply;
        reply.rawContentType = contentType;
        reply.rawBody = bytes;
        return reply;
    }

    static NRApiReply ok(const QJsonValue &data, int status = 200)
    {
        return {status, QJsonObject{{QStringLiteral("data"), data}}, false};
    }
    static NRApiReply noContent() { return {204, {}, true}; }
    static NRApiReply error(int status, const QString &code, const QString &message)
    {
        return {status,
                QJsonObject{{QStringLiteral("error"),
                             QJsonObject{{QStringLiteral("code"), code}, {QStringLiteral("message"), message}}}},
                false};
    }
    static NRApiReply unauthorized(const QString &message = QStringLiteral("Missing or invalid credentials"))
    {
        return error(401, QStringLiteral("AUTH_UNAUTHORIZED"), message);
    }
    static NRApiReply forbidden(const QString &message = QStringLiteral("Not allowed"))
    {
        return error(403, QStringLiteral("FORBIDDEN"), message);
    }
    static NRApiReply notFound(const QString &message = QStringLiteral("Not found"))
    {
        return error(404, QStringLiteral("NOT_FOUND"), message);
    }
    static NRApiReply badRequest(const QString &message)
    {
        return error(400, QStringLiteral("VALIDATION_ERROR"), message);
    }
    static NRApiReply internal()
    {
        return error(500, QStringLiteral("INTERNAL_ERROR"), QStringLiteral("Internal server error"));
    }
};

} // namespace Norvik::Server
