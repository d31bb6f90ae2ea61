// The check a console makes before it reaches a device by a direct path: a
// device whose access policy denies remote connections is refused, an
// unknown or foreign device is not found, a caller needs a sign-in, and a
// server started without the check answers as an older one would.

#include "NRTestServer.h"

#include <QJsonObject>
#include <QTest>

class TestServerDirectPath : public QObject
{
    Q_OBJECT

    NRTestServer m_server;
    QString m_admin;

    static QString checkPath(const QString &deviceId)
    {
        return QStringLiteral("/devices/%1/direct-path/check").arg(deviceId);
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(m_server.start(), qPrintable(m_server.output()));
        m_admin = m_server.adminToken();
        QVERIFY(!m_admin.isEmpty());
    }

    void policyDecides()
    {
        const auto device = m_server.registerDevice(m_admin, QStringLiteral("path-pc"));
        const auto open = m_server.post(checkPath(device.id), {}, NRTestServer::bearer(m_admin));
        QCOMPARE(open.status, 200);
        QCOMPARE(m_server.post(checkPath(device.id), {}).status, 401);

        const NRTestServer::Headers pc{{"x-device-secret", device.secret.toUtf8()}};
        QCOMPARE(m_server.post(QStringLiteral("/devices/%1/approval-config").arg(device.id),
                               {{QStringLiteral("approvalMode"), QStringLiteral("deny")}}, pc)
                     .status,
                 200);
        const auto refused = m_server.post(checkPath(device.id), {}, NRTestServer::bearer(m_admin));
        QCOMPARE(refused.status, 403);
        QCOMPARE(refused.errorCode(), QStringLiteral("SESSION_DEVICE_POLICY_REFUSED"));

        const auto unknown = m_server.post(checkPath(QStringLiteral("no-such-device")), {}, NRTestServer::bearer(m_admin));
        QCOMPARE(unknown.status, 404);
        QCOMPARE(unknown.errorCode(), QStringLiteral("NOT_FOUND"));
    }

    void olderServerHasNoCheck()
    {
        NRTestServer older;
        NRTestServer::Options options;
        options.extraArguments << QStringLiteral("--without-direct-path-check");
        QVERIFY2(older.start(options), qPrintable(older.output()));
        const QString admin = older.adminToken();
        const auto device = older.registerDevice(admin, QStringLiteral("old-pc"));
        const auto reply = older.post(checkPath(device.id), {}, NRTestServer::bearer(admin));
        QCOMPARE(reply.status, 404);
        QCOMPARE(reply.errorCode(), QStringLiteral("NOT_FOUND"));
    }
};

QTEST_GUILESS_MAIN(TestServerDirectPath)
#include "tst_server_direct_path.moc"
