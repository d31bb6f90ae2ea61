/*
 * Checks a running server's remote-support session rules by driving it over HTTP and relay
 * WebSockets through the NRTestServer helper. initTestCase starts one shared server and reads an
 * admin token. The helpers then register PCs (kept in m_pcs for the whole run), create signed-in
 * technicians, open relay ends and end sessions from the device side. Most tests make a fresh PC
 * so their sessions do not share state, while two tests reuse values held in function-local
 * statics across their data rows. technicianWhoDoesNotReturnEndsTheSession starts its own server
 * with a short relay resume window.
 */
#include "NRTestServer.h"

#include <QDeadlineTimer>
#include <QSignalSpy>
#include <QTest>
#include <QUrlQuery>
#include <QWebSocket>

#include <memory>

using Headers = NRTestServer::Headers;

// A technician's session over its life: its status while it waits, fresh
// relay tokens after a drop (by sign-in or by resume secret), its end by that
// secret, and the relay hooks tests drive it with.
class TestServerSessionLifetime : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Runs once before any test; every other test depends on the shared server and admin token it
    // sets up.
    void initTestCase();
    // Each _data function supplies rows to the test of the same name, which reads them with QFETCH
    // and runs once per row.
    void createdStatusFollowsApprovalMode_data();
    void createdStatusFollowsApprovalMode();
    void pollReadsStateAndFreshTokenOnceActive();
    void endedByDeviceReadsTerminatedAndRelayNamesIt();
    void relayTokenRenewal_data();
    void relayTokenRenewal();
    void resumeBySecret_data();
    void resumeBySecret();
    void terminateBySecretEndsOnceAndClosesRelay();
    void dropHookClosesOneEndWithCodeAndReason();
    void relayBytesCountedPerDirection();
    void pcThatLetGoIsOfferedTheRunningSessionAgain();
    void technicianWhoDoesNotReturnEndsTheSession();
    void deletionEndsSessionsAndTakesBackTheirKeys_data();
    void deletionEndsSessionsAndTakesBackTheirKeys();

private:
    // One registered PC, owned by m_pcs, so the pointer makePc returns stays valid for the rest of
    // the run.
    struct Pc
    {
        // Id and secret returned when the PC was registered; the secret authenticates device-side
        // calls.
        NRTestServer::Device device;
        // Code a technician passes to /sessions/direct-connect, taken from the registration reply.
        QString connectionId;
        // Management WebSocket, null unless makePc was asked for an online PC; since the Pc
        // outlives its test, the channel stays open afterwards.
        std::unique_ptr<QWebSocket> channel;
        // Device-side authentication: the device secret in x-device-secret, used for approval
        // config, invites and termination by the device.
        Headers headers() const { return {{"x-device-secret", device.secret.toUtf8()}}; }
    };
    // Outcome of a direct connect; both strings are empty if the reply lacked them.
    struct Direct
    {
        QString sessionId;
        // Lets a caller renew the relay token or end the session without signing in.
        QString resumeSecret;
    };
    // By default no approval mode is posted and no management channel is opened.
    Pc *makePc(const QString &mode = {}, bool online = false);
    Direct directConnect(Pc &pc);
    QString user(const QString &email, bool newTenant) const;
    // Relay end opened by join, holding the socket so it stays open while the Joined lives.
    struct Joined
    {
        std::unique_ptr<QWebSocket> socket;
        // True only if the first text message named PEERS_UPDATED and the socket had not
        // disconnected.
        bool admitted = false;
        // Lets tests call QWebSocket methods straight on a Joined.
        QWebSocket *operator->() const { return socket.get(); }
    };
    // Opens a relay end; admitted once the relay announces the ends present.
    Joined join(const QString &token, const QString &role) const;
    // Ends a session as the PC would, authenticated by the device secret.
    NRTestServer::Reply endByDevice(const Pc &pc, const QString &sessionId) const;

    // Server shared by every test except the resume-window test, which starts its own.
    NRTestServer m_server;
    // Admin bearer token; the console-side caller for most requests.
    QString m_admin;
    // Every PC made so far; its size numbers the next hostname.
    std::vector<std::unique_ptr<Pc>> m_pcs;
};

void TestServerSessionLifetime::initTestCase()
{
    // On failure the server's output is printed so the start error is visible.
    QVERIFY2(m_server.start(), qPrintable(m_server.output()));
    m_admin = m_server.adminToken();
    QVERIFY(!m_admin.isEmpty());
}

