// The user list of an organisation on the reference server: who sees it, what
// each row holds, and databases written before accounts could be switched off.

#include "NRTestServer.h"

#include <QJsonArray>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

class TestServerUsers : public QObject
{
    Q_OBJECT

    NRTestServer m_server;
    QString m_admin;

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
    QString signIn(const QString &email)
    {
        return m_server
            .post(QStringLiteral("/auth/login"),
                  {{QStringLiteral("email"), email}, {QStringLiteral("password"), QStringLiteral("pw-") + email}})
            .data()
            .value(QStringLiteral("accessToken"))
            .toString();
    }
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
        const QString tech = addUser(QStringLiteral("list-tech@a.test"), {{QStringLiteral("role"), QStringLiteral("Technician")}});
        const QString idle = addUser(QStringLiteral("list-idle@a.test"), {{QStringLiteral("isActive"), false}});
        const QString stranger = addUser(QStringLiteral("list-stranger@b.test"), {{QStringLiteral("newTenant"), true}});
        QVERIFY(!tech.isEmpty() && !idle.isEmpty() && !stranger.isEmpty());

        const auto reply = m_server.get(QStringLiteral("/users"), NRTestServer::bearer(signIn(QStringLiteral("list-tech@a.test"))));
        QCOMPARE(reply.status, 200);
        const QJsonArray items = reply.data().value(QStringLiteral("items")).toArray();
        const QJsonObject row = rowOf(items, tech);
        QCOMPARE(row.value(QStringLiteral("email")).toString(), QStringLiteral("list-tech@a.test"));
        QCOMPARE(row.value(QStringLiteral("role")).toString(), QStringLiteral("Technician"));
        QCOMPARE(row.value(QStringLiteral("isActive")), QJsonValue(true));
        QCOMPARE(rowOf(items, idle).value(QStringLiteral("isActive")), QJsonValue(false));
        QVERIFY(rowOf(items, stranger).isEmpty());
        for (const auto &v : items)
            QVERIFY(!v.toObject().contains(QStringLiteral("passwordHash")));
    }

    void refusals_data()
    {
        QTest::addColumn<QString>("role");
        QTest::addColumn<bool>("withToken");
        QTest::addColumn<int>("status");
        QTest::newRow("no token") << QString() << false << 401;
        QTest::newRow("viewer") << QStringLiteral("Viewer") << true << 403;
        QTest::newRow("super admin") << QStringLiteral("SuperAdmin") << true << 200;
    }
    void refusals()
    {
        QFETCH(QString, role);
        QFETCH(bool, withToken);
        QFETCH(int, status);
        NRTestServer::Headers headers;
        if (withToken) {
            const QString email = QStringLiteral("refusal-%1@a.test").arg(role.toLower());
            QVERIFY(!addUser(email, {{QStringLiteral("role"), role}}).isEmpty());
            headers = NRTestServer::bearer(signIn(email));
        }
        QCOMPARE(m_server.get(QStringLiteral("/users"), headers).status, status);
    }

    // A database from before accounts could be switched off opens, and its
    // users count as active.
    void olderDatabaseGainsTheActiveFlag()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("old.db"));
        {
            auto db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("old-users"));
            db.setDatabaseName(path);
            QVERIFY(db.open());
            QSqlQuery q(db);
            QVERIFY(q.exec(QStringLiteral("CREATE TABLE tenants (id TEXT PRIMARY KEY, name TEXT NOT NULL)")));
            QVERIFY(q.exec(QStringLiteral("CREATE TABLE users (id TEXT PRIMARY KEY, tenant_id TEXT NOT NULL REFERENCES tenants(id),"
                                          " email TEXT NOT NULL UNIQUE COLLATE NOCASE, password_hash TEXT NOT NULL, role TEXT NOT NULL)")));
            db.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("old-users"));

        NRTestServer server;
        NRTestServer::Options options;
        options.databasePath = path;
        QVERIFY2(server.start(options), qPrintable(server.output()));
        const auto reply = server.get(QStringLiteral("/users"), NRTestServer::bearer(server.adminToken()));
        QCOMPARE(reply.status, 200);
        const QJsonArray items = reply.data().value(QStringLiteral("items")).toArray();
        QCOMPARE(items.size(), 1);
        QCOMPARE(items.first().toObject().value(QStringLiteral("isActive")), QJsonValue(true));
        server.stop();
        // And a second start finds the column already there.
        QVERIFY2(server.start(options), qPrintable(server.output()));
    }
};

QTEST_MAIN(TestServerUsers)
#include "tst_server_users.moc"
