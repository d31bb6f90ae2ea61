// The reference server's side of the device agent's reports: heartbeat
// authentication and type checks, what it keeps, INVENTORY_PUSH shape checks
// and the MAC addresses it remembers for waking a device.
#include "NRTestServer.h"

#include "NRDeviceStore.h"
#include "NRServerDatabase.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTest>
#include <QWebSocket>

#include <memory>

using Norvik::Server::NRDeviceStore;
using Norvik::Server::NRServerDatabase;

namespace {

// Timeout for connecting the management channel and for the server to record a message sent on it.
constexpr int kWaitMs = 20000;

// The header that authenticates as an already registered device.
NRTestServer::Headers deviceHeaders(const NRTestServer::Device &device)
{
    return {{"x-device-secret", device.secret.toUtf8()}};
}

// A well-formed INVENTORY_PUSH for deviceId. inventoryShapeChecked spoils one member of it; the
// loopback NIC is included so that only the eth0 address should be kept.
QJsonObject validInventory(const QString &deviceId)
{
    return {{"type", "INVENTORY_PUSH"},
            {"deviceId", deviceId},
            {"hardware", QJsonObject{{"cpuModel", "AMD EPYC"}, {"cpuCores", 8}, {"totalMemoryMb", 24576},
                                     {"disks", QJsonArray{}}, {"gpus", QJsonArray{}},
                                     {"nics", QJsonArray{QJsonObject{{"iface", "eth0"}, {"mac", "aa:bb:cc:dd:ee:01"}},
                                                         QJsonObject{{"iface", "lo"}, {"mac", "00:00:00:00:00:00"}}}},
                                     {"osName", "Debian GNU/Linux 12 (bookworm)"}, {"osVersion", "12"}, {"osArch", "x86_64"}}},
            {"software", QJsonArray{QJsonObject{{"name", "adduser"}, {"version", "3.134"}, {"publisher", "Debian"}, {"installedAt", QJsonValue::Null}}}}};
}

} // namespace

// Starts one server for all tests and registers one device, m_device, which the heartbeat tests
// share.
class TestServerDeviceReports : public QObject
{
    Q_OBJECT

private:
    NRTestServer m_server;
    QString m_admin;
    // Registered in initTestCase. Its id and secret go into heartbeat paths and headers.
    NRTestServer::Device m_device;

    // Reads everything the server has kept from a device's reports through an admin-only test
    // endpoint.
    QJsonObject reported(const QString &deviceId)
    {
        return m_server.get(QStringLiteral("/test/devices/%1/reported").arg(deviceId), NRTestServer::bearer(m_admin)).data();
    }

    // Posts a heartbeat to device.id's path, with device.secret as the credential.
    NRTestServer::Reply beat(const NRTestServer::Device &device, const QJsonObject &body)
    {
        return m_server.post(QStringLiteral("/devices/%1/heartbeat").arg(device.id), body, deviceHeaders(device));
    }

    // Sends the text on the device's management channel and waits until the
    // server has taken it.
    void sendOnChannel(const NRTestServer::Device &device, const QByteArray &text)
    {
        // A socket opened for one message and closed once the server has counted it.
        QWebSocket ws;
        // Same http to ws replacement as the base URL; the device is named in the query.
        QNetworkRequest request(QUrl(m_server.baseUrl().replace(QStringLiteral("http"), QStringLiteral("ws"))
                                     + QStringLiteral("/management?deviceId=") + device.id));
        request.setRawHeader("X-NR-Device-Secret", device.secret.toUtf8());
        // Created before open() so the connected signal cannot be missed.
        QSignalSpy connected(&ws, &QWebSocket::connected);
        ws.open(request);
        QVERIFY(connected.wait(kWaitMs));
        // The count taken before sending is the baseline. Rejected messages still raise the count,
        // which is what lets inventoryShapeChecked wait on this too.
        const int before = received(device.id);
        ws.sendTextMessage(QString::fromUtf8(text));
        // Polls the test endpoint until the count grows or kWaitMs runs out.
        QVERIFY(QTest::qWaitFor([&] { return received(device.id) > before; }, kWaitMs));
        ws.close();
    }

    // Number of management-channel messages the server has recorded from this device.
    int received(const QString &deviceId)
    {
        return int(m_server.get(QStringLiteral("/test/management/received?deviceId=%1").arg(deviceId), NRTestServer::bearer(m_admin))
                       .data().value(QStringLiteral("messages")).toArray().size());
    }

private Q_SLOTS:
    void initTestCase()
    {
        // On failure, the server's output is printed with the message.
        QVERIFY2(m_server.start(), qPrintable(m_server.output()));
        m_admin = m_server.adminToken();
        m_device = m_server.registerDevice(m_admin, QStringLiteral("reporting-pc"));
        QVERIFY(!m_device.id.isEmpty());
    }

