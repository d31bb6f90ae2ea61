/*
 * Drives a reference server end to end through NRTestServer, which starts the server process,
 * sends HTTP requests and hands back the status and the parsed JSON body. initTestCase starts one
 * shared server, keeps an administrator token and registers one device, and the tests that follow
 * reuse that state, so the server's data grows from test to test. Some tests start their own
 * instances instead: short token lifetimes, a database file that must outlive a restart, and TLS.
 * Two tests run the server binary directly to check that it refuses to start. The checks cover
 * sign-in, token rotation, the error envelope, device and agent secrets, the session invitation
 * lifecycle, tenant isolation, approval modes, storage of secrets, and the WebSocket management
 * and relay channels.
 */
#include "NRTestServer.h"
#include "Norvik/Core/NRConnectionId.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>
#include <QWebSocket>

using Headers = NRTestServer::Headers;

// Qt Test runs the private slots in declaration order after initTestCase. Each slot ending in
// _data feeds rows to the slot of the same name, which then runs once per row.
class TestServerApi : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void signIn_data();
    void signIn();
    void meNeedsAValidBearerToken();
    void refreshRotatesTheWholePair();
    void tokensExpire();
    void badInputGetsTheEnvelope_data();
    void badInputGetsTheEnvelope();
    void deviceCallsCheckTheDeviceSecret_data();
    void deviceCallsCheckTheDeviceSecret();
    void invitationFlow();
    void rejectAndTerminate();
    void announceAndFingerprintInvites();
    void registerWithChosenConnectionId_data();
    void registerWithChosenConnectionId();
    void objectsOfOthersStayHidden();
    void approvalConfig();
    void groupApprovalDefault();
    void secretsAreNotStoredInTheClearAndStatePersists();
    void managementChannelPushes();
    void managementChannelRefusesBadCredentials_data();
    void managementChannelRefusesBadCredentials();
    void startsOnlyWithAnAdministrator();
    void refusesTooFewPasswordIterations_data();
    void refusesTooFewPasswordIterations();
    void tlsCarriesRestAndManagement();

private:
    // One server process shared by every test that does not start its own.
    NRTestServer m_server;
    // Administrator access token from initTestCase, used as the bearer in most calls. No test
    // rotates it: refreshRotatesTheWholePair signs in afresh so that this token stays valid.
    QString m_admin;
    // The device registered once in initTestCase. meNeedsAValidBearerToken,
    // objectsOfOthersStayHidden and the management refusal rows use its id and secret.
    NRTestServer::Device m_device;
};

void TestServerApi::initTestCase()
{
    // On failure the server's captured output becomes the message, so a startup error is visible.
    // If initTestCase fails, Qt Test runs none of the other tests.
    QVERIFY2(m_server.start(), qPrintable(m_server.output()));
    m_admin = m_server.adminToken();
    QVERIFY(!m_admin.isEmpty());
    // Tests that need a clean invitation state register devices of their own, because sessions
    // created here would otherwise leave pending invitations on this one.
    m_device = m_server.registerDevice(m_admin, QStringLiteral("pc-1"));
    QVERIFY(!m_device.id.isEmpty());
    QVERIFY(!m_device.secret.isEmpty());
}

void TestServerApi::signIn_data()
{
    // Only the first row has both values right. The two failing rows must come out alike, with the
    // same 401 and the same error code, whether the e-mail or the password was wrong.
    QTest::addColumn<bool>("rightEmail");
    QTest::addColumn<bool>("rightPassword");
    QTest::newRow("right") << true << true;
    QTest::newRow("wrong password") << true << false;
    QTest::newRow("unknown e-mail") << false << true;
}

void TestServerApi::signIn()
{
    QFETCH(bool, rightEmail);
    QFETCH(bool, rightPassword);
    // A wrong value is replaced by a fixed address or password that the server never registered.
    const auto r = m_server.post(QStringLiteral("/auth/login"),
                                 {{QStringLiteral("email"), rightEmail ? m_server.adminEmail() : QStringLiteral("nobody@x.y")},
                                  {QStringLiteral("password"), rightPassword ? m_server.adminPassword() : QStringLiteral("nope")}});
    if (rightEmail && rightPassword) {
        QCOMPARE(r.status, 200);
        const QJsonObject d = r.data();
        // A missing token reads as an empty string and fails the length check just like a short
        // one.
        QVERIFY(d.value(QStringLiteral("accessToken")).toString().size() >= 40);
        QVERIFY(d.value(QStringLiteral("refreshToken")).toString().size() >= 40);
        // toBool(true) makes an absent field read as true, so this passes only if requiresTotp is
        // present and false.
        QCOMPARE(d.value(QStringLiteral("requiresTotp")).toBool(true), false);
        QCOMPARE(d.value(QStringLiteral("user")).toObject().value(QStringLiteral("email")).toString(), m_server.adminEmail());
        QCOMPARE(d.value(QStringLiteral("user")).toObject().value(QStringLiteral("role")).toString(), QStringLiteral("OrgAdmin"));
    } else {
        // Failures are read from the top-level body: the envelope keeps its code and message under
        // "error", not under data.
        QCOMPARE(r.status, 401);
        QCOMPARE(r.errorCode(), QStringLiteral("AUTH_INVALID_CREDENTIALS"));
        QVERIFY(!r.body.value(QStringLiteral("error")).toObject().value(QStringLiteral("message")).toString().isEmpty());
    }
}

void TestServerApi::meNeedsAValidBearerToken()
{
    const auto me = m_server.get(QStringLiteral("/auth/me"), NRTestServer::bearer(m_admin));
    QCOMPARE(me.status, 200);
    QCOMPARE(me.data().value(QStringLiteral("email")).toString(), m_server.adminEmail());
    QVERIFY(!me.data().value(QStringLiteral("tenantId")).toString().isEmpty());

    // Four credential sets, each of which must be refused: no header, a forged bearer, the real
    // token sent without the "Bearer " prefix, and a device secret offered where a user token is
    // expected.
    for (const Headers &h : {Headers{}, NRTestServer::bearer(QStringLiteral("forged")),
                             Headers{{"Authorization", m_admin.toUtf8()}}, // no "Bearer "
                             Headers{{"x-device-secret", m_device.secret.toUtf8()}}}) {
        const auto r = m_server.get(QStringLiteral("/auth/me"), h);
        QCOMPARE(r.status, 401);
        // Not the wrong-password code: the client must try its refresh token.
        QCOMPARE(r.errorCode(), QStringLiteral("AUTH_TOKEN_INVALID"));
    }
}

void TestServerApi::refreshRotatesTheWholePair()
{
    // The test signs in afresh instead of using m_admin, since the rotation below invalidates the
    // old access token and the shared token must keep working for later tests.
    const auto login = m_server.post(QStringLiteral("/auth/login"),
                                     {{QStringLiteral("email"), m_server.adminEmail()}, {QStringLiteral("password"), m_server.adminPassword()}});
    const QString access = login.data().value(QStringLiteral("accessToken")).toString();
    const QString refresh = login.data().value(QStringLiteral("refreshToken")).toString();

    const auto r = m_server.post(QStringLiteral("/auth/refresh"), {{QStringLiteral("refreshToken"), refresh}});
    QCOMPARE(r.status, 200);
    const QString access2 = r.data().value(QStringLiteral("accessToken")).toString();
    const QString refresh2 = r.data().value(QStringLiteral("refreshToken")).toString();
    // Both halves of the pair must be new and non-empty, not just the access token.
    QVERIFY(!access2.isEmpty() && access2 != access);
    QVERIFY(!refresh2.isEmpty() && refresh2 != refresh);

    QCOMPARE(m_server.get(QStringLiteral("/auth/me"), NRTestServer::bearer(access2)).status, 200);
    // The old access token is refused as soon as the refresh succeeds, not only once it expires.
    QCOMPARE(m_server.get(QStringLiteral("/auth/me"), NRTestServer::bearer(access)).status, 401);
    // A refresh token works once: a replayed one is refused with a 4xx.
    const auto replay = m_server.post(QStringLiteral("/auth/refresh"), {{QStringLiteral("refreshToken"), refresh}});
    QCOMPARE(replay.status, 401);
    QCOMPARE(replay.errorCode(), QStringLiteral("AUTH_REFRESH_INVALID"));
    // The rotated refresh token still works after the replay was refused, so refusing the replay
    // did not revoke the new pair.
    QCOMPARE(m_server.post(QStringLiteral("/auth/refresh"), {{QStringLiteral("refreshToken"), refresh2}}).status, 200);
}

