/*
 * Drives a test server through its HTTP API to check how announced PCs are claimed by
 * organisations and how each PC answers those claims. initTestCase must run first: it starts the
 * shared server in m_server and keeps the admin token in m_admin, which most tests use. Because of
 * that, tests that use the shared server pick fingerprints and emails no other test uses, so
 * leftover state does not collide. The helpers follow one path: announce creates a PC, user makes
 * an organisation member and logs in, claim posts a Connection ID with that member's bearer token,
 * and claims, waiting and answer act as the PC using its agent secret. The rate-limit and cap
 * tests start their own NRTestServer so their counters and options start fresh.
 */
#include "NRTestServer.h"

#include <QJsonArray>
#include <QNetworkRequest>
#include <QTest>
#include <QUrlQuery>
#include <QWebSocket>

using Headers = NRTestServer::Headers;

// Claims of announced PCs: an organisation claims by Connection ID, the PC
// reads its claims with its agent secret and answers each waiting one by its
// own identifier.
class TestServerClaims : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void claimWaitsForThePersonAndAcceptBinds();
    void turnedDownClaimLeavesThePcFree();
    void waitingClaimIsListedAwaitingAcceptance();
    void severalOrganisationsWaitOldestFirst();
    void claimRefusals_data();
    void claimRefusals();
    void answersTouchOnlyThePcsOwnClaims();
    void registeredPcMovesWithItsSecret();
    void ownedPcMovesOnlyWhenItAccepts();
    void newAnnouncesPerAddressAreLimited_data();
    void newAnnouncesPerAddressAreLimited();
    void waitingAnnouncementsAreCapped();

private:
    // One announced PC as the tests see it: the fingerprint it announced with and the Connection
    // ID and agent secret the announce reply gave it.
    struct Pc
    {
        QString fingerprint;
        QString connectionId;
        QString agentSecret;
        // Every request made as the PC carries this header. An empty secret still sends the
        // header, with an empty value.
        Headers agent() const { return {{"x-agent-secret", agentSecret.toUtf8()}}; }
    };
    // Announces a new PC; asks is sent as claimAcceptance, which decides whether a claim waits for
    // the PC's answer or binds at once.
    Pc announce(const QString &fingerprint, bool asks) const;
    // Creates a user through the admin-only test endpoint, then logs in and returns the access
    // token.
    QString user(const QString &email, const QString &role, bool newTenant) const;
    // Reads the PC's claims, both bound ones under claims and waiting ones under pendingClaims,
    // with the PC's agent secret.
    NRTestServer::Reply claims(const Pc &pc) const;
    // Claims a PC by Connection ID as the holder of token. Replies seen in these tests are 201 for
    // a new claim and 200 when the same organisation repeats it.
    NRTestServer::Reply claim(const QString &token, const QString &connectionId) const;
    // Accepts or rejects the claim named by claimId, acting as the PC.
    NRTestServer::Reply answer(const Pc &pc, const QString &claimId, bool accept) const;
    // The identifiers of the claims waiting on the PC, as it reads them.
    QStringList waiting(const Pc &pc) const;

    // Started once in initTestCase and shared by every test except the two that start their own
    // server.
    NRTestServer m_server;
    // Access token of the server's built-in admin, whose organisation is named Default.
    QString m_admin;
};

void TestServerClaims::initTestCase()
{
    // Every other test depends on this server, so a failed start stops the suite here.
    QVERIFY(m_server.start());
    m_admin = m_server.adminToken();
    QVERIFY(!m_admin.isEmpty());
}

TestServerClaims::Pc TestServerClaims::announce(const QString &fingerprint, bool asks) const
{
    // The fingerprint is also sent as the hostname, which lets
    // waitingClaimIsListedAwaitingAcceptance compare the listed hostname with the fingerprint.
    const auto r = m_server.post(QStringLiteral("/devices/announce"),
                                 {{QStringLiteral("fingerprint"), fingerprint}, {QStringLiteral("hostname"), fingerprint},
                                  {QStringLiteral("claimAcceptance"), asks}});
    // The reply status is not checked here; callers verify the parts they depend on, such as a
    // non-empty agent secret.
    return {fingerprint, r.data().value(QStringLiteral("connectionId")).toString(),
            r.data().value(QStringLiteral("agentSecret")).toString()};
}

QString TestServerClaims::user(const QString &email, const QString &role, bool newTenant) const
{
    // The creation reply is ignored, so a failure only shows up later as an empty token from the
    // login.
    m_server.post(QStringLiteral("/test/users"),
                  {{QStringLiteral("email"), email}, {QStringLiteral("password"), QStringLiteral("pw-") + email},
                   {QStringLiteral("role"), role}, {QStringLiteral("newTenant"), newTenant}},
                  NRTestServer::bearer(m_admin));
    // Logs in with the same password made from the email, pw- followed by the address.
    const auto login = m_server.post(QStringLiteral("/auth/login"),
                                     {{QStringLiteral("email"), email}, {QStringLiteral("password"), QStringLiteral("pw-") + email}});
    return login.data().value(QStringLiteral("accessToken")).toString();
}

