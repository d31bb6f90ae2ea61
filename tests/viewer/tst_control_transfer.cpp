// Handing session control to a colleague, against the reference server: who
// is offered, who may transfer, and each action's success and refusal.

#include "Viewer/NRControlTransfer.h"

#include "../common/NRTestServer.h"

#include "Norvik/Network/NRRestClient.h"

#include <QJsonArray>
#include <QSignalSpy>
#include <QTest>

using Norvik::Network::NRRestClient;
using Norvik::Tessel::NRControlTransfer;

// One reference server serves every test; initTestCase creates the users once, and each transfer
// test creates its own session so rows do not share control state.
class TestControlTransfer : public QObject
{
    Q_OBJECT

    NRTestServer m_server;
    // Admin token, used to register the device and to create the users.
    QString m_admin;
    NRTestServer::Device m_device;
    QHash<QString, QString> m_ids; // e-mail -> user id

    QString addUser(const QString &email, const QString &role, bool active = true, bool newTenant = false)
    {
        const auto r = m_server.post(QStringLiteral("/test/users"),
                                     {{QStringLiteral("email"), email}, {QStringLiteral("password"), QStringLiteral("pw")},
                                      {QStringLiteral("role"), role}, {QStringLiteral("isActive"), active},
                                      {QStringLiteral("newTenant"), newTenant}},
                                     NRTestServer::bearer(m_admin));
        m_ids.insert(email, r.data().value(QStringLiteral("id")).toString());
        return m_ids.value(email);
    }
    // Logs in with the shared password and returns the access token from the response.
    QString tokenOf(const QString &email)
    {
        return m_server
            .post(QStringLiteral("/auth/login"), {{QStringLiteral("email"), email}, {QStringLiteral("password"), QStringLiteral("pw")}})
            .data()
            .value(QStringLiteral("accessToken"))
            .toString();
    }
    // The test owns the client; NRControlTransfer is given only the raw pointer through
    // setRestClient.
    std::unique_ptr<NRRestClient> clientFor(const QString &token)
    {
        auto rest = std::make_unique<NRRestClient>();
        rest->setBaseUrl(m_server.apiUrl());
        rest->setAccessToken(token);
        return rest;
    }

private Q_SLOTS:
    // Gives the tenant two technicians, an org admin, a viewer and an inactive technician, plus
    // one technician in a new tenant, covering each listing and grant case below.
    void initTestCase()
    {
        QVERIFY2(m_server.start(), qPrintable(m_server.output()));
        m_admin = m_server.adminToken();
        m_device = m_server.registerDevice(m_admin, QStringLiteral("transfer-pc"));
        addUser(QStringLiteral("owner@t.test"), QStringLiteral("Technician"));
        addUser(QStringLiteral("colleague@t.test"), QStringLiteral("Technician"));
        addUser(QStringLiteral("boss@t.test"), QStringLiteral("OrgAdmin"));
        addUser(QStringLiteral("reader@t.test"), QStringLiteral("Viewer"));
        addUser(QStringLiteral("gone@t.test"), QStringLiteral("Technician"), false);
        addUser(QStringLiteral("stranger@o.test"), QStringLiteral("Technician"), true, true);
    }

    // The admin rows show that roles are compared regardless of case and need no ids; a technician
    // may transfer only when the controller id is its own and not empty.
    void isTransferAllowed_data()
    {
        QTest::addColumn<QString>("role");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("controller");
        QTest::addColumn<bool>("allowed");
        QTest::newRow("org admin, any tab") << "orgadmin" << "u1" << "u2" << true;
        QTest::newRow("super admin") << "SUPERADMIN" << "" << "" << true;
        QTest::newRow("own session") << "Technician" << "u1" << "u1" << true;
        QTest::newRow("someone else's") << "Technician" << "u1" << "u2" << false;
        QTest::newRow("no user id") << "Technician" << "" << "" << false;
        QTest::newRow("tab opened by connection id") << "Technician" << "u1" << "" << false;
    }
    void isTransferAllowed()
    {
        QFETCH(QString, role);
        QFETCH(QString, user);
        QFETCH(QString, controller);
        QFETCH(bool, allowed);
        // The static check and the configured object must agree, and configure emits
        // canTransferChanged exactly once for allowed and refused rows alike.
        QCOMPARE(NRControlTransfer::isTransferAllowed(role, user, controller), allowed);
        NRControlTransfer t;
        QSignalSpy changed(&t, &NRControlTransfer::canTransferChanged);
        t.configure(QStringLiteral("s"), user, controller, role);
        QCOMPARE(t.canTransfer(), allowed);
        QCOMPARE(changed.size(), 1);
    }