void TestServerApi::tokensExpire()
{
    // A separate server with both token lifetimes set to 1, so expiry can be watched without
    // touching the shared server's tokens.
    NRTestServer shortLived;
    NRTestServer::Options o;
    o.extraArguments = {QStringLiteral("--access-token-ttl"), QStringLiteral("1"), QStringLiteral("--refresh-token-ttl"),
                        QStringLiteral("1")};
    QVERIFY2(shortLived.start(o), qPrintable(shortLived.output()));
    const auto login = shortLived.post(QStringLiteral("/auth/login"),
                                       {{QStringLiteral("email"), shortLived.adminEmail()}, {QStringLiteral("password"), shortLived.adminPassword()}});
    const QString access = login.data().value(QStringLiteral("accessToken")).toString();
    const QString refresh = login.data().value(QStringLiteral("refreshToken")).toString();
    // The request is repeated until it returns 401 or 10000 ms pass, so the test moves on as soon
    // as the access token lapses.
    QTRY_COMPARE_WITH_TIMEOUT(shortLived.get(QStringLiteral("/auth/me"), NRTestServer::bearer(access)).status, 401, 10000);
    // This check runs only after the access token has lapsed. The refresh token was given the same
    // lifetime, so it must be refused by then too.
    QCOMPARE(shortLived.post(QStringLiteral("/auth/refresh"), {{QStringLiteral("refreshToken"), refresh}}).status, 401);
}

void TestServerApi::badInputGetsTheEnvelope_data()
{
    // Each row sends the raw method and body bytes as given and expects one status. Every row,
    // whatever its status, must also carry the error envelope.
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");

    // The JSON is cut off after the first key, so the body cannot be parsed.
    QTest::newRow("malformed json") << QByteArray("POST") << "/auth/login" << QByteArray("{\"email\":") << 400;
    QTest::newRow("array body") << QByteArray("POST") << "/auth/login" << QByteArray("[1,2]") << 400;
    QTest::newRow("number body") << QByteArray("POST") << "/auth/login" << QByteArray("42") << 400;
    // These rows parse as JSON objects, but a field has the wrong type or the required fields are
    // missing, and each must still give 400.
    QTest::newRow("email wrong type") << QByteArray("POST") << "/auth/login" << QByteArray("{\"email\":5,\"password\":\"x\"}") << 400;
    QTest::newRow("password object") << QByteArray("POST") << "/auth/login" << QByteArray("{\"email\":\"a\",\"password\":{}}") << 400;
    QTest::newRow("missing fields") << QByteArray("POST") << "/auth/login" << QByteArray("{}") << 400;
    QTest::newRow("refresh token number") << QByteArray("POST") << "/auth/refresh" << QByteArray("{\"refreshToken\":1}") << 400;
    // 2 * 1024 * 1024 makes 2,097,152 bytes of 'x'. The row expects 413, so the server's body
    // limit lies below that size.
    QTest::newRow("oversized body") << QByteArray("POST") << "/auth/login" << QByteArray(2 * 1024 * 1024, 'x') << 413;
    QTest::newRow("unknown path") << QByteArray("GET") << "/no/such/thing" << QByteArray() << 404;
    // DELETE on a path that exists must give 405, while an unknown path gives 404.
    QTest::newRow("wrong method") << QByteArray("DELETE") << "/auth/login" << QByteArray() << 405;
    // The length 4 is passed explicitly: without it the constructor would stop at the leading \0
    // and send an empty body.
    QTest::newRow("nul and utf-8 garbage") << QByteArray("POST") << "/auth/login" << QByteArray("\0\xff\xfe{", 4) << 400;
    // 100,000 opening brackets. The server must answer 400 and, as the last check of each row
    // shows, keep serving.
    QTest::newRow("deep nesting") << QByteArray("POST") << "/auth/login" << QByteArray(100000, '[') << 400;
}

void TestServerApi::badInputGetsTheEnvelope()
{
    QFETCH(QByteArray, method);
    QFETCH(QString, path);
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    const auto r = m_server.request(method, path, body);
    QCOMPARE(r.status, status);
    // The code must be non-empty. The message is only required to be a string, so an empty message
    // still passes here.
    const QJsonObject error = r.body.value(QStringLiteral("error")).toObject();
    QVERIFY(!error.value(QStringLiteral("code")).toString().isEmpty());
    QVERIFY(error.value(QStringLiteral("message")).isString());
    // The server is still there.
    QCOMPARE(m_server.get(QStringLiteral("/auth/me"), NRTestServer::bearer(m_admin)).status, 200);
}

void TestServerApi::deviceCallsCheckTheDeviceSecret_data()
{
    // An empty deviceId means the id of the device registered inside the test. SECRET and ADMIN
    // are placeholders, since that device's secret does not exist yet when the rows are built.
    QTest::addColumn<QString>("deviceId");
    QTest::addColumn<QByteArray>("header");
    QTest::addColumn<QByteArray>("secret");
    QTest::addColumn<int>("status");
    QTest::newRow("no secret") << QString() << QByteArray() << QByteArray() << 401;
    QTest::newRow("wrong secret") << QString() << QByteArray("x-device-secret") << QByteArray("nope") << 401;
    // A user's bearer token in place of the device secret does not authorise a device call.
    QTest::newRow("bearer instead") << QString() << QByteArray("Authorization") << QByteArray("Bearer ADMIN") << 401;
    // The real secret is sent, but with an id that is not the device's own, so the secret must be
    // checked against the id in the path.
    QTest::newRow("other device's id") << QStringLiteral("00000000-0000-0000-0000-000000000000")
                                       << QByteArray("x-device-secret") << QByteArray("SECRET") << 401;
    // The right secret with no pending session gives 204: authenticated, but no invitation to
    // return.
    QTest::newRow("right secret") << QString() << QByteArray("x-device-secret") << QByteArray("SECRET") << 204;
}

void TestServerApi::deviceCallsCheckTheDeviceSecret()
{
    QFETCH(QString, deviceId);
    QFETCH(QByteArray, header);
    QFETCH(QByteArray, secret);
    QFETCH(int, status);
    // A new device for each row, so no session from another test or row turns the expected 204
    // into 200.
    const auto device = m_server.registerDevice(m_admin, QStringLiteral("secret-check"));
    // The replacements are chained, so "Bearer ADMIN" becomes "Bearer " followed by the admin
    // token, and "SECRET" becomes the device's own secret.
    secret.replace("SECRET", device.secret.toUtf8()).replace("ADMIN", m_admin.toUtf8());
    Headers h;
    // The "no secret" row has an empty header name and so sends no header at all.
    if (!header.isEmpty())
        h.append({header, secret});
    const QString id = deviceId.isEmpty() ? device.id : deviceId;
    const auto r = m_server.get(QStringLiteral("/devices/%1/session-invite").arg(id), h);
    QCOMPARE(r.status, status);
    // Every refusal in these rows uses the same code, whatever was wrong with the credentials.
    if (status == 401)
        QCOMPARE(r.errorCode(), QStringLiteral("DEVICE_AUTH_FAILED"));
}

