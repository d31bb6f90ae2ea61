// What the console models put on the wire and how they read what comes back,
// checked on the raw requests a scripted HTTP server records: values from
// outside stay data in paths and queries, and odd replies read as the
// documented defaults.
#include "Console/NRAuditLogModel.h"
#include "Console/NRDeviceDetail.h"
#include "Console/NRDeviceListModel.h"
#include "Console/NRDeviceManager.h"
#include "Console/NRDeviceShareListModel.h"
#include "Console/NRListFetchFailure.h"
#include "Console/NRRecordingListModel.h"
#include "Console/NRSessionListModel.h"
#include "Console/NRUserListModel.h"

#include "../rest/ScriptedHttpServer.h"

#include "Norvik/Network/NRRestClient.h"
#include "Norvik/Network/NRRestResponse.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTest>

using namespace Norvik::Hub;
using Norvik::Network::NRRestClient;
using Norvik::Network::NRRestResponse;

namespace {

// Upper bound for each wait on the local scripted server.
constexpr int kWaitMs = 10000;
// "& = + # / ? %", a blank and non-ASCII.
const QString kAwkward = QStringLiteral("a&b=c+d#e/f?g%h i\u00e9");
// The percent-encoded form every model must send for kAwkward, whether in a path segment or a
// query value.
const QByteArray kAwkwardEncoded = "a%26b%3Dc%2Bd%23e%2Ff%3Fg%25h%20i%C3%A9";

// Wraps items in the data envelope the list models read; total defaults to the item count, and
// limit is always 20. For example, 2 items with total 41 read as 3 pages.
QJsonObject listBody(const QJsonArray &items, int total = -1)
{
    return {{QStringLiteral("data"), QJsonObject{{QStringLiteral("items"), items},
                                                 {QStringLiteral("total"), total < 0 ? int(items.size()) : total},
                                                 {QStringLiteral("limit"), 20}}}};
}

} // namespace

// Each test runs against a fresh scripted server whose handler answers with m_reply, unless the
// test replaces it, and inspects the raw requests it recorded.
class TestConsoleWire : public QObject
{
    Q_OBJECT

private:
    // Rebuilt in init, so request counts start at zero in every test.
    std::unique_ptr<ScriptedHttpServer> m_http;
    std::unique_ptr<NRRestClient> m_rest;
    // Read by the default handler when each request arrives, so a test changes it before it
    // triggers the request it affects.
    QJsonObject m_reply;

    // Raw request target as sent, path plus query, still percent-encoded; empty before any
    // request.
    QByteArray lastTarget() const { return m_http->requests.isEmpty() ? QByteArray() : m_http->requests.last().target; }
    // Counts every request recorded in this test, across all models, so the count passed in is
    // cumulative.
    bool waitRequests(int count) const
    {
        return QTest::qWaitFor([&] { return m_http->requests.size() >= count; }, kWaitMs);
    }

private Q_SLOTS:
    // Requests carry the access token "t"; the client points at the scripted server's API base.
    void init()
    {
        m_http = std::make_unique<ScriptedHttpServer>();
        QVERIFY(m_http->listen());
        m_reply = listBody({});
        m_http->setHandler([this](const RecordedRequest &) { return ScriptedReply::json(200, m_reply); });
        m_rest = std::make_unique<NRRestClient>();
        m_rest->setBaseUrl(m_http->apiBase());
        m_rest->setAccessToken(QStringLiteral("t"));
    }
    void cleanup()
    {
        // The client goes first, so it never outlives the server it talks to.
        m_rest.reset();
        m_http.reset();
    }

