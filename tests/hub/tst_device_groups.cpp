// Device groups and endpoint registration through the application object:
// against the reference server (list, create, rename, policy, delete, moves
// of one and many devices, the take-out with one failing device), and on the
// wire with a scripted server (exact request lines for identifiers holding
// "/", "?" and "#", bodies of policies and endpoints).

#include "App/NRTesselApp.h"
#include "NRTestServer.h"
#include "NRTestWait.h"
#include "Norvik/Core/NRConfig.h"
#include "Norvik/Network/NRRestClient.h"
#include "ScriptedHttpServer.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>

#include <memory>

using Norvik::Core::NRConfig;
using Norvik::Tessel::NRTesselApp;

namespace {

// Exercises the application object's device-group and endpoint calls in two ways. Against the
// reference server, each call is checked through the notification it emits (title, message, kind)
// and then through fresh list fetches, because the app's own refetches can answer out of order.
// Against ScriptedHttpServer, each call's method, target and body are recorded and compared
// exactly, checking percent-encoded path identifiers and trimmed, defaulted or dropped fields.
// appFor builds one application per server, holding a token set directly instead of signing in.
// json turns a list of ids into the compact array text the bulk calls take.
QString json(const QJsonArray &array)
{
    return QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Compact));
}

// The server address is set before the application is created, and the token is handed straight to
// its REST client, so no sign-in request is made.
std::unique_ptr<NRTesselApp> appFor(const QString &serverUrl, const QString &token)
{
    NRConfig::instance()->setValue(QStringLiteral("server.url"), serverUrl);
    auto app = std::make_unique<NRTesselApp>();
    app->initialize();
    app->restClient()->setAccessToken(token);
    return app;
}

} // namespace

// One reference server, admin token and application are shared by the reference-server tests; the
// wire tests build their own server and application.
class TestDeviceGroups : public QObject
{
    Q_OBJECT

    NRTestServer m_server;
    // Used both for direct server calls and as the shared application's token.
    QString m_admin;
    std::unique_ptr<NRTesselApp> m_app;

    // Creates a device directly on the server as admin and returns its deviceId, which is empty if
    // the reply has none.
    QString newDevice(const QString &name)
    {
        return m_server.post(QStringLiteral("/devices"), {{QStringLiteral("hostname"), name}}, NRTestServer::bearer(m_admin))
            .data()
            .value(QStringLiteral("deviceId"))
            .toString();
    }

    // The app refetches the list after each change it makes, so an earlier
    // fetch's answer may still arrive after a later change: checks after a
    // change fetch again until the list shows it.
    QVariantList fetchGroups()
    {
        // The spy is attached before the fetch, so the answer cannot be missed.
        QSignalSpy fetched(m_app.get(), &NRTesselApp::deviceGroupsFetched);
        m_app->fetchDeviceGroups();
        // Returns an empty list after 15 seconds without an answer.
        if (!fetched.wait(15000))
            return {};
        // The group list is the first argument of the first emission.
        return fetched.first().first().toList();
    }

    // Returns the first group whose name matches exactly, or an empty map if none does, so isEmpty
    // checks for a group's absence.
    QVariantMap groupNamed(const QString &name)
    {
        for (const QVariant &g : fetchGroups()) {
            if (g.toMap().value(QStringLiteral("name")) == name)
                return g.toMap();
        }
        return {};
    }

    QString groupOf(const QString &deviceId)
    {
        // An empty PATCH serves as a read, because the reply carries the device with its groupId.
        const auto r = m_server.request("PATCH", QStringLiteral("/devices/%1").arg(deviceId), "{}", NRTestServer::bearer(m_admin));
        const QJsonValue g = r.data().value(QStringLiteral("groupId"));
        return g.isNull() ? QStringLiteral("<none>") : g.toString();
    }