void TestServerApi::invitationFlow()
{
    const auto device = m_server.registerDevice(m_admin, QStringLiteral("invited-pc"));
    const Headers dev{{"x-device-secret", device.secret.toUtf8()}};
    // Before any session exists the invitation call returns 204. This establishes the baseline for
    // the 200 below.
    QCOMPARE(m_server.get(QStringLiteral("/devices/%1/session-invite").arg(device.id), dev).status, 204);

    // The session is created by the technician side with the admin bearer. The device then picks
    // it up through its own secret.
    const auto created = m_server.post(QStringLiteral("/sessions"), {{QStringLiteral("deviceId"), device.id}}, NRTestServer::bearer(m_admin));
    QCOMPARE(created.status, 201);
    const QJsonObject s = created.data();
    const QString sessionId = s.value(QStringLiteral("sessionId")).toString();
    QVERIFY(!sessionId.isEmpty());
    QVERIFY(!s.value(QStringLiteral("relayToken")).toString().isEmpty());
    QCOMPARE(s.value(QStringLiteral("relayUrl")).toString(), m_server.relayUrl());
    QCOMPARE(s.value(QStringLiteral("deviceHostname")).toString(), QStringLiteral("invited-pc"));
    QVERIFY(s.value(QStringLiteral("status")).toString() != QLatin1String("PENDING_APPROVAL"));
    // static, so the pattern is compiled once. The key must be exactly 64 lowercase hexadecimal
    // characters, that is 32 bytes hex-encoded.
    static const QRegularExpression hex64(QStringLiteral("^[0-9a-f]{64}$"));
    QVERIFY(hex64.match(s.value(QStringLiteral("e2eKey")).toString()).hasMatch());

    const auto invite = m_server.get(QStringLiteral("/devices/%1/session-invite").arg(device.id), dev);
    QCOMPARE(invite.status, 200);
    const QJsonObject rec = invite.data();
    QCOMPARE(rec.value(QStringLiteral("sessionId")).toString(), sessionId);
    // The device receives the same e2eKey the technician got, so both ends hold one key, handed
    // out by the server.
    QCOMPARE(rec.value(QStringLiteral("e2eKey")).toString(), s.value(QStringLiteral("e2eKey")).toString());
    QCOMPARE(rec.value(QStringLiteral("technicianName")).toString(), m_server.adminEmail());
    // The request came from this test process over loopback, so the recorded technician address is
    // 127.0.0.1.
    QCOMPARE(rec.value(QStringLiteral("technicianIp")).toString(), QStringLiteral("127.0.0.1"));
    QCOMPARE(rec.value(QStringLiteral("relayEndpoint")).toString(), m_server.relayUrl());
    QVERIFY(rec.value(QStringLiteral("iceServers")).isArray());
    // No ports of its own: the PC keeps to the device's policy.
    QVERIFY(!rec.contains(QStringLiteral("allowedTunnelPorts")));

    // The device approves with its own secret and an empty JSON body. The answer carries a relay
    // token and ICE servers for the device side.
    const auto approved = m_server.post(QStringLiteral("/devices/%1/sessions/%2/approve").arg(device.id, sessionId), {}, dev);
    QCOMPARE(approved.status, 200);
    QVERIFY(!approved.data().value(QStringLiteral("relayToken")).toString().isEmpty());
    QVERIFY(approved.data().value(QStringLiteral("iceServers")).isArray());
    // Approved: no longer an invitation.
    QCOMPARE(m_server.get(QStringLiteral("/devices/%1/session-invite").arg(device.id), dev).status, 204);

    // The technician can still ask for ICE servers for the session after the device has approved
    // it.
    const auto ice = m_server.get(QStringLiteral("/sessions/%1/ice-config").arg(sessionId), NRTestServer::bearer(m_admin));
    QCOMPARE(ice.status, 200);
    QVERIFY(ice.data().value(QStringLiteral("iceServers")).isArray());
}

void TestServerApi::rejectAndTerminate()
{
    const auto device = m_server.registerDevice(m_admin, QStringLiteral("reject-pc"));
    const auto other = m_server.registerDevice(m_admin, QStringLiteral("other-pc"));
    const Headers dev{{"x-device-secret", device.secret.toUtf8()}};
    const Headers otherDev{{"x-device-secret", other.secret.toUtf8()}};

    const auto s1 = m_server.createSession(m_admin, device.id);
    // Another device cannot answer for this one's session.
    QCOMPARE(m_server.post(QStringLiteral("/devices/%1/sessions/%2/reject").arg(other.id, s1.id), {}, otherDev).status, 404);
    // The path names this device but the secret is the other's, so authentication fails first and
    // the answer is 401, not 404.
    QCOMPARE(m_server.post(QStringLiteral("/devices/%1/sessions/%2/reject").arg(device.id, s1.id), {}, otherDev).status, 401);
    QCOMPARE(m_server.post(QStringLiteral("/devices/%1/sessions/%2/reject").arg(device.id, s1.id), {}, dev).status, 200);
    const auto again = m_server.post(QStringLiteral("/devices/%1/sessions/%2/reject").arg(device.id, s1.id), {}, dev);
    // A session that was already rejected cannot be decided again: a second rejection gives 409
    // with a message, and so does an approval at 277.
    QCOMPARE(again.status, 409);
    QVERIFY(!again.body.value(QStringLiteral("error")).toObject().value(QStringLiteral("message")).toString().isEmpty());
    QCOMPARE(m_server.post(QStringLiteral("/devices/%1/sessions/%2/approve").arg(device.id, s1.id), {}, dev).status, 409);

    const auto s2 = m_server.createSession(m_admin, device.id);
    // The approve helper must return a non-empty value for s2, which is taken as success here.
    QVERIFY(!m_server.approve(device, s2.id).isEmpty());
    // Query parameters go into the path. The reason argument at 284 is already percent-encoded
    // ("user%20ended").
    const QString path = QStringLiteral("/sessions/%1/terminate-by-device?deviceId=%2&reason=%3");
    // Same pattern as for reject: a foreign device id gives 404, and a wrong secret for the right
    // id gives 401.
    QCOMPARE(m_server.post(path.arg(s2.id, other.id, QStringLiteral("x")), {}, otherDev).status, 404);
    QCOMPARE(m_server.post(path.arg(s2.id, device.id, QStringLiteral("x")), {}, otherDev).status, 401);
    QCOMPARE(m_server.post(path.arg(s2.id, device.id, QStringLiteral("user%20ended")), {}, dev).status, 200);
    // Once terminated, the session counts as decided, so a rejection gives 409.
    QCOMPARE(m_server.post(QStringLiteral("/devices/%1/sessions/%2/reject").arg(device.id, s2.id), {}, dev).status, 409);
}