NRTestServer::Reply TestServerClaims::claims(const Pc &pc) const
{
    // Passing the fingerprint together with the agent secret lets the server check that the secret
    // belongs to that PC.
    return m_server.get(QStringLiteral("/devices/claims?fingerprint=%1").arg(pc.fingerprint), pc.agent());
}

NRTestServer::Reply TestServerClaims::claim(const QString &token, const QString &connectionId) const
{
    // Only the Connection ID is sent; the organisation comes from the token.
    return m_server.post(QStringLiteral("/devices/claim"), {{QStringLiteral("connectionId"), connectionId}},
                         NRTestServer::bearer(token));
}

NRTestServer::Reply TestServerClaims::answer(const Pc &pc, const QString &claimId, bool accept) const
{
    // The verb at the end of the path picks the answer; for example, accepting claim X posts to
    // /devices/claims/X/accept with an empty body.
    return m_server.post(QStringLiteral("/devices/claims/%1/%2").arg(claimId, accept ? QStringLiteral("accept") : QStringLiteral("reject")),
                         {}, pc.agent());
}

QStringList TestServerClaims::waiting(const Pc &pc) const
{
    QStringList ids;
    // In each pendingClaims entry the deviceId member holds the claim's own identifier, not the
    // device id that claim() returned, as claimWaitsForThePersonAndAcceptBinds checks.
    for (const QJsonValue &v : claims(pc).data().value(QStringLiteral("pendingClaims")).toArray())
        ids.append(v.toObject().value(QStringLiteral("deviceId")).toString());
    return ids;
}

void TestServerClaims::claimWaitsForThePersonAndAcceptBinds()
{
    // true: this PC asks first, so the admin's claim has to wait for its answer.
    const Pc pc = announce(QStringLiteral("fp-claim-asks"), true);
    QVERIFY(!pc.agentSecret.isEmpty());
    // The ID is taken in any spelling the console accepts.
    const QString spelled = pc.connectionId.toLower().insert(6, QLatin1Char('-')).insert(3, QLatin1Char('-'));
    const auto claimed = claim(m_admin, spelled);
    // 201 together with isNew true marks the first claim of this PC by this organisation.
    QCOMPARE(claimed.status, 201);
    QCOMPARE(claimed.data().value(QStringLiteral("isNew")).toBool(), true);
    const QString deviceId = claimed.data().value(QStringLiteral("deviceId")).toString();
    // The device id comes back as a lower-case UUID.
    QVERIFY(!QUuid::fromString(deviceId).isNull());
    QCOMPARE(deviceId, deviceId.toLower());

    // Not in the organisation yet: the claim waits.
    QCOMPARE(m_server.post(QStringLiteral("/sessions"), {{QStringLiteral("deviceId"), deviceId}}, NRTestServer::bearer(m_admin)).status, 404);
    auto read = claims(pc);
    QCOMPARE(read.status, 200);
    // A waiting claim appears only under pendingClaims, never under claims, until it is accepted.
    QCOMPARE(read.data().value(QStringLiteral("claims")).toArray().size(), 0);
    const QJsonArray pending = read.data().value(QStringLiteral("pendingClaims")).toArray();
    QCOMPARE(pending.size(), 1);
    const QJsonObject entry = pending.first().toObject();
    // The claim goes by an identifier of its own, a UUID as the PC expects.
    const QString claimId = entry.value(QStringLiteral("deviceId")).toString();
    QVERIFY(!QUuid::fromString(claimId).isNull());
    QCOMPARE(claimId, claimId.toLower());
    QVERIFY(claimId != deviceId);
    // The admin belongs to the organisation named Default, and claimedBy carries the claiming
    // user's email.
    QCOMPARE(entry.value(QStringLiteral("organization")).toString(), QStringLiteral("Default"));
    QCOMPARE(entry.value(QStringLiteral("claimedBy")).toString(), m_server.adminEmail());
    QVERIFY(QDateTime::fromString(entry.value(QStringLiteral("claimedAt")).toString(), Qt::ISODateWithMs).isValid());
    // Claiming again changes nothing.
    QCOMPARE(claim(m_admin, pc.connectionId).status, 200);
    QCOMPARE(waiting(pc), QStringList{claimId});
    // The PC's device id names no claim.
    QCOMPARE(answer(pc, deviceId, true).status, 401);

    // The upper-cased claim id is accepted, so claim ids are compared without regard to case.
    QCOMPARE(answer(pc, claimId.toUpper(), true).status, 200);
    read = claims(pc);
    QCOMPARE(read.data().value(QStringLiteral("pendingClaims")).toArray().size(), 0);
    const QJsonArray bound = read.data().value(QStringLiteral("claims")).toArray();
    QCOMPARE(bound.size(), 1);
    const QJsonObject c = bound.first().toObject();
    QCOMPARE(c.value(QStringLiteral("deviceId")).toString(), deviceId);
    QVERIFY(!c.value(QStringLiteral("tenantId")).toString().isEmpty());
    const QString secret = c.value(QStringLiteral("deviceSecret")).toString();
    // The secret is handed out only once the claim is bound; this test asks for at least 32
    // characters.
    QVERIFY(secret.size() >= 32);
    // The same secret on every read, and it is the device's secret now.
    QCOMPARE(claims(pc).data().value(QStringLiteral("claims")).toArray().first().toObject().value(QStringLiteral("deviceSecret")).toString(),
             secret);
    // The secret now authenticates as the device: 204 with the real secret, 401 with a guessed
    // one.
    QCOMPARE(m_server.get(QStringLiteral("/devices/%1/session-invite").arg(deviceId), {{"x-device-secret", secret.toUtf8()}}).status, 204);
    QCOMPARE(m_server.get(QStringLiteral("/devices/%1/session-invite").arg(deviceId), {{"x-device-secret", "guess"}}).status, 401);
    // Sessions on the device can be created once the claim is bound.
    QVERIFY(!m_server.createSession(m_admin, deviceId).id.isEmpty());
    // Nothing waits any more.
    QCOMPARE(answer(pc, claimId, true).errorCode(), QStringLiteral("CLAIM_NOT_FOUND"));
}