    // The notification that follows the call.
    QVariantList notified(const std::function<void()> &call)
    {
        // The spy is attached before the call, so a notification emitted during it is recorded.
        QSignalSpy notes(m_app.get(), &NRTesselApp::notificationRequested);
        call();
        // Waits up to 15 seconds only if nothing came during the call. An empty list is returned
        // on a timeout, which fails the comparison.
        if (notes.isEmpty() && !notes.wait(15000))
            return {};
        // The arguments are title, message and kind.
        return notes.first();
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Names are set before the shared application is created.
        QCoreApplication::setOrganizationName(QStringLiteral("Norvik"));
        QCoreApplication::setApplicationName(QStringLiteral("Norvik Tessel"));
        QVERIFY2(m_server.start(), qPrintable(m_server.output()));
        m_admin = m_server.adminToken();
        m_app = appFor(m_server.baseUrl(), m_admin);
    }

    void cleanupTestCase()
    {
        m_app.reset();
    }

    void groupLifecycle()
    {
        // The name is trimmed before sending, so the message and the list show Lab.
        QCOMPARE(notified([this] { m_app->createDeviceGroup(QStringLiteral("  Lab  ")); }),
                 (QVariantList{"Group Created", "Group 'Lab' has been created.", "success"}));
        QVariantMap lab = groupNamed(QStringLiteral("Lab"));
        QVERIFY(!lab.isEmpty());
        // A new group counts zero devices and zero online.
        QCOMPARE(lab.value(QStringLiteral("deviceCount")).toInt(), 0);
        QCOMPARE(lab.value(QStringLiteral("onlineCount")).toInt(), 0);
        const QString id = lab.value(QStringLiteral("id")).toString();

        // A rename is trimmed the same way, giving "Lab 2".
        QCOMPARE(notified([&] { m_app->updateDeviceGroup(id, QStringLiteral(" Lab 2 ")); }),
                 (QVariantList{"Group Updated", "Group information has been updated.", "success"}));
        // Polled, because an older fetch's answer can still show the old name.
        QTRY_VERIFY_WITH_TIMEOUT(!groupNamed(QStringLiteral("Lab 2")).isEmpty(), 15000);

        // Only the three policy keys travel; a null clears, other keys are dropped.
        const QString policy = QStringLiteral(R"({"defaultApprovalMode":"auto","ipWhitelist":["10.0.0.0/8"],)"
                                              R"("defaultCaptureSettings":{"fps":30,"quality":85,"codec":"h264","resolutionScale":1},"name":"x"})");
        QCOMPARE(notified([&] { m_app->updateDeviceGroupPolicy(id, policy); }),
                 (QVariantList{"Policy Updated", "Group policy has been updated.", "success"}));
        // Waits until a fetch shows the stored policy before reading the fields one by one.
        QTRY_COMPARE_WITH_TIMEOUT(groupNamed(QStringLiteral("Lab 2")).value(QStringLiteral("defaultApprovalMode")).toString(),
                                  QStringLiteral("auto"), 15000);
        QVariantMap stored = groupNamed(QStringLiteral("Lab 2"));
        QCOMPARE(stored.value(QStringLiteral("defaultApprovalMode")).toString(), QStringLiteral("auto"));
        QCOMPARE(stored.value(QStringLiteral("ipWhitelist")).toStringList(), QStringList{QStringLiteral("10.0.0.0/8")});
        QCOMPARE(stored.value(QStringLiteral("defaultCaptureSettings")).toMap().value(QStringLiteral("codec")).toString(),
                 QStringLiteral("h264"));
        // A null value clears the field on the server.
        notified([&] { m_app->updateDeviceGroupPolicy(id, QStringLiteral(R"({"defaultApprovalMode":null})")); });
        // A cleared field is absent from the group map, not present as null.
        QTRY_VERIFY_WITH_TIMEOUT(!groupNamed(QStringLiteral("Lab 2")).contains(QStringLiteral("defaultApprovalMode")), 15000);

        // The server refuses values outside the policy's ranges.
        const QVariantList refused =
            notified([&] { m_app->updateDeviceGroupPolicy(id, QStringLiteral(R"({"defaultCaptureSettings":{"fps":500}})")); });
        // A refusal gives an Error notification whose message is the fixed prefix followed by the
        // server's detail, which names the field.
        QCOMPARE(refused.value(0).toString(), QStringLiteral("Error"));
        QVERIFY(refused.value(1).toString().startsWith(QStringLiteral("Could not update the group policy. ")));
        QVERIFY(refused.value(1).toString().contains(QStringLiteral("fps")));
        // An array is not a policy and is never sent.
        QCOMPARE(notified([&] { m_app->updateDeviceGroupPolicy(id, QStringLiteral("[1]")); }),
                 (QVariantList{"Error", "The group policy is not valid.", "error"}));

        // Deleting an existing group succeeds.
        QCOMPARE(notified([&] { m_app->deleteDeviceGroup(id); }),
                 (QVariantList{"Group Deleted", "Group has been deleted.", "success"}));
        QTRY_VERIFY_WITH_TIMEOUT(groupNamed(QStringLiteral("Lab 2")).isEmpty(), 15000);
        // Deleting the same id again makes the server report it missing, and the message asks for
        // a refresh.
        const QVariantList gone = notified([&] { m_app->deleteDeviceGroup(id); });
        QCOMPARE(gone.value(1).toString(), QStringLiteral("Could not delete the group. It no longer exists. Refresh and try again."));
    }