    void heartbeatIdentity()
    {
        const QJsonObject body{{"cpuUsage", 1.5}};
        // Unknown device: the code that makes the agent register again.
        NRTestServer::Device unknown{QStringLiteral("no-such-device"), m_device.secret};
        NRTestServer::Reply r = beat(unknown, body);
        QCOMPARE(r.status, 404);
        QCOMPARE(r.errorCode(), QStringLiteral("DEVICE_NOT_FOUND"));
        // Wrong or missing secret: the credentials code, which clients never answer with a token refresh.
        NRTestServer::Device wrong{m_device.id, QStringLiteral("wrong")};
        r = beat(wrong, body);
        QCOMPARE(r.status, 401);
        QCOMPARE(r.errorCode(), QStringLiteral("AUTH_INVALID_CREDENTIALS"));
        // No secret header at all is refused with 401 as well.
        r = m_server.post(QStringLiteral("/devices/%1/heartbeat").arg(m_device.id), body);
        QCOMPARE(r.status, 401);
        r = beat(m_device, body);
        QCOMPARE(r.status, 200);
        // A successful heartbeat returns the device policy; approvalMode must be prompt and the
        // other members only need the right JSON type.
        const QJsonObject policy = r.data().value(QStringLiteral("policy")).toObject();
        QCOMPARE(policy.value(QStringLiteral("approvalMode")).toString(), QStringLiteral("prompt"));
        QVERIFY(policy.value(QStringLiteral("printRedirectEnabled")).isBool());
        QVERIFY(policy.value(QStringLiteral("usbRedirectEnabled")).isBool());
        QVERIFY(policy.value(QStringLiteral("allowedTunnelPorts")).isArray());
    }

    void heartbeatTypes_data()
    {
        // Each row breaks one member and expects the whole heartbeat to be refused.
        QTest::addColumn<QJsonObject>("body");
        QTest::newRow("cpu as text") << QJsonObject{{"cpuUsage", "12"}};
        QTest::newRow("negative memory") << QJsonObject{{"memoryUsageMb", -1}};
        QTest::newRow("permission as number") << QJsonObject{{"allowExec", 1}};
        // 300 is beyond the 0 to 255 range of an IPv4 octet.
        QTest::newRow("address not an address") << QJsonObject{{"ipAddress", "10.0.0.300"}};
        // Only five groups instead of six.
        QTest::newRow("mac not a mac") << QJsonObject{{"macAddress", "AA:BB:CC:DD:EE"}};
        QTest::newRow("version as number") << QJsonObject{{"agentVersion", 15}};
        QTest::newRow("services not an object") << QJsonObject{{"detectedServices", QJsonArray{3389}}};
        // detectedServices must hold all four of rdp, vnc, ssh and telnet, each a port in range or
        // false. 70000 is above 65535, and true is neither a port nor false.
        QTest::newRow("service port out of range") << QJsonObject{{"detectedServices", QJsonObject{{"rdp", 70000}, {"vnc", false}, {"ssh", false}, {"telnet", false}}}};
        QTest::newRow("service true") << QJsonObject{{"detectedServices", QJsonObject{{"rdp", true}, {"vnc", false}, {"ssh", false}, {"telnet", false}}}};
        QTest::newRow("service missing") << QJsonObject{{"detectedServices", QJsonObject{{"rdp", 3389}}}};
    }

    void heartbeatTypes()
    {
        QFETCH(QJsonObject, body);
        const NRTestServer::Reply r = beat(m_device, body);
        // Every bad row gets 400 with VALIDATION_ERROR.
        QCOMPARE(r.status, 400);
        QCOMPARE(r.errorCode(), QStringLiteral("VALIDATION_ERROR"));
    }

