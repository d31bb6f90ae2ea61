/*
 * Test-only routes that script the API's answers and seed console data. One Script is shared by
 * the router's interceptor and the /test/answers hooks. Posting an answer queues it; the
 * interceptor then consumes the first answer matching a request's path and method. It either sends
 * a scripted error or holds the real reply until release is posted. The seeding routes add
 * devices, sessions and audit entries in the calling administrator's organisation through
 * seedEach.
 */
#include "NRConsoleTestHookEndpoints.h"

#include "NRApiRouter.h"
#include "NRConsoleServices.h"
#include "NRServerContext.h"

#include <QJsonArray>

#include <memory>

namespace Norvik::Server {

namespace {

struct ScriptedAnswer
{
    // An empty method matches every request on the path.
    QString method; // empty: any
    QString path;   // below the API prefix, without the query
    int status = 0;
    QString code;
    QString message;
    // When set, the real route runs but its reply is kept in Script::held until released.
    bool hold = false;
    // How many more requests this answer serves before it is removed.
    int remaining = 1;
};

struct HeldReply
{
    // The sender of the held request and the reply to send through it.
    NRApiReply::Sender send;
    NRApiReply reply;
};

struct Script
{
    QList<ScriptedAnswer> answers;
    QList<HeldReply> held;
};

QString methodName(NRHttpRequest::Method method)
{
    switch (method) {
    case NRHttpRequest::Method::Get: return QStringLiteral("GET");
    case NRHttpRequest::Method::Post: return QStringLiteral("POST");
    case NRHttpRequest::Method::Put: return QStringLiteral("PUT");
    case NRHttpRequest::Method::Patch: return QStringLiteral("PATCH");
    case NRHttpRequest::Method::Delete: return QStringLiteral("DELETE");
    // Methods outside the five give an empty name, which only an answer without a method can
    // match.
    default: return QString();
    }
}

std::optional<NRApiReply> intercept(const std::shared_ptr<Script> &shared, NRApiRequest &req,
                                    const std::function<NRApiReply()> &route)
{
    Script &script = *shared;
    // Paths under /test/ bypass the script, so the hooks that manage it always answer.
    if (script.answers.isEmpty() || req.path().startsWith(QLatin1String("/test/")))
        return std::nullopt;
    const QString method = methodName(req.method());
    for (qsizetype i = 0; i < script.answers.size(); ++i) {
        ScriptedAnswer &answer = script.answers[i];
        // Answers are scanned in the order they were posted; the first match wins.
        if (answer.path != req.path() || (!answer.method.isEmpty() && answer.method != method))
            continue;
        // Copied before the entry may be removed. A times of 0 or less still serves once, since
        // the decrement reaches 0 or below on the first use.
        const ScriptedAnswer taken = answer;
        if (--answer.remaining <= 0)
            script.answers.removeAt(i);
        if (taken.hold) {
            // The real route runs now, so its side effects happen before the release; only the
            // sending is deferred.
            const NRApiReply real = route();
            return NRApiReply::later([shared, real](NRApiReply::Sender send) { shared->held.append({send, real}); });
        }
        QJsonObject error{{QStringLiteral("message"), taken.message.isEmpty() ? QStringLiteral("Scripted answer") : taken.message}};
        if (!taken.code.isEmpty())
            error.insert(QStringLiteral("code"), taken.code);
        // The scripted status is passed through; the last argument is true only for 204.
        return NRApiReply::make(taken.status, QJsonObject{{QStringLiteral("error"), error}}, taken.status == 204);
    }
    return std::nullopt;
}

// Seeds one item as the calling administrator: its id, or empty with the
// reply in `failure` (a 500 when it stays unset).
using SeedOne = std::function<QString(const NRUser &admin, const QJsonObject &item, NRApiReply &failure)>;

// Seeds each object of the body's `member` array; answers {"ids"}.
NRApiReply seedEach(NRServerContext &ctx, NRApiRequest &req, const char *member, const SeedOne &seedOne)
{
    NRApiReply failure;
    const auto admin = ctx.administrator(req, failure);
    // The body is read only when the caller is an administrator, so one failure reply covers both
    // checks.
    const auto body = admin ? req.jsonBody(failure) : std::nullopt;
    if (!body)
        return failure;
    QJsonArray ids;
    // A missing or non-array member seeds nothing and still answers 201 with an empty list; an
    // item that is not an object is seeded as an empty object.
    for (const QJsonValue &item : body->value(QLatin1String(member)).toArray()) {
        // Preset to a 500 so a seeder that fails without filling failure still returns an error.
        NRApiReply refused = NRApiReply::internal();
        const QString id = seedOne(*admin, item.toObject(), refused);
        // The first failure stops the loop; items seeded before it stay in place.
        if (id.isEmpty())
            return refused;
        ids.append(id);
    }
    return NRApiReply::ok(QJsonObject{{QStringLiteral("ids"), ids}}, 201);
}

} // namespace

void NRConsoleTestHookEndpoints::install(NRApiRouter &router, NRServerContext &ctx, const std::shared_ptr<NRConsoleServices> &services)
{
    using M = QHttpServerRequest::Method;
    // Every handler holds the services; they live as long as the routes.
    const std::shared_ptr<NRConsoleServices> s = services;
    // Shared by the interceptor and the hooks, as long as the router holds them.
    const auto script = std::make_shared<Script>();
    router.setInterceptor([script](NRApiRequest &req, const std::function<NRApiReply()> &route) {
        return intercept(script, req, route);
    });

    // {"path", "method"?, "status", "code"?, "message"?, "hold"?: bool, "times"?: n}
    router.add(M::Post, QStringLiteral("/test/answers"), [&ctx, script](NRApiRequest &req) {
        NRApiReply failure;
        if (!ctx.administrator(req, failure))
            return failure;
        const auto body = req.jsonBody(failure);
        ScriptedAnswer answer;
        // Only "path" is required; the others stay empty when absent.
        if (!body || !NRServerContext::readString(*body, QStringLiteral("path"), answer.path, failure, true)
            || !NRServerContext::readString(*body, QStringLiteral("method"), answer.method, failure)
            || !NRServerContext::readString(*body, QStringLiteral("code"), answer.code, failure)
            || !NRServerContext::readString(*body, QStringLiteral("message"), answer.message, failure))
            return failure;
        answer.status = body->value(QLatin1String("status")).toInt(0);
        answer.hold = body->value(QLatin1String("hold")).toBool(false);
        // Missing status or times default to 0 and 1; a held answer needs no status because the
        // real reply is sent.
        answer.remaining = body->value(QLatin1String("times")).toInt(1);
        if (!answer.hold && (answer.status < 200 || answer.status > 599))
            return NRApiReply::badRequest(QStringLiteral("\"status\" must be an HTTP status"));
        script->answers.append(answer);
        return NRApiReply::ok(QJsonObject{{QStringLiteral("scripted"), int(script->answers.size())}});
    });

    // Sends every held request its real answer.
    router.add(M::Post, QStringLiteral("/test/answers/release"), [&ctx, script](NRApiRequest &req) {
        NRApiReply failure;
        if (!ctx.administrator(req, failure))
            return failure;
        // The list is emptied before sending, so a reply that is held again during the loop waits
        // for the next release.
        const QList<HeldReply> held = std::exchange(script->held, {});
        for (const HeldReply &entry : held) {
            // A real reply that was itself deferred gets the stored sender; any other is sent
            // directly.
            if (entry.reply.deferred)
                entry.reply.deferred(entry.send);
            else
                entry.send(entry.reply);
        }
        return NRApiReply::ok(QJsonObject{{QStringLiteral("released"), int(held.size())}});
    });

    // {"pending": scripted answers not used yet, "held": requests waiting}
    router.add(M::Get, QStringLiteral("/test/answers"), [&ctx, script](NRApiRequest &req) {
        NRApiReply failure;
        if (!ctx.administrator(req, failure))
            return failure;
        return NRApiReply::ok(QJsonObject{{QStringLiteral("pending"), int(script->answers.size())},
                                          {QStringLiteral("held"), int(script->held.size())}});
    });

    router.add(M::Delete, QStringLiteral("/test/answers"), [&ctx, script](NRApiRequest &req) {
        NRApiReply failure;
        if (!ctx.administrator(req, failure))
            return failure;
        // Clears only the scripted answers; held requests keep waiting until released.
        script->answers.clear();
        return NRApiReply::noContent();
    });

    // {"devices": [{"hostname", "status", "ipAddress", "displayName", ...}]} -> {"ids"}
    // A given "connectionId" is kept as it stands (empty, hyphenated, any
    // length) so that screens can be shown odd IDs; one that a device holds
    // already gives way to a drawn one, as IDs that exist stay unique.
    router.add(M::Post, QStringLiteral("/test/console/devices"), [&ctx, s](NRApiRequest &req) {
        return seedEach(ctx, req, "devices", [&ctx, s](const NRUser &admin, const QJsonObject &item, NRApiReply &) {
            const QJsonValue given = item.value(QLatin1String("connectionId"));
            // A string ID is kept when empty or not taken; a taken one, a missing member or a
            // non-string value gets freeConnectionId. Example: "" is kept, an ID another device
            // holds is replaced.
            const QString connectionId = given.isString()
                                                 && (given.toString().isEmpty() || !ctx.devices.connectionIdTaken(given.toString()))
                                             ? given.toString()
                                             : ctx.devices.freeConnectionId();
            return s->devices.seed(admin.tenantId, item, connectionId);
        });
    });

    // {"sessions": [{"deviceId", "status", "startedAt", "endedAt", "recordingPath", "gatewayProtocol"}]}
    router.add(M::Post, QStringLiteral("/test/console/sessions"), [&ctx, s](NRApiRequest &req) {
        return seedEach(ctx, req, "sessions", [s](const NRUser &admin, const QJsonObject &item, NRApiReply &failure) {
            // A session may only be seeded on a device the administrator's organisation owns.
            if (!s->devices.owns(admin.tenantId, item.value(QLatin1String("deviceId")).toString())) {
                failure = NRApiReply::notFound(QStringLiteral("No such device"));
                return QString();
            }
            return s->sessions.seed(admin.tenantId, admin.id, item);
        });
    });

    // {"entries": [{"action", "deviceId", "sessionId", "details", "createdAt" (ms), ...further members}]}
    router.add(M::Post, QStringLiteral("/test/console/audit"), [&ctx, s](NRApiRequest &req) {
        return seedEach(ctx, req, "entries", [s](const NRUser &admin, const QJsonObject &item, NRApiReply &) {
            // Known members are taken out of the copy; whatever remains becomes the entry's facts.
            QJsonObject facts = item;
            NRAuditLog::Entry entry;
            entry.action = facts.take(QLatin1String("action")).toString();
            entry.deviceId = facts.take(QLatin1String("deviceId")).toString();
            entry.sessionId = facts.take(QLatin1String("sessionId")).toString();
            const QJsonValue details = facts.take(QLatin1String("details"));
            entry.details = details.isString() ? details.toString() : QString();
            // An absent createdAt is passed on as -1.
            const qint64 at = qint64(facts.take(QLatin1String("createdAt")).toDouble(-1));
            entry.facts = facts;
            return s->audit.record(admin.tenantId, admin.id, admin.email, entry, at);
        });
    });
}

} // namespace Norvik::Server