TestServerSessionLifetime::Pc *TestServerSessionLifetime::makePc(const QString &mode, bool online)
{
    auto pc = std::make_unique<Pc>();
    // The hostname is pc-N, where N is the number of PCs made before this one: the first is pc-0,
    // the second pc-1. pollReadsStateAndFreshTokenOnceActive relies on this.
    const auto r = m_server.post(QStringLiteral("/devices"),
                                 {{QStringLiteral("hostname"), QStringLiteral("pc-%1").arg(m_pcs.size())}},
                                 NRTestServer::bearer(m_admin));
    // The registration status is not checked; a failed reply leaves the id and secret empty.
    pc->device = {r.data().value(QStringLiteral("deviceId")).toString(), r.data().value(QStringLiteral("deviceSecret")).toString()};
    pc->connectionId = r.data().value(QStringLiteral("connectionId")).toString();
    // An empty mode posts nothing, so the "never chosen" row sees the server's default; the reply
    // to the config post is not checked.
    if (!mode.isEmpty())
        m_server.post(QStringLiteral("/devices/%1/approval-config").arg(pc->device.id), {{QStringLiteral("approvalMode"), mode}},
                      pc->headers());
    if (online) {
        // The management channel: a Connection ID reaches only a PC online on it.
        pc->channel = std::make_unique<QWebSocket>();
        // The device id goes in the query and its secret in the X-NR-Device-Secret header.
        QNetworkRequest request(QUrl(QStringLiteral("ws://127.0.0.1:%1/management?deviceId=%2").arg(m_server.port()).arg(pc->device.id)));
        request.setRawHeader("X-NR-Device-Secret", pc->device.secret.toUtf8());
        // The spy is attached before open so a quick connect cannot be missed.
        QSignalSpy connected(pc->channel.get(), &QWebSocket::connected);
        pc->channel->open(request);
        // A failed connect only warns; a test that needs the channel then fails on its own checks,
        // such as an empty sessionId.
        if (!connected.wait(15000))
            qWarning("management channel did not connect");
    }
    // Growing the vector moves only the unique_ptr, so the raw pointer returned below keeps
    // pointing at the same Pc.
    m_pcs.push_back(std::move(pc));
    return m_pcs.back().get();
}

TestServerSessionLifetime::Direct TestServerSessionLifetime::directConnect(Pc &pc)
{
    // Made as the admin, so direct sessions in these tests belong to the admin unless a test posts
    // it as another user.
    const auto r = m_server.post(QStringLiteral("/sessions/direct-connect"), {{QStringLiteral("connectionId"), pc.connectionId}},
                                 NRTestServer::bearer(m_admin));
    return {r.data().value(QStringLiteral("sessionId")).toString(), r.data().value(QStringLiteral("resumeSecret")).toString()};
}

QString TestServerSessionLifetime::user(const QString &email, bool newTenant) const
{
    // The password is derived from the email, so the login below can always rebuild it.
    const QString password = QStringLiteral("pw-") + email;
    // The creation reply is not checked; only the login decides what is returned. newTenant true
    // puts the user in a separate organisation, as the "stranger" and "another organisation" cases
    // show.
    m_server.post(QStringLiteral("/test/users"),
                  {{QStringLiteral("email"), email}, {QStringLiteral("password"), password},
                   {QStringLiteral("role"), QStringLiteral("Technician")}, {QStringLiteral("newTenant"), newTenant}},
                  NRTestServer::bearer(m_admin));
    const auto login = m_server.post(QStringLiteral("/auth/login"),
                                     {{QStringLiteral("email"), email}, {QStringLiteral("password"), password}});
    // Empty if login failed, which callers such as deletionEndsSessionsAndTakesBackTheirKeys
    // check.
    return login.data().value(QStringLiteral("accessToken")).toString();
}

TestServerSessionLifetime::Joined TestServerSessionLifetime::join(const QString &token, const QString &role) const
{
    Joined joined{std::make_unique<QWebSocket>()};
    QUrl url(m_server.relayUrl());
    // The relay is told both the token and which end (technician or agent) the socket claims.
    url.setQuery(QUrlQuery{{QStringLiteral("token"), token}, {QStringLiteral("role"), role}});
    // Both spies exist before open so neither an early announcement nor an early close is lost.
    QSignalSpy announced(joined.socket.get(), &QWebSocket::textMessageReceived);
    QSignalSpy gone(joined.socket.get(), &QWebSocket::disconnected);
    joined.socket->open(url);
    QDeadlineTimer deadline(15000);
    // Polls in 10 ms steps through qWait so the event loop runs, stopping at the first text
    // message, a disconnect, or after 15 seconds.
    while (announced.isEmpty() && gone.isEmpty() && !deadline.hasExpired())
        QTest::qWait(10);
    // A relay that sends a message and then closes the socket before the loop ends counts as not
    // admitted, as does a first message without PEERS_UPDATED.
    joined.admitted = !announced.isEmpty() && gone.isEmpty()
                      && announced.first().first().toString().contains(QLatin1String("PEERS_UPDATED"));
    return joined;
}

NRTestServer::Reply TestServerSessionLifetime::endByDevice(const Pc &pc, const QString &sessionId) const
{
    // The session id is in the path, the device id in the query and the device secret in the
    // headers; the body is empty.
    return m_server.request("POST", QStringLiteral("/sessions/%1/terminate-by-device?deviceId=%2").arg(sessionId, pc.device.id),
                            {}, pc.headers());
}