    void heartbeatStored()
    {
        const QJsonObject body{{"cpuUsage", 12.5}, {"memoryUsageMb", 2048.25}, {"diskFreeGb", 100.5},
                               {"detectedServices", QJsonObject{{"rdp", false}, {"vnc", 5901}, {"ssh", 22}, {"telnet", false}}},
                               {"ipAddress", "192.168.1.33"}, {"macAddress", "a0:b1:c2:00:00:02"},
                               {"allowRecording", true}, {"allowExec", false}, {"allowReboot", false},
                               {"printerMachinePolicyOff", false}, {"usbMachinePolicyOff", true},
                               {"printerRedirectAllowed", false}, {"usbRedirectAllowed", false},
                               {"agentVersion", "0.15.24"}, {"connectionId", "ABC-DEF-GHJ"}, {"unknownKey", "dropped"}};
        // Checks what a valid heartbeat keeps, including fractional values and an unknown key that
        // must be dropped.
        QCOMPARE(beat(m_device, body).status, 200);
        const QJsonObject data = reported(m_device.id);
        QCOMPARE(data.value(QStringLiteral("status")).toString(), QStringLiteral("ONLINE"));
        const QJsonObject stored = data.value(QStringLiteral("heartbeat")).toObject();
        // Fractional values are kept as sent: 2048.25 stays 2048.25.
        QCOMPARE(stored.value(QStringLiteral("memoryUsageMb")).toDouble(), 2048.25);
        // Services turn into booleans: a port gives true, false gives false. The default of true
        // passed to toBool makes a missing key fail the false checks.
        QCOMPARE(stored.value(QStringLiteral("vncEnabled")).toBool(), true);
        QCOMPARE(stored.value(QStringLiteral("rdpEnabled")).toBool(true), false);
        QCOMPARE(stored.value(QStringLiteral("sshEnabled")).toBool(), true);
        QCOMPARE(stored.value(QStringLiteral("telnetEnabled")).toBool(true), false);
        QCOMPARE(stored.value(QStringLiteral("usbMachinePolicyOff")).toBool(), true);
        QCOMPARE(stored.value(QStringLiteral("agentVersion")).toString(), QStringLiteral("0.15.24"));
        // Unknown keys are not stored.
        QVERIFY(!stored.contains(QStringLiteral("unknownKey")));
        // The heartbeat sets lastSeenAt, and the reported MAC is kept upper-cased:
        // a0:b1:c2:00:00:02 becomes A0:B1:C2:00:00:02.
        QVERIFY(data.value(QStringLiteral("lastSeenAt")).toInteger() > 0);
        QVERIFY(data.value(QStringLiteral("macAddresses")).toArray().contains(QStringLiteral("A0:B1:C2:00:00:02")));

        // The console reads the reported ports with the device; a service
        // reported off has none.
        const QJsonObject device =
            m_server.get(QStringLiteral("/devices/%1").arg(m_device.id), NRTestServer::bearer(m_admin)).data();
        // The vnc value 5901 is exposed as vncPort; rdp, reported false, has no rdpPort.
        QCOMPARE(device.value(QStringLiteral("vncPort")).toInt(), 5901);
        QVERIFY(!device.contains(QStringLiteral("rdpPort")));
        QCOMPARE(device.value(QStringLiteral("vncEnabled")).toBool(), true);
        // The next heartbeat replaces the services: rdp now gets port 3390 and vncPort disappears.
        QVERIFY(beat(m_device, QJsonObject{{"detectedServices", QJsonObject{{"rdp", 3390}, {"vnc", false}, {"ssh", false}, {"telnet", false}}}}).status == 200);
        const QJsonObject again =
            m_server.get(QStringLiteral("/devices/%1").arg(m_device.id), NRTestServer::bearer(m_admin)).data();
        QCOMPARE(again.value(QStringLiteral("rdpPort")).toInt(), 3390);
        QVERIFY(!again.contains(QStringLiteral("vncPort")));
    }

    void inventoryStored()
    {
        // A fresh device, so its MAC list does not include the address m_device's heartbeat left.
        const NRTestServer::Device device = m_server.registerDevice(m_admin, QStringLiteral("inventory-pc"));
        sendOnChannel(device, QJsonDocument(validInventory(device.id)).toJson(QJsonDocument::Compact));
        const QJsonObject data = reported(device.id);
        QCOMPARE(data.value(QStringLiteral("osName")).toString(), QStringLiteral("Debian GNU/Linux 12 (bookworm)"));
        QCOMPARE(data.value(QStringLiteral("osVersion")).toString(), QStringLiteral("12"));
        QCOMPARE(data.value(QStringLiteral("cpuModel")).toString(), QStringLiteral("AMD EPYC"));
        // The inventory's hardware summary is kept from the message.
        QCOMPARE(data.value(QStringLiteral("totalMemoryMb")).toInteger(), 24576);
        // The zero address of a loopback is no adapter to wake.
        QCOMPARE(data.value(QStringLiteral("macAddresses")).toArray(), (QJsonArray{"AA:BB:CC:DD:EE:01"}));
    }

