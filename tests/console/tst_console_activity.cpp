// Sessions, recordings, the audit log and the dashboard counters against the
// reference server with seeded data.
#include "Console/NRAuditLogModel.h"
#include "Console/NRDashboardData.h"
#include "Console/NRRecordingListModel.h"
#include "Console/NRSessionListModel.h"
#include "Console/NRUserListModel.h"

#include "NRConsoleTestKit.h"

#include <QAbstractItemModelTester>
#include <QDateTime>
#include <QSignalSpy>

using namespace Norvik::Hub;

namespace {

// Each wait on the reference server gets up to 20 s.
constexpr int kWaitMs = 20000;

// Returns false on timeout. It also returns at once if the model never started loading, so callers
// trigger a load first.
template <typename Model>
bool settle(Model &model)
{
    return QTest::qWaitFor([&] { return !model.loading(); }, kWaitMs);
}

template <typename Model>
void attachTester(Model *model)
{
    // The tester is parented to the model and dies with it; Fatal mode aborts the test on any
    // model consistency breach.
    new QAbstractItemModelTester(model, QAbstractItemModelTester::FailureReportingMode::Fatal, model);
}

} // namespace

// Qt runs private slots in declaration order against one shared server. Tests that add sessions,
// audit entries or users come after those expecting the seeded counts of 26 sessions and 8
// recordings.
class TestConsoleActivity : public QObject
{
    Q_OBJECT

private:
    NRTestServer m_server;
    QString m_admin;
    QString m_device;
    // Reversed from seeding order, so index 0 is the gateway session started last.
    QStringList m_sessions; // newest first

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(m_server.start(), qPrintable(m_server.output()));
        m_admin = m_server.adminToken();
        m_device = nrSeed(m_server, m_admin, "devices",
                          {QJsonObject{{QStringLiteral("hostname"), QStringLiteral("pc-act")},
                                       {QStringLiteral("status"), QStringLiteral("ONLINE")}}})[0];
        // t0 lies one hour back, so every seeded start time is in the past.
        const qint64 t0 = QDateTime::currentMSecsSinceEpoch() - 3600000;
        QJsonArray sessions;
        // 23 ended sessions one minute apart, every third with a recording,
        // then one connecting, one active and one through the gateway.
        for (int i = 0; i < 23; ++i) {
            QJsonObject s{{QStringLiteral("deviceId"), m_device}, {QStringLiteral("status"), QStringLiteral("TERMINATED")},
                          {QStringLiteral("startedAt"), double(t0 + i * 60000)},
                          {QStringLiteral("endedAt"), double(t0 + i * 60000 + 42000)}};
            // i = 0, 3, …, 21 gives 8 recordings; rec/21.webm is the newest.
            if (i % 3 == 0)
                s.insert(QStringLiteral("recordingPath"), QStringLiteral("rec/%1.webm").arg(i));
            sessions.append(s);
        }
        // These start at t0+30, 31 and 32 minutes, later than the last ended session at t0+22
        // minutes, so they are the three newest.
        sessions.append(QJsonObject{{QStringLiteral("deviceId"), m_device}, {QStringLiteral("status"), QStringLiteral("CONNECTING")},
                                    {QStringLiteral("startedAt"), double(t0 + 30 * 60000)}});
        sessions.append(QJsonObject{{QStringLiteral("deviceId"), m_device}, {QStringLiteral("status"), QStringLiteral("ACTIVE")},
                                    {QStringLiteral("startedAt"), double(t0 + 31 * 60000)}});
        sessions.append(QJsonObject{{QStringLiteral("deviceId"), m_device}, {QStringLiteral("status"), QStringLiteral("ACTIVE")},
                                    {QStringLiteral("gatewayProtocol"), QStringLiteral("vnc")},
                                    {QStringLiteral("startedAt"), double(t0 + 32 * 60000)}});
        m_sessions = nrSeed(m_server, m_admin, "sessions", sessions);
        // 23 ended sessions plus 3 open ones.
        QCOMPARE(m_sessions.size(), 26);
        std::reverse(m_sessions.begin(), m_sessions.end());
    }

    void sessionsNewestFirstByStatus_data()
    {
        QTest::addColumn<QString>("status");
        QTest::addColumn<int>("total");
        QTest::addColumn<int>("pages");
        // Two pages for both 26 and 23 rows puts the page size between 13 and 22. No rows gives 0
        // pages, not 1.
        QTest::newRow("all") << QString() << 26 << 2;
        QTest::newRow("terminated") << "TERMINATED" << 23 << 2;
        QTest::newRow("connecting") << "CONNECTING" << 1 << 1;
        QTest::newRow("active") << "ACTIVE" << 2 << 1;
        QTest::newRow("rejected") << "REJECTED" << 0 << 0;
    }
    void sessionsNewestFirstByStatus()
    {
        QFETCH(QString, status);
        auto rest = nrConsoleClient(m_server, m_admin);
        NRSessionListModel model(rest.get());
        attachTester(&model);
        // The refresh timer is stopped so that no periodic reload overlaps the checked fetch.
        model.refreshTimer()->stop();
        model.setStatusFilter(status);
        if (status.isEmpty())
            model.resetFilters();
        QVERIFY(settle(model));
        QTEST(model.totalCount(), "total");
        QTEST(model.totalPages(), "pages");
        using R = NRSessionListModel::Roles;
        for (int i = 0; i < model.rowCount(); ++i) {
            if (!status.isEmpty())
                QCOMPARE(model.data(model.index(i), int(R::StatusRole)).toString(), status);
            QCOMPARE(model.data(model.index(i), int(R::DeviceHostnameRole)).toString(), QStringLiteral("pc-act"));
        }
        if (status.isEmpty()) {
            // The newest row is the gateway session (vnc), and the next, a plain active one, has
            // no protocol. Row 3 is the newest ended session (i = 22): 42000 ms between start and
            // end gives 42 seconds.
            QCOMPARE(model.data(model.index(0), int(R::IdRole)).toString(), m_sessions[0]);
            QCOMPARE(model.data(model.index(0), int(R::GatewayProtocolRole)).toString(), QStringLiteral("vnc"));
            QCOMPARE(model.data(model.index(1), int(R::GatewayProtocolRole)).toString(), QString());
            QCOMPARE(model.data(model.index(3), int(R::DurationSecondsRole)).toInt(), 42);
            QCOMPARE(model.data(model.index(3), int(R::TechnicianNameRole)).toString(), m_server.adminEmail());
        }
    }

    void sessionTimerRefreshesWithAReset()
    {
        auto rest = nrConsoleClient(m_server, m_admin);
        NRSessionListModel model(rest.get());
        attachTester(&model);
        // A new model starts its refresh timer at 10 s. Setting it to 1 ms makes it fire soon, and
        // that reload must reset the model exactly once.
        QVERIFY(model.refreshTimer()->isActive());
        QCOMPARE(model.refreshTimer()->interval(), 10000);
        QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
        QSignalSpy loading(&model, &NRSessionListModel::loadingChanged);
        model.refreshTimer()->setInterval(1);
        QVERIFY(loading.wait(kWaitMs));
        model.refreshTimer()->stop();
        QVERIFY(settle(model));
        QCOMPARE(reset.count(), 1);
        QCOMPARE(model.totalCount(), 26);
    }

    void terminateSession_data()
    {
        QTest::addColumn<QString>("role");
        QTest::addColumn<bool>("emptyId");
        QTest::addColumn<QString>("failure");
        QTest::newRow("administrator") << "OrgAdmin" << false << QString();
        QTest::newRow("viewer") << "Viewer" << false << "Could not end the session. You do not have permission to do this.";
        // An empty ID fails at once with no request; a Viewer gets the server's permission refusal
        // appended to the message.
        QTest::newRow("empty id") << "OrgAdmin" << true << "Could not end the session.";
    }
    void terminateSession()
    {
        QFETCH(QString, role);
        QFETCH(bool, emptyId);
        QFETCH(QString, failure);
        // Each row seeds its own active session, so a terminated session never affects the next
        // row.
        const QString id = nrSeed(m_server, m_admin, "sessions",
                                  {QJsonObject{{QStringLiteral("deviceId"), m_device},
                                               {QStringLiteral("status"), QStringLiteral("ACTIVE")}}})[0];
        auto user = nrConsoleUser(m_server, m_admin, role.toLower() + QStringLiteral("@end.test"), role);
        NRSessionListModel model(user.rest.get());
        model.refreshTimer()->stop();
        NRSignalLog log;
        log.watch(&model, &NRSessionListModel::sessionTerminated, QStringLiteral("terminated"));
        log.watch(&model, &NRSessionListModel::loadingChanged, QStringLiteral("loading"));
        QSignalSpy failed(&model, &NRSessionListModel::sessionTerminateFailed);
        model.terminateSession(emptyId ? QString() : id);
        // The empty-ID failure is emitted synchronously and never sets loading.
        if (emptyId) {
            QCOMPARE(failed.count(), 1);
            QCOMPARE(failed.at(0).at(0).toString(), failure);
            QVERIFY(!model.loading());
            return;
        }
        QVERIFY(QTest::qWaitFor([&] { return !log.names.isEmpty() || !failed.isEmpty(); }, kWaitMs));
        if (failure.isEmpty()) {
            // On success, sessionTerminated comes before the model starts reloading.
            QCOMPARE(log.take(), (QStringList{"terminated", "loading"}));
            QVERIFY(settle(model));
            // At least one, since this counts every SESSION_TERMINATED entry in the organisation.
            const auto audit = m_server.get(QStringLiteral("/audit-logs?action=SESSION_TERMINATED"), NRTestServer::bearer(m_admin));
            QVERIFY(audit.data().value(QStringLiteral("total")).toInt() >= 1);
        } else {
            QCOMPARE(failed.at(0).at(0).toString(), failure);
        }
    }

    void recordingsOneAtATime()
    {
        auto rest = nrConsoleClient(m_server, m_admin);
        NRRecordingListModel model(rest.get());
        attachTester(&model);
        QSignalSpy loading(&model, &NRRecordingListModel::loadingChanged);
        model.fetch();
        // A second fetch while one is in flight is ignored, so loading changes only once.
        model.fetch(); // in flight: nothing
        QCOMPARE(loading.count(), 1);
        QVERIFY(settle(model));
        QCOMPARE(model.totalCount(), 8);
        QCOMPARE(model.totalPages(), 1);
        using R = NRRecordingListModel::Roles;
        // The newest recording is i = 21, with the seeded 42-second duration.
        QCOMPARE(model.data(model.index(0), int(R::RecordingPathRole)).toString(), QStringLiteral("rec/21.webm"));
        QCOMPARE(model.data(model.index(0), int(R::DurationSecondsRole)).toInt(), 42);
        QCOMPARE(model.data(model.index(0), int(R::DeviceIdRole)).toString(), m_device);
    }

    void recordingClearDuringHeldFetch()
    {
        auto rest = nrConsoleClient(m_server, m_admin);
        NRRecordingListModel model(rest.get());
        attachTester(&model);
        // The server holds the next recordings request until nrReleaseHeld.
        QVERIFY(nrScriptAnswer(m_server, m_admin, QStringLiteral("/sessions/recordings"), 0, {}, true));
        model.fetch();
        // clear() drops the in-flight load at once, so loading turns false immediately.
        model.clear();
        QVERIFY(!model.loading());
        QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
        // Retried until the held request has reached the server, then exactly one is released.
        QVERIFY(QTest::qWaitFor([&] { return nrReleaseHeld(m_server, m_admin) == 1; }, kWaitMs));
        // A later request on the same client finishing, followed by processEvents, gives the
        // released reply time to be handled.
        auto probe = rest->get(QStringLiteral("/sessions/recordings"));
        QVERIFY(QTest::qWaitFor([&] { return probe.isFinished(); }, kWaitMs));
        QCoreApplication::processEvents();
        // The late reply must neither reset nor fill the cleared model.
        QCOMPARE(reset.count(), 0);
        QCOMPARE(model.rowCount(), 0);
        // After clear(), the abandoned request no longer blocks a new fetch.
        model.fetch(); // sent again after the reset
        QVERIFY(model.loading());
        QVERIFY(settle(model));
        QCOMPARE(model.rowCount(), 8);
    }

    void recordingDownloadUrl_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("tail");
        QTest::newRow("plain") << "abc-1" << "/sessions/abc-1/recording/download";
        // Each reserved character is percent-encoded ('/' → %2F, '?' → %3F, '#' → %23), so the ID
        // stays one path segment; the dots are kept.
        QTest::newRow("delimiters stay data") << "a/../b?c#d" << "/sessions/a%2F..%2Fb%3Fc%23d/recording/download";
        // '%' becomes %25 and a blank becomes %20.
        QTest::newRow("percent and blank") << "50% x" << "/sessions/50%25%20x/recording/download";
        QTest::newRow("empty") << QString() << QString();
    }
    void recordingDownloadUrl()
    {
        QFETCH(QString, id);
        QFETCH(QString, tail);
        auto rest = nrConsoleClient(m_server, m_admin);
        NRRecordingListModel model(rest.get());
        QCOMPARE(model.downloadUrl(id), tail.isEmpty() ? QString() : m_server.apiUrl() + tail);
        // A client with no base URL yields an empty URL for any ID.
        Norvik::Network::NRRestClient noBase;
        NRRecordingListModel withoutBase(&noBase);
        QCOMPARE(withoutBase.downloadUrl(QStringLiteral("x")), QString());
    }

    void auditEntries()
    {
        // An administrator of a separate organisation adds an entry that must stay invisible to
        // this one.
        auto other = nrConsoleUser(m_server, m_admin, QStringLiteral("aud@other.test"), QStringLiteral("OrgAdmin"), true);
        QCOMPARE(m_server.post(QStringLiteral("/test/console/audit"),
                               {{QStringLiteral("entries"),
                                 QJsonArray{QJsonObject{{QStringLiteral("action"), QStringLiteral("ELSEWHERE")}}}}},
                               NRTestServer::bearer(other.token)).status, 201);
        QJsonArray entries;
        // 30 FILLER entries fill one page, so the audit page size is at least 30.
        for (int i = 0; i < 30; ++i)
            entries.append(QJsonObject{{QStringLiteral("action"), QStringLiteral("FILLER")}, {QStringLiteral("createdAt"), 1000.0 + i}});
        // The duration 1500.9 reads back as 1500. The fingerprint 3 becomes an empty string, and
        // count 5 is taken as given although the list holds 3. A sharedFrom object marks the entry
        // as shared.
        entries.append(QJsonObject{
            {QStringLiteral("action"), QStringLiteral("VIEWER_TOKEN_REVOKED")},
            {QStringLiteral("createdAt"), 5000.0},
            {QStringLiteral("deviceId"), m_device},
            {QStringLiteral("details"), QStringLiteral("revoked")},
            {QStringLiteral("durationMs"), 1500.9},
            {QStringLiteral("target"), QStringLiteral("pc-act")},
            {QStringLiteral("directCredentials"), QJsonObject{{QStringLiteral("callerIp"), QStringLiteral("10.1.1.1")},
                                                              {QStringLiteral("sameAddress"), true}}},
            {QStringLiteral("revokedViewers"), QJsonObject{{QStringLiteral("fingerprints"), QJsonArray{"a", "b", 3}},
                                                           {QStringLiteral("count"), 5}}},
            {QStringLiteral("sharedFrom"), QJsonObject{{QStringLiteral("tenantName"), QStringLiteral("Acme")}}}});
        // Malformed types: object details read as an empty string, and a string duration reads as
        // -1.
        entries.append(QJsonObject{{QStringLiteral("action"), QStringLiteral("ODD")}, {QStringLiteral("createdAt"), 4000.0},
                                   {QStringLiteral("details"), QJsonObject{{QStringLiteral("x"), 1}}},
                                   {QStringLiteral("durationMs"), QStringLiteral("1500")}});
        QCOMPARE(m_server.post(QStringLiteral("/test/console/audit"), {{QStringLiteral("entries"), entries}},
                               NRTestServer::bearer(m_admin)).status, 201);

        auto rest = nrConsoleClient(m_server, m_admin);
        NRAuditLogModel model(rest.get());
        attachTester(&model);
        model.resetFilters();
        QVERIFY(settle(model));
        // At least 32, because earlier tests also wrote audit entries, such as SESSION_TERMINATED.
        QVERIFY(model.totalCount() >= 32);
        model.setActionFilter(QStringLiteral("FILLER"));
        QVERIFY(settle(model));
        QCOMPARE(model.totalCount(), 30);
        QCOMPARE(model.totalPages(), 1);
        QCOMPARE(model.rowCount(), 30);
        model.setActionFilter(QStringLiteral("ELSEWHERE"));
        QVERIFY(settle(model));
        QCOMPARE(model.totalCount(), 0); // another organisation's entry
        QCOMPARE(model.totalPages(), 0);

        using R = NRAuditLogModel::Roles;
        model.setActionFilter(QStringLiteral("VIEWER_TOKEN_REVOKED"));
        QVERIFY(settle(model));
        QCOMPARE(model.rowCount(), 1);
        const QModelIndex at = model.index(0);
        QCOMPARE(model.data(at, int(R::DurationMsRole)).toLongLong(), 1500);
        QCOMPARE(model.data(at, int(R::DeviceHostnameRole)).toString(), QStringLiteral("pc-act"));
        QCOMPARE(model.data(at, int(R::ActorNameRole)).toString(), m_server.adminEmail());
        QCOMPARE(model.data(at, int(R::DirectCallerIpRole)).toString(), QStringLiteral("10.1.1.1"));
        QCOMPARE(model.data(at, int(R::DirectSameAddressRole)).toBool(), true);
        QCOMPARE(model.data(at, int(R::RevokedViewersRole)).toStringList(), (QStringList{"a", "b", ""}));
        QCOMPARE(model.data(at, int(R::RevokedViewerCountRole)).toInt(), 5);
        QCOMPARE(model.data(at, int(R::SharedRole)).toBool(), true);
        QCOMPARE(model.data(at, int(R::SharedFromNameRole)).toString(), QStringLiteral("Acme"));
        QCOMPARE(model.data(at, int(R::ViewerRouteRole)).toString(), QString());

        model.setActionFilter(QStringLiteral("ODD"));
        QVERIFY(settle(model));
        QCOMPARE(model.data(model.index(0), int(R::DurationMsRole)).toLongLong(), -1);
        QCOMPARE(model.data(model.index(0), int(R::DetailsRole)).toString(), QString());
    }

    void auditFilterSignals()
    {
        auto rest = nrConsoleClient(m_server, m_admin);
        NRAuditLogModel model(rest.get());
        model.resetFilters();
        QVERIFY(settle(model));
        NRSignalLog log;
        log.watch(&model, &NRAuditLogModel::actionFilterChanged, QStringLiteral("action"));
        log.watch(&model, &NRAuditLogModel::pageChanged, QStringLiteral("page"));
        log.watch(&model, &NRAuditLogModel::loadingChanged, QStringLiteral("loading"));
        model.setActionFilter(QStringLiteral("FILLER"));
        // A new filter emits its own change, then a page change, then a loading change.
        QCOMPARE(log.take(), (QStringList{"action", "page", "loading"}));
        model.setActionFilter(QStringLiteral("FILLER"));
        // Setting the same filter again emits nothing and starts no load.
        QCOMPARE(log.take(), QStringList());
        QVERIFY(settle(model));
        // Discards the loading change from the finished fetch.
        log.take();
        model.clear();
        // clear() emits only the filter change, since nothing is loading.
        QCOMPARE(log.take(), (QStringList{"action"}));
    }

    void usersCreatedInvitedReroledDeleted()
    {
        auto rest = nrConsoleClient(m_server, m_admin);
        NRUserListModel users(rest.get());
        attachTester(&users);
        QSignalSpy created(&users, &NRUserListModel::userCreated);
        QSignalSpy invited(&users, &NRUserListModel::userInvited);
        // With a password the user is created; with an empty one the user is invited instead.
        // userInvited carries the new ID and a second value of at least 20 characters.
        users.createUser(QStringLiteral("tech@users.test"), QStringLiteral("Tech One"), QStringLiteral("Technician"),
                         QStringLiteral("a-long-password"));
        QVERIFY(created.wait(kWaitMs));
        users.createUser(QStringLiteral("invitee@users.test"), QStringLiteral("Invitee"), QStringLiteral("Viewer"), QString());
        QVERIFY(invited.wait(kWaitMs));
        const QString inviteeId = invited.at(0).at(0).toString();
        QVERIFY(invited.at(0).at(1).toString().size() >= 20);
        QVERIFY(settle(users));
        using R = NRUserListModel::Roles;
        QStringList emails;
        for (int i = 0; i < users.rowCount(); ++i)
            emails << users.data(users.index(i), int(R::EmailRole)).toString();
        QVERIFY(emails.contains(QStringLiteral("invitee@users.test")));
        const int row = int(emails.indexOf(QStringLiteral("tech@users.test")));
        QCOMPARE(users.data(users.index(row), int(R::NameRole)).toString(), QStringLiteral("Tech One"));
        QCOMPARE(users.data(users.index(row), int(R::IsActiveRole)).toBool(), true);

        // The same e-mail again: the create fails in errorMessage.
        users.createUser(QStringLiteral("tech@users.test"), QString(), QStringLiteral("Technician"), QStringLiteral("x"));
        QVERIFY(QTest::qWaitFor([&] { return !users.errorMessage().isEmpty(); }, kWaitMs));
        QVERIFY(users.errorMessage().startsWith(QLatin1String("Could not create the user. ")));

        QSignalSpy reroled(&users, &NRUserListModel::userRoleChanged);
        users.changeRole(inviteeId, QStringLiteral("Technician"));
        QVERIFY(reroled.wait(kWaitMs));
        QSignalSpy roleFailed(&users, &NRUserListModel::userRoleChangeFailed);
        // An OrgAdmin may not give SuperAdmin, so the server refuses.
        users.changeRole(inviteeId, QStringLiteral("SuperAdmin")); // an OrgAdmin does not give it
        QVERIFY(roleFailed.wait(kWaitMs));
        QCOMPARE(roleFailed.at(0).at(0).toString(), QStringLiteral("Could not change the role. You do not have permission to do this."));

        QSignalSpy deleted(&users, &NRUserListModel::userDeleted);
        users.deleteUser(inviteeId);
        QVERIFY(deleted.wait(kWaitMs));
        QVERIFY(settle(users));
        for (int i = 0; i < users.rowCount(); ++i)
            QVERIFY(users.data(users.index(i), int(R::IdRole)).toString() != inviteeId);
        const auto audit = m_server.get(QStringLiteral("/audit-logs?action=USER_DELETED"), NRTestServer::bearer(m_admin));
        // Exactly one, since this is the only user deletion in the suite.
        QCOMPARE(audit.data().value(QStringLiteral("total")).toInt(), 1);

        // A Viewer reads neither the user list nor changes it.
        auto viewer = nrConsoleUser(m_server, m_admin, QStringLiteral("viewer@users.test"), QStringLiteral("Viewer"));
        NRUserListModel asViewer(viewer.rest.get());
        // A Viewer's fetch ends with an error message in place of rows.
        asViewer.fetch();
        QVERIFY(settle(asViewer));
        QCOMPARE(asViewer.errorMessage(), QStringLiteral("You do not have permission to view this list."));
        QSignalSpy viewerDelete(&asViewer, &NRUserListModel::userDeleteFailed);
        // The ID comes from the administrator's model, so the refusal is over permission, not an
        // unknown user.
        asViewer.deleteUser(users.data(users.index(0), int(R::IdRole)).toString());
        QVERIFY(viewerDelete.wait(kWaitMs));
        QCOMPARE(viewerDelete.at(0).at(0).toString(), QStringLiteral("Could not delete the user. You do not have permission to do this."));
    }

    void dashboardCounters()
    {
        // Its own organisation: 3 online (one at 80 %, one at 79.9 %, one at
        // "95"), one "online" in lower case, one offline; one active session.
        auto org = nrConsoleUser(m_server, m_admin, QStringLiteral("dash@org.test"), QStringLiteral("OrgAdmin"), true);
        // Online counts only "ONLINE" in upper case: d1 to d3 make 3, and d4 falls among the 2
        // offline. The warning count of 1 is d1 alone: 80 counts, 79.9 is below, and the string
        // "95" is not counted.
        const QStringList ids = nrSeed(
            m_server, org.token, "devices",
            {QJsonObject{{QStringLiteral("hostname"), QStringLiteral("d1")}, {QStringLiteral("status"), QStringLiteral("ONLINE")}, {QStringLiteral("cpuUsage"), 80}},
             QJsonObject{{QStringLiteral("hostname"), QStringLiteral("d2")}, {QStringLiteral("status"), QStringLiteral("ONLINE")}, {QStringLiteral("cpuUsage"), 79.9}},
             QJsonObject{{QStringLiteral("hostname"), QStringLiteral("d3")}, {QStringLiteral("status"), QStringLiteral("ONLINE")}, {QStringLiteral("cpuUsage"), QStringLiteral("95")}},
             QJsonObject{{QStringLiteral("hostname"), QStringLiteral("d4")}, {QStringLiteral("status"), QStringLiteral("online")}, {QStringLiteral("cpuUsage"), 99}},
             QJsonObject{{QStringLiteral("hostname"), QStringLiteral("d5")}, {QStringLiteral("status"), QStringLiteral("OFFLINE")}, {QStringLiteral("cpuUsage"), 99}}});
        nrSeed(m_server, org.token, "sessions",
               {QJsonObject{{QStringLiteral("deviceId"), ids[0]}, {QStringLiteral("status"), QStringLiteral("ACTIVE")}}});
        NRDashboardData dashboard(org.rest.get());
        NRSignalLog log;
        log.watch(&dashboard, &NRDashboardData::loadingChanged, QStringLiteral("loading"));
        log.watch(&dashboard, &NRDashboardData::dataChanged, QStringLiteral("data"));
        log.watch(&dashboard, &NRDashboardData::errorMessageChanged, QStringLiteral("error"));
        dashboard.refresh();
        // A refresh while one is running is ignored. Loading toggles on and off once, followed by
        // data.
        dashboard.refresh(); // running: nothing
        QVERIFY(settle(dashboard));
        QCOMPARE(log.take(), (QStringList{"loading", "loading", "data"}));
        QCOMPARE(dashboard.totalDevices(), 5);
        QCOMPARE(dashboard.onlineDevices(), 3);
        QCOMPARE(dashboard.offlineDevices(), 2);
        QCOMPARE(dashboard.warningDevices(), 1);
        QCOMPARE(dashboard.activeSessions(), 1);

        // Only the session request fails: the device counters still update.
        QVERIFY(nrScriptAnswer(m_server, org.token, QStringLiteral("/sessions"), 503));
        dashboard.refresh();
        QVERIFY(settle(dashboard));
        QCOMPARE(dashboard.errorMessage(), QStringLiteral("Failed to fetch session data"));
        QCOMPARE(dashboard.onlineDevices(), 3);
        QCOMPARE(dashboard.activeSessions(), 1);
        QCOMPARE(log.take(), (QStringList{"loading", "error", "loading", "data"}));

        // Sign-out during a refresh: zero at once, late replies change nothing.
        QVERIFY(nrScriptAnswer(m_server, org.token, QStringLiteral("/devices"), 0, {}, true));
        dashboard.refresh();
        dashboard.clear();
        QVERIFY(!dashboard.loading());
        QCOMPARE(dashboard.totalDevices(), 0);
        QVERIFY(QTest::qWaitFor([&] { return nrReleaseHeld(m_server, org.token) == 1; }, kWaitMs));
        auto probe = org.rest->get(QStringLiteral("/devices"));
        QVERIFY(QTest::qWaitFor([&] { return probe.isFinished(); }, kWaitMs));
        QCoreApplication::processEvents();
        QCOMPARE(dashboard.totalDevices(), 0);
        QCOMPARE(dashboard.activeSessions(), 0);
    }
};

// No window is shown, so the test runs without a GUI application object.
QTEST_GUILESS_MAIN(TestConsoleActivity)
#include "tst_console_activity.moc"