    void movesOfDevices()
    {
        // Three fresh devices, so earlier tests' devices do not affect the counts.
        const QString a = newDevice(QStringLiteral("a")), b = newDevice(QStringLiteral("b")), c = newDevice(QStringLiteral("c"));
        // Both spies see the whole test and are cleared before the failing take-out.
        QSignalSpy succeeded(m_app.get(), &NRTesselApp::bulkAssignSucceeded);
        QSignalSpy finished(m_app.get(), &NRTesselApp::bulkAssignFinished);

        // Create and move; the count is the list's length.
        QCOMPARE(notified([&] { m_app->createGroupAndBulkAssign(QStringLiteral("Moved"), json({a, b, c})); }),
                 (QVariantList{"Devices Moved", "3 device(s) moved to the selected group.", "success"}));
        // The success signal has already come by the time the notification arrives; finished may
        // follow later.
        QCOMPARE(succeeded.size(), 1);
        QVERIFY(finished.size() == 1 || finished.wait(5000));
        // The count reaches 3 once a fetch reflects the move.
        QTRY_COMPARE_WITH_TIMEOUT(groupNamed(QStringLiteral("Moved")).value(QStringLiteral("deviceCount")).toInt(), 3, 15000);
        const QVariantMap moved = groupNamed(QStringLiteral("Moved"));
        QCOMPARE(moved.value(QStringLiteral("deviceCount")).toInt(), 3);
        const QString groupId = moved.value(QStringLiteral("id")).toString();
        // The device's own record points at the new group.
        QCOMPARE(groupOf(a), groupId);

        // One device out of its group.
        QCOMPARE(notified([&] { m_app->assignDeviceToGroup(a, QString()); }),
                 (QVariantList{"Group Changed", "Device group has been updated.", "success"}));
        // An empty group id takes the device out of its group.
        QCOMPARE(groupOf(a), QStringLiteral("<none>"));
        notified([&] { m_app->assignDeviceToGroup(a, groupId); });
        QCOMPARE(groupOf(a), groupId);

        // Take-out of three where one device does not exist: every request is
        // sent, one failure notification, no success, finished after the last.
        succeeded.clear();
        finished.clear();
        // An empty group id means take-out. The middle id does not exist on the server.
        const QVariantList failure = notified([&] { m_app->bulkAssignDevicesToGroup(QString(), json({a, QStringLiteral("no-such-device"), c})); });
        QCOMPARE(failure.value(0).toString(), QStringLiteral("Error"));
        QCOMPARE(failure.value(1).toString(),
                 QStringLiteral("Could not take the devices out of the group. It no longer exists. Refresh and try again."));
        QVERIFY(finished.size() == 1 || finished.wait(5000));
        QCOMPARE(succeeded.size(), 0);
        // a and c were taken out even though the middle device failed; b was not in the list and
        // stays.
        QCOMPARE(groupOf(a), QStringLiteral("<none>"));
        QCOMPARE(groupOf(c), QStringLiteral("<none>"));
        QCOMPARE(groupOf(b), groupId);

        // Take-out that works: success signal before finished, no notification.
        QSignalSpy notes(m_app.get(), &NRTesselApp::notificationRequested);
        // Records the signal sequence: 1 for success, 2 for finished.
        QList<int> order;
        connect(m_app.get(), &NRTesselApp::bulkAssignSucceeded, this, [&order] { order.append(1); });
        connect(m_app.get(), &NRTesselApp::bulkAssignFinished, this, [&order] { order.append(2); });
        m_app->bulkAssignDevicesToGroup(QString(), json({b}));
        // Runs events until both signals have come.
        QVERIFY(nrRunUntil([&order] { return order.size() == 2; }, 15000));
        QCOMPARE(order, (QList<int>{1, 2}));
        QVERIFY(notes.isEmpty());
        QCOMPARE(groupOf(b), QStringLiteral("<none>"));
        // The lambdas hold the local order by reference, so they are disconnected before it goes
        // out of scope. The spies are separate receivers and stay connected.
        disconnect(m_app.get(), nullptr, this, nullptr);

        // A group created with an empty list exists; the move reports the empty list.
        QCOMPARE(notified([&] { m_app->createGroupAndBulkAssign(QStringLiteral("Empty"), QStringLiteral("[]")); }),
                 (QVariantList{"Error", "Select at least one device.", "error"}));
        // The group exists even though the move reported the empty list.
        QTRY_VERIFY_WITH_TIMEOUT(!groupNamed(QStringLiteral("Empty")).isEmpty(), 15000);
        // A blank name is rejected with its own message.
        QCOMPARE(notified([&] { m_app->createGroupAndBulkAssign(QStringLiteral("  "), json({a})); }),
                 (QVariantList{"Error", "Enter a group name.", "error"}));
        // An object where an id array belongs gives the general move error.
        QCOMPARE(notified([&] { m_app->bulkAssignDevicesToGroup(groupId, QStringLiteral("{}")); }),
                 (QVariantList{"Error", "Could not move the devices.", "error"}));
    }