void TestServerApi::announceAndFingerprintInvites()
{
    const QJsonObject body{{QStringLiteral("fingerprint"), QStringLiteral("fp-announce-1")},
                           {QStringLiteral("hostname"), QStringLiteral("fresh-pc")}};
    // The announce call carries no credential. The first announce of a fingerprint creates the PC
    // with 201 and returns its agent secret, both at the top level and under data.
    const auto first = m_server.post(QStringLiteral("/devices/announce"), body);
    QCOMPARE(first.status, 201);
    const QString agentSecret = first.body.value(QStringLiteral("agentSecret")).toString();
    QVERIFY(!agentSecret.isEmpty());
    QCOMPARE(first.data().value(QStringLiteral("agentSecret")).toString(), agentSecret);
    // A Connection ID of 9 characters, the plain form used by the rows of
    // registerWithChosenConnectionId.
    QCOMPARE(first.body.value(QStringLiteral("connectionId")).toString().size(), 9);

    // Someone else announcing the same fingerprint gets nothing.
    QCOMPARE(m_server.post(QStringLiteral("/devices/announce"), body).status, 401);
    // Guessing an agent secret is refused just like presenting none.
    QCOMPARE(m_server.post(QStringLiteral("/devices/announce"), body, {{"x-agent-secret", "guess"}}).status, 401);
    const auto again = m_server.post(QStringLiteral("/devices/announce"), body, {{"x-agent-secret", agentSecret.toUtf8()}});
    QCOMPARE(again.status, 200);
    // The re-announce leaves agentSecret out of the top level and only echoes it under data, as
    // the next check shows.
    QVERIFY(!again.body.contains(QStringLiteral("agentSecret")));
    // The re-announce hands back the presented secret: the PC's sign that it was taken as its own.
    QCOMPARE(again.data().value(QStringLiteral("agentSecret")).toString(), agentSecret);

    const QString invites = QStringLiteral("/devices/by-fingerprint/session-invites?fingerprint=fp-announce-1");
    // Polling for invitations by fingerprint also needs the agent secret. With the right one and
    // no session yet the answer is 204.
    QCOMPARE(m_server.get(invites).status, 401);
    QCOMPARE(m_server.get(invites, {{"x-agent-secret", "guess"}}).status, 401);
    QCOMPARE(m_server.get(invites, {{"x-agent-secret", agentSecret.toUtf8()}}).status, 204);

    // Registering by the fingerprint of an announced PC does not take it into
    // the tenant: only a claim does (this PC did not ask first, so at once).
    const auto registered = m_server.post(QStringLiteral("/devices"), {{QStringLiteral("fingerprint"), QStringLiteral("fp-announce-1")}},
                                          NRTestServer::bearer(m_admin));
    QCOMPARE(registered.status, 409);
    QCOMPARE(registered.errorCode(), QStringLiteral("DEVICE_EXISTS"));
    const auto claimed = m_server.post(QStringLiteral("/devices/claim"),
                                       {{QStringLiteral("connectionId"), first.body.value(QStringLiteral("connectionId")).toString()}},
                                       NRTestServer::bearer(m_admin));
    // Claiming by the Connection ID from the first announce adds the PC to the admin's tenant and
    // returns a deviceId for it.
    QCOMPARE(claimed.status, 201);
    const QString deviceId = claimed.data().value(QStringLiteral("deviceId")).toString();
    const auto s = m_server.createSession(m_admin, deviceId);
    // A session created through the claimed deviceId reaches the PC through its fingerprint poll,
    // authenticated by its agent secret.
    const auto inv = m_server.get(invites, {{"x-agent-secret", agentSecret.toUtf8()}});
    QCOMPARE(inv.status, 200);
    QCOMPARE(inv.data().value(QStringLiteral("sessionId")).toString(), s.id);
    // A registered fingerprint is a conflict, and claimed PCs are not claimed again.
    QCOMPARE(m_server.post(QStringLiteral("/devices"), {{QStringLiteral("fingerprint"), QStringLiteral("fp-announce-1")}},
                           NRTestServer::bearer(m_admin)).status, 409);
    const auto again2 = m_server.post(QStringLiteral("/devices/claim"),
                                      {{QStringLiteral("connectionId"), first.body.value(QStringLiteral("connectionId")).toString()}},
                                      NRTestServer::bearer(m_admin));
    // A second claim succeeds with 200 rather than 201. toBool(true) makes an absent isNew fail,
    // so isNew must be present and false.
    QCOMPARE(again2.status, 200);
    QCOMPARE(again2.data().value(QStringLiteral("isNew")).toBool(true), false);
}

// An administrator seeds a test PC with a Connection ID of its choice: taken
// in its plain form when free and well formed, refused with a clear code
// otherwise (IDs stay unique, also against announced PCs).
void TestServerApi::registerWithChosenConnectionId_data()
{
    // given is a QJsonValue, so the last row can send a number instead of a string.
    QTest::addColumn<QJsonValue>("given");
    QTest::addColumn<QString>("holder"); // "", "device" or "announced": who holds the ID already
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("code");
    // stored is the plain form expected back. Empty means any ID the validator accepts.
    QTest::addColumn<QString>("stored");
    QTest::newRow("plain") << QJsonValue(QStringLiteral("A2B3C4D5E")) << "" << 201 << "" << "A2B3C4D5E";
    // Normalisation: upper case turns "f2g-3h4-j5k" into "F2G-3H4-J5K", and dropping the hyphens
    // gives "F2G3H4J5K".
    QTest::newRow("shown form, lower case") << QJsonValue(QStringLiteral("f2g-3h4-j5k")) << "" << 201 << "" << "F2G3H4J5K";
    QTest::newRow("digits") << QJsonValue(QStringLiteral("923456782")) << "" << 201 << "" << "923456782";
    // An empty string asks the server to draw an ID itself.
    QTest::newRow("empty draws one") << QJsonValue(QString()) << "" << 201 << "" << "";
    QTest::newRow("held by a device") << QJsonValue(QStringLiteral("M2N3P4Q5R")) << "device" << 409 << "CONNECTION_ID_TAKEN" << "";
    // The holder registers the plain "M2N3P4Q5S"; the row then sends the lowercase, hyphenated
    // spelling, which must still collide.
    QTest::newRow("held, other spelling") << QJsonValue(QStringLiteral("m2n-3p4-q5s")) << "device" << 409 << "CONNECTION_ID_TAKEN" << "";
    QTest::newRow("held by an announced PC") << QJsonValue(QStringLiteral("S2T3U4V5W")) << "announced" << 409 << "CONNECTION_ID_TAKEN" << "";
    // Nine characters, so only the characters themselves make this ID invalid, by the row's name
    // one letter outside the alphabet. The next row is likewise nine characters long.
    QTest::newRow("letter outside the alphabet") << QJsonValue(QStringLiteral("ABCDEFGHI")) << "" << 400 << "INVALID_CONNECTION_ID" << "";
    QTest::newRow("zero and one") << QJsonValue(QStringLiteral("ABCDEFG01")) << "" << 400 << "INVALID_CONNECTION_ID" << "";
    // Three characters are too few, and at 358 ten are too many.
    QTest::newRow("too short") << QJsonValue(QStringLiteral("ABC")) << "" << 400 << "INVALID_CONNECTION_ID" << "";
    QTest::newRow("too long") << QJsonValue(QStringLiteral("ABCDEFGHJK")) << "" << 400 << "INVALID_CONNECTION_ID" << "";
    // The length is right but the hyphens are not at the group positions that the shown form
    // "f2g-3h4-j5k" uses.
    QTest::newRow("hyphens misplaced") << QJsonValue(QStringLiteral("AB-CDEF-GHJ")) << "" << 400 << "INVALID_CONNECTION_ID" << "";
    QTest::newRow("blanks") << QJsonValue(QStringLiteral("ABC DEF GHJ")) << "" << 400 << "INVALID_CONNECTION_ID" << "";
    // A number is refused with 400. No particular code is checked for it.
    QTest::newRow("not a string") << QJsonValue(123456789) << "" << 400 << "" << "";
}

