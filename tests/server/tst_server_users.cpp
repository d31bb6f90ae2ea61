// The user list of an organisation on the reference server: who sees it, what
// each row holds, and databases written before accounts could be switched off.

#include "NRTestServer.h"

#include <QDateTime>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

// One server serves every test function, so each data row uses its own e-mail addresses and no
// test depends on another's accounts.
class TestServerUsers : public QObject
{
    Q_OBJECT

    NRTestServer m_server;
    // Bearer token of the administrator, set in initTestCase and used to create every test user.
    QString m_admin;

    // Fields in extra are inserted over the defaults, so extra can replace the e-mail or password;
    // any status but 201 returns an empty id, which callers check.
    QString addUser(const QString &email, const QJsonObject &extra = {})
    {
        QJsonObject body{{QStringLiteral("email"), email}, {QStringLiteral("password"), QStringLiteral("pw-") + email}};
        for (auto it = extra.begin(); it != extra.end(); ++it)
            body.insert(it.key(), it.value());
        const auto created = m_server.post(QStringLiteral("/test/users"), body, NRTestServer::bearer(m_admin));
        if (created.status != 201)
            return {};
        return created.data().value(QStringLiteral("id")).toString();
    }
    // Uses the "pw-" password addUser set and returns an empty string if the reply carries no
    // accessToken.
    QString signIn(const QString &email)
    {
        return m_server
            .post(QStringLiteral("/auth/login"),
                  {{QStringLiteral("email"), email}, {QStringLiteral("password"), QStringLiteral("pw-") + email}})
            .data()
            .value(QStringLiteral("accessToken"))
            .toString();
    }
    // Linear search by id; an empty object when the id is absent, which the tenant test uses to
    // assert a row is hidden.
    static QJsonObject rowOf(const QJsonArray &items, const QString &id)
    {
        for (const auto &v : items) {
            if (v.toObject().value(QStringLiteral("id")).toString() == id)
                return v.toObject();
        }
        return {};
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(m_server.start(), qPrintable(m_server.output()));
        m_admin = m_server.adminToken();
        QVERIFY(!m_admin.isEmpty());
    }

    void listsTheCallersTenantOnly()
    {
        // A Technician and a deactivated user in the administrator's organisation, and a stranger
        // in a new one.
        const QString tech = addUser(QStringLiteral("list-tech@a.test"), {{QStringLiteral("role"), QStringLiteral("Technician")}});
        const QString idle = addUser(QStringLiteral("list-idle@a.test"), {{QStringLiteral("isActive"), false}});
        const QString stranger = addUser(QStringLiteral("list-stranger@b.test"), {{QStringLiteral("newTenant"), true}});
        QVERIFY(!tech.isEmpty() && !idle.isEmpty() && !stranger.isEmpty());

        // Read as the Technician rather than the administrator, with limit=100 so one page asks
        // for up to 100 rows.
        const auto reply = m_server.get(QStringLiteral("/users?limit=100"), NRTestServer::bearer(signIn(QStringLiteral("list-tech@a.test"))));
        QCOMPARE(reply.status, 200);
        const QJsonArray items = reply.data().value(QStringLiteral("items")).toArray();
        const QJsonObject row = rowOf(items, tech);
        QCOMPARE(row.value(QStringLiteral("email")).toString(), QStringLiteral("list-tech@a.test"));
        QCOMPARE(row.value(QStringLiteral("role")).toString(), QStringLiteral("Technician"));
        // Comparing to QJsonValue(true) fails on a missing field or a string, which toBool would
        // not.
        QCOMPARE(row.value(QStringLiteral("isActive")), QJsonValue(true));
        QCOMPARE(rowOf(items, idle).value(QStringLiteral("isActive")), QJsonValue(false));
        QVERIFY(rowOf(items, stranger).isEmpty());
        // No row may carry the password hash.
        for (const auto &v : items)
            QVERIFY(!v.toObject().contains(QStringLiteral("passwordHash")));
    }