void TestServerClaims::turnedDownClaimLeavesThePcFree()
{
    // This PC asks first, so the rejection below is what decides its fate.
    const Pc pc = announce(QStringLiteral("fp-claim-reject"), true);
    const QString deviceId = claim(m_admin, pc.connectionId).data().value(QStringLiteral("deviceId")).toString();
    const QString claimId = waiting(pc).value(0);
    // Rejecting answers 200, just as accepting does.
    QCOMPARE(answer(pc, claimId, false).status, 200);
    // Answered once: a second answer finds nothing waiting.
    QCOMPARE(answer(pc, claimId, true).errorCode(), QStringLiteral("CLAIM_NOT_FOUND"));
    const auto read = claims(pc);
    QCOMPARE(read.data().value(QStringLiteral("pendingClaims")).toArray().size(), 0);
    // After a rejection the PC has neither a waiting nor a bound claim.
    QCOMPARE(read.data().value(QStringLiteral("claims")).toArray().size(), 0);
    // The rejected organisation still cannot open a session on the device it was told about.
    QCOMPARE(m_server.post(QStringLiteral("/sessions"), {{QStringLiteral("deviceId"), deviceId}}, NRTestServer::bearer(m_admin)).status, 404);
    // Another organisation may now claim it.
    const QString other = user(QStringLiteral("admin@reject-other.test"), QStringLiteral("OrgAdmin"), true);
    // 201: a new claim by another organisation is accepted once the PC is free again.
    QCOMPARE(claim(other, pc.connectionId).status, 201);
}