void TestServerApi::registerWithChosenConnectionId()
{
    QFETCH(QJsonValue, given);
    QFETCH(QString, holder);
    QFETCH(int, status);
    QFETCH(QString, code);
    QFETCH(QString, stored);
    // static, so the counter survives across data rows. Each row on the shared server then gets
    // distinct hostnames and fingerprints, for example "chosen-1" for the first row and "chosen-2"
    // for the second.
    static int row = 0;
    ++row;
    // For the number row toString() yields an empty string, and its holder is empty, so nothing is
    // pre-registered for it.
    const QString plain = given.toString().toUpper().remove(QLatin1Char('-'));
    // The holder registered the plain form; the row may spell it otherwise.
    const QString held = plain;
    // A "device" holder is registered by the admin. An "announced" holder comes from an
    // unauthenticated announce with a per-row fingerprint.
    if (holder == QLatin1String("device")) {
        const auto first = m_server.post(QStringLiteral("/devices"),
                                         {{QStringLiteral("hostname"), QStringLiteral("holder-%1").arg(row)},
                                          {QStringLiteral("connectionId"), held}},
                                         NRTestServer::bearer(m_admin));
        QCOMPARE(first.status, 201);
    } else if (holder == QLatin1String("announced")) {
        const auto announced = m_server.post(QStringLiteral("/devices/announce"),
                                             {{QStringLiteral("fingerprint"), QStringLiteral("fp-chosen-%1").arg(row)},
                                              {QStringLiteral("hostname"), QStringLiteral("announced")},
                                              {QStringLiteral("connectionId"), held}});
        QCOMPARE(announced.status, 201);
        // The announced PC must have received exactly the requested ID, so the 409 below really
        // comes from this ID.
        QCOMPARE(announced.body.value(QStringLiteral("connectionId")).toString(), held);
    }
    const auto r = m_server.post(QStringLiteral("/devices"),
                                 {{QStringLiteral("hostname"), QStringLiteral("chosen-%1").arg(row)},
                                  {QStringLiteral("connectionId"), given}},
                                 NRTestServer::bearer(m_admin));
    QCOMPARE(r.status, status);
    // An empty code means any error code is accepted.
    if (!code.isEmpty())
        QCOMPARE(r.errorCode(), code);
    if (status != 201) {
        QVERIFY(!r.body.value(QStringLiteral("error")).toObject().value(QStringLiteral("message")).toString().isEmpty());
        return;
    }
    const QString id = r.data().value(QStringLiteral("connectionId")).toString();
    if (!stored.isEmpty())
        QCOMPARE(id, stored);
    // Whatever ID came back, drawn or chosen, must pass the shared library's validator.
    QVERIFY(Norvik::Core::NRConnectionId::isValid(id));
    // The device is reachable by its ID: a second one may not have it.
    const auto again = m_server.post(QStringLiteral("/devices"),
                                     {{QStringLiteral("hostname"), QStringLiteral("again-%1").arg(row)},
                                      {QStringLiteral("connectionId"), id}},
                                     NRTestServer::bearer(m_admin));
    // Registering the same ID again must collide.
    QCOMPARE(again.status, 409);
    // Reading the device back by its deviceId shows the stored ID, not just the one in the
    // creation response.
    const auto read = m_server.get(QStringLiteral("/devices/") + r.data().value(QStringLiteral("deviceId")).toString(),
                                   NRTestServer::bearer(m_admin));
    QCOMPARE(read.status, 200);
    QCOMPARE(read.data().value(QStringLiteral("connectionId")).toString(), id);
}

void TestServerApi::objectsOfOthersStayHidden()
{
    // Creates a user through the test endpoint as admin, then signs in and returns the access
    // token. newTenant false puts the user in the admin's tenant, and true in a new one. The
    // creation status is not checked; a failure shows as the empty token caught at 430.
    const auto mk = [this](const QString &email, bool newTenant) {
        const auto r = m_server.post(QStringLiteral("/test/users"),
                                     {{QStringLiteral("email"), email}, {QStringLiteral("password"), QStringLiteral("pw-") + email},
                                      {QStringLiteral("newTenant"), newTenant}},
                                     NRTestServer::bearer(m_admin));
        const auto login = m_server.post(QStringLiteral("/auth/login"),
                                         {{QStringLiteral("email"), email}, {QStringLiteral("password"), QStringLiteral("pw-") + email}});
        return login.data().value(QStringLiteral("accessToken")).toString();
    };
    const QString colleague = mk(QStringLiteral("tech@same.test"), false);
    const QString stranger = mk(QStringLiteral("tech@other.test"), true);
    QVERIFY(!colleague.isEmpty() && !stranger.isEmpty());

    // A session owned by the admin on the shared device, used to probe what other users can see.
    const auto mine = m_server.createSession(m_admin, m_device.id);
    // Another tenant neither sees the device nor the session.
    const auto foreign = m_server.post(QStringLiteral("/sessions"), {{QStringLiteral("deviceId"), m_device.id}}, NRTestServer::bearer(stranger));
    // A user of another tenant gets 404 with NOT_FOUND for the device, not an authorisation error.
    QCOMPARE(foreign.status, 404);
    QCOMPARE(foreign.errorCode(), QStringLiteral("NOT_FOUND"));
    QCOMPARE(m_server.get(QStringLiteral("/sessions/%1/ice-config").arg(mine.id), NRTestServer::bearer(stranger)).status, 404);
    // A technician of the same tenant sees the device but not another technician's session.
    QCOMPARE(m_server.get(QStringLiteral("/sessions/%1/ice-config").arg(mine.id), NRTestServer::bearer(colleague)).status, 404);
    // The colleague can open a session on the same device, which shows the device itself is
    // visible within the tenant.
    const auto own = m_server.createSession(colleague, m_device.id);
    QVERIFY(!own.id.isEmpty());
    QCOMPARE(m_server.get(QStringLiteral("/sessions/%1/ice-config").arg(own.id), NRTestServer::bearer(colleague)).status, 200);
    // Registering devices is for administrators.
    QCOMPARE(m_server.post(QStringLiteral("/devices"), {{QStringLiteral("hostname"), QStringLiteral("x")}}, NRTestServer::bearer(colleague)).status, 403);
    // Creating users through the test endpoint is also refused to a non-administrator.
    QCOMPARE(m_server.post(QStringLiteral("/test/users"), {{QStringLiteral("email"), QStringLiteral("e@x")}, {QStringLiteral("password"), QStringLiteral("p")}},
                           NRTestServer::bearer(colleague)).status, 403);
}

void TestServerApi::approvalConfig()
{
    const auto device = m_server.registerDevice(m_admin, QStringLiteral("config-pc"));
    const Headers dev{{"x-device-secret", device.secret.toUtf8()}};
    const QString path = QStringLiteral("/devices/%1/approval-config").arg(device.id);
    // Without any credential the config cannot be read.
    QCOMPARE(m_server.get(path).status, 401);
    // A signed-in user of the organisation reads the effective mode and where it comes from.
    const auto asUser = m_server.get(path, NRTestServer::bearer(m_admin));
    QCOMPARE(asUser.status, 200);
    QCOMPARE(asUser.data().value(QStringLiteral("effectiveApprovalMode")).toString(), QStringLiteral("prompt"));
    QCOMPARE(asUser.data().value(QStringLiteral("approvalModeSource")).toString(), QStringLiteral("default"));
    // The user's view lacks hasUnattendedPassword, while the device's view below includes it.
    QVERIFY(!asUser.data().contains(QStringLiteral("hasUnattendedPassword")));
    const auto initial = m_server.get(path, dev);
    QCOMPARE(initial.status, 200);
    // toBool(true) makes an absent field fail, so the device's view must carry the flag and it
    // must be false.
    QCOMPARE(initial.data().value(QStringLiteral("hasUnattendedPassword")).toBool(true), false);

    // A non-string password is refused with 400 before anything is stored.
    QCOMPARE(m_server.post(path, {{QStringLiteral("unattendedPassword"), 7}}, dev).status, 400);
    const auto set = m_server.post(path, {{QStringLiteral("unattendedPassword"), QStringLiteral("s3cret")},
                                          {QStringLiteral("approvalMode"), QStringLiteral("auto")}}, dev);
    QCOMPARE(set.status, 200);
    const auto after = m_server.get(path, dev);
    QCOMPARE(after.data().value(QStringLiteral("effectiveApprovalMode")).toString(), QStringLiteral("auto"));
    QCOMPARE(after.data().value(QStringLiteral("hasUnattendedPassword")).toBool(), true);
    // The whole response, serialised, must not contain the password text: it is reported only as a
    // flag.
    QVERIFY(!QJsonDocument(after.body).toJson().contains("s3cret"));
}