    // Pages of an organisation of 25 (20 a page by default), in e-mail order,
    // with the last sign-in of those who have signed in and none for the rest.
    void pagesWithTheLastSignIn()
    {
        // "00" sorts before pg-01 … pg-24, so the owner comes first in e-mail order.
        const QString owner = QStringLiteral("pg-00@paged.test");
        // A new tenant, so the organisation holds exactly the 25 users this test makes.
        QVERIFY(!addUser(owner, {{QStringLiteral("role"), QStringLiteral("OrgAdmin")}, {QStringLiteral("newTenant"), true}}).isEmpty());
        const QString token = signIn(owner);
        QVERIFY(!token.isEmpty());
        // The others join the owner's organisation through the console.
        for (int i = 1; i < 25; ++i) {
            const auto r = m_server.post(QStringLiteral("/users"),
                                         {{QStringLiteral("email"), QStringLiteral("pg-%1@paged.test").arg(i, 2, 10, QLatin1Char('0'))},
                                          {QStringLiteral("name"), QStringLiteral("P %1").arg(i)},
                                          {QStringLiteral("role"), QStringLiteral("Technician")},
                                          {QStringLiteral("password"), QStringLiteral("pw-pg-%1@paged.test").arg(i, 2, 10, QLatin1Char('0'))}},
                                         NRTestServer::bearer(token));
            QCOMPARE(r.status, 201);
        }
        // Two seconds of slack, so rounding of the stored time cannot put it before this mark.
        const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-2);
        // Besides the owner (signed in above), only pg-21 signs in.
        QVERIFY(!signIn(QStringLiteral("pg-21@paged.test")).isEmpty());

        const auto first = m_server.get(QStringLiteral("/users"), NRTestServer::bearer(token));
        QCOMPARE(first.status, 200);
        QCOMPARE(first.data().value(QStringLiteral("total")).toInt(), 25);
        QCOMPARE(first.data().value(QStringLiteral("limit")).toInt(), 20);
        QCOMPARE(first.data().value(QStringLiteral("page")).toInt(), 1);
        const QJsonArray one = first.data().value(QStringLiteral("items")).toArray();
        // Page 1 holds the default 20 rows, pg-00 to pg-19; only the owner's has a last sign-in.
        QCOMPARE(one.size(), 20);
        QCOMPARE(one.first().toObject().value(QStringLiteral("email")).toString(), owner);
        QVERIFY(one.first().toObject().contains(QStringLiteral("lastLoginAt")));
        QVERIFY(!one.at(1).toObject().contains(QStringLiteral("lastLoginAt")));

        // Page 2 holds 25 − 20 = 5 rows, pg-20 to pg-24, with pg-21 at index 1.
        const auto second = m_server.get(QStringLiteral("/users?page=2&limit=20"), NRTestServer::bearer(token));
        const QJsonArray two = second.data().value(QStringLiteral("items")).toArray();
        QCOMPARE(two.size(), 5);
        QCOMPARE(two.first().toObject().value(QStringLiteral("email")).toString(), QStringLiteral("pg-20@paged.test"));
        const QJsonObject signedIn = two.at(1).toObject();
        QCOMPARE(signedIn.value(QStringLiteral("email")).toString(), QStringLiteral("pg-21@paged.test"));
        // Parsed with milliseconds; the time must lie between the mark taken before the sign-in
        // and two seconds after now.
        const QDateTime last = QDateTime::fromString(signedIn.value(QStringLiteral("lastLoginAt")).toString(), Qt::ISODateWithMs);
        QVERIFY2(last.isValid() && last >= before && last <= QDateTime::currentDateTimeUtc().addSecs(2),
                 qPrintable(signedIn.value(QStringLiteral("lastLoginAt")).toString()));
        QVERIFY(!two.at(2).toObject().contains(QStringLiteral("lastLoginAt")));