void TestServerSessionLifetime::createdStatusFollowsApprovalMode_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("status");
    // An empty mode means makePc posts no approval config, so only "manual" expects the
    // waiting-for-approval status.
    QTest::newRow("never chosen") << QString() << QStringLiteral("PENDING");
    QTest::newRow("prompt") << QStringLiteral("prompt") << QStringLiteral("PENDING");
    QTest::newRow("auto") << QStringLiteral("auto") << QStringLiteral("PENDING");
    QTest::newRow("manual") << QStringLiteral("manual") << QStringLiteral("PENDING_APPROVAL");
}

void TestServerSessionLifetime::createdStatusFollowsApprovalMode()
{
    QFETCH(QString, mode);
    QFETCH(QString, status);
    // A fresh PC per row keeps one row's approval mode from affecting the next.
    const Pc *pc = makePc(mode);
    const auto r = m_server.post(QStringLiteral("/sessions"), {{QStringLiteral("deviceId"), pc->device.id}},
                                 NRTestServer::bearer(m_admin));
    // 201 means the session was created; its status must already follow the mode.
    QCOMPARE(r.status, 201);
    QCOMPARE(r.data().value(QStringLiteral("status")).toString(), status);
    // Polling must report the same status the creation reply gave.
    const auto poll = m_server.get(QStringLiteral("/sessions/") + r.data().value(QStringLiteral("sessionId")).toString(),
                                   NRTestServer::bearer(m_admin));
    QCOMPARE(poll.data().value(QStringLiteral("status")).toString(), status);
}

void TestServerSessionLifetime::pollReadsStateAndFreshTokenOnceActive()
{
    // Manual approval keeps the session waiting so it can be polled before it turns ACTIVE.
    Pc *pc = makePc(QStringLiteral("manual"));
    const auto session = m_server.createSession(m_admin, pc->device.id);
    const QString path = QStringLiteral("/sessions/") + session.id;

    const auto waiting = m_server.get(path, NRTestServer::bearer(m_admin));
    QCOMPARE(waiting.status, 200);
    QCOMPARE(waiting.data().value(QStringLiteral("status")).toString(), QStringLiteral("PENDING_APPROVAL"));
    QCOMPARE(waiting.data().value(QStringLiteral("deviceId")).toString(), pc->device.id);
    // The PC just made is last in m_pcs, so its hostname index is size minus one: with three PCs
    // made it is pc-2.
    QCOMPARE(waiting.data().value(QStringLiteral("deviceHostname")).toString(), QStringLiteral("pc-%1").arg(m_pcs.size() - 1));
    QCOMPARE(waiting.data().value(QStringLiteral("relayUrl")).toString(), m_server.relayUrl());
    // A waiting session hands out no relay token.
    QVERIFY(!waiting.data().contains(QStringLiteral("relayToken")));

    // approve returns the agent's relay token; non-empty means the approval went through.
    QVERIFY(!m_server.approve(pc->device, session.id).isEmpty());
    const auto active = m_server.get(path, NRTestServer::bearer(m_admin));
    QCOMPARE(active.data().value(QStringLiteral("status")).toString(), QStringLiteral("ACTIVE"));
    const QString token = active.data().value(QStringLiteral("relayToken")).toString();
    QVERIFY(!token.isEmpty());
    // Each poll of an ACTIVE session mints a new token: it differs from the creation token and
    // from the next poll's, as the following line checks.
    QVERIFY(token != session.technicianToken);
    QVERIFY(token != m_server.get(path, NRTestServer::bearer(m_admin)).data().value(QStringLiteral("relayToken")).toString());
    // The fresh token admits the technician's end.
    QVERIFY(join(token, QStringLiteral("technician")).admitted);

    // Another organisation's user does not see the session.
    QCOMPARE(m_server.get(path, NRTestServer::bearer(user(QStringLiteral("poll-other@test.local"), true))).status, 404);
    // An unknown id gives 404 and a request with no bearer gives 401.
    QCOMPARE(m_server.get(QStringLiteral("/sessions/no-such-session"), NRTestServer::bearer(m_admin)).status, 404);
    QCOMPARE(m_server.get(path).status, 401);
}