// Claims of several organisations wait on one PC together, oldest first,
// each under its own identifier: an answer touches only the claim it names,
// and the others keep waiting.
void TestServerClaims::severalOrganisationsWaitOldestFirst()
{
    // Each of the three users below gets an organisation of its own, because newTenant is true.
    const Pc pc = announce(QStringLiteral("fp-claim-several"), true);
    const QString first = user(QStringLiteral("admin@several-1.test"), QStringLiteral("OrgAdmin"), true);
    const QString second = user(QStringLiteral("admin@several-2.test"), QStringLiteral("OrgAdmin"), true);
    const QString third = user(QStringLiteral("admin@several-3.test"), QStringLiteral("OrgAdmin"), true);
    QCOMPARE(claim(first, pc.connectionId).status, 201);
    const auto bySecond = claim(second, pc.connectionId);
    QCOMPARE(bySecond.status, 201);
    // The second organisation gets isNew true even though another claim is already waiting,
    // because claims are kept per organisation.
    QCOMPARE(bySecond.data().value(QStringLiteral("isNew")).toBool(), true);
    // This is the device id the PC is later bound under, as checked against the bound claim after
    // the second claim is accepted.
    const QString deviceId = bySecond.data().value(QStringLiteral("deviceId")).toString();
    // Asking again adds nothing.
    QCOMPARE(claim(second, pc.connectionId).status, 200);

    const QJsonArray pending = claims(pc).data().value(QStringLiteral("pendingClaims")).toArray();
    QCOMPARE(pending.size(), 2);
    // Oldest first: the first organisation's claim leads the list, the second's follows.
    QCOMPARE(pending.at(0).toObject().value(QStringLiteral("claimedBy")).toString(), QStringLiteral("admin@several-1.test"));
    QCOMPARE(pending.at(1).toObject().value(QStringLiteral("claimedBy")).toString(), QStringLiteral("admin@several-2.test"));
    const QString firstId = pending.at(0).toObject().value(QStringLiteral("deviceId")).toString();
    const QString secondId = pending.at(1).toObject().value(QStringLiteral("deviceId")).toString();
    QVERIFY(!QUuid::fromString(firstId).isNull());
    QVERIFY(!QUuid::fromString(secondId).isNull());
    // Each claim has its own UUID, distinct from the other organisations' claims.
    QVERIFY(firstId != secondId);

    // Turning the first down leaves the second waiting; a third queues behind it.
    QCOMPARE(answer(pc, firstId, false).status, 200);
    QCOMPARE(waiting(pc), QStringList{secondId});
    QCOMPARE(claim(third, pc.connectionId).status, 201);
    const QStringList queued = waiting(pc);
    QCOMPARE(queued.size(), 2);
    // The new third claim goes behind the one still waiting, so the second stays at the front.
    QCOMPARE(queued.first(), secondId);

    // Accepting the second binds the PC to that organisation alone; the
    // third still waits.
    QCOMPARE(answer(pc, secondId, true).status, 200);
    const QJsonArray bound = claims(pc).data().value(QStringLiteral("claims")).toArray();
    // Exactly one bound claim, under the second claim's device id.
    QCOMPARE(bound.size(), 1);
    QCOMPARE(bound.first().toObject().value(QStringLiteral("deviceId")).toString(), deviceId);
    // Accepting one claim leaves the other organisations' claims waiting.
    QCOMPARE(waiting(pc), QStringList{queued.at(1)});
    QVERIFY(!m_server.createSession(second, deviceId).id.isEmpty());
    // Only the accepting organisation can open sessions; the rejected one and the still-waiting
    // one both get 404.
    QCOMPARE(m_server.post(QStringLiteral("/sessions"), {{QStringLiteral("deviceId"), deviceId}}, NRTestServer::bearer(first)).status, 404);
    QCOMPARE(m_server.post(QStringLiteral("/sessions"), {{QStringLiteral("deviceId"), deviceId}}, NRTestServer::bearer(third)).status, 404);

    // The organisation turned down may ask again: a new claim, behind the third.
    QCOMPARE(claim(first, pc.connectionId).status, 201);
    const QStringList last = waiting(pc);
    QCOMPARE(last.size(), 2);
    QCOMPARE(last.first(), queued.at(1));
    // The renewed claim gets a fresh id, not the one that was rejected.
    QVERIFY(last.at(1) != firstId);
}