    // Kept are users with a technician or org admin role in any case, an isActive that is the JSON
    // boolean true, and an id other than the caller's; the last row shows an empty caller id
    // excludes no one, even a user whose own id is empty.
    void filter_data()
    {
        QTest::addColumn<QJsonObject>("user");
        QTest::addColumn<QString>("me");
        QTest::addColumn<bool>("kept");
        // An undefined active value leaves isActive out, for the "missing" row.
        const auto u = [](const char *id, const char *role, QJsonValue active) {
            QJsonObject o{{QStringLiteral("id"), QString::fromLatin1(id)}, {QStringLiteral("role"), QString::fromLatin1(role)}};
            if (!active.isUndefined())
                o.insert(QStringLiteral("isActive"), active);
            return o;
        };
        QTest::newRow("technician lower case") << u("a", "technician", true) << "me" << true;
        QTest::newRow("org admin") << u("a", "OrgAdmin", true) << "me" << true;
        QTest::newRow("viewer") << u("a", "Viewer", true) << "me" << false;
        QTest::newRow("inactive") << u("a", "Technician", false) << "me" << false;
        QTest::newRow("isActive missing") << u("a", "Technician", QJsonValue::Undefined) << "me" << false;
        QTest::newRow("isActive as text") << u("a", "Technician", QStringLiteral("true")) << "me" << false;
        QTest::newRow("myself") << u("me", "Technician", true) << "me" << false;
        QTest::newRow("myself, no user id") << u("", "Technician", true) << "" << true;
    }
    void filter()
    {
        QFETCH(QJsonObject, user);
        QFETCH(QString, me);
        QFETCH(bool, kept);
        QCOMPARE(NRControlTransfer::filterTechnicians(QJsonArray{user}, me).size(), kept ? 1 : 0);
    }

    void listFromServer()
    {
        auto rest = clientFor(tokenOf(QStringLiteral("owner@t.test")));
        NRControlTransfer t;
        QSignalSpy changed(&t, &NRControlTransfer::techniciansChanged);
        QSignalSpy loading(&t, &NRControlTransfer::loadingChanged);
        // Without a client the refresh fails at once, sets lastError and never touches loading.
        t.refreshTechnicians();
        QCOMPARE(t.lastError(), QStringLiteral("REST client not attached"));
        QCOMPARE(loading.size(), 0);
        t.setRestClient(rest.get());
        // Listing needs no session, so the session id stays empty.
        t.configure(QString(), m_ids.value(QStringLiteral("owner@t.test")), QString(), QStringLiteral("Technician"));
        // loading turns true before the reply and false after it, two changes in all.
        t.refreshTechnicians();
        QVERIFY(t.loading());
        QTRY_COMPARE_WITH_TIMEOUT(changed.size(), 1, 15000);
        QVERIFY(!t.loading());
        QCOMPARE(loading.size(), 2);
        QStringList emails;
        for (const QVariant &v : t.technicians())
            emails << v.toMap().value(QStringLiteral("email")).toString();
        // The list keeps the colleague and the org admin but drops the caller, the viewer, the
        // inactive user and the other tenant's technician.
        QVERIFY(emails.contains(QStringLiteral("colleague@t.test")));
        QVERIFY(emails.contains(QStringLiteral("boss@t.test")));
        QVERIFY(!emails.contains(QStringLiteral("owner@t.test")));
        QVERIFY(!emails.contains(QStringLiteral("reader@t.test")));
        QVERIFY(!emails.contains(QStringLiteral("gone@t.test")));
        QVERIFY(!emails.contains(QStringLiteral("stranger@o.test")));
        QVERIFY(t.lastError().isEmpty());

        // A refused list keeps the previous one.
        auto readerRest = clientFor(tokenOf(QStringLiteral("reader@t.test")));
        // The server refuses the reader's token, and the message, starting with the lead sentence,
        // appears in both the signal and lastError.
        t.setRestClient(readerRest.get());
        QSignalSpy failed(&t, &NRControlTransfer::techniciansLoadFailed);
        t.refreshTechnicians();
        QTRY_COMPARE_WITH_TIMEOUT(failed.size(), 1, 15000);
        QVERIFY(failed.first().first().toString().startsWith(QStringLiteral("Could not load the technicians. ")));
        QCOMPARE(t.lastError(), failed.first().first().toString());
        QVERIFY(!t.technicians().isEmpty());
    }