void TestServerSessionLifetime::endedByDeviceReadsTerminatedAndRelayNamesIt()
{
    Pc *pc = makePc();
    const auto session = m_server.createSession(m_admin, pc->device.id);
    const QString agentToken = m_server.approve(pc->device, session.id);
    const auto technician = join(session.technicianToken, QStringLiteral("technician"));
    // The agent end is joined too, so the relay has both ends when the session ends; the Joined
    // keeps it open.
    const auto agent = join(agentToken, QStringLiteral("agent"));
    QSignalSpy closed(technician.socket.get(), &QWebSocket::disconnected);

    QCOMPARE(endByDevice(*pc, session.id).status, 200);
    // The signal may already have come while endByDevice ran, so the spy is checked before
    // waiting.
    QVERIFY(!closed.isEmpty() || closed.wait(15000));
    // 4000 is the close code the relay uses when a session ends.
    QCOMPARE(int(technician->closeCode()), 4000);
    QVERIFY2(technician->closeReason().contains(QLatin1String("terminated")), qPrintable(technician->closeReason()));
    const auto poll = m_server.get(QStringLiteral("/sessions/") + session.id, NRTestServer::bearer(m_admin));
    QCOMPARE(poll.data().value(QStringLiteral("status")).toString(), QStringLiteral("TERMINATED"));
    // An ended session no longer hands out a relay token.
    QVERIFY(!poll.data().contains(QStringLiteral("relayToken")));

    // The same for one the server's console ended.
    const auto second = m_server.createSession(m_admin, pc->device.id);
    // DELETE by the admin is how the server's console ends a session.
    QCOMPARE(m_server.request("DELETE", QStringLiteral("/sessions/") + second.id, {}, NRTestServer::bearer(m_admin)).status, 200);
    QCOMPARE(m_server.get(QStringLiteral("/sessions/") + second.id, NRTestServer::bearer(m_admin))
                 .data().value(QStringLiteral("status")).toString(),
             QStringLiteral("TERMINATED"));
}

void TestServerSessionLifetime::relayTokenRenewal_data()
{
    QTest::addColumn<QString>("caller"); // "owner", "colleague", "stranger"
    QTest::addColumn<QString>("session"); // "open", "ended", "unknown"
    QTest::addColumn<int>("status");
    QTest::newRow("own open session") << "owner" << "open" << 200;
    // A colleague in the same organisation gets 403, while a user from another organisation gets
    // 404, so the session's existence is hidden from them.
    QTest::newRow("colleague's session") << "colleague" << "open" << 403;
    QTest::newRow("another organisation") << "stranger" << "open" << 404;
    QTest::newRow("unknown session") << "owner" << "unknown" << 404;
    QTest::newRow("ended session") << "owner" << "ended" << 409;
    // For a colleague, the permission refusal (403) comes before the ended-session conflict (409).
    QTest::newRow("colleague, ended") << "colleague" << "ended" << 403;
}

void TestServerSessionLifetime::relayTokenRenewal()
{
    QFETCH(QString, caller);
    QFETCH(QString, session);
    QFETCH(int, status);
    // Function-local statics are set on the first row only, so every row shares the same three
    // users instead of registering them again.
    static const QString owner = user(QStringLiteral("renew-owner@test.local"), false);
    static const QString colleague = user(QStringLiteral("renew-colleague@test.local"), false);
    static const QString stranger = user(QStringLiteral("renew-stranger@test.local"), true);
    const Pc *pc = makePc();
    // The session is created by the owner, so only the owner's renewal succeeds.
    const auto created = m_server.createSession(owner, pc->device.id);
    QVERIFY(!created.id.isEmpty());
    if (session == QLatin1String("ended"))
        QCOMPARE(endByDevice(*pc, created.id).status, 200);
    // The unknown-session row still creates a real session but asks about a made-up id.
    const QString id = session == QLatin1String("unknown") ? QStringLiteral("no-such-session") : created.id;
    // Maps the caller name from the row to its access token.
    const QString token = caller == QLatin1String("owner") ? owner : caller == QLatin1String("colleague") ? colleague : stranger;

    const auto r = m_server.post(QStringLiteral("/sessions/%1/relay-token").arg(id), {}, NRTestServer::bearer(token));
    QCOMPARE(r.status, status);
    if (status == 200) {
        QCOMPARE(r.data().value(QStringLiteral("relayUrl")).toString(), m_server.relayUrl());
        const QString fresh = r.data().value(QStringLiteral("relayToken")).toString();
        // A renewed token must be new, not the one issued at creation.
        QVERIFY(!fresh.isEmpty() && fresh != created.technicianToken);
        QVERIFY(join(fresh, QStringLiteral("technician")).admitted);
    }
}

void TestServerSessionLifetime::resumeBySecret_data()
{
    QTest::addColumn<QString>("session"); // "direct", "signed-in", "ended", "unknown"
    QTest::addColumn<QString>("secret");  // "right", "wrong", "missing"
    QTest::addColumn<int>("status");
    QTest::newRow("right secret") << "direct" << "right" << 200;
    QTest::newRow("wrong secret") << "direct" << "wrong" << 403;
    QTest::newRow("no secret given") << "direct" << "missing" << 400;
    // A session made by sign-in has no resume secret, so any secret is refused with 403.
    QTest::newRow("session without a secret") << "signed-in" << "wrong" << 403;
    QTest::newRow("unknown session") << "unknown" << "wrong" << 404;
    QTest::newRow("ended session") << "ended" << "right" << 409;
    // With a wrong secret an ended session answers 403, not 409: the secret is checked before the
    // session's state.
    QTest::newRow("ended session, wrong secret") << "ended" << "wrong" << 403;
}