// The organisation sees the PC it waits on, by its id and Connection ID
// only, until the person there answers; removing it takes the claim back.
void TestServerClaims::waitingClaimIsListedAwaitingAcceptance()
{
    // Two separate organisations: token claims the PCs below, outsider must never see them.
    const QString token = user(QStringLiteral("admin@awaiting.test"), QStringLiteral("OrgAdmin"), true);
    const QString outsider = user(QStringLiteral("admin@awaiting-other.test"), QStringLiteral("OrgAdmin"), true);
    // Lists the first page of up to 20 devices visible to token t; query is appended as-is and
    // must begin with an ampersand.
    const auto listed = [this](const QString &t, const QString &query = {}) {
        return m_server.get(QStringLiteral("/devices?page=1&limit=20") + query, NRTestServer::bearer(t))
            .data().value(QStringLiteral("items")).toArray();
    };
    // Returns an empty object when no item has that id, so isEmpty() on the result means the
    // device is not listed.
    const auto find = [](const QJsonArray &items, const QString &id) {
        for (const QJsonValue &v : items)
            if (v.toObject().value(QStringLiteral("id")).toString() == id)
                return v.toObject();
        return QJsonObject();
    };

    // Accepted at the PC: then a plain device of the organisation.
    const Pc accepted = announce(QStringLiteral("fp-awaiting-accept"), true);
    // The PC asks first, so this claim waits and the device is listed as awaiting acceptance.
    const QString acceptedId = claim(token, accepted.connectionId).data().value(QStringLiteral("deviceId")).toString();
    QJsonObject item = find(listed(token), acceptedId);
    QCOMPARE(item.value(QStringLiteral("awaitingAcceptance")).toBool(), true);
    // A device with a waiting claim is reported as OFFLINE.
    QCOMPARE(item.value(QStringLiteral("status")).toString(), QStringLiteral("OFFLINE"));
    QCOMPARE(item.value(QStringLiteral("connectionId")).toString(), accepted.connectionId);
    // Nothing else of the PC before the person has agreed.
    QVERIFY(!item.contains(QStringLiteral("hostname")));
    QVERIFY(!item.contains(QStringLiteral("ipAddress")));
    // Four keys in all: id, awaitingAcceptance, status and connectionId. Any other detail of the
    // PC would make this fail.
    QCOMPARE(item.keys().size(), 4);
    // Another organisation never lists a device that someone else's claim is waiting on.
    QVERIFY(find(listed(outsider), acceptedId).isEmpty());
    // Filters read it as the offline, group-less device it is.
    QVERIFY(!find(listed(token, QStringLiteral("&status=OFFLINE")), acceptedId).isEmpty());
    QVERIFY(find(listed(token, QStringLiteral("&status=ONLINE")), acceptedId).isEmpty());
    // Searching by the first five characters of the Connection ID finds the waiting device.
    QVERIFY(!find(listed(token, QStringLiteral("&search=") + accepted.connectionId.left(5)), acceptedId).isEmpty());
    // After the PC accepts, the full record shows up, including the hostname, which announce set
    // to the fingerprint.
    QCOMPARE(answer(accepted, waiting(accepted).value(0), true).status, 200);
    item = find(listed(token), acceptedId);
    QVERIFY(!item.isEmpty());
    QVERIFY(!item.value(QStringLiteral("awaitingAcceptance")).toBool());
    QCOMPARE(item.value(QStringLiteral("hostname")).toString(), accepted.fingerprint);

    // Turned down at the PC: gone from the list.
    const Pc declined = announce(QStringLiteral("fp-awaiting-decline"), true);
    const QString declinedId = claim(token, declined.connectionId).data().value(QStringLiteral("deviceId")).toString();
    // The rejected device is listed while its claim waits and drops out of the list once the PC
    // turns it down.
    QVERIFY(!find(listed(token), declinedId).isEmpty());
    QCOMPARE(answer(declined, waiting(declined).value(0), false).status, 200);
    QVERIFY(find(listed(token), declinedId).isEmpty());

    // Removed by the organisation: the claim is withdrawn, the PC asked nothing.
    const Pc withdrawn = announce(QStringLiteral("fp-awaiting-withdraw"), true);
    const QString withdrawnId = claim(token, withdrawn.connectionId).data().value(QStringLiteral("deviceId")).toString();
    // Deleting as the outsider gets 404 and leaves the claim waiting, as the next line checks.
    QCOMPARE(m_server.request("DELETE", QStringLiteral("/devices/") + withdrawnId, {}, NRTestServer::bearer(outsider)).status, 404);
    QCOMPARE(claims(withdrawn).data().value(QStringLiteral("pendingClaims")).toArray().size(), 1);
    // Deleting as the claiming organisation withdraws the claim, so the PC's pendingClaims is
    // emptied without the PC answering.
    QCOMPARE(m_server.request("DELETE", QStringLiteral("/devices/") + withdrawnId, {}, NRTestServer::bearer(token)).status, 204);
    QVERIFY(find(listed(token), withdrawnId).isEmpty());
    QCOMPARE(claims(withdrawn).data().value(QStringLiteral("pendingClaims")).toArray().size(), 0);
    // A second delete finds nothing and gives 404.
    QCOMPARE(m_server.request("DELETE", QStringLiteral("/devices/") + withdrawnId, {}, NRTestServer::bearer(token)).status, 404);
}

void TestServerClaims::claimRefusals_data()
{
    // who picks the caller, target picks what Connection ID is claimed, and status and code give
    // the expected reply.
    QTest::addColumn<QString>("who");
    QTest::addColumn<QString>("target");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("code");
    QTest::newRow("unknown ID") << "admin" << "unknown" << 404 << "DEVICE_NOT_FOUND";
    QTest::newRow("invalid ID") << "admin" << "invalid" << 404 << "DEVICE_NOT_FOUND";
    QTest::newRow("registered without announcing") << "admin" << "registered" << 404 << "DEVICE_NOT_FOUND";
    // An empty code means only the status is compared.
    QTest::newRow("viewer") << "viewer" << "fresh" << 403 << "";
    QTest::newRow("no sign-in") << "nobody" << "fresh" << 401 << "AUTH_TOKEN_INVALID";
}

