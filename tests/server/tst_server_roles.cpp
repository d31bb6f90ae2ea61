// Who may call what on the reference server: every route the server answers
// is held to the rule of its row, so a route added without its role check, or
// without a row here, fails this test.

#include "NRTestServer.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTest>

namespace {

// Open: the caller proves itself otherwise (password, device or agent secret,
// resume secret) or nothing is needed; a user's role plays no part.
// Reader: any signed-in user. Handler: starts, joins or acts on a session or
// a device, so not a Viewer. Admin: an administrator of the organisation.
enum class Access { Open, Reader, Handler, Admin };

// Keys are "METHOD /path" with each identifier written as {name}. They must match the server's
// /test/routes list character for character, since everyRouteHasARow looks them up verbatim. The
// function-local static builds the table once.
const QHash<QString, Access> &routeTable()
{
    static const QHash<QString, Access> table{
        {QStringLiteral("POST /auth/login"), Access::Open},
        {QStringLiteral("POST /auth/refresh"), Access::Open},
        {QStringLiteral("POST /auth/2fa/login-verify"), Access::Open},
        {QStringLiteral("GET /auth/oidc/config"), Access::Open},
        {QStringLiteral("POST /auth/oidc/exchange-id-token"), Access::Open},
        {QStringLiteral("POST /devices/announce"), Access::Open},
        {QStringLiteral("GET /devices/by-fingerprint/session-invites"), Access::Open},
        {QStringLiteral("GET /devices/claims"), Access::Open},
        {QStringLiteral("POST /devices/claims/{id}/accept"), Access::Open},
        {QStringLiteral("POST /devices/claims/{id}/reject"), Access::Open},
        {QStringLiteral("POST /devices/{id}/heartbeat"), Access::Open},
        {QStringLiteral("GET /devices/{id}/session-invite"), Access::Open},
        {QStringLiteral("POST /devices/{id}/sessions/{sid}/approve"), Access::Open},
        {QStringLiteral("POST /devices/{id}/sessions/{sid}/reject"), Access::Open},
        {QStringLiteral("POST /devices/{id}/approval-config"), Access::Open},
        {QStringLiteral("POST /sessions/{id}/terminate-by-device"), Access::Open},
        {QStringLiteral("POST /sessions/{id}/relay-token/resume"), Access::Open},
        {QStringLiteral("POST /sessions/{id}/terminate-by-secret"), Access::Open},
        {QStringLiteral("GET /updates/agent"), Access::Open},
        {QStringLiteral("GET /updates/agent/{version}/full"), Access::Open},
        {QStringLiteral("GET /updates/agent/{version}/patch/{from}"), Access::Open},
        // The stand-in identity provider of the test build: what a browser calls.
        {QStringLiteral("GET /idp/oauth2/authorize"), Access::Open},
        {QStringLiteral("POST /idp/oauth2/token"), Access::Open},
        {QStringLiteral("GET /idp/.well-known/openid-configuration"), Access::Open},
        {QStringLiteral("GET /idp/oauth2/logout"), Access::Open},

        {QStringLiteral("GET /auth/me"), Access::Reader},
        {QStringLiteral("POST /auth/logout"), Access::Reader},
        {QStringLiteral("POST /auth/change-password"), Access::Reader},
        {QStringLiteral("GET /devices"), Access::Reader},
        {QStringLiteral("GET /devices/{id}"), Access::Reader},
        {QStringLiteral("GET /sessions"), Access::Reader},
        {QStringLiteral("GET /sessions/recordings"), Access::Reader},
        {QStringLiteral("GET /sessions/{id}/recording/download"), Access::Reader},
        // Only asks the device's policy; the launch it precedes is checked on its own.
        {QStringLiteral("POST /devices/{id}/direct-path/check"), Access::Reader},
        {QStringLiteral("GET /audit-logs"), Access::Reader},
        {QStringLiteral("GET /device-groups"), Access::Reader},
        {QStringLiteral("GET /device-shares"), Access::Reader},

        {QStringLiteral("POST /sessions"), Access::Handler},
        {QStringLiteral("GET /sessions/{id}"), Access::Handler},
        {QStringLiteral("DELETE /sessions/{id}"), Access::Handler},
        {QStringLiteral("GET /sessions/{id}/ice-config"), Access::Handler},
        {QStringLiteral("POST /sessions/{id}/chat"), Access::Handler},
        {QStringLiteral("POST /sessions/{id}/control/grant"), Access::Handler},
        {QStringLiteral("POST /sessions/{id}/control/revoke"), Access::Handler},
        {QStringLiteral("POST /sessions/{id}/handover"), Access::Handler},
        {QStringLiteral("POST /sessions/{id}/direct-status"), Access::Handler},
        {QStringLiteral("POST /sessions/{id}/relay-token"), Access::Handler},
        {QStringLiteral("POST /sessions/direct-connect"), Access::Handler},
        {QStringLiteral("POST /devices/{id}/exec"), Access::Handler},
        {QStringLiteral("POST /devices/{id}/power"), Access::Handler},
        {QStringLiteral("GET /devices/{id}/processes"), Access::Handler},
        {QStringLiteral("DELETE /devices/{id}/processes/{pid}"), Access::Handler},
        {QStringLiteral("GET /devices/{id}/services"), Access::Handler},
        {QStringLiteral("POST /devices/{id}/services/{name}/action"), Access::Handler},
        {QStringLiteral("POST /devices/{id}/wake"), Access::Handler},
        {QStringLiteral("POST /devices/{id}/gateway-tunnel/prepare"), Access::Handler},
        {QStringLiteral("PATCH /devices/{id}/preferred-method"), Access::Handler},
        {QStringLiteral("GET /devices/{id}/approval-config"), Access::Handler},
        {QStringLiteral("POST /devices/claim"), Access::Handler},
        {QStringLiteral("POST /devices/probe-port"), Access::Handler},
        {QStringLiteral("POST /device-shares/cross-org/invite"), Access::Handler},
        {QStringLiteral("POST /device-shares/cross-org/accept/{code}"), Access::Handler},
        {QStringLiteral("DELETE /device-shares/{id}"), Access::Handler},
        {QStringLiteral("GET /users"), Access::Handler},

        {QStringLiteral("POST /devices"), Access::Admin},
        {QStringLiteral("PATCH /devices/{id}"), Access::Admin},
        {QStringLiteral("DELETE /devices/{id}"), Access::Admin},
        {QStringLiteral("POST /devices/bulk-register"), Access::Admin},
        {QStringLiteral("POST /device-groups"), Access::Admin},
        {QStringLiteral("PATCH /device-groups/{id}"), Access::Admin},
        {QStringLiteral("DELETE /device-groups/{id}"), Access::Admin},
        {QStringLiteral("POST /device-groups/{id}/devices/bulk"), Access::Admin},
        {QStringLiteral("POST /users"), Access::Admin},
        {QStringLiteral("PATCH /users/{id}"), Access::Admin},
        {QStringLiteral("DELETE /users/{id}"), Access::Admin},
    };
    return table;
}

// Test hooks are an administrator's alone, whatever they do.
Access accessOf(const QString &route)
{
    // section(' ', 1) drops the method, so "POST /test/users" is judged on "/test/users" and is
    // Admin. A route with no row falls back to Open, the loosest rule, which is why
    // everyRouteHasARow is needed to catch it.
    if (route.section(QLatin1Char(' '), 1).startsWith(QLatin1String("/test/")))
        return Access::Admin;
    return routeTable().value(route, Access::Open);
}

// A path of the pattern whose identifiers name nothing that exists: the role
// check comes before any look-up, so nothing is touched.
QString concretePath(const QString &pattern)
{
    // Identifiers with a shape of their own get a fitting value; every other placeholder gets the
    // fallback id.
    static const QHash<QString, QString> values{{QStringLiteral("{pid}"), QStringLiteral("1")},
                                                {QStringLiteral("{version}"), QStringLiteral("9.9.9")},
                                                {QStringLiteral("{from}"), QStringLiteral("9.9.8")},
                                                {QStringLiteral("{name}"), QStringLiteral("no-such-service")},
                                                {QStringLiteral("{code}"), QStringLiteral("NOSUCHCODE")}};
    QString path = pattern;
    static const QRegularExpression param(QStringLiteral("\\{[a-z]+\\}"));
    QRegularExpressionMatch m;
    // Each pass replaces the first placeholder still left, so the loop ends when none remain. For
    // example, "/devices/{id}/sessions/{sid}/approve" gets the fallback id in both places. Only
    // lowercase names match, so a placeholder with digits or capitals would stay literal.
    while ((m = param.match(path)).hasMatch())
        path.replace(m.capturedStart(), m.capturedLength(),
                     values.value(m.captured(), QStringLiteral("00000000-0000-4000-8000-00000000dead")));
    return path;
}

// Enough for every route to reach its role check with a well-formed request.
QByteArray genericBody()
{
    // The same bytes go to every POST and PATCH. A route that needs other fields may answer 400,
    // which the rules in rolesOnEveryRoute accept as long as it is neither 401 nor a FORBIDDEN
    // 403.
    return QJsonDocument(QJsonObject{{QStringLiteral("deviceId"), QStringLiteral("00000000-0000-4000-8000-00000000dead")},
                                     {QStringLiteral("command"), QStringLiteral("true")},
                                     {QStringLiteral("action"), QStringLiteral("restart")},
                                     {QStringLiteral("message"), QStringLiteral("hello")},
                                     {QStringLiteral("connectionId"), QStringLiteral("123456789")}})
        .toJson(QJsonDocument::Compact);
}

} // namespace