    // Each action against the server: allowed, and refused with the server's
    // message after the lead sentence.
    void actions_data()
    {
        // Besides the allowed cases, grant is refused for a viewer, an inactive user, another
        // tenant and a caller who is not the controller; revoke without an earlier grant and
        // handover to the caller itself are refused too.
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("caller");
        QTest::addColumn<QString>("target");
        QTest::addColumn<bool>("ok");
        QTest::newRow("grant") << "grant" << "owner@t.test" << "colleague@t.test" << true;
        QTest::newRow("grant by admin") << "grant" << "boss@t.test" << "colleague@t.test" << true;
        QTest::newRow("grant to a viewer") << "grant" << "owner@t.test" << "reader@t.test" << false;
        QTest::newRow("grant to an inactive user") << "grant" << "owner@t.test" << "gone@t.test" << false;
        QTest::newRow("grant to another tenant") << "grant" << "owner@t.test" << "stranger@o.test" << false;
        QTest::newRow("grant by a colleague") << "grant" << "colleague@t.test" << "boss@t.test" << false;
        QTest::newRow("revoke without grant") << "revoke" << "owner@t.test" << "colleague@t.test" << false;
        QTest::newRow("handover") << "handover" << "owner@t.test" << "colleague@t.test" << true;
        QTest::newRow("handover to myself") << "handover" << "owner@t.test" << "owner@t.test" << false;
    }
    void actions()
    {
        QFETCH(QString, action);
        QFETCH(QString, caller);
        QFETCH(QString, target);
        QFETCH(bool, ok);
        const QString ownerToken = tokenOf(QStringLiteral("owner@t.test"));
        // A fresh session for each row, always created by the owner, who is therefore the
        // controller configured below.
        const auto session = m_server.createSession(ownerToken, m_device.id);
        QVERIFY(!session.id.isEmpty());
        auto rest = clientFor(tokenOf(caller));
        NRControlTransfer t;
        t.setRestClient(rest.get());
        t.configure(session.id, m_ids.value(caller), m_ids.value(QStringLiteral("owner@t.test")), QString());
        QSignalSpy succeeded(&t, &NRControlTransfer::transferSucceeded);
        QSignalSpy failed(&t, &NRControlTransfer::transferFailed);
        const QString targetId = m_ids.value(target);
        if (action == QLatin1String("grant"))
            t.grantControl(targetId);
        else if (action == QLatin1String("revoke"))
            t.revokeControl(targetId);
        else
            t.handoverSession(targetId);
        // Exactly one of the two signals must fire for the single request.
        QTRY_COMPARE_WITH_TIMEOUT(succeeded.size() + failed.size(), 1, 15000);
        if (ok) {
            // Success carries the action name and the target id.
            QCOMPARE(succeeded.first(), (QVariantList{action, targetId}));
            QVERIFY(t.lastError().isEmpty());
        } else {
            QCOMPARE(failed.first().first().toString(), action);
            const QString reason = failed.first().at(1).toString();
            QVERIFY2(reason.startsWith(QStringLiteral("Could not transfer control. ")), qPrintable(reason));
            // The lead sentence "Could not transfer control. " is 28 characters, so a longer
            // reason proves the server's message follows it.
            QVERIFY(reason.size() > 28);
            QCOMPARE(t.lastError(), reason);
        }
        // Holding the session is probed through its ice-config endpoint: 200 for the holder, 404
        // for anyone else.
        if (action == QLatin1String("handover") && ok) {
            // The colleague now holds the session; the former technician does not.
            const auto theirs = m_server.get(QStringLiteral("/sessions/%1/ice-config").arg(session.id),
                                             NRTestServer::bearer(tokenOf(QStringLiteral("colleague@t.test"))));
            QCOMPARE(theirs.status, 200);
            QCOMPARE(m_server.get(QStringLiteral("/sessions/%1/ice-config").arg(session.id), NRTestServer::bearer(ownerToken)).status,
                     404);
        }
    }