    void otherOrganisationsGroupsAreUnknown()
    {
        // The admin creates the group directly, and the server answers 201.
        const auto created = m_server.post(QStringLiteral("/device-groups"), {{QStringLiteral("name"), QStringLiteral("Mine")}},
                                           NRTestServer::bearer(m_admin));
        QCOMPARE(created.status, 201);
        const QString groupId = created.data().value(QStringLiteral("id")).toString();
        // A test endpoint creates an OrgAdmin in a new tenant, signed in below.
        const auto user = m_server.post(QStringLiteral("/test/users"),
                                        {{QStringLiteral("email"), QStringLiteral("other@org.test")},
                                         {QStringLiteral("password"), QStringLiteral("other-password-1")},
                                         {QStringLiteral("role"), QStringLiteral("OrgAdmin")},
                                         {QStringLiteral("newTenant"), true}},
                                        NRTestServer::bearer(m_admin));
        QCOMPARE(user.status, 201);
        // Signs in as that user; the access token is used for the foreign requests.
        const auto login = m_server.post(QStringLiteral("/auth/login"), {{QStringLiteral("email"), QStringLiteral("other@org.test")},
                                                                         {QStringLiteral("password"), QStringLiteral("other-password-1")}});
        const QString other = login.data().value(QStringLiteral("accessToken")).toString();
        QVERIFY(!other.isEmpty());
        // The foreign organisation gets 404, the same as for an unknown id, both for the delete
        // and for the rename.
        QCOMPARE(m_server.request("DELETE", QStringLiteral("/device-groups/%1").arg(groupId), {}, NRTestServer::bearer(other)).status, 404);
        QCOMPARE(m_server.request("PATCH", QStringLiteral("/device-groups/%1").arg(groupId), R"({"name":"x"})",
                                  NRTestServer::bearer(other)).status, 404);
        const QString device = newDevice(QStringLiteral("mine"));
        // The same holds for the admin's device.
        QCOMPARE(m_server.request("PATCH", QStringLiteral("/devices/%1").arg(device), R"({"groupId":null})",
                                  NRTestServer::bearer(other)).status, 404);
        // The foreign organisation's group list is empty.
        QCOMPARE(m_server.get(QStringLiteral("/device-groups"), NRTestServer::bearer(other)).data()
                     .value(QStringLiteral("items")).toArray().size(), 0);
        // A device patch names its accepted members only.
        QCOMPARE(m_server.request("PATCH", QStringLiteral("/devices/%1").arg(device), R"({"hostname":"x"})",
                                  NRTestServer::bearer(m_admin)).status, 400);
    }