// One server serves every slot, so users created in one slot remain for the next; each slot
// therefore uses its own emails.
class TestServerRoles : public QObject
{
    Q_OBJECT

    NRTestServer m_server;
    // The server administrator's token, used to create users, list routes and act as the owner.
    QString m_admin;
    // Every route the server reports, in the same "METHOD /path" form the table uses.
    QStringList m_routes;

    // Creates the user without newTenant, so viewerAndColleagueOnRealResources can reach the
    // administrator's device with it. The password "pw-" plus the email lets signIn rebuild it.
    // Returns the new id, or empty unless the answer is 201.
    QString addUser(const QString &email, const QString &role)
    {
        const auto created = m_server.post(QStringLiteral("/test/users"),
                                           {{QStringLiteral("email"), email},
                                            {QStringLiteral("password"), QStringLiteral("pw-") + email},
                                            {QStringLiteral("role"), role}},
                                           NRTestServer::bearer(m_admin));
        return created.status == 201 ? created.data().value(QStringLiteral("id")).toString() : QString();
    }
    // A failed login yields an empty string, because a missing accessToken converts to empty.
    QString signIn(const QString &email)
    {
        return m_server
            .post(QStringLiteral("/auth/login"),
                  {{QStringLiteral("email"), email}, {QStringLiteral("password"), QStringLiteral("pw-") + email}})
            .data()
            .value(QStringLiteral("accessToken"))
            .toString();
    }
    // Turns a table key into a request: the method is the text before the space, and the path is
    // the rest with its placeholders filled. Only POST and PATCH carry genericBody. An empty token
    // sends no headers at all, which is the "no token" row.
    NRTestServer::Reply call(const QString &route, const QString &token)
    {
        const QByteArray method = route.section(QLatin1Char(' '), 0, 0).toLatin1();
        const QString path = concretePath(route.section(QLatin1Char(' '), 1));
        const bool withBody = method == "POST" || method == "PATCH";
        return m_server.request(method, path, withBody ? genericBody() : QByteArray(),
                                token.isEmpty() ? NRTestServer::Headers{} : NRTestServer::bearer(token));
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(m_server.start(), qPrintable(m_server.output()));
        m_admin = m_server.adminToken();
        QVERIFY(!m_admin.isEmpty());
        // The server lists its own routes, so a route it adds is tested without editing this file,
        // and it fails everyRouteHasARow until it is given a row.
        const auto routes = m_server.get(QStringLiteral("/test/routes"), NRTestServer::bearer(m_admin));
        QCOMPARE(routes.status, 200);
        for (const auto &v : routes.data().value(QStringLiteral("items")).toArray())
            m_routes.append(v.toString());
        // More than 50 routes, so an empty or cut-short list cannot pass every loop below by
        // having nothing to check.
        QVERIFY(m_routes.size() > 50);
    }