void TestServerSessionLifetime::resumeBySecret()
{
    QFETCH(QString, session);
    QFETCH(QString, secret);
    QFETCH(int, status);
    // One online PC, made on the first row and shared by all rows; direct connect needs it online.
    static Pc *pc = makePc(QString(), true);
    Direct direct;
    // Picks the session for the row: a signed-in one with no secret, a made-up id, or a direct
    // session with a real secret.
    if (session == QLatin1String("signed-in"))
        direct = {m_server.createSession(m_admin, pc->device.id).id, QString()};
    else if (session == QLatin1String("unknown"))
        direct = {QStringLiteral("no-such-session"), QString()};
    else
        direct = directConnect(*pc);
    QVERIFY(!direct.sessionId.isEmpty());
    if (session == QLatin1String("ended"))
        QCOMPARE(endByDevice(*pc, direct.sessionId).status, 200);
    // The "missing" row leaves the body empty, which the server must answer with 400.
    QJsonObject body;
    if (secret == QLatin1String("right"))
        body.insert(QStringLiteral("resumeSecret"), direct.resumeSecret);
    else if (secret == QLatin1String("wrong"))
        body.insert(QStringLiteral("resumeSecret"), QStringLiteral("not-the-secret"));

    // No sign-in: the secret alone admits the caller.
    const auto r = m_server.post(QStringLiteral("/sessions/%1/relay-token/resume").arg(direct.sessionId), body);
    QCOMPARE(r.status, status);
    if (status == 200) {
        QCOMPARE(r.data().value(QStringLiteral("relayUrl")).toString(), m_server.relayUrl());
        QVERIFY(join(r.data().value(QStringLiteral("relayToken")).toString(), QStringLiteral("technician")).admitted);
    }
    // The secret must never appear in the server's output; checked only when a secret was issued.
    if (!direct.resumeSecret.isEmpty())
        QVERIFY(!m_server.output().contains(direct.resumeSecret));
}

void TestServerSessionLifetime::terminateBySecretEndsOnceAndClosesRelay()
{
    Pc *pc = makePc(QString(), true);
    const Direct direct = directConnect(*pc);
    QVERIFY(!direct.resumeSecret.isEmpty());
    const QString path = QStringLiteral("/sessions/%1/terminate-by-secret").arg(direct.sessionId);
    // Resuming first gives the technician a relay token, so there is a relay end for the
    // termination to close.
    const auto renewed = m_server.post(QStringLiteral("/sessions/%1/relay-token/resume").arg(direct.sessionId),
                                       {{QStringLiteral("resumeSecret"), direct.resumeSecret}});
    const auto technician = join(renewed.data().value(QStringLiteral("relayToken")).toString(), QStringLiteral("technician"));
    QVERIFY(technician.admitted);
    QSignalSpy closed(technician.socket.get(), &QWebSocket::disconnected);

    // A guessed secret (403) and an unknown session (404) must leave the relay end connected, as
    // the next check shows.
    QCOMPARE(m_server.post(path, {{QStringLiteral("resumeSecret"), QStringLiteral("guess")}}).status, 403);
    QCOMPARE(m_server.post(QStringLiteral("/sessions/no-such/terminate-by-secret"), {{QStringLiteral("resumeSecret"), direct.resumeSecret}}).status, 404);
    QCOMPARE(technician->state(), QAbstractSocket::ConnectedState);

    const auto ended = m_server.post(path, {{QStringLiteral("resumeSecret"), direct.resumeSecret}});
    QCOMPARE(ended.status, 200);
    QCOMPARE(ended.data().value(QStringLiteral("status")).toString(), QStringLiteral("TERMINATED"));
    // As in the device-ended case, the signal may have fired already.
    QVERIFY(!closed.isEmpty() || closed.wait(15000));
    QCOMPARE(int(technician->closeCode()), 4000);
    QCOMPARE(m_server.get(QStringLiteral("/sessions/") + direct.sessionId, NRTestServer::bearer(m_admin))
                 .data().value(QStringLiteral("status")).toString(),
             QStringLiteral("TERMINATED"));
    // Ending it again answers the same; resuming it is over.
    QCOMPARE(m_server.post(path, {{QStringLiteral("resumeSecret"), direct.resumeSecret}}).status, 200);
    QCOMPARE(m_server.post(QStringLiteral("/sessions/%1/relay-token/resume").arg(direct.sessionId),
                           {{QStringLiteral("resumeSecret"), direct.resumeSecret}}).status,
             409);
}