    void listQueries()
    {
        NRDeviceListModel devices(m_rest.get());
        // Stops periodic refreshes, which would add requests and shift the counts below.
        devices.refreshTimer()->stop();
        devices.setStatusFilter(kAwkward);
        devices.setGroupFilter(QStringLiteral("g/1"));
        devices.setRegistrationTypeFilter(QStringLiteral("endpoint"));
        // A zero debounce, so the search goes out on the next timer turn.
        devices.searchTimer()->setInterval(0);
        devices.setSearch(kAwkward);
        // Each of the four setters sends a fetch; the last one carries every value, in the order
        // page, limit, search, status, groupId, registrationType, with the slash in "g/1" encoded.
        QVERIFY(waitRequests(4));
        QCOMPARE(lastTarget(), "/api/v1/devices?page=1&limit=20&search=" + kAwkwardEncoded + "&status=" + kAwkwardEncoded
                                   + "&groupId=g%2F1&registrationType=endpoint");

        NRSessionListModel sessions(m_rest.get());
        sessions.refreshTimer()->stop();
        sessions.setStatusFilter(kAwkward);
        // One more request: the session model's status filter alone.
        QVERIFY(waitRequests(5));
        QCOMPARE(lastTarget(), "/api/v1/sessions?page=1&limit=20&status=" + kAwkwardEncoded);

        NRAuditLogModel audit(m_rest.get());
        audit.setActionFilter(kAwkward);
        QVERIFY(waitRequests(6));
        // Audit logs use 30 rows per page, not 20.
        QCOMPARE(lastTarget(), "/api/v1/audit-logs?page=1&limit=30&action=" + kAwkwardEncoded);

        NRDeviceShareListModel shares(m_rest.get());
        shares.setMode(QStringLiteral("inbound"));
        QVERIFY(waitRequests(7));
        // Shares take the mode as "type", with no paging parameters.
        QCOMPARE(lastTarget(), "/api/v1/device-shares?type=inbound");
    }