    // Identifiers go into paths encoded: the bearer token cannot be sent to
    // another endpoint by an id holding "/", "?" or "#".
    void requestLinesOnTheWire()
    {
        // Records every request it receives in order, with method, target and body.
        ScriptedHttpServer scripted;
        QVERIFY(scripted.listen());
        // DELETE gets 204 with no body. Creating a group returns an id holding "/", "?" and "#",
        // so the follow-up move's path must encode it. Anything else gets a list with one group
        // that has only an id.
        scripted.setHandler([](const RecordedRequest &request) {
            if (request.method == "DELETE")
                return ScriptedReply::raw(204, {});
            if (request.method == "POST" && request.path() == "/api/v1/device-groups")
                return ScriptedReply::json(201, {{"data", QJsonObject{{"id", "new/id?#"}}}});
            return ScriptedReply::json(200, {{"data", QJsonObject{{"items", QJsonArray{QJsonObject{{"id", "g"}}}}}}});
        });
        // A fresh application on the scripted origin with token tok.
        auto app = appFor(scripted.origin(), QStringLiteral("tok"));
        // An id holding all three characters that would break a raw path.
        const QString id = QStringLiteral("a/b?c#d");
        QSignalSpy notes(app.get(), &NRTesselApp::notificationRequested);
        QSignalSpy groups(app.get(), &NRTesselApp::deviceGroupsFetched);
        // The eight calls below send nine requests: createGroupAndBulkAssign sends two, and its
        // second request uses the id the server returned.
        app->updateDeviceGroup(id, QStringLiteral("n"));
        // The unknown key is dropped and the null is kept.
        app->updateDeviceGroupPolicy(id, QStringLiteral(R"({"ipWhitelist":null,"other":1})"));
        // An empty policy object goes out with an empty body.
        app->updateDeviceGroupPolicy(id, QStringLiteral("{}"));
        app->deleteDeviceGroup(id);
        // An empty group id takes the device out with a PATCH that sets groupId to null.
        app->assignDeviceToGroup(id, QString());
        app->bulkAssignDevicesToGroup(id, json({id}));
        // A take-out of one device is the same PATCH, not a bulk request.
        app->bulkAssignDevicesToGroup(QString(), json({id}));
        app->createGroupAndBulkAssign(QStringLiteral("G"), json({QStringLiteral("x")}));
        // Silent no-ops send nothing.
        app->updateDeviceGroup(id, QStringLiteral("   "));
        app->createDeviceGroup(QStringLiteral(" "));
        app->deleteDeviceGroup(QString());
        // Counts every request under /api/v1/device, including the list refetches after each
        // success.
        const auto groupRequests = [&] {
            return std::count_if(scripted.requests.cbegin(), scripted.requests.cend(), [](const RecordedRequest &r) {
                return r.path().startsWith("/api/v1/device");
            });
        };
        // After the count is reached, a further 200 ms lets any extra request arrive, so it shows
        // up in the comparison.
        QVERIFY(nrRunUntil([&] { return groupRequests() >= 9; }, 15000));
        QTest::qWait(200);
        // Requests travel on parallel connections: compared in sorted order.
        QStringList sent;
        for (const RecordedRequest &r : std::as_const(scripted.requests)) {
            if (r.path() == "/api/v1/device-groups" && r.method == "GET")
                continue; // the list fetched again after each success
            if (!r.path().startsWith("/api/v1/device"))
                continue; // the sign-in's own requests at start
            // The target is compared as sent on the wire, encoded, followed by the body.
            sent.append(QString::fromLatin1(r.method + ' ' + r.target + ' ') + QString::fromUtf8(r.body));
        }
        // Both lists are sorted, so arrival order does not matter.
        sent.sort();
        QStringList expected{
            R"(PATCH /api/v1/device-groups/a%2Fb%3Fc%23d {"name":"n"})",
            R"(PATCH /api/v1/device-groups/a%2Fb%3Fc%23d {"ipWhitelist":null})",
            // An empty object travels as an empty body (the server reads it as {}).
            R"(PATCH /api/v1/device-groups/a%2Fb%3Fc%23d )",
            R"(DELETE /api/v1/device-groups/a%2Fb%3Fc%23d )",
            R"(PATCH /api/v1/devices/a%2Fb%3Fc%23d {"groupId":null})",
            R"(POST /api/v1/device-groups/a%2Fb%3Fc%23d/devices/bulk {"deviceIds":["a/b?c#d"]})",
            R"(PATCH /api/v1/devices/a%2Fb%3Fc%23d {"groupId":null})",
            R"(POST /api/v1/device-groups {"name":"G"})",
            R"(POST /api/v1/device-groups/new%2Fid%3F%23/devices/bulk {"deviceIds":["x"]})",
        };
        expected.sort();
        QCOMPARE(sent, expected);
        QVERIFY(!groups.isEmpty());
        // The handler's group has only an id, so the app fills in an empty name and zero counts.
        QCOMPARE(groups.first().first().toList().first().toMap(),
                 (QVariantMap{{"id", "g"}, {"name", ""}, {"deviceCount", 0}, {"onlineCount", 0}}));
    }