void TestServerSessionLifetime::dropHookClosesOneEndWithCodeAndReason()
{
    const Pc *pc = makePc();
    const auto session = m_server.createSession(m_admin, pc->device.id);
    // The agent joins first, so the technician's join is announced with both ends present.
    const auto agent = join(m_server.approve(pc->device, session.id), QStringLiteral("agent"));
    const auto technician = join(session.technicianToken, QStringLiteral("technician"));
    QSignalSpy closed(technician.socket.get(), &QWebSocket::disconnected);
    const QString path = QStringLiteral("/test/sessions/%1/relay/drop").arg(session.id);

    // A signed-in technician may not use the test hook; only the admin may.
    QCOMPARE(m_server.post(path, {{QStringLiteral("role"), QStringLiteral("technician")}, {QStringLiteral("code"), 4321},
                                  {QStringLiteral("reason"), QStringLiteral("dropped for a test")}},
                           NRTestServer::bearer(user(QStringLiteral("drop-technician@test.local"), false))).status,
             403);
    // 1005 is refused with 400; the WebSocket standard reserves it for "no status received" and
    // forbids sending it in a close frame.
    QCOMPARE(m_server.post(path, {{QStringLiteral("role"), QStringLiteral("technician")}, {QStringLiteral("code"), 1005}},
                           NRTestServer::bearer(m_admin)).status,
             400);
    // 204 means the drop happened; the code and reason are passed to the socket unchanged, as the
    // checks below show.
    QCOMPARE(m_server.post(path, {{QStringLiteral("role"), QStringLiteral("technician")}, {QStringLiteral("code"), 4321},
                                  {QStringLiteral("reason"), QStringLiteral("dropped for a test")}},
                           NRTestServer::bearer(m_admin)).status,
             204);
    QVERIFY(!closed.isEmpty() || closed.wait(15000));
    QCOMPARE(int(technician->closeCode()), 4321);
    QCOMPARE(technician->closeReason(), QStringLiteral("dropped for a test"));
    // Only the named end is closed; the agent stays connected.
    QCOMPARE(agent->state(), QAbstractSocket::ConnectedState);
    // That end is gone now.
    QCOMPARE(m_server.post(path, {{QStringLiteral("role"), QStringLiteral("technician")}}, NRTestServer::bearer(m_admin)).status, 404);
}

void TestServerSessionLifetime::relayBytesCountedPerDirection()
{
    const Pc *pc = makePc();
    const auto session = m_server.createSession(m_admin, pc->device.id);
    const auto agent = join(m_server.approve(pc->device, session.id), QStringLiteral("agent"));
    const auto technician = join(session.technicianToken, QStringLiteral("technician"));
    // Spies are attached before sending so no forwarded message is missed.
    QSignalSpy agentGot(agent.socket.get(), &QWebSocket::binaryMessageReceived);
    QSignalSpy technicianGot(technician.socket.get(), &QWebSocket::binaryMessageReceived);
    agent->sendBinaryMessage(QByteArray(1000, 'a'));
    agent->sendBinaryMessage(QByteArray(234, 'b'));
    technician->sendBinaryMessage(QByteArray(17, 'c'));
    // Both directions must be delivered before the counters are read, or they could still be
    // short.
    QTRY_COMPARE_WITH_TIMEOUT(technicianGot.size(), 2, 15000);
    QTRY_COMPARE_WITH_TIMEOUT(agentGot.size(), 1, 15000);

    const auto bytes = m_server.get(QStringLiteral("/test/sessions/%1/relay/bytes").arg(session.id), NRTestServer::bearer(m_admin));
    QCOMPARE(bytes.status, 200);
    // The counter is the sum of payload lengths: 1000 + 234 = 1234, with no frame overhead.
    QCOMPARE(bytes.data().value(QStringLiteral("agentToTechnician")).toInteger(), 1234);
    QCOMPARE(bytes.data().value(QStringLiteral("technicianToAgent")).toInteger(), 17);
    const auto none = m_server.get(QStringLiteral("/test/sessions/no-such/relay/bytes"), NRTestServer::bearer(m_admin));
    // An unknown session reads as zero; the status of that reply is not checked.
    QCOMPARE(none.data().value(QStringLiteral("agentToTechnician")).toInteger(), 0);
}