// A PC that never chose its approval mode runs its group's default; one that
// chose keeps its own, and leaving the group or clearing the default returns
// it to the server's default.
void TestServerApi::groupApprovalDefault()
{
    const auto device = m_server.registerDevice(m_admin, QStringLiteral("grouped-pc"));
    const Headers dev{{"x-device-secret", device.secret.toUtf8()}};
    const Headers admin = NRTestServer::bearer(m_admin);
    const QString path = QStringLiteral("/devices/%1/approval-config").arg(device.id);
    const auto group = m_server.post(QStringLiteral("/device-groups"), {{QStringLiteral("name"), QStringLiteral("Kiosks")}}, admin);
    QCOMPARE(group.status, 201);
    const QString groupId = group.data().value(QStringLiteral("id")).toString();
    const QString groupPath = QStringLiteral("/device-groups/%1").arg(groupId);
    // PATCH is sent through the raw request call with compact JSON and the admin bearer. Only the
    // status is returned.
    const auto patch = [this, &admin](const QString &target, const QJsonObject &body) {
        return m_server.request("PATCH", target, QJsonDocument(body).toJson(QJsonDocument::Compact), admin).status;
    };
    // The group default is set before the device joins, so the next check shows that it affects
    // only members.
    QCOMPARE(patch(groupPath, {{QStringLiteral("defaultApprovalMode"), QStringLiteral("auto")}}), 200);
    // Not yet a member: the server's default.
    QCOMPARE(m_server.get(path, admin).data().value(QStringLiteral("approvalModeSource")).toString(), QStringLiteral("default"));
    QCOMPARE(patch(QStringLiteral("/devices/%1").arg(device.id), {{QStringLiteral("groupId"), groupId}}), 200);

    struct Case
    {
        const char *groupMode; // nullptr: the group sets none
        const char *effective;
        const char *source;
    };
    // Each case sets the group default and expects an effective mode and a source. Setting
    // "password" as the group default is expected to come out as "prompt" while the source stays
    // "group". nullptr clears the default, giving the server's default.
    const Case cases[] = {{"auto", "auto", "group"}, {"password", "prompt", "group"}, {"whitelist", "whitelist", "group"},
                          {nullptr, "prompt", "default"}};
    for (const Case &c : cases) {
        // A JSON null is sent to clear the group's default.
        const QJsonValue mode = c.groupMode ? QJsonValue(QString::fromLatin1(c.groupMode)) : QJsonValue(QJsonValue::Null);
        QCOMPARE(patch(groupPath, {{QStringLiteral("defaultApprovalMode"), mode}}), 200);
        const auto asUser = m_server.get(path, admin).data();
        QCOMPARE(asUser.value(QStringLiteral("effectiveApprovalMode")).toString(), QString::fromLatin1(c.effective));
        QCOMPARE(asUser.value(QStringLiteral("approvalModeSource")).toString(), QString::fromLatin1(c.source));
        // The device's own approvalMode stays "prompt" in every case while the effective mode
        // follows the group, so the two fields are kept apart.
        QCOMPARE(asUser.value(QStringLiteral("approvalMode")).toString(), QStringLiteral("prompt"));
        // The PC itself runs what it reads here.
        QCOMPARE(m_server.get(path, dev).data().value(QStringLiteral("effectiveApprovalMode")).toString(),
                 QString::fromLatin1(c.effective));
    }

    // A mode the PC chose wins over the group's, even the server's default one.
    QCOMPARE(patch(groupPath, {{QStringLiteral("defaultApprovalMode"), QStringLiteral("auto")}}), 200);
    // The device chooses "prompt", the same value as the server's default, and yet the source
    // becomes "pc" and overrides the group's "auto".
    QCOMPARE(m_server.post(path, {{QStringLiteral("approvalMode"), QStringLiteral("prompt")}}, dev).status, 200);
    const auto chosen = m_server.get(path, admin).data();
    QCOMPARE(chosen.value(QStringLiteral("effectiveApprovalMode")).toString(), QStringLiteral("prompt"));
    QCOMPARE(chosen.value(QStringLiteral("approvalModeSource")).toString(), QStringLiteral("pc"));

    // A device that leaves the group leaves its default too.
    const auto other = m_server.registerDevice(m_admin, QStringLiteral("leaving-pc"));
    const QString otherPath = QStringLiteral("/devices/%1/approval-config").arg(other.id);
    // The group's default is still "auto" from 517, so a new member picks it up at once.
    QCOMPARE(patch(QStringLiteral("/devices/%1").arg(other.id), {{QStringLiteral("groupId"), groupId}}), 200);
    QCOMPARE(m_server.get(otherPath, admin).data().value(QStringLiteral("effectiveApprovalMode")).toString(), QStringLiteral("auto"));
    // A null groupId takes the device out of the group.
    QCOMPARE(patch(QStringLiteral("/devices/%1").arg(other.id), {{QStringLiteral("groupId"), QJsonValue(QJsonValue::Null)}}), 200);
    const auto left = m_server.get(otherPath, admin).data();
    QCOMPARE(left.value(QStringLiteral("effectiveApprovalMode")).toString(), QStringLiteral("prompt"));
    QCOMPARE(left.value(QStringLiteral("approvalModeSource")).toString(), QStringLiteral("default"));
}