void TestServerClaims::claimRefusals()
{
    QFETCH(QString, who);
    QFETCH(QString, target);
    QFETCH(int, status);
    QFETCH(QString, code);
    // The data tag with spaces and apostrophes turned into hyphens, for example no sign-in becomes
    // no-sign-in; it makes each row's emails and fingerprints unique on the shared server.
    const QString tag = QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('-')).replace(QLatin1Char('\''), QLatin1Char('-'));
    // Rows with who set to admin use the admin token unchanged.
    QString token = m_admin;
    if (who == QLatin1String("stranger"))
        token = user(QStringLiteral("admin@%1.test").arg(tag), QStringLiteral("OrgAdmin"), true);
    else if (who == QLatin1String("viewer"))
        token = user(QStringLiteral("viewer@%1.test").arg(tag), QStringLiteral("Viewer"), false);
    else if (who == QLatin1String("nobody"))
        token = QStringLiteral("not-a-token");
    // Used as it stands for the unknown row.
    QString id = QStringLiteral("ABCDEFGHJ");
    if (target == QLatin1String("invalid")) {
        // A value too short to be a Connection ID; the server still answers DEVICE_NOT_FOUND.
        id = QStringLiteral("12");
    } else if (target == QLatin1String("registered")) {
        // A device created directly under the admin's organisation, never announced, so it has a
        // nine-character Connection ID but no announcement to claim.
        const auto r = m_server.post(QStringLiteral("/devices"), {{QStringLiteral("hostname"), QStringLiteral("registered")}},
                                     NRTestServer::bearer(m_admin));
        id = r.data().value(QStringLiteral("connectionId")).toString();
        QCOMPARE(id.size(), 9);
    } else if (target != QLatin1String("unknown")) {
        // Targets other than unknown, invalid and registered get a freshly announced PC, so only
        // the caller decides the outcome.
        id = announce(QStringLiteral("fp-refusal-") + tag, true).connectionId;
    }
    // The same claim call is made for every row; only token and id differ.
    const auto r = claim(token, id);
    QCOMPARE(r.status, status);
    if (!code.isEmpty())
        QCOMPARE(r.errorCode(), code);
}

void TestServerClaims::answersTouchOnlyThePcsOwnClaims()
{
    // Two PCs that both ask first; only other gets a claim.
    const Pc mine = announce(QStringLiteral("fp-claim-mine"), true);
    const Pc other = announce(QStringLiteral("fp-claim-other"), true);
    QCOMPARE(claim(m_admin, other.connectionId).status, 201);
    const QString otherId = waiting(other).value(0);
    QVERIFY(!otherId.isEmpty());
    // Another PC's secret, a guessed one or none: refused alike.
    QCOMPARE(answer(mine, otherId, true).status, 401);
    // The right fingerprint with a guessed secret is also 401.
    QCOMPARE(answer(Pc{other.fingerprint, {}, QStringLiteral("guess")}, otherId, true).status, 401);
    // A default Pc sends an empty agent secret header.
    QCOMPARE(answer(Pc{}, otherId, false).status, 401);
    QCOMPARE(answer(mine, QStringLiteral("00000000-0000-0000-0000-000000000000"), true).status, 401);
    // Reading another PC's claims with your own secret is refused as well.
    QCOMPARE(m_server.get(QStringLiteral("/devices/claims?fingerprint=%1").arg(other.fingerprint), mine.agent()).status, 401);
    // None of the refused answers touched the waiting claim.
    QCOMPARE(claims(other).data().value(QStringLiteral("pendingClaims")).toArray().size(), 1);
}

void TestServerClaims::registeredPcMovesWithItsSecret()
{
    // false: this PC does not ask first, so the claim below binds at once.
    const Pc pc = announce(QStringLiteral("fp-claim-moves"), false);
    // A PC that does not ask first is taken at once.
    const QString deviceId = claim(m_admin, pc.connectionId).data().value(QStringLiteral("deviceId")).toString();
    auto read = claims(pc);
    QCOMPARE(read.data().value(QStringLiteral("pendingClaims")).toArray().size(), 0);
    const QJsonObject first = read.data().value(QStringLiteral("claims")).toArray().first().toObject();
    const QString secret = first.value(QStringLiteral("deviceSecret")).toString();
    QVERIFY(!secret.isEmpty());

    // Now it asks, and another organisation's claim waits for its answer.
    QCOMPARE(m_server.post(QStringLiteral("/devices/announce"),
                           {{QStringLiteral("fingerprint"), pc.fingerprint}, {QStringLiteral("claimAcceptance"), true}}, pc.agent()).status,
             200);
    // A second organisation, made with newTenant true.
    const QString other = user(QStringLiteral("admin@moves.test"), QStringLiteral("OrgAdmin"), true);
    // 201 for the new organisation's claim even though the PC is already bound elsewhere.
    QCOMPARE(claim(other, pc.connectionId).status, 201);
    // While that claim waits, the PC stays in its first organisation.
    QCOMPARE(claims(pc).data().value(QStringLiteral("claims")).toArray().first().toObject().value(QStringLiteral("tenantId")),
             first.value(QStringLiteral("tenantId")));
    QCOMPARE(answer(pc, waiting(pc).value(0), true).status, 200);
    read = claims(pc);
    const QJsonObject moved = read.data().value(QStringLiteral("claims")).toArray().first().toObject();
    // After acceptance the bound claim's tenant changes.
    QVERIFY(moved.value(QStringLiteral("tenantId")) != first.value(QStringLiteral("tenantId")));
    // The device secret stays the same across the move, so the PC keeps working with the secret it
    // already holds.
    QCOMPARE(moved.value(QStringLiteral("deviceSecret")).toString(), secret);
    // The former organisation loses access (404) and the new one can open sessions.
    QCOMPARE(m_server.post(QStringLiteral("/sessions"), {{QStringLiteral("deviceId"), deviceId}}, NRTestServer::bearer(m_admin)).status, 404);
    QVERIFY(!m_server.createSession(other, deviceId).id.isEmpty());
}