        // Past the end: no rows, the same total; a page that is no number is refused.
        const auto past = m_server.get(QStringLiteral("/users?page=9"), NRTestServer::bearer(token));
        QCOMPARE(past.data().value(QStringLiteral("items")).toArray().size(), 0);
        QCOMPARE(past.data().value(QStringLiteral("total")).toInt(), 25);
        QCOMPARE(m_server.get(QStringLiteral("/users?page=x"), NRTestServer::bearer(token)).status, 400);
        // A limit of 0 is refused like a page that is no number.
        QCOMPARE(m_server.get(QStringLiteral("/users?limit=0"), NRTestServer::bearer(token)).status, 400);
    }

    void refusals_data()
    {
        QTest::addColumn<QString>("role");
        QTest::addColumn<bool>("withToken");
        QTest::addColumn<int>("status");
        // No token answers 401, a Viewer 403, a SuperAdmin 200.
        QTest::newRow("no token") << QString() << false << 401;
        QTest::newRow("viewer") << QStringLiteral("Viewer") << true << 403;
        QTest::newRow("super admin") << QStringLiteral("SuperAdmin") << true << 200;
    }
    void refusals()
    {
        QFETCH(QString, role);
        QFETCH(bool, withToken);
        QFETCH(int, status);
        // Left default-constructed for the "no token" row, so the request has no Authorization
        // header.
        NRTestServer::Headers headers;
        if (withToken) {
            // The lowercased role goes into the e-mail, so each row signs in its own account.
            const QString email = QStringLiteral("refusal-%1@a.test").arg(role.toLower());
            QVERIFY(!addUser(email, {{QStringLiteral("role"), role}}).isEmpty());
            headers = NRTestServer::bearer(signIn(email));
        }
        QCOMPARE(m_server.get(QStringLiteral("/users"), headers).status, status);
    }

    // An OrgAdmin hands out only the roles below its own and leaves other
    // administrators alone; a SuperAdmin may do both.
    void administratorsAreLeftToTheSuperAdmin_data()
    {
        QTest::addColumn<QString>("caller");
        QTest::addColumn<QString>("action"); // "create", "promote", "demote", "delete"
        QTest::addColumn<QString>("targetRole");
        QTest::addColumn<int>("status");
        QTest::newRow("OrgAdmin creates a Technician") << "OrgAdmin" << "create" << "Technician" << 201;
        QTest::newRow("OrgAdmin creates an OrgAdmin") << "OrgAdmin" << "create" << "OrgAdmin" << 403;
        QTest::newRow("OrgAdmin promotes a Technician") << "OrgAdmin" << "promote" << "Technician" << 403;
        QTest::newRow("OrgAdmin demotes an OrgAdmin") << "OrgAdmin" << "demote" << "OrgAdmin" << 403;
        QTest::newRow("OrgAdmin deletes an OrgAdmin") << "OrgAdmin" << "delete" << "OrgAdmin" << 403;
        QTest::newRow("OrgAdmin demotes a Technician") << "OrgAdmin" << "demote" << "Technician" << 200;
        QTest::newRow("OrgAdmin deletes a Viewer") << "OrgAdmin" << "delete" << "Viewer" << 204;
        QTest::newRow("SuperAdmin creates an OrgAdmin") << "SuperAdmin" << "create" << "OrgAdmin" << 201;
        QTest::newRow("SuperAdmin demotes an OrgAdmin") << "SuperAdmin" << "demote" << "OrgAdmin" << 200;
        QTest::newRow("SuperAdmin deletes an OrgAdmin") << "SuperAdmin" << "delete" << "OrgAdmin" << 204;
    }
    void administratorsAreLeftToTheSuperAdmin()
    {
        QFETCH(QString, caller);
        QFETCH(QString, action);
        QFETCH(QString, targetRole);
        QFETCH(int, status);
        // The data tag becomes part of an e-mail: "OrgAdmin creates a Technician" gives
        // "orgadmin-creates-a-technician", unique per row.
        const QString tag = QString::fromLatin1(QTest::currentDataTag()).toLower().replace(QLatin1Char(' '), QLatin1Char('-'));
        // One caller per role for all rows: signing in costs a password check.
        static QHash<QString, QString> callers;
        if (!callers.contains(caller)) {
            const QString callerEmail = QStringLiteral("caller-%1@a.test").arg(caller.toLower());
            QVERIFY(!addUser(callerEmail, {{QStringLiteral("role"), caller}}).isEmpty());
            callers.insert(caller, signIn(callerEmail));
        }
        const auto auth = NRTestServer::bearer(callers.value(caller));
        // A created user needs no target, so the row ends right after its status is compared.
        if (action == QLatin1String("create")) {
            const auto r = m_server.post(QStringLiteral("/users"),
                                         {{QStringLiteral("email"), QStringLiteral("new-%1@a.test").arg(tag)},
                                          {QStringLiteral("role"), targetRole},
                                          {QStringLiteral("password"), QStringLiteral("a-long-password")}},
                                         auth);
            QCOMPARE(r.status, status);
            return;
        }
        // Targets are made through the administrator's test endpoint, so their role does not
        // depend on what the caller may do.
        const QString target = addUser(QStringLiteral("target-%1@a.test").arg(tag), {{QStringLiteral("role"), targetRole}});
        QVERIFY(!target.isEmpty());
        NRTestServer::Reply r;
        if (action == QLatin1String("delete")) {
            r = m_server.request("DELETE", QStringLiteral("/users/") + target, {}, auth);
        } else {
            // promote sets OrgAdmin and demote sets Viewer, so "OrgAdmin demotes a Technician"
            // asks for Viewer and expects 200.
            const QString role = action == QLatin1String("promote") ? QStringLiteral("OrgAdmin") : QStringLiteral("Viewer");
            r = m_server.request("PATCH", QStringLiteral("/users/") + target,
                                 QJsonDocument(QJsonObject{{QStringLiteral("role"), role}}).toJson(), auth);
        }
        QCOMPARE(r.status, status);
    }

    // A database from before accounts could be switched off opens, and its
    // users count as active.
    void olderDatabaseGainsTheActiveFlag()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("old.db"));
        {
            // A named connection avoids touching the default one; the block ends before
            // removeDatabase so no QSqlDatabase or QSqlQuery on it is still alive.
            auto db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("old-users"));
            db.setDatabaseName(path);
            QVERIFY(db.open());
            QSqlQuery q(db);
            // The users table has no column for the active flag, as in a database written before
            // accounts could be switched off.
            QVERIFY(q.exec(QStringLiteral("CREATE TABLE tenants (id TEXT PRIMARY KEY, name TEXT NOT NULL)")));
            QVERIFY(q.exec(QStringLiteral("CREATE TABLE users (id TEXT PRIMARY KEY, tenant_id TEXT NOT NULL REFERENCES tenants(id),"
                                          " email TEXT NOT NULL UNIQUE COLLATE NOCASE, password_hash TEXT NOT NULL, role TEXT NOT NULL)")));
            db.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("old-users"));

        // A second server of its own runs on the old file, leaving the shared one untouched.
        NRTestServer server;
        NRTestServer::Options options;
        options.databasePath = path;
        QVERIFY2(server.start(options), qPrintable(server.output()));
        const auto reply = server.get(QStringLiteral("/users"), NRTestServer::bearer(server.adminToken()));
        QCOMPARE(reply.status, 200);
        const QJsonArray items = reply.data().value(QStringLiteral("items")).toArray();
        // One row, and it must report isActive true although the table started without that
        // column.
        QCOMPARE(items.size(), 1);
        QCOMPARE(items.first().toObject().value(QStringLiteral("isActive")), QJsonValue(true));
        // Stopped and started again on the same file: the second start must succeed with the
        // column already present.
        server.stop();
        // And a second start finds the column already there.
        QVERIFY2(server.start(options), qPrintable(server.output()));
    }
};

QTEST_MAIN(TestServerUsers)
#include "tst_server_users.moc"