    // Unlike the "revoke without grant" row, a revoke after a successful grant on the same session
    // succeeds, and the second success names the revoke.
    void grantThenRevoke()
    {
        const QString ownerToken = tokenOf(QStringLiteral("owner@t.test"));
        const auto session = m_server.createSession(ownerToken, m_device.id);
        auto rest = clientFor(ownerToken);
        NRControlTransfer t;
        t.setRestClient(rest.get());
        t.configure(session.id, m_ids.value(QStringLiteral("owner@t.test")), m_ids.value(QStringLiteral("owner@t.test")),
                    QStringLiteral("Technician"));
        QSignalSpy succeeded(&t, &NRControlTransfer::transferSucceeded);
        t.grantControl(m_ids.value(QStringLiteral("colleague@t.test")));
        QTRY_COMPARE_WITH_TIMEOUT(succeeded.size(), 1, 15000);
        t.revokeControl(m_ids.value(QStringLiteral("colleague@t.test")));
        QTRY_COMPARE_WITH_TIMEOUT(succeeded.size(), 2, 15000);
        QCOMPARE(succeeded.last().first().toString(), QStringLiteral("revoke"));
    }

    // Without a session or a client nothing is sent; an id holding "/" stays
    // one path segment (the server finds no such session rather than another path).
    void unboundAndOddIds()
    {
        // A missing client or session is reported synchronously, so both failures are checked
        // without waiting; these early refusals leave lastError empty and loading false.
        NRControlTransfer t;
        QSignalSpy failed(&t, &NRControlTransfer::transferFailed);
        t.grantControl(QStringLiteral("x"));
        QCOMPARE(failed.last(), (QVariantList{QStringLiteral("grant"), QStringLiteral("REST client not attached")}));
        auto rest = clientFor(tokenOf(QStringLiteral("owner@t.test")));
        t.setRestClient(rest.get());
        t.handoverSession(QStringLiteral("x"));
        QCOMPARE(failed.last(), (QVariantList{QStringLiteral("handover"), QStringLiteral("No session bound")}));
        QVERIFY(t.lastError().isEmpty());
        QVERIFY(!t.loading());

        const QString ownerToken = tokenOf(QStringLiteral("owner@t.test"));
        const auto session = m_server.createSession(ownerToken, m_device.id);
        // The id ends in the grant route itself; the request must still fail, giving the third
        // failure after the two synchronous ones.
        t.configure(session.id + QStringLiteral("/control/grant"), QString(), QString(), QString());
        t.grantControl(m_ids.value(QStringLiteral("colleague@t.test")));
        QTRY_COMPARE_WITH_TIMEOUT(failed.size(), 3, 15000);
        QVERIFY(failed.last().at(1).toString().startsWith(QStringLiteral("Could not transfer control. ")));
    }
};

QTEST_GUILESS_MAIN(TestControlTransfer)
#include "tst_control_transfer.moc"