// A PC that never asked before a claim still belongs to its organisation
// when another one claims it: it moves only when the PC accepts.
void TestServerClaims::ownedPcMovesOnlyWhenItAccepts()
{
    // Announced without asking, so the admin's claim takes it at once.
    const Pc pc = announce(QStringLiteral("fp-claim-owned"), false);
    const auto first = claim(m_admin, pc.connectionId);
    QCOMPARE(first.status, 201);
    const QString deviceId = first.data().value(QStringLiteral("deviceId")).toString();
    const QString other = user(QStringLiteral("admin@owned-other.test"), QStringLiteral("OrgAdmin"), true);

    // The second organisation's claim is accepted with 201 but only waits.
    QCOMPARE(claim(other, pc.connectionId).status, 201);
    QCOMPARE(m_server.get(QStringLiteral("/devices/") + deviceId, NRTestServer::bearer(m_admin)).status, 200);
    // Until the PC answers, only the admin's organisation can read the device; the new claimant
    // gets 404.
    QCOMPARE(m_server.get(QStringLiteral("/devices/") + deviceId, NRTestServer::bearer(other)).status, 404);
    QCOMPARE(waiting(pc).size(), 1);

    // Accepting the one waiting claim moves the device: the new organisation reads it (200) and
    // the former one gets 404.
    QCOMPARE(answer(pc, waiting(pc).value(0), true).status, 200);
    QCOMPARE(m_server.get(QStringLiteral("/devices/") + deviceId, NRTestServer::bearer(other)).status, 200);
    QCOMPARE(m_server.get(QStringLiteral("/devices/") + deviceId, NRTestServer::bearer(m_admin)).status, 404);
}

void TestServerClaims::newAnnouncesPerAddressAreLimited_data()
{
    QTest::addColumn<QByteArray>("secret");
    // An empty QByteArray means no x-agent-secret header is sent.
    QTest::newRow("without a secret") << QByteArray();
    QTest::newRow("with a made-up secret") << QByteArray("made-up-secret");
}

// Announcing needs no credentials: one address creates only so many new
// PCs a minute, whatever secret it shows for them; a PC it knows
// re-announces regardless.
void TestServerClaims::newAnnouncesPerAddressAreLimited()
{
    QFETCH(QByteArray, secret);
    // A server of its own, so earlier announces on the shared server do not use up this address's
    // allowance.
    NRTestServer server;
    QVERIFY(server.start());
    const auto first = server.post(QStringLiteral("/devices/announce"), {{QStringLiteral("fingerprint"), QStringLiteral("fp-rate-0")}});
    // The first announce counts toward the allowance and is kept to test re-announcing later.
    QCOMPARE(first.status, 201);
    // The same header, or none, goes with every new fingerprint, so the secret has no effect on
    // the limit.
    const Headers shown = secret.isEmpty() ? Headers{} : Headers{{"x-agent-secret", secret}};
    int refused = 0;
    int created = 1;
    // 69 new fingerprints after the first make 70 attempts: the first creates 1, 59 more are
    // created to reach 60, and the remaining 10 get 429.
    for (int i = 1; i < 70; ++i) {
        const int status = server.post(QStringLiteral("/devices/announce"),
                                       {{QStringLiteral("fingerprint"), QStringLiteral("fp-rate-%1").arg(i)}}, shown).status;
        refused += status == 429 ? 1 : 0;
        created += status == 201 ? 1 : 0;
    }
    QCOMPARE(created, 60);
    QCOMPARE(refused, 10);
    // After the limit is used up, the known PC re-announcing with its own secret still gets 200.
    QCOMPARE(server.post(QStringLiteral("/devices/announce"), {{QStringLiteral("fingerprint"), QStringLiteral("fp-rate-0")}},
                         {{"x-agent-secret", first.data().value(QStringLiteral("agentSecret")).toString().toUtf8()}}).status,
             200);
}