    // An awkward id must arrive as one encoded path segment; the service name "my svc/../x" also
    // keeps its slashes and dots inside one segment as %2F.
    void pathSegments_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QByteArray>("target");
        const QByteArray id = kAwkwardEncoded;
        QTest::newRow("detail") << "detail" << QByteArray("GET") << "/api/v1/devices/" + id;
        QTest::newRow("delete device") << "deleteDevice" << QByteArray("DELETE") << "/api/v1/devices/" + id;
        QTest::newRow("end session") << "terminate" << QByteArray("DELETE") << "/api/v1/sessions/" + id;
        QTest::newRow("service action") << "service" << QByteArray("POST")
                                        << "/api/v1/devices/" + id + "/services/my%20svc%2F..%2Fx/action";
        QTest::newRow("kill") << "kill" << QByteArray("DELETE") << "/api/v1/devices/" + id + "/processes/42";
        QTest::newRow("preferred") << "preferred" << QByteArray("PATCH") << "/api/v1/devices/" + id + "/preferred-method";
        QTest::newRow("accept invite") << "accept" << QByteArray("POST") << "/api/v1/device-shares/cross-org/accept/" + id;
        QTest::newRow("revoke") << "revoke" << QByteArray("DELETE") << "/api/v1/device-shares/" + id;
        QTest::newRow("delete user") << "deleteUser" << QByteArray("DELETE") << "/api/v1/users/" + id;
        QTest::newRow("role") << "role" << QByteArray("PATCH") << "/api/v1/users/" + id;
    }
    // All models are built in every row, with refresh timers stopped, so the operation's request
    // is the first one recorded.
    void pathSegments()
    {
        QFETCH(QString, operation);
        NRDeviceListModel devices(m_rest.get());
        devices.refreshTimer()->stop();
        NRSessionListModel sessions(m_rest.get());
        sessions.refreshTimer()->stop();
        NRDeviceDetail detail(m_rest.get());
        NRDeviceManager manager(m_rest.get());
        NRDeviceShareListModel shares(m_rest.get());
        NRUserListModel users(m_rest.get());
        if (operation == QLatin1String("detail"))
            detail.load(kAwkward);
        else if (operation == QLatin1String("deleteDevice"))
            devices.deleteDevice(kAwkward);
        else if (operation == QLatin1String("terminate"))
            sessions.terminateSession(kAwkward);
        else if (operation == QLatin1String("service"))
            manager.serviceAction(kAwkward, QStringLiteral("my svc/../x"), QStringLiteral("restart"));
        else if (operation == QLatin1String("kill"))
            manager.killProcess(kAwkward, 42);
        else if (operation == QLatin1String("preferred"))
            manager.setPreferredMethod(kAwkward, QString());
        else if (operation == QLatin1String("accept"))
            shares.acceptCrossOrgInvite(kAwkward);
        else if (operation == QLatin1String("revoke"))
            shares.revoke(kAwkward);
        else if (operation == QLatin1String("deleteUser"))
            users.deleteUser(kAwkward);
        else if (operation == QLatin1String("role"))
            users.changeRole(kAwkward, QStringLiteral("Viewer"));
        QVERIFY(waitRequests(1));
        QTEST(m_http->requests.first().method, "method");
        QTEST(m_http->requests.first().target, "target");
    }

    // Five requests from separate models; bodies are grouped by path because their order is not
    // relied on.
    void requestBodies()
    {
        // One model sends one invite at a time: the second goes from another.
        NRDeviceShareListModel shares(m_rest.get());
        // expiresInDays 0 goes out as 1 and 365 as 90; the empty note is left out of the body.
        shares.createCrossOrgInvite(QStringLiteral("d"), QStringLiteral("x@y"), 0, QString());
        NRDeviceShareListModel moreShares(m_rest.get());
        moreShares.createCrossOrgInvite(QStringLiteral("d"), QStringLiteral("x@y"), 365, QStringLiteral("n"));
        NRUserListModel users(m_rest.get());
        // The empty name is sent as "", and the empty password is left out.
        users.createUser(QStringLiteral("a@b"), QString(), QStringLiteral("Technician"), QString());
        NRDeviceDetail detail(m_rest.get());
        NRDeviceManager manager(m_rest.get());
        // An empty preferred method is sent as JSON null, not as an empty string.
        manager.setPreferredMethod(QStringLiteral("d"), QString());
        // Wake sends an empty JSON object as its body.
        manager.wakeDevice(QStringLiteral("d"));
        QVERIFY(waitRequests(5));
        const auto body = [this](int i) { return QJsonDocument::fromJson(m_http->requests.at(i).body).object(); };
        QHash<QByteArray, QList<QJsonObject>> byPath;
        for (int i = 0; i < m_http->requests.size(); ++i)
            byPath[m_http->requests.at(i).path()].append(body(i));
        const auto invites = byPath.value("/api/v1/device-shares/cross-org/invite");
        QCOMPARE(invites.size(), 2);
        QCOMPARE(invites[0], (QJsonObject{{"deviceId", "d"}, {"targetEmail", "x@y"}, {"expiresInDays", 1}}));
        QCOMPARE(invites[1], (QJsonObject{{"deviceId", "d"}, {"targetEmail", "x@y"}, {"expiresInDays", 90}, {"note", "n"}}));
        QCOMPARE(byPath.value("/api/v1/users").at(0), (QJsonObject{{"email", "a@b"}, {"name", ""}, {"role", "Technician"}}));
        QCOMPARE(byPath.value("/api/v1/devices/d/preferred-method").at(0), (QJsonObject{{"preferredMethod", QJsonValue()}}));
        QCOMPARE(byPath.value("/api/v1/devices/d/wake").at(0), QJsonObject());
    }

    // Only the lower-case "vnc" is taken as a protocol; sharedBy counts as shared only when it is
    // an object, and its name comes from "tenantName".
    void sessionRows_data()
    {
        QTest::addColumn<QJsonObject>("item");
        QTest::addColumn<bool>("shared");
        QTest::addColumn<QString>("sharedBy");
        QTest::addColumn<QString>("protocol");
        QTest::newRow("vnc") << QJsonObject{{"gatewayProtocol", "vnc"}} << false << QString() << "vnc";
        QTest::newRow("upper case") << QJsonObject{{"gatewayProtocol", "VNC"}} << false << QString() << QString();
        QTest::newRow("shared by null") << QJsonObject{{"sharedBy", QJsonValue()}} << false << QString() << QString();
        QTest::newRow("shared by text") << QJsonObject{{"sharedBy", "Acme"}} << false << QString() << QString();
        QTest::newRow("shared without name") << QJsonObject{{"sharedBy", QJsonObject{}}} << true << QString() << QString();
        QTest::newRow("shared with name") << QJsonObject{{"sharedBy", QJsonObject{{"tenantName", "Acme"}}}} << true << "Acme" << QString();
    }
    void sessionRows()
    {
        QFETCH(QJsonObject, item);
        m_reply = listBody({item});
        NRSessionListModel sessions(m_rest.get());
        // Stops periodic refreshes so only this fetch runs.
        sessions.refreshTimer()->stop();
        sessions.fetch();
        QVERIFY(QTest::qWaitFor([&] { return !sessions.loading(); }, kWaitMs));
        using R = NRSessionListModel::Roles;
        QTEST(sessions.data(sessions.index(0), int(R::SharedRole)).toBool(), "shared");
        QTEST(sessions.data(sessions.index(0), int(R::SharedByNameRole)).toString(), "sharedBy");
        QTEST(sessions.data(sessions.index(0), int(R::GatewayProtocolRole)).toString(), "protocol");
    }

    // Replies whose shape differs from the usual list envelope, each read by a different model.
    void oddReplies()
    {
        // Recordings read a body without "data" from the top level; an empty
        // recording list still has one page.
        m_reply = QJsonObject{{"items", QJsonArray{QJsonObject{{"id", "r1"}}}}, {"total", 1}};
        NRRecordingListModel recordings(m_rest.get());
        recordings.fetch();
        QVERIFY(QTest::qWaitFor([&] { return !recordings.loading(); }, kWaitMs));
        QCOMPARE(recordings.rowCount(), 1);
        m_reply = listBody({});
        recordings.fetch();
        QVERIFY(QTest::qWaitFor([&] { return !recordings.loading(); }, kWaitMs));
        QCOMPARE(recordings.totalPages(), 1);

        // A user without "isActive" is active; an empty user list has 0 pages.
        m_reply = listBody({QJsonObject{{"id", "u1"}}, QJsonObject{{"id", "u2"}, {"isActive", false}}}, 41);
        NRUserListModel users(m_rest.get());
        users.fetch();
        QVERIFY(QTest::qWaitFor([&] { return !users.loading(); }, kWaitMs));
        QCOMPARE(users.data(users.index(0), int(NRUserListModel::Roles::IsActiveRole)).toBool(), true);
        QCOMPARE(users.data(users.index(1), int(NRUserListModel::Roles::IsActiveRole)).toBool(), false);
        QCOMPARE(users.totalPages(), 3);
        m_reply = listBody({});
        users.fetch();
        QVERIFY(QTest::qWaitFor([&] { return !users.loading(); }, kWaitMs));
        // An empty user list gives 0 pages, unlike the recording list above.
        QCOMPARE(users.totalPages(), 0);

        // A share list whose "data" is an array reads as empty.
        m_reply = QJsonObject{{"data", QJsonArray{QJsonObject{{"id", "s"}}}}};
        NRDeviceShareListModel shares(m_rest.get());
        shares.fetch();
        QVERIFY(QTest::qWaitFor([&] { return !shares.loading(); }, kWaitMs));
        QCOMPARE(shares.rowCount(), 0);

        // An empty page on an empty device list: no reset at all.
        m_reply = listBody({});
        NRDeviceListModel devices(m_rest.get());
        devices.refreshTimer()->stop();
        QSignalSpy reset(&devices, &QAbstractItemModel::modelReset);
        devices.fetch();
        QVERIFY(QTest::qWaitFor([&] { return !devices.loading(); }, kWaitMs));
        QCOMPARE(reset.count(), 0);
        QCOMPARE(devices.totalPages(), 0);
    }

    // Processes are read from "data" as an array or from "data.items"; a null "data" gives an
    // empty list.
    void managerReplies_data()
    {
        QTest::addColumn<QJsonObject>("reply");
        QTest::addColumn<int>("rows");
        QTest::newRow("data array") << QJsonObject{{"data", QJsonArray{1, 2}}} << 2;
        QTest::newRow("data items") << QJsonObject{{"data", QJsonObject{{"items", QJsonArray{1, 2}}}}} << 2;
        QTest::newRow("data null") << QJsonObject{{"data", QJsonValue()}} << 0;
    }
    void managerReplies()
    {
        QFETCH(QJsonObject, reply);
        QFETCH(int, rows);
        m_reply = reply;
        NRDeviceManager manager(m_rest.get());
        QSignalSpy processes(&manager, &NRDeviceManager::processesLoaded);
        manager.loadProcesses(QStringLiteral("d"));
        QVERIFY(processes.wait(kWaitMs));
        QCOMPARE(processes.at(0).at(0).toJsonArray().size(), rows);
    }

    void execWithoutExitCodeAndRepeatedFailures()
    {
        // An exec reply without "exitCode" reports -1 as the third argument of execCompleted.
        m_reply = QJsonObject{{"data", QJsonObject{{"stdout", "x"}}}};
        NRDeviceManager manager(m_rest.get());
        QSignalSpy exec(&manager, &NRDeviceManager::execCompleted);
        QSignalSpy busy(&manager, &NRDeviceManager::busyChanged);
        manager.execCommand(QStringLiteral("d"), QStringLiteral("ls"));
        QVERIFY(exec.wait(kWaitMs));
        QCOMPARE(exec.at(0).at(2).toInt(), -1);

        // Two failures with the same text: one errorMessageChanged for them.
        m_http->setHandler([](const RecordedRequest &) { return ScriptedReply::json(403, {}); });
        QSignalSpy error(&manager, &NRDeviceManager::errorMessageChanged);
        QSignalSpy power(&manager, &NRDeviceManager::powerCompleted);
        // Two power actions back to back, both failing.
        manager.powerAction(QStringLiteral("d"), QStringLiteral("sleep"));
        manager.powerAction(QStringLiteral("d"), QStringLiteral("sleep"));
        QVERIFY(QTest::qWaitFor([&] { return power.count() == 2; }, kWaitMs));
        // errorMessageChanged fires only when the text changes, so two identical failures give one
        // signal.
        QCOMPARE(error.count(), 1);
        QCOMPARE(busy.count(), 4); // on and off for the exec, on once, off at the first reply
        QCOMPARE(manager.errorMessage(), QStringLiteral("Could not run the power action. You do not have permission to do this."));
        // The third argument is not checked here; a refused exec reports empty output and the
        // permission text as the second argument.
        manager.execCommand(QStringLiteral("d"), QStringLiteral("ls"));
        QVERIFY(exec.wait(kWaitMs));
        QCOMPARE(exec.at(1).at(0).toString(), QString());
        QCOMPARE(exec.at(1).at(1).toString(), QStringLiteral("Could not run the command. You do not have permission to do this."));
    }

    void userOperations()
    {
        NRUserListModel users(m_rest.get());
        QSignalSpy created(&users, &NRUserListModel::userCreated);
        QSignalSpy invited(&users, &NRUserListModel::userInvited);
        // A reply without "inviteToken" is taken as a plain create.
        m_reply = QJsonObject{{"data", QJsonObject{{"userId", "u9"}}}};
        users.createUser(QStringLiteral("a@b"), QStringLiteral("A"), QStringLiteral("Technician"), QStringLiteral("pw"));
        users.fetch(); // the create holds the list's loading flag: nothing is sent
        QVERIFY(created.wait(kWaitMs));
        QCOMPARE(created.at(0).at(0).toString(), QStringLiteral("u9"));
        QVERIFY(QTest::qWaitFor([&] { return !users.loading(); }, kWaitMs));
        QCOMPARE(m_http->countTo("/api/v1/users"), 2); // the create and the one fetch after it
        m_reply = QJsonObject{{"data", QJsonObject{{"userId", "u10"}, {"inviteToken", "tok"}}}};
        // With "inviteToken" in the reply, userInvited fires instead of userCreated, carrying the
        // token as its second argument.
        users.createUser(QStringLiteral("c@d"), QString(), QStringLiteral("Viewer"), QString());
        QVERIFY(invited.wait(kWaitMs));
        QCOMPARE(invited.at(0).at(1).toString(), QStringLiteral("tok"));
        QCOMPARE(created.count(), 1);

        QSignalSpy deleteFailed(&users, &NRUserListModel::userDeleteFailed);
        QSignalSpy roleFailed(&users, &NRUserListModel::userRoleChangeFailed);
        // An empty user id or an empty role fails at once without a request, so the spies are read
        // without waiting.
        users.deleteUser(QString());
        users.changeRole(QStringLiteral("u1"), QString());
        QCOMPARE(deleteFailed.at(0).at(0).toString(), QStringLiteral("Could not delete the user."));
        QCOMPARE(roleFailed.at(0).at(0).toString(), QStringLiteral("Could not change the role."));

        // 204 with no body counts as a successful delete.
        m_http->setHandler([](const RecordedRequest &) { return ScriptedReply::raw(204, {}); });
        QSignalSpy deleted(&users, &NRUserListModel::userDeleted);
        users.deleteUser(QStringLiteral("u1"));
        QVERIFY(deleted.wait(kWaitMs));
    }

    // A sign-out between a user operation and its answer drops the answer.
    void signOutDropsUserReplies()
    {
        QList<int> held;
        // Holds every request and records its index, so the test decides when each one is
        // answered.
        m_http->setHandler([&held, this](const RecordedRequest &) {
            held.append(int(m_http->requests.size()) - 1);
            return ScriptedReply::hold();
        });
        NRUserListModel users(m_rest.get());
        QSignalSpy invited(&users, &NRUserListModel::userInvited);
        QSignalSpy roleChanged(&users, &NRUserListModel::userRoleChanged);
        users.createUser(QStringLiteral("a@b"), QString(), QStringLiteral("Viewer"), QString());
        users.changeRole(QStringLiteral("u1"), QStringLiteral("OrgAdmin"));
        QVERIFY(waitRequests(2));
        // Clearing the tokens and the list is the sign-out the model must notice.
        m_rest->clearTokens();
        users.clear();
        // The held requests get success answers; one includes an invite token that must never
        // reach a signal.
        for (int index : std::as_const(held))
            m_http->answer(index, ScriptedReply::json(200, QJsonObject{{"data", QJsonObject{{"userId", "x"}, {"inviteToken", "secret"}}}}));
        m_http->setHandler([](const RecordedRequest &) { return ScriptedReply::json(200, {}); });
        // A new request finishing gives the earlier answers time to arrive, and processEvents runs
        // any queued delivery.
        auto probe = m_rest->get(QStringLiteral("/probe"));
        QVERIFY(QTest::qWaitFor([&] { return probe.isFinished(); }, kWaitMs));
        QCoreApplication::processEvents();
        QCOMPARE(invited.count(), 0);
        QCOMPARE(roleChanged.count(), 0);
        // The loading flag is cleared even though both answers were dropped.
        QVERIFY(!users.loading());
    }

    // The server's "message" never appears in any text; "code", when present, replaces the status
    // number in the unknown-error text, and 503 has a fixed text whatever the code.
    void fetchFailureTexts_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("text");
        QTest::newRow("302") << 302 << QString() << "An unknown error occurred (302).";
        QTest::newRow("404 code") << 404 << "NOPE" << "An unknown error occurred (NOPE).";
        QTest::newRow("message never shown") << 418 << QString() << "An unknown error occurred (418).";
        QTest::newRow("0") << 0 << QString() << "Cannot reach the server. Check your network connection.";
        QTest::newRow("503") << 503 << "X" << "The server could not answer. Please try again in a moment.";
    }
    void fetchFailureTexts()
    {
        QFETCH(int, status);
        QFETCH(QString, code);
        NRRestResponse response;
        response.status = status;
        // Status 0 with a transport error reads as an unreachable server.
        if (status == 0)
            response.error = QStringLiteral("Connection refused");
        QJsonObject error{{"message", "server text"}};
        if (!code.isEmpty())
            error.insert(QStringLiteral("code"), code);
        response.data = QJsonObject{{"error", error}};
        QTEST(listFetchFailureText(response), "text");
    }
};

// Runs under a QCoreApplication, so no GUI is needed.
QTEST_GUILESS_MAIN(TestConsoleWire)
#include "tst_console_wire.moc"