    void endpointRegistration_data()
    {
        QTest::addColumn<QString>("payload");
        QTest::addColumn<QString>("body");
        // Enabled rdp without a port gets 3389, and the host is trimmed. The vncPort is not sent
        // because vnc is off, and every disabled protocol is sent as false. Keys appear in the
        // alphabetical order of a QJsonObject.
        QTest::newRow("default port, disabled protocol sends none")
            << R"({"host":" h.example ","rdpEnabled":true,"vncPort":5901})"
            << R"({"devices":[{"host":"h.example","rdpEnabled":true,"rdpPort":3389,"sshEnabled":false,"telnetEnabled":false,"vncEnabled":false}]})";
        // Port 0 is left out with no default in its place, and a blank alias adds no displayName.
        QTest::newRow("port 0 left out, blank alias")
            << R"({"host":"h","alias":"  ","sshEnabled":true,"sshPort":0,"telnetEnabled":true,"telnetPort":2323})"
            << R"({"devices":[{"host":"h","rdpEnabled":false,"sshEnabled":true,"telnetEnabled":true,"telnetPort":2323,"vncEnabled":false}]})";
        // Every enabled protocol gets its default port, 3389, 22, 23 and 5900, and the trimmed
        // alias becomes displayName.
        QTest::newRow("alias trimmed, all defaults")
            << R"({"host":"h","alias":" Box ","rdpEnabled":true,"vncEnabled":true,"sshEnabled":true,"telnetEnabled":true})"
            << R"({"devices":[{"displayName":"Box","host":"h","rdpEnabled":true,"rdpPort":3389,"sshEnabled":true,"sshPort":22,"telnetEnabled":true,"telnetPort":23,"vncEnabled":true,"vncPort":5900}]})";
    }

    void endpointRegistration()
    {
        QFETCH(QString, payload);
        QFETCH(QString, body);
        ScriptedHttpServer scripted;
        QVERIFY(scripted.listen());
        // Every request is answered as one device created that answers on rdp and ssh.
        scripted.setHandler([](const RecordedRequest &) {
            return ScriptedReply::json(200, {{"data", QJsonObject{{"created", 1},
                                                                  {"devices", QJsonArray{QJsonObject{{"protocols", QJsonArray{"rdp", "ssh"}}}}}}}});
        });
        auto app = appFor(scripted.origin(), QStringLiteral("tok"));
        QSignalSpy ok(app.get(), &NRTesselApp::endpointRegisterSucceeded);
        QSignalSpy notes(app.get(), &NRTesselApp::notificationRequested);
        app->registerEndpoint(payload);
        QVERIFY(ok.wait(10000));
        // The body must match byte for byte.
        QCOMPARE(scripted.requests.last().body, body.toUtf8());
        // The success notification's message lists the reply's protocols joined by a comma and a
        // space.
        QCOMPARE(notes.first().at(0).toString(), QStringLiteral("엔드포인트 등록됨"));
        QCOMPARE(notes.first().at(1).toString(), QStringLiteral("프로토콜: rdp, ssh."));
        QCOMPARE(notes.first().at(2).toString(), QStringLiteral("success"));
    }