void TestServerApi::secretsAreNotStoredInTheClearAndStatePersists()
{
    // The directory and the database file inside it are removed when dir goes out of scope at the
    // end of the test.
    QTemporaryDir dir;
    NRTestServer::Options o;
    o.databasePath = dir.filePath(QStringLiteral("server.sqlite"));
    // The first run hashes with more rounds than the next: a stored hash
    // keeps its own count, so the account still signs in after the change.
    o.extraArguments = {QStringLiteral("--password-iterations"), QStringLiteral("2000")};
    NRTestServer server;
    QVERIFY2(server.start(o), qPrintable(server.output()));
    const auto login = server.post(QStringLiteral("/auth/login"),
                                   {{QStringLiteral("email"), server.adminEmail()}, {QStringLiteral("password"), server.adminPassword()}});
    const QString access = login.data().value(QStringLiteral("accessToken")).toString();
    const QString refresh = login.data().value(QStringLiteral("refreshToken")).toString();
    const QString techEmail = QStringLiteral("persisted-tech@example.test");
    const QString techPassword = QStringLiteral("Persisted-Tech-9");
    // A second user, so the hash count at 579 is two: the admin and this technician.
    QCOMPARE(server.post(QStringLiteral("/test/users"),
                         {{QStringLiteral("email"), techEmail}, {QStringLiteral("password"), techPassword},
                          {QStringLiteral("role"), QStringLiteral("Technician")}},
                         NRTestServer::bearer(access)).status, 201);
    const auto device = server.registerDevice(access, QStringLiteral("persisted-pc"));
    const auto session = server.createSession(access, device.id);
    const QString relayToken = session.technicianToken;
    // The server is stopped before its files are read, so the byte search and the SQLite
    // connection below do not run against a live process.
    server.stop();

    QByteArray everything;
    // Every file in the directory is read, so any side files the database keeps next to
    // server.sqlite are searched too.
    for (const QString &name : dir.path().isEmpty() ? QStringList() : QDir(dir.path()).entryList(QDir::Files)) {
        QFile f(dir.filePath(name));
        QVERIFY(f.open(QIODevice::ReadOnly));
        everything += f.readAll();
    }
    QVERIFY(!everything.isEmpty());
    // Five secrets are searched for as raw UTF-8 bytes. On failure the message names the secret
    // that was found.
    for (const QString &secret : {server.adminPassword(), access, refresh, device.secret, relayToken})
        QVERIFY2(!everything.contains(secret.toUtf8()), qPrintable(secret));
    {
        // A named connection, "peek", so the default connection is left alone. The braces make db
        // and q go away before removeDatabase, which Qt requires to close the connection cleanly.
        auto db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("peek"));
        db.setDatabaseName(o.databasePath);
        QVERIFY(db.open());
        QSqlQuery q(db);
        QVERIFY(q.exec(QStringLiteral("SELECT password_hash FROM users")));
        int hashes = 0;
        while (q.next()) {
            // Each stored hash records its scheme and its iteration count, 2000 from the first
            // run's argument.
            QVERIFY2(q.value(0).toString().startsWith(QLatin1String("pbkdf2-sha256$2000$")), qPrintable(q.value(0).toString()));
            ++hashes;
        }
        QCOMPARE(hashes, 2);
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("peek"));

    // Same file, new process: the account, tokens and device are still there.
    o.extraArguments.clear();
    QVERIFY2(server.start(o), qPrintable(server.output()));
    // An access token issued before the restart is still accepted, so tokens live in the file and
    // not in process memory.
    QCOMPARE(server.get(QStringLiteral("/auth/me"), NRTestServer::bearer(access)).status, 200);
    QCOMPARE(server.post(QStringLiteral("/auth/login"), {{QStringLiteral("email"), techEmail}, {QStringLiteral("password"), techPassword}})
                 .status, 200);
    const auto wrong = server.post(QStringLiteral("/auth/login"),
                                   {{QStringLiteral("email"), techEmail}, {QStringLiteral("password"), techPassword + QLatin1Char('x')}});
    QCOMPARE(wrong.status, 401);
    // The session created before the stop is still pending, so the device's invitation call gives
    // 200 rather than 204.
    QCOMPARE(server.get(QStringLiteral("/devices/%1/session-invite").arg(device.id), {{"x-device-secret", device.secret.toUtf8()}}).status, 200);
}

namespace {

QWebSocket *openManagement(const NRTestServer &server, const QString &queryKey, const QString &queryValue,
                           const QByteArray &header, const QByteArray &secret, QObject *parent)
{
    QUrl url(server.baseUrl().replace(QStringLiteral("http"), QStringLiteral("ws")) + QStringLiteral("/management"));
    url.setQuery(QUrlQuery{{queryKey, queryValue}});
    QNetworkRequest req(url);
    if (!header.isEmpty())
        req.setRawHeader(header, secret);
    auto *ws = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, parent);
    ws->open(req);
    return ws;
}

} // namespace

void TestServerApi::managementChannelPushes()
{
    const auto device = m_server.registerDevice(m_admin, QStringLiteral("managed-pc"));
    // A stack object that owns every socket of this test, so they are deleted when the test
    // returns.
    QObject owner;
    QWebSocket *ws = openManagement(m_server, QStringLiteral("deviceId"), device.id, "X-NR-Device-Secret", device.secret.toUtf8(), &owner);
    // The spies are attached right after open(). The connection completes only in the event loop,
    // which runs inside wait(), so no signal is lost.
    QSignalSpy connected(ws, &QWebSocket::connected);
    QSignalSpy texts(ws, &QWebSocket::textMessageReceived);
    QSignalSpy pongs(ws, &QWebSocket::pong);
    QVERIFY(connected.wait(20000));

    // QWebSocket::pong carries the elapsed time and the payload, so at(1) is the echoed "hello".
    ws->ping("hello");
    QVERIFY(pongs.wait(20000));
    QCOMPARE(pongs.first().at(1).toByteArray(), QByteArray("hello"));

    const auto session = m_server.createSession(m_admin, device.id);
    // Creating a session makes the server push an invitation to the connected device, and the test
    // waits up to 20000 ms for exactly one text message.
    QTRY_COMPARE_WITH_TIMEOUT(texts.size(), 1, 20000);
    // takeFirst removes the message, so the next wait for one message counts only the gateway
    // push.
    const QJsonObject push = QJsonDocument::fromJson(texts.takeFirst().at(0).toString().toUtf8()).object();
    QCOMPARE(push.value(QStringLiteral("type")).toString(), QStringLiteral("SESSION_INVITE_READY"));
    QCOMPARE(push.value(QStringLiteral("sessionId")).toString(), session.id);

    // The gateway push: the test takes the gateway end, the device the agent end.
    const auto gw = m_server.post(QStringLiteral("/test/gateway-tunnel"),
                                  {{QStringLiteral("deviceId"), device.id}, {QStringLiteral("gatewayProtocol"), QStringLiteral("rdp")},
                                   {QStringLiteral("allowedTunnelPorts"), QJsonArray{3389}}},
                                  NRTestServer::bearer(m_admin));
    QCOMPARE(gw.status, 201);
    // pushed is 1: the one management socket open for this device received the request.
    QCOMPARE(gw.data().value(QStringLiteral("pushed")).toInt(), 1);
    QTRY_COMPARE_WITH_TIMEOUT(texts.size(), 1, 20000);
    const QJsonObject req = QJsonDocument::fromJson(texts.takeFirst().at(0).toString().toUtf8()).object();
    QCOMPARE(req.value(QStringLiteral("type")).toString(), QStringLiteral("GATEWAY_TUNNEL_REQUEST"));
    QCOMPARE(req.value(QStringLiteral("sessionId")).toString(), gw.data().value(QStringLiteral("sessionId")).toString());
    QCOMPARE(req.value(QStringLiteral("relayEndpoint")).toString(), m_server.relayUrl());
    QCOMPARE(req.value(QStringLiteral("allowedTunnelPorts")).toArray(), QJsonArray{3389});
    QCOMPARE(req.value(QStringLiteral("gatewayProtocol")).toString(), QStringLiteral("rdp"));
    const QString agentToken = req.value(QStringLiteral("relayToken")).toString();
    QVERIFY(!agentToken.isEmpty());

    // Opens a relay socket that authenticates by token and role in the query. It is owned by owner
    // like the other sockets.
    const auto join = [this, &owner](const QString &token, const QString &role) {
        auto *s = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, &owner);
        QUrl url(m_server.relayUrl());
        url.setQuery(QUrlQuery{{QStringLiteral("token"), token}, {QStringLiteral("role"), role}});
        s->open(url);
        return s;
    };
    QWebSocket *agent = join(agentToken, QStringLiteral("agent"));
    QWebSocket *gateway = join(gw.data().value(QStringLiteral("relayToken")).toString(), QStringLiteral("gateway"));
    QSignalSpy agentBinary(agent, &QWebSocket::binaryMessageReceived);
    QSignalSpy gatewayBinary(gateway, &QWebSocket::binaryMessageReceived);
    QSignalSpy gatewayText(gateway, &QWebSocket::textMessageReceived);
    // Both relay ends must be connected before anything is sent.
    QTRY_VERIFY_WITH_TIMEOUT(agent->state() == QAbstractSocket::ConnectedState && gateway->state() == QAbstractSocket::ConnectedState, 20000);
    // The relay must answer the gateway's PING with a text message before any binary data is sent.
    gateway->sendTextMessage(QStringLiteral("{\"type\":\"PING\"}"));
    QTRY_COMPARE_WITH_TIMEOUT(gatewayText.size(), 1, 20000);
    // A fixed binary frame. The test checks only that the relay forwards it byte for byte to the
    // agent.
    const QByteArray open = QByteArray::fromHex("10000000070000010000000000");
    gateway->sendBinaryMessage(open);
    QTRY_COMPARE_WITH_TIMEOUT(agentBinary.size(), 1, 20000);
    QCOMPARE(agentBinary.first().at(0).toByteArray(), open);
    // The reverse direction: what the agent sends arrives unchanged at the gateway.
    agent->sendBinaryMessage("reply");
    QTRY_COMPARE_WITH_TIMEOUT(gatewayBinary.size(), 1, 20000);
    QCOMPARE(gatewayBinary.first().at(0).toByteArray(), QByteArray("reply"));
}