    // A route the table does not know is a route nobody decided the rule of.
    void everyRouteHasARow()
    {
        QStringList unknown;
        for (const QString &route : m_routes) {
            // /test/ routes need no row because accessOf treats them all as Admin.
            if (!routeTable().contains(route) && !route.section(QLatin1Char(' '), 1).startsWith(QLatin1String("/test/")))
                unknown.append(route);
        }
        QVERIFY2(unknown.isEmpty(), qPrintable(QStringLiteral("routes without a row: ") + unknown.join(QStringLiteral(", "))));
    }

    void rolesOnEveryRoute_data()
    {
        QTest::addColumn<QString>("role");
        // With no token, every route that is not Open must answer exactly 401.
        QTest::newRow("no token") << QString();
        QTest::newRow("Viewer") << QStringLiteral("Viewer");
        QTest::newRow("Technician") << QStringLiteral("Technician");
    }
    void rolesOnEveryRoute()
    {
        QFETCH(QString, role);
        QString token;
        if (!role.isEmpty()) {
            const QString email = QStringLiteral("table-%1@a.test").arg(role.toLower());
            QVERIFY(!addUser(email, role).isEmpty());
            token = signIn(email);
            QVERIFY(!token.isEmpty());
        }
        QStringList wrong;
        for (const QString &route : m_routes) {
            const Access access = accessOf(route);
            // Signing out spends the token the other rows need.
            const bool spends = route == QLatin1String("POST /auth/logout");
            // For logout alone, a fresh token of the same user is signed in and spent, so the
            // row's own token stays valid for the routes after it. With no token nothing is spent,
            // and the empty token is passed as it is.
            const auto reply = call(route, spends && !token.isEmpty() ? signIn(QStringLiteral("table-%1@a.test").arg(role.toLower())) : token);
            const int status = reply.status;
            // A refusal for the role, not one of the route's own 403s (a wrong
            // Connection ID password answers 403 too).
            const bool roleRefused = status == 403 && reply.errorCode() == QLatin1String("FORBIDDEN");
            bool ok = true;
            // No token: Open routes must not be refused for the role, and all others must be 401.
            // Viewer: Reader routes must pass both checks, and Handler and Admin routes must be a
            // FORBIDDEN 403. Technician: only Admin routes are refused. Any other answer, such as
            // 404, counts as passing the role check. For example, a Viewer calling POST
            // /devices/{id}/exec that gets 404 is listed as wrong.
            if (role.isEmpty())
                ok = access == Access::Open ? !roleRefused : status == 401;
            else if (access == Access::Open)
                ok = !roleRefused;
            else if (role == QLatin1String("Viewer"))
                ok = access == Access::Reader ? (status != 401 && !roleRefused) : roleRefused;
            else
                ok = access == Access::Admin ? roleRefused : (status != 401 && !roleRefused);
            // Failures are collected rather than asserted one at a time, so one run lists every
            // wrong route with its status and error code.
            if (!ok)
                wrong.append(QStringLiteral("%1 -> %2 %3").arg(route).arg(status).arg(reply.errorCode()));
        }
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join(QStringLiteral("; "))));
    }

    // On real resources of its own organisation a Viewer still starts nothing,
    // and chat goes only into the caller's own session.
    void viewerAndColleagueOnRealResources()
    {
        const auto device = m_server.registerDevice(m_admin, QStringLiteral("roles-pc"));
        QVERIFY(!device.id.isEmpty());
        QVERIFY(!addUser(QStringLiteral("real-viewer@a.test"), QStringLiteral("Viewer")).isEmpty());
        QVERIFY(!addUser(QStringLiteral("real-tech@a.test"), QStringLiteral("Technician")).isEmpty());
        QVERIFY(!addUser(QStringLiteral("real-other@a.test"), QStringLiteral("Technician")).isEmpty());
        const QString viewer = signIn(QStringLiteral("real-viewer@a.test"));
        const QString tech = signIn(QStringLiteral("real-tech@a.test"));
        const QString other = signIn(QStringLiteral("real-other@a.test"));

        // Even on a real device of its own organisation, a Viewer gets 403 when starting a
        // session.
        QCOMPARE(m_server.post(QStringLiteral("/sessions"), {{QStringLiteral("deviceId"), device.id}},
                               NRTestServer::bearer(viewer)).status, 403);
        const auto session = m_server.createSession(tech, device.id);
        QVERIFY(!session.id.isEmpty());
        const QJsonObject chat{{QStringLiteral("message"), QStringLiteral("hello")}};
        const QString chatPath = QStringLiteral("/sessions/%1/chat").arg(session.id);
        QCOMPARE(m_server.post(chatPath, chat, NRTestServer::bearer(viewer)).status, 403);
        // other is a Technician of the same organisation but did not start this session, and is
        // refused. tech started it and gets 201.
        QCOMPARE(m_server.post(chatPath, chat, NRTestServer::bearer(other)).status, 403);
        QCOMPARE(m_server.post(chatPath, chat, NRTestServer::bearer(tech)).status, 201);
        QCOMPARE(m_server.post(QStringLiteral("/devices/%1/exec").arg(device.id), {{QStringLiteral("command"), QStringLiteral("id")}},
                               NRTestServer::bearer(viewer)).status, 403);
        QCOMPARE(m_server.post(QStringLiteral("/devices/%1/wake").arg(device.id), {}, NRTestServer::bearer(viewer)).status, 403);
        QCOMPARE(m_server.get(QStringLiteral("/devices/%1/processes").arg(device.id), NRTestServer::bearer(viewer)).status, 403);
        // What a Viewer reads stays readable.
        QCOMPARE(m_server.get(QStringLiteral("/devices/%1").arg(device.id), NRTestServer::bearer(viewer)).status, 200);
        QCOMPARE(m_server.get(QStringLiteral("/sessions"), NRTestServer::bearer(viewer)).status, 200);
    }

    // A device shared with another organisation: the recipient connects to
    // it but does not change how its owner connects.
    void shareRecipientLeavesThePreferredMethod()
    {
        const auto device = m_server.registerDevice(m_admin, QStringLiteral("shared-pc"));
        const QString email = QStringLiteral("partner@share-roles.test");
        // The partner is an OrgAdmin of a new organisation, created through the test hook with
        // newTenant.
        QCOMPARE(m_server.post(QStringLiteral("/test/users"),
                               {{QStringLiteral("email"), email}, {QStringLiteral("password"), QStringLiteral("pw-") + email},
                                {QStringLiteral("role"), QStringLiteral("OrgAdmin")}, {QStringLiteral("newTenant"), true}},
                               NRTestServer::bearer(m_admin)).status,
                 201);
        const QString partner = signIn(email);
        const auto invite = m_server.post(QStringLiteral("/device-shares/cross-org/invite"),
                                          {{QStringLiteral("deviceId"), device.id}, {QStringLiteral("targetEmail"), email}},
                                          NRTestServer::bearer(m_admin));
        QCOMPARE(invite.status, 201);
        const QString code = invite.data().value(QStringLiteral("inviteCode")).toString();
        QCOMPARE(m_server.post(QStringLiteral("/device-shares/cross-org/accept/") + code, {}, NRTestServer::bearer(partner)).status, 200);
        // The partner can read the device, which proves the share took effect before the PATCH is
        // judged.
        QCOMPARE(m_server.get(QStringLiteral("/devices/") + device.id, NRTestServer::bearer(partner)).status, 200);

        const QByteArray body = QJsonDocument(QJsonObject{{QStringLiteral("preferredMethod"), QStringLiteral("ssh")}}).toJson();
        const QString path = QStringLiteral("/devices/%1/preferred-method").arg(device.id);
        // preferred-method is a Handler route and the partner is an OrgAdmin, so this 403 comes
        // from the share and not from the role. The owner's 200 with the same body just after
        // shows the body itself is accepted.
        QCOMPARE(m_server.request("PATCH", path, body, NRTestServer::bearer(partner)).status, 403);
        QCOMPARE(m_server.request("PATCH", path, body, NRTestServer::bearer(m_admin)).status, 200);
    }
};

QTEST_GUILESS_MAIN(TestServerRoles)
#include "tst_server_roles.moc"