// The technician's socket drops; the PC, told its peer left, lets go of the
// session and polls. It must be offered the running session again (with a
// token of its own), not left idle while the technician resumes alone.
void TestServerSessionLifetime::pcThatLetGoIsOfferedTheRunningSessionAgain()
{
    const Pc *pc = makePc();
    const auto session = m_server.createSession(m_admin, pc->device.id);
    auto agent = join(m_server.approve(pc->device, session.id), QStringLiteral("agent"));
    auto technician = join(session.technicianToken, QStringLiteral("technician"));
    // Both ends must be in the relay before the drop, or the test would not model a running
    // session.
    QVERIFY(agent.admitted && technician.admitted);
    const QString invitePath = QStringLiteral("/devices/%1/session-invite").arg(pc->device.id);
    // While the PC is in its session there is nothing to offer.
    QCOMPARE(m_server.get(invitePath, pc->headers()).status, 204);

    QSignalSpy technicianGone(technician.socket.get(), &QWebSocket::disconnected);
    // 1001 is the WebSocket "going away" code, as a dropped client would send.
    QCOMPARE(m_server.post(QStringLiteral("/test/sessions/%1/relay/drop").arg(session.id),
                           {{QStringLiteral("role"), QStringLiteral("technician")}, {QStringLiteral("code"), 1001}},
                           NRTestServer::bearer(m_admin)).status,
             204);
    QVERIFY(!technicianGone.isEmpty() || technicianGone.wait(15000));
    // The agent closes itself, as the PC does when told its peer left.
    QSignalSpy agentGone(agent.socket.get(), &QWebSocket::disconnected);
    agent->close();
    QVERIFY(!agentGone.isEmpty() || agentGone.wait(15000));

    NRTestServer::Reply offer;
    // Polls until the invite returns 200; the assignment inside the macro keeps the last reply for
    // the checks below.
    QTRY_VERIFY_WITH_TIMEOUT((offer = m_server.get(invitePath, pc->headers())).status == 200, 15000);
    QCOMPARE(offer.data().value(QStringLiteral("sessionId")).toString(), session.id);
    QCOMPARE(offer.data().value(QStringLiteral("status")).toString(), QStringLiteral("ACTIVE"));
    const QString agentToken = offer.data().value(QStringLiteral("relayToken")).toString();
    QVERIFY(!agentToken.isEmpty());
    // The invite also carries a non-empty e2eKey for the rejoining PC.
    QVERIFY(!offer.data().value(QStringLiteral("e2eKey")).toString().isEmpty());

    // The PC rejoins first; the technician comes back with a renewed token.
    agent = join(agentToken, QStringLiteral("agent"));
    QVERIFY(agent.admitted);
    // Once the PC is back in the session there is again nothing to offer.
    QCOMPARE(m_server.get(invitePath, pc->headers()).status, 204);
    // The admin created the session, so the admin may renew the technician's token.
    const auto renewed = m_server.post(QStringLiteral("/sessions/%1/relay-token").arg(session.id), {}, NRTestServer::bearer(m_admin));
    QCOMPARE(renewed.status, 200);
    technician = join(renewed.data().value(QStringLiteral("relayToken")).toString(), QStringLiteral("technician"));
    QVERIFY(technician.admitted);
    QSignalSpy agentGot(agent.socket.get(), &QWebSocket::binaryMessageReceived);
    // A message crossing the relay shows both rejoined ends are joined to each other.
    technician->sendBinaryMessage(QByteArray("after the resume"));
    QTRY_COMPARE_WITH_TIMEOUT(agentGot.size(), 1, 15000);

    // An ended session is never offered again.
    QSignalSpy agentClosed(agent.socket.get(), &QWebSocket::disconnected);
    // The DELETE closes the agent's relay end, which the next line waits for.
    QCOMPARE(m_server.request("DELETE", QStringLiteral("/sessions/") + session.id, {}, NRTestServer::bearer(m_admin)).status, 200);
    QVERIFY(!agentClosed.isEmpty() || agentClosed.wait(15000));
    QCOMPARE(m_server.get(invitePath, pc->headers()).status, 204);
}

// Past the resume window without its technician the session is over: a PC
// that rejoined is closed with the relay's session-ended code, and nothing is
// offered any more.
void TestServerSessionLifetime::technicianWhoDoesNotReturnEndsTheSession()
{
    // A separate server so the short resume window affects only this test.
    NRTestServer server;
    NRTestServer::Options options;
    // Starts the relay with a resume window of 1500, short enough for the session to expire within
    // the test's waits.
    options.extraArguments = {QStringLiteral("--relay-resume-window"), QStringLiteral("1500")};
    QVERIFY2(server.start(options), qPrintable(server.output()));
    const QString admin = server.adminToken();
    const auto device = server.registerDevice(admin, QStringLiteral("window-pc"));
    // No Pc is made here, so the device-secret header is built by hand.
    const Headers headers{{"x-device-secret", device.secret.toUtf8()}};
    const auto session = server.createSession(admin, device.id);
    // Like join but for this server: it waits up to 15 seconds for a first text message, ignores
    // whether one came, and returns just the socket.
    const auto joinOn = [&server](const QString &token, const QString &role) {
        auto socket = std::make_unique<QWebSocket>();
        QUrl url(server.relayUrl());
        url.setQuery(QUrlQuery{{QStringLiteral("token"), token}, {QStringLiteral("role"), role}});
        QSignalSpy announced(socket.get(), &QWebSocket::textMessageReceived);
        socket->open(url);
        announced.wait(15000);
        return socket;
    };
    auto agent = joinOn(server.approve(device, session.id), QStringLiteral("agent"));
    auto technician = joinOn(session.technicianToken, QStringLiteral("technician"));
    QSignalSpy agentGone(agent.get(), &QWebSocket::disconnected);
    // Both ends leave; the technician never returns, so the resume window runs out.
    technician->close();
    agent->close();
    QVERIFY(!agentGone.isEmpty() || agentGone.wait(15000));

    const QString invitePath = QStringLiteral("/devices/%1/session-invite").arg(device.id);
    NRTestServer::Reply offer;
    // While inside the window, the PC is still offered the session.
    QTRY_VERIFY_WITH_TIMEOUT((offer = server.get(invitePath, headers)).status == 200, 15000);
    agent = joinOn(offer.data().value(QStringLiteral("relayToken")).toString(), QStringLiteral("agent"));
    QSignalSpy ended(agent.get(), &QWebSocket::disconnected);
    // The rejoined agent must be closed by the relay once the window passes without the
    // technician.
    QVERIFY(ended.wait(15000));
    QCOMPARE(int(agent->closeCode()), 4000);
    QVERIFY(agent->closeReason().contains(QLatin1String("terminated")));
    QCOMPARE(server.get(QStringLiteral("/sessions/") + session.id, NRTestServer::bearer(admin))
                 .data().value(QStringLiteral("status")).toString(),
             QStringLiteral("TERMINATED"));
    // With the session TERMINATED, the invite offers nothing.
    QCOMPARE(server.get(invitePath, headers).status, 204);
}