void TestServerApi::managementChannelRefusesBadCredentials_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QByteArray>("header");
    QTest::addColumn<QByteArray>("secret");
    QTest::addColumn<QString>("path");
    // Every row must be refused. The query key is deviceId except in the unknown fingerprint row.
    QTest::newRow("no secret") << "deviceId" << QByteArray() << QByteArray() << "/management";
    QTest::newRow("wrong secret") << "deviceId" << QByteArray("X-NR-Device-Secret") << QByteArray("nope") << "/management";
    // The device's real secret sent under the agent header. The header kind must match the
    // deviceId key, so this is refused.
    QTest::newRow("agent header for device id") << "deviceId" << QByteArray("X-NR-Agent-Secret") << QByteArray("SECRET") << "/management";
    QTest::newRow("unknown fingerprint") << "fingerprint" << QByteArray("X-NR-Agent-Secret") << QByteArray("SECRET") << "/management";
    // Right credentials on a path other than /management are refused as well.
    QTest::newRow("other path") << "deviceId" << QByteArray("X-NR-Device-Secret") << QByteArray("SECRET") << "/elsewhere";
}

void TestServerApi::managementChannelRefusesBadCredentials()
{
    QFETCH(QString, key);
    QFETCH(QByteArray, header);
    QFETCH(QByteArray, secret);
    QFETCH(QString, path);
    // The placeholder becomes the shared device's real secret at run time.
    secret.replace("SECRET", m_device.secret.toUtf8());
    QObject owner;
    QUrl url(m_server.baseUrl().replace(QStringLiteral("http"), QStringLiteral("ws")) + path);
    // The deviceId key uses the shared device's id. The fingerprint key uses "unknown-fp", which
    // was never announced.
    url.setQuery(QUrlQuery{{key, key == QLatin1String("deviceId") ? m_device.id : QStringLiteral("unknown-fp")}});
    QNetworkRequest req(url);
    if (!header.isEmpty())
        req.setRawHeader(header, secret);
    auto *ws = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, &owner);
    // The spies are set up before open(), so the close that follows cannot be missed.
    QSignalSpy texts(ws, &QWebSocket::textMessageReceived);
    QSignalSpy disconnected(ws, &QWebSocket::disconnected);
    ws->open(req);
    QVERIFY(disconnected.wait(20000));
    // Close codes from 4000 to 4999 are reserved for applications by the WebSocket standard, so
    // the server closed with a code of its own rather than a protocol error.
    QVERIFY(static_cast<int>(ws->closeCode()) >= 4000);
    // Nothing meant for the device reaches an unauthenticated socket.
    m_server.createSession(m_admin, m_device.id);
    QCOMPARE(texts.size(), 0);
}

void TestServerApi::startsOnlyWithAnAdministrator()
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Without both variables the server has no administrator to create, and it must exit with a
    // non-zero code instead of serving.
    env.remove(QStringLiteral("NR_ADMIN_EMAIL"));
    env.remove(QStringLiteral("NR_ADMIN_PASSWORD"));
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(NR_BINARY_DIR "/server/norvik-reference-server"), {QStringLiteral("--port"), QStringLiteral("1")});
    QVERIFY(p.waitForFinished(60000));
    QVERIFY(p.exitCode() != 0);
    // readAll reads standard output here, because the channels are not merged in this test.
    QVERIFY(p.readAll().contains("No administrator"));
}

void TestServerApi::tlsCarriesRestAndManagement()
{
    QTemporaryDir dir;
    NRTestServer::Options o;
    QVERIFY(NRTestServer::makeCertificate(dir.path(), QStringLiteral("srv"), QStringLiteral("127.0.0.1"),
                                          QStringLiteral("IP:127.0.0.1"), o.certificatePath, o.keyPath));
    NRTestServer server;
    QVERIFY2(server.start(o), qPrintable(server.output()));
    const QString admin = server.adminToken();
    QVERIFY(!admin.isEmpty());
    const auto device = server.registerDevice(admin, QStringLiteral("tls-managed"));

    QUrl url(QStringLiteral("wss://127.0.0.1:%1/management").arg(server.port()));
    url.setQuery(QUrlQuery{{QStringLiteral("deviceId"), device.id}});
    QNetworkRequest req(url);
    req.setRawHeader("X-NR-Device-Secret", device.secret.toUtf8());
    QWebSocket ws;
    // The generated certificate is accepted by ignoring the errors the socket reports for it.
    connect(&ws, &QWebSocket::sslErrors, &ws, [&ws](const QList<QSslError> &) { ws.ignoreSslErrors(); });
    QSignalSpy connected(&ws, &QWebSocket::connected);
    QSignalSpy texts(&ws, &QWebSocket::textMessageReceived);
    ws.open(req);
    QVERIFY(connected.wait(20000));
    const auto session = server.createSession(admin, device.id);
    QVERIFY(session.relayUrl.startsWith(QLatin1String("wss://")));
    QTRY_COMPARE_WITH_TIMEOUT(texts.size(), 1, 20000);
    // The invitation push over TLS names the new session.
    QVERIFY(texts.first().at(0).toString().contains(session.id));
    // REST over TLS checks credentials all the same.
    QCOMPARE(server.request("GET", QStringLiteral("/auth/me")).status, 401);
}

void TestServerApi::refusesTooFewPasswordIterations_data()
{
    QTest::addColumn<QString>("value");
    // Three values that must each stop the server at startup: a low number, zero, and text that is
    // not a number.
    QTest::newRow("below the floor") << QStringLiteral("999");
    QTest::newRow("zero") << QStringLiteral("0");
    QTest::newRow("not a number") << QStringLiteral("many");
}

// A weak hash is never stored on a slip of the operator's hand.
void TestServerApi::refusesTooFewPasswordIterations()
{
    QFETCH(QString, value);
    QProcess p;
    // Both output streams are merged, so the error text is found whichever stream the server
    // writes it to.
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral(NR_BINARY_DIR "/server/norvik-reference-server"),
            {QStringLiteral("--port"), QStringLiteral("1"), QStringLiteral("--password-iterations"), value});
    QVERIFY(p.waitForFinished(60000));
    QVERIFY(p.exitCode() != 0);
    const QByteArray out = p.readAll();
    // The output must name the refused option. On failure it is printed as the message.
    QVERIFY2(out.contains("--password-iterations"), out.constData());
}

// Generates a main that runs the tests without a GUI application. The moc include is needed
// because the Q_OBJECT class is declared in this .cpp.
QTEST_GUILESS_MAIN(TestServerApi)
#include "tst_server_api.moc"
