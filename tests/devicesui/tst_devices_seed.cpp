// The reference server's device seed hook as the screen tests use it: a
// given Connection ID is kept as it stands, and one that a device holds
// already gives way to a drawn one.
#include "../console/NRConsoleTestKit.h"

#include <QJsonArray>
#include <QRegularExpression>
#include <QTest>

// Each test seeds devices on the one server that initTestCase starts, so devices from earlier
// tests stay there. It then reads each device's stored connectionId back by the ID that nrSeed
// returned.
class TestDevicesSeed : public QObject
{
    Q_OBJECT

private:
    NRTestServer m_server;
    QString m_admin;

    // Fetches /devices/<id> with the admin bearer token and returns the connectionId field of the
    // response data as a string.
    QString connectionIdOf(const QString &id)
    {
        return m_server.get(QStringLiteral("/devices/") + id, NRTestServer::bearer(m_admin))
            .data()
            .value(QStringLiteral("connectionId"))
            .toString();
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(m_server.start(), qPrintable(m_server.output()));
        // Every later request is authorised with this token, and every test shares this server.
        m_admin = m_server.adminToken();
    }

    // The rows include IDs that are hyphenated, shorter or longer than the nine-character drawn
    // form, plus an empty one. The seed must store each of them unchanged.
    void keepsGivenIds_data()
    {
        QTest::addColumn<QString>("given");
        // Prefixing the given ID keeps each row's hostname distinct. The empty row gets just
        // "seed-".
        QTest::newRow("plain") << QStringLiteral("ABCDEFGHJ");
        QTest::newRow("hyphenated") << QStringLiteral("KLM-NPQ-RST");
        QTest::newRow("short") << QStringLiteral("AB-CD");
        QTest::newRow("long") << QStringLiteral("ABCDEFGHJKLMN");
        QTest::newRow("empty") << QString();
    }

    void keepsGivenIds()
    {
        QFETCH(QString, given);
        // nrSeed returns one created device ID per seeded object, in the order the objects were
        // given.
        const QStringList ids = nrSeed(m_server, m_admin, "devices",
                                       {QJsonObject{{QStringLiteral("hostname"), QStringLiteral("seed-") + given},
                                                    {QStringLiteral("connectionId"), given}}});
        QCOMPARE(ids.size(), 1);
        QCOMPARE(connectionIdOf(ids[0]), given);
    }

    // Devices without an ID are many; only IDs that exist are unique.
    void emptyIdsAreMany()
    {
        // Two devices both give an empty connectionId. Both must keep it empty, so an empty ID
        // never counts as taken.
        const QStringList ids = nrSeed(m_server, m_admin, "devices",
                                       {QJsonObject{{QStringLiteral("hostname"), QStringLiteral("none-1")},
                                                    {QStringLiteral("connectionId"), QString()}},
                                        QJsonObject{{QStringLiteral("hostname"), QStringLiteral("none-2")},
                                                    {QStringLiteral("connectionId"), QString()}}});
        QCOMPARE(ids.size(), 2);
        QCOMPARE(connectionIdOf(ids[0]), QString());
        QCOMPARE(connectionIdOf(ids[1]), QString());
    }

    // The first device keeps TWNTWNTWN and the second, giving the same ID, gets a drawn one. The
    // third has no connectionId key at all and is drawn too, unlike the empty string in
    // emptyIdsAreMany, which is kept.
    void takenIdIsRedrawn()
    {
        const QStringList ids = nrSeed(m_server, m_admin, "devices",
                                       {QJsonObject{{QStringLiteral("hostname"), QStringLiteral("twin-1")},
                                                    {QStringLiteral("connectionId"), QStringLiteral("TWNTWNTWN")}},
                                        QJsonObject{{QStringLiteral("hostname"), QStringLiteral("twin-2")},
                                                    {QStringLiteral("connectionId"), QStringLiteral("TWNTWNTWN")}},
                                        QJsonObject{{QStringLiteral("hostname"), QStringLiteral("drawn")}}});
        QCOMPARE(ids.size(), 3);
        QCOMPARE(connectionIdOf(ids[0]), QStringLiteral("TWNTWNTWN"));
        // A drawn ID is nine characters from the digits 2-9 and the uppercase letters except I, L
        // and O.
        const QRegularExpression valid(QStringLiteral("^[2-9A-HJKMNP-Z]{9}$"));
        for (int i : {1, 2}) {
            const QString drawn = connectionIdOf(ids[i]);
            QVERIFY2(valid.match(drawn).hasMatch(), qPrintable(drawn));
            // Matching the pattern is not enough: a redrawn ID must also differ from the ID
            // already taken.
            QVERIFY(drawn != QStringLiteral("TWNTWNTWN"));
        }
    }
};

QTEST_GUILESS_MAIN(TestDevicesSeed)
#include "tst_devices_seed.moc"