// Announced PCs that no organisation has are kept up to a cap: past it the
// oldest are forgotten (one that comes back announces as new), except one
// that an open session uses; registered devices do not count.
void TestServerClaims::waitingAnnouncementsAreCapped()
{
    NRTestServer server;
    NRTestServer::Options o;
    // Caps unclaimed announced PCs at three.
    o.extraArguments = {QStringLiteral("--max-waiting-devices"), QStringLiteral("3")};
    // On a start failure the server's output is printed with the failure.
    QVERIFY2(server.start(o), qPrintable(server.output()));
    const QString admin = server.adminToken();
    // A registered device, to show devices in an organisation are never forgotten.
    const auto registered = server.registerDevice(admin, QStringLiteral("registered-pc"));
    // Returns the status together with the Pc parsed from the reply, so a forgotten PC's fresh
    // announce can be checked by status.
    const auto announceOn = [&server](const QString &fingerprint, const Headers &headers = {}) {
        const auto r = server.post(QStringLiteral("/devices/announce"), {{QStringLiteral("fingerprint"), fingerprint}}, headers);
        return std::make_pair(r.status, Pc{fingerprint, r.data().value(QStringLiteral("connectionId")).toString(),
                                           r.data().value(QStringLiteral("agentSecret")).toString()});
    };
    // Status of a claims read: 200 while the server knows the PC and its secret, 401 once it has
    // been forgotten.
    const auto known = [&server](const Pc &pc) {
        return server.get(QStringLiteral("/devices/claims?fingerprint=%1").arg(pc.fingerprint), pc.agent()).status;
    };

    // The oldest waiting PC is online and has a session waiting for it.
    const Pc busy = announceOn(QStringLiteral("fp-busy")).second;
    QUrl url(server.baseUrl().replace(QStringLiteral("http"), QStringLiteral("ws")) + QStringLiteral("/management"));
    url.setQuery(QUrlQuery{{QStringLiteral("fingerprint"), busy.fingerprint}});
    QNetworkRequest channelRequest(url);
    // The agent identifies itself on the channel by fingerprint query and agent secret header.
    channelRequest.setRawHeader("X-NR-Agent-Secret", busy.agentSecret.toUtf8());
    QWebSocket channel;
    channel.open(channelRequest);
    // Waits up to 20 seconds for the socket to connect.
    QTRY_COMPARE_WITH_TIMEOUT(channel.state(), QAbstractSocket::ConnectedState, 20000);
    // Retries until 201 so the session is created only once the server sees the PC online; that
    // open session is what protects busy.
    QTRY_COMPARE_WITH_TIMEOUT(server.post(QStringLiteral("/sessions/direct-connect"),
                                          {{QStringLiteral("connectionId"), busy.connectionId}}, NRTestServer::bearer(admin))
                                  .status,
                              201, 20000);

    QList<Pc> pcs;
    for (int i = 0; i < 5; ++i) {
        // Five more announces, all created (201), push the count past the cap of three.
        const auto [status, pc] = announceOn(QStringLiteral("fp-wait-%1").arg(i));
        QCOMPARE(status, 201);
        pcs.append(pc);
    }
    // The cap keeps three: busy, which is spared for its session, plus fp-wait-3 and fp-wait-4.
    // The three oldest without a session, fp-wait-0 to fp-wait-2, are forgotten and answer 401.
    const QList<int> expected{401, 401, 401, 200, 200};
    QList<int> seen;
    for (const Pc &pc : pcs)
        seen.append(known(pc));
    QCOMPARE(seen, expected);
    QCOMPARE(known(busy), 200);
    // The registered device is untouched by the cap.
    QCOMPARE(server.get(QStringLiteral("/devices/") + registered.id, NRTestServer::bearer(admin)).status, 200);
    // A forgotten PC's Connection ID can no longer be claimed.
    QCOMPARE(server.post(QStringLiteral("/devices/claim"), {{QStringLiteral("connectionId"), pcs.first().connectionId}},
                         NRTestServer::bearer(admin)).status,
             404);
    // The server logs when it forgets waiting devices.
    QVERIFY(server.output().contains(QStringLiteral("Oldest waiting devices forgotten")));

    // A forgotten PC that comes back is a new PC with a new secret.
    const auto [again, returned] = announceOn(pcs.first().fingerprint, pcs.first().agent());
    QCOMPARE(again, 201);
    QVERIFY(!returned.agentSecret.isEmpty());
    QVERIFY(returned.agentSecret != pcs.first().agentSecret);
}

// Runs the suite without a GUI application; QTest needs the event loop for network replies and the
// web socket.
QTEST_GUILESS_MAIN(TestServerClaims)
#include "tst_server_claims.moc"