    void endpointRegistrationFailures_data()
    {
        QTest::addColumn<QString>("payload");
        QTest::addColumn<QJsonObject>("reply");
        QTest::addColumn<QString>("message");
        // The number of entries in the failure signal's second argument.
        QTest::addColumn<int>("shared");
        // "[1]" parses without error but is not an object, so the message carries the parser's
        // no-error text.
        QTest::newRow("array payload") << "[1]" << QJsonObject() << "Invalid payload: no error occurred" << 0;
        // A broken payload carries the parser's own error text.
        QTest::newRow("broken payload") << "{" << QJsonObject() << "Invalid payload: unterminated object" << 0;
        // The host is trimmed first, so spaces alone count as missing.
        QTest::newRow("blank host") << R"({"host":"  "})" << QJsonObject() << "Host is required" << 0;
        // A created device with no protocols counts as a failure, prefixed with the host.
        const QJsonObject noProtocols{{"data", QJsonObject{{"created", 1}, {"devices", QJsonArray{QJsonObject{{"protocols", QJsonArray()}}}}}}};
        QTest::newRow("created without protocols") << R"({"host":"h","rdpEnabled":true})" << noProtocols
                                                   << "h: 응답하는 프로토콜이 없어 등록하지 않았습니다." << 0;
        // A skip for a shared address lists the two devices that share it, so the signal carries
        // two entries.
        const QJsonObject shared{{"data", QJsonObject{{"skipped", 1}, {"devices", QJsonArray{QJsonObject{
            {"reason", "address-shared"}, {"sharedWith", QJsonArray{QJsonObject{{"id", "1"}, {"name", "one"}}, QJsonObject{{"id", "2"}, {"name", "two"}}}}}}}}}};
        QTest::newRow("address shared") << R"({"host":"h","rdpEnabled":true})" << shared
                                        << "h: 같은 주소에 장치가 이미 둘 이상 있어 등록하지 않았습니다. 장치 목록에서 그 주소의 장치를 정리한 뒤 다시 시도하세요."
                                        << 2;
        // A reply with no devices list gets the same message as one with no protocols.
        QTest::newRow("no devices") << R"({"host":"h","rdpEnabled":true})" << QJsonObject{{"data", QJsonObject{}}}
                                    << "h: 응답하는 프로토콜이 없어 등록하지 않았습니다." << 0;
        // The server's message is appended to the fixed prefix.
        QTest::newRow("server refuses") << R"({"host":"h","rdpEnabled":true})"
                                        << QJsonObject{{"error", QJsonObject{{"code", "X"}, {"message", "Nope."}}}}
                                        << "Could not register the endpoint. Nope." << 0;
    }

    void endpointRegistrationFailures()
    {
        QFETCH(QString, payload);
        QFETCH(QJsonObject, reply);
        QFETCH(QString, message);
        QFETCH(int, shared);
        ScriptedHttpServer scripted;
        QVERIFY(scripted.listen());
        scripted.setHandler([reply](const RecordedRequest &) {
            // A reply holding an error object is sent with status 422; any other reply with 200.
            return ScriptedReply::json(reply.contains(QStringLiteral("error")) ? 422 : 200, reply);
        });
        auto app = appFor(scripted.origin(), QStringLiteral("tok"));
        QSignalSpy failed(app.get(), &NRTesselApp::endpointRegisterFailed);
        QSignalSpy ok(app.get(), &NRTesselApp::endpointRegisterSucceeded);
        app->registerEndpoint(payload);
        // The failure may come during the call itself, before any wait.
        QVERIFY(!failed.isEmpty() || failed.wait(10000));
        QCOMPARE(failed.first().at(0).toString(), message);
        QCOMPARE(failed.first().at(1).toList().size(), shared);
        // A failure never comes with a success signal.
        QVERIFY(ok.isEmpty());
    }
};

QTEST_MAIN(TestDeviceGroups)
#include "tst_device_groups.moc"