    void inventoryShapeChecked_data()
    {
        // A one-part path replaces a top-level member; a two-part path changes a member of that
        // object.
        QTest::addColumn<QString>("path"); // member to spoil, "a/b"
        QTest::addColumn<QJsonValue>("value");
        // A deviceId other than the channel's own device is refused like a malformed message.
        QTest::newRow("another device's id") << "deviceId" << QJsonValue("someone-else");
        QTest::newRow("hardware not an object") << "hardware" << QJsonValue(QJsonArray{});
        QTest::newRow("software not an array") << "software" << QJsonValue(QJsonObject{});
        QTest::newRow("cores as text") << "hardware/cpuCores" << QJsonValue("8");
        QTest::newRow("memory fractional") << "hardware/totalMemoryMb" << QJsonValue(1.5);
        // QJsonValue() is a JSON null, so osName is set to null rather than removed.
        QTest::newRow("os name missing") << "hardware/osName" << QJsonValue();
        QTest::newRow("disks with a number") << "hardware/disks" << QJsonValue(QJsonArray{1});
        QTest::newRow("program without name") << "software" << QJsonValue(QJsonArray{QJsonObject{{"version", "1"}}});
        QTest::newRow("install date as number") << "software" << QJsonValue(QJsonArray{QJsonObject{{"name", "a"}, {"installedAt", 20230610}}});
    }

    void inventoryShapeChecked()
    {
        QFETCH(QString, path);
        QFETCH(QJsonValue, value);
        const NRTestServer::Device device = m_server.registerDevice(m_admin, QStringLiteral("bad-inventory-pc"));
        // Starts from the valid message and spoils only the member named by path.
        QJsonObject message = validInventory(device.id);
        const QStringList parts = path.split(QLatin1Char('/'));
        if (parts.size() == 1) {
            // insert replaces an existing member of the same name.
            message.insert(parts.at(0), value);
        } else {
            // toObject() returns a copy, so the changed inner object has to be written back into
            // message.
            QJsonObject inner = message.value(parts.at(0)).toObject();
            // Only an undefined value removes the member; any other value, null included, replaces
            // it.
            if (value.isUndefined())
                inner.remove(parts.at(1));
            else
                inner.insert(parts.at(1), value);
            message.insert(parts.at(0), inner);
        }
        // The message is still counted as received, so sendOnChannel returns even though it is
        // rejected.
        sendOnChannel(device, QJsonDocument(message).toJson(QJsonDocument::Compact));
        const QJsonObject data = reported(device.id);
        // Nothing from a rejected message is kept, not even the valid eth0 MAC.
        QVERIFY(!data.contains(QStringLiteral("inventory")));
        QVERIFY(data.value(QStringLiteral("macAddresses")).toArray().isEmpty());
    }

    // The store keeps each address once, upper-case, most recently seen first.
    void macAddressesInStore()
    {
        // Uses the store classes directly, without a running server.
        NRServerDatabase db;
        QString error;
        QVERIFY2(db.open(QString(), error), qPrintable(error));
        NRDeviceStore store(db);
        QString secret;
        NRDeviceStore::RegisterConflict conflict = NRDeviceStore::RegisterConflict::None;
        // The tenant row is inserted by hand, giving registerDevice the tenant t1 it is called
        // with.
        QVERIFY(db.exec(QStringLiteral("INSERT INTO tenants (id, name) VALUES ('t1', 'T')")));
        // secret and conflict are output parameters; the test only checks that a device comes
        // back.
        const auto pc = store.registerDevice(QStringLiteral("t1"), QStringLiteral("pc"), QString(), QString(), secret, conflict);
        QVERIFY(pc);
        QVERIFY(store.macAddresses(pc->id).isEmpty());
        // Recorded in lower case, this address is listed upper-cased.
        QVERIFY(store.recordMacAddress(pc->id, QStringLiteral("aa:bb:cc:dd:ee:01")));
        // The 2 ms sleeps keep each record's time distinct, so the most-recent-first order is
        // fixed.
        QTest::qSleep(2);
        QVERIFY(store.recordMacAddress(pc->id, QStringLiteral("AA:BB:CC:DD:EE:02")));
        QCOMPARE(store.macAddresses(pc->id), (QStringList{"AA:BB:CC:DD:EE:02", "AA:BB:CC:DD:EE:01"}));
        QTest::qSleep(2);
        // Recording EE:01 again moves it to the front and does not add a duplicate.
        QVERIFY(store.recordMacAddress(pc->id, QStringLiteral("AA:BB:CC:DD:EE:01")));
        QCOMPARE(store.macAddresses(pc->id), (QStringList{"AA:BB:CC:DD:EE:01", "AA:BB:CC:DD:EE:02"}));
        // Removing the device also removes its MAC addresses.
        QVERIFY(store.removeDevice(pc->id));
        QVERIFY(store.macAddresses(pc->id).isEmpty());
        QVERIFY(!store.device(pc->id));
    }
};

// Runs the suite without a GUI application, with an event loop for the signal spy and web socket.
QTEST_GUILESS_MAIN(TestServerDeviceReports)
#include "tst_server_device_reports.moc"