// Builds a main that creates a QCoreApplication and runs every private slot; the moc include is
// needed because the Q_OBJECT class is declared in this .cpp.
QTEST_GUILESS_MAIN(TestServerSessionLifetime)
#include "tst_server_session_lifetime.moc"

void TestServerSessionLifetime::deletionEndsSessionsAndTakesBackTheirKeys_data()
{
    QTest::addColumn<QString>("deleted"); // "device" or "technician"
    QTest::newRow("device deleted") << "device";
    QTest::newRow("technician deleted") << "technician";
}

// Whoever is deleted takes their running sessions with them: both relay ends
// close with the session-ended code, and neither a relay token handed out
// before nor the resume secret lets anyone back in.
void TestServerSessionLifetime::deletionEndsSessionsAndTakesBackTheirKeys()
{
    QFETCH(QString, deleted);
    // A distinct email per row gives each row its own technician.
    const QString email = QStringLiteral("revoked-%1@test.local").arg(deleted);
    const QString tech = user(email, false);
    QVERIFY(!tech.isEmpty());
    // /auth/me gives the technician's id, needed for the DELETE path.
    const QString techId = m_server.get(QStringLiteral("/auth/me"), NRTestServer::bearer(tech)).data()
                               .value(QStringLiteral("id")).toString();
    QVERIFY(!techId.isEmpty());
    // Online, because direct connect reaches only a PC on its management channel.
    Pc *pc = makePc(QString(), true);
    // Direct connect made by the technician, so the resume secret belongs to a session the
    // deletion must end.
    const auto direct = m_server.post(QStringLiteral("/sessions/direct-connect"),
                                      {{QStringLiteral("connectionId"), pc->connectionId}}, NRTestServer::bearer(tech));
    const QString resumeId = direct.data().value(QStringLiteral("sessionId")).toString();
    const QString resumeSecret = direct.data().value(QStringLiteral("resumeSecret")).toString();
    QVERIFY(!resumeSecret.isEmpty());

    const auto session = m_server.createSession(tech, pc->device.id);
    const QString agentToken = m_server.approve(pc->device, session.id);
    const auto technician = join(session.technicianToken, QStringLiteral("technician"));
    const auto agent = join(agentToken, QStringLiteral("agent"));
    QVERIFY(technician.admitted && agent.admitted);
    // A spare relay token minted before the deletion, to check that earlier tokens stop working.
    const QString spare = m_server.post(QStringLiteral("/sessions/%1/relay-token").arg(session.id), {}, NRTestServer::bearer(tech))
                              .data().value(QStringLiteral("relayToken")).toString();
    QVERIFY(!spare.isEmpty());
    QSignalSpy technicianClosed(technician.socket.get(), &QWebSocket::disconnected);
    QSignalSpy agentClosed(agent.socket.get(), &QWebSocket::disconnected);

    const QString path = deleted == QLatin1String("device") ? QStringLiteral("/devices/") + pc->device.id
                                                             : QStringLiteral("/users/") + techId;
    // Deletes either the PC or the technician according to the row.
    QCOMPARE(m_server.request("DELETE", path, {}, NRTestServer::bearer(m_admin)).status, 204);

    QVERIFY(!technicianClosed.isEmpty() || technicianClosed.wait(15000));
    QVERIFY(!agentClosed.isEmpty() || agentClosed.wait(15000));
    QCOMPARE(int(technician->closeCode()), 4000);
    QCOMPARE(int(agent->closeCode()), 4000);
    // Neither the spare technician token nor the agent token from before the deletion may rejoin.
    QVERIFY(!join(spare, QStringLiteral("technician")).admitted);
    QVERIFY(!join(agentToken, QStringLiteral("agent")).admitted);
    const auto resumed = m_server.post(QStringLiteral("/sessions/%1/relay-token/resume").arg(resumeId),
                                       {{QStringLiteral("resumeSecret"), resumeSecret}});
    // Any refusal is accepted; the status is printed if the resume succeeded.
    QVERIFY2(resumed.status != 200, qPrintable(QString::number(resumed.status)));
    QVERIFY(!resumed.data().contains(QStringLiteral("relayToken")));
}
