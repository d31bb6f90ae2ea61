#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QPair>
#include <QString>

#include <functional>

namespace Norvik::Server {

// One REST answer: a status and a JSON body. Successes carry {"data": ...},
// failures the envelope {"error": {"code", "message"}}. A handler whose work
// must not hold up the event loop answers with `later`: the server calls the
// starter with the function that sends the real answer once it is ready.
struct NRApiReply
{
    using Sender = std::function<void(const NRApiReply &)>;

    int status = 200;
    QJsonObject body;
    bool emptyBody = false;
    QList<QPair<QByteArray, QByteArray>> headers = {};
    std::function<void(Sender)> deferred = {};
    // Set for a reply of raw bytes (a file) instead of JSON.
    QByteArray rawContentType = {};
    QByteArray rawBody = {};
    // Test hooks: a raw reply whose transfer breaks off after this many body
    // bytes (-1: sent whole).
    qint64 rawCutAfter = -1;

    static NRApiReply raw(const QByteArray &bytes, const QByteArray &contentType = "application/octet-stream")
    {
        NRApiReply reply;
        reply.rawContentType = contentType;
        reply.rawBody = bytes;
        return reply;
    }
    static NRApiReply make(int status, const QJsonObject &body, bool emptyBody)
    {
        NRApiReply r;
        r.status = status;
        r.body = body;
        r.emptyBody = emptyBody;
        return r;
    }
    static NRApiReply ok(const QJsonValue &data, int status = 200)
    {
        return make(status, QJsonObject{{QStringLiteral("data"), data}}, false);
    }
    static NRApiReply noContent() { return make(204, {}, true); }
    static NRApiReply later(std::function<void(Sender)> start)
    {
        NRApiReply r;
        r.deferred = std::move(start);
        return r;
    }
    static NRApiReply error(int status, const QString &code, const QString &message)
    {
        return make(status,
                    QJsonObject{{QStringLiteral("error"),
                                 QJsonObject{{QStringLiteral("code"), code}, {QStringLiteral("message"), message}}}},
                    false);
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
