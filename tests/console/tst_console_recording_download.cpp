// Saving a recording through the signed-in REST client against the reference
// server: the file that arrives, transfers that fail or break off (no file
// under the chosen name, an older file left alone), an access token that
// expired before the download, and the recording pager during a fetch.
#include "Console/NRRecordingListModel.h"

#include "NRConsoleTestKit.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QUrl>

using namespace Norvik::Hub;

namespace {

// Upper bound for each wait, long enough for the reference server to stream a whole recording.
constexpr int kWaitMs = 20000;

// Deterministic 400000-byte pattern, rebuilt on each call so the seeded recording and the
// downloaded file can be compared; for example i = 300 gives 9300 ^ 1 = 9301, whose low byte 85 is
// stored.
QByteArray recordingBytes()
{
    QByteArray bytes;
    bytes.reserve(400000);
    for (int i = 0; i < 400000; ++i)
        bytes.append(char((i * 31) ^ (i >> 8)));
    return bytes;
}

// A missing or unreadable file reads as an empty array, which never equals the seeded recording.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

// Downloads recordings through NRRecordingListModel from a reference server started once in
// initTestCase; every file lands in one temporary folder that each test leaves empty.
class TestConsoleRecordingDownload : public QObject
{
    Q_OBJECT

private:
    // Shared by all tests except the token-expiry test, which starts a server of its own.
    NRTestServer m_server;
    QString m_admin;
    QString m_device;
    QString m_recorded; // a session with the seeded bytes
    QString m_cut;      // its transfer breaks off after 64 KiB
    QString m_plain;    // no recording
    // Removed together with its contents when the test object is destroyed.
    QTemporaryDir m_dir;

    // Builds a TERMINATED session for the device; keys in extra are inserted afterwards, so they
    // override the two defaults. Gives an empty id if seeding returned none.
    QString seedSession(const NRTestServer &server, const QString &token, const QString &device, const QJsonObject &extra)
    {
        QJsonObject s{{QStringLiteral("deviceId"), device}, {QStringLiteral("status"), QStringLiteral("TERMINATED")}};
        for (auto it = extra.begin(); it != extra.end(); ++it)
            s.insert(it.key(), it.value());
        const QStringList ids = nrSeed(server, token, "sessions", {s});
        return ids.isEmpty() ? QString() : ids.first();
    }

    // Runs one download to its end; the first signal's arguments.
    QList<QVariant> runDownload(NRRecordingListModel &model, const QString &id, const QString &target, bool &succeeded)
    {
        // Both spies exist before downloadTo, so a signal emitted at once inside the call (empty
        // id, relative path) is still caught.
        QSignalSpy finished(&model, &NRRecordingListModel::downloadFinished);
        QSignalSpy failed(&model, &NRRecordingListModel::downloadFailed);
        model.downloadTo(id, target);
        // On timeout the list is empty and succeeded is left untouched; callers must check for
        // that.
        if (!QTest::qWaitFor([&] { return finished.count() + failed.count() > 0; }, kWaitMs))
            return {};
        // The finished signal decides success; otherwise the failed signal's arguments are
        // returned.
        succeeded = finished.count() == 1;
        return succeeded ? finished.first() : failed.first();
    }

    bool onlyFiles(const QStringList &expected)
    {
        // Hidden and system entries are listed too, so a leftover partial file with such
        // attributes would also fail the check.
        QStringList names = QDir(m_dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System);
        names.sort();
        QStringList want = expected;
        want.sort();
        if (names != want)
            qWarning() << "files" << names << "expected" << want;
        return names == want;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QVERIFY2(m_server.start(), qPrintable(m_server.output()));
        m_admin = m_server.adminToken();
        // Indexes [0] directly, so it expects the device seed to return one id.
        m_device = nrSeed(m_server, m_admin, "devices", {QJsonObject{{QStringLiteral("hostname"), QStringLiteral("pc-rec")}}})[0];
        // The seeding request carries JSON, so the recording bytes go in as Base64 text.
        const QString bytes = QString::fromLatin1(recordingBytes().toBase64());
        m_recorded = seedSession(m_server, m_admin, m_device,
                                 {{QStringLiteral("recordingPath"), QStringLiteral("rec/one.nrrec")},
                                  {QStringLiteral("recordingBase64"), bytes}});
        // Same bytes, but the server cuts the transfer after 65536 of the 400000 bytes.
        m_cut = seedSession(m_server, m_admin, m_device,
                            {{QStringLiteral("recordingPath"), QStringLiteral("rec/cut.nrrec")},
                             {QStringLiteral("recordingBase64"), bytes},
                             {QStringLiteral("recordingCutAfter"), 65536}});
        m_plain = seedSession(m_server, m_admin, m_device, {});
        // Every later test needs all three sessions.
        QVERIFY(!m_recorded.isEmpty() && !m_cut.isEmpty() && !m_plain.isEmpty());
    }

    void savesTheRecording_data()
    {
        QTest::addColumn<bool>("asUrl");
        QTest::newRow("path") << false;
        QTest::newRow("file URL") << true;
    }

    void savesTheRecording()
    {
        QFETCH(bool, asUrl);
        // The URL case uses a name containing a blank, so the model has to turn the file URL back
        // into the same local path.
        const QString target = m_dir.filePath(asUrl ? QStringLiteral("by url.nrrec") : QStringLiteral("by-path.nrrec"));
        auto rest = nrConsoleClient(m_server, m_admin);
        NRRecordingListModel model(rest.get());
        bool ok = false;
        const auto args = runDownload(model, m_recorded, asUrl ? QUrl::fromLocalFile(target).toString() : target, ok);
        // On failure, the second argument of the failed signal is the reason shown.
        QVERIFY2(ok, qPrintable(args.value(1).toString()));
        QCOMPARE(args.at(0).toString(), m_recorded);
        // The finished signal reports the local path in native separators, even when the target
        // was given as a URL.
        QCOMPARE(args.at(1).toString(), QDir::toNativeSeparators(target));
        QVERIFY(readAll(target) == recordingBytes());
        QVERIFY(QFile::remove(target));
        // After removing the saved file the folder must be empty, so no temporary file was left
        // behind.
        QVERIFY(onlyFiles({}));
    }

    // Every failure leaves no file under the chosen name, and a file that
    // was there before keeps its bytes.
    void failuresLeaveNoFile_data()
    {
        QTest::addColumn<QString>("which");
        QTest::addColumn<QString>("token");
        QTest::addColumn<bool>("preexisting");
        QTest::addColumn<QString>("reason");
        const QString unreachable = QStringLiteral("Cannot reach the server. Check your network connection.");
        // A transfer that breaks off is reported with the same text as an unreachable server.
        QTest::newRow("cut transfer") << "cut" << "admin" << false << unreachable;
        QTest::newRow("cut transfer over an older file") << "cut" << "admin" << true << unreachable;
        QTest::newRow("no recording") << "plain" << "admin" << false
                                      << QStringLiteral("It no longer exists. Refresh and try again.");
        // Rejected token with an older file in place: the file must keep its bytes.
        QTest::newRow("signed out") << "recorded" << "bad" << true
                                    << QStringLiteral("Your sign-in has expired. Please sign in again.");
        QTest::newRow("relative path") << "recorded" << "relative" << false
                                       << QStringLiteral("Choose a file to save the recording to.");
        QTest::newRow("folder") << "recorded" << "folder" << false
                                << QStringLiteral("Choose a file to save the recording to.");
        // An empty session id fails with its own text before anything is fetched.
        QTest::newRow("no session") << "" << "admin" << false << QStringLiteral("There is no recording to download.");
    }

    void failuresLeaveNoFile()
    {
        QFETCH(QString, which);
        QFETCH(QString, token);
        QFETCH(bool, preexisting);
        QFETCH(QString, reason);
        const QString target = m_dir.filePath(QStringLiteral("failed.nrrec"));
        const QByteArray older("older recording");
        // The older file is written and closed at the end of this block, before the download
        // starts.
        if (preexisting) {
            QFile f(target);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(older);
        }
        // Every row except "bad" signs in as admin.
        auto rest = nrConsoleClient(m_server, token == QLatin1String("bad") ? QStringLiteral("not-a-token") : m_admin);
        NRRecordingListModel model(rest.get());
        const QString id = which == QLatin1String("cut")     ? m_cut
                           : which == QLatin1String("plain") ? m_plain
                           : which.isEmpty()                 ? QString()
                                                             : m_recorded;
        const QString given = token == QLatin1String("relative") ? QStringLiteral("rel/failed.nrrec")
                              : token == QLatin1String("folder") ? m_dir.path()
                                                                 : target;
        // Starts true, so only a failed signal can make the !ok check pass; a timeout is caught by
        // the isEmpty check.
        bool ok = true;
        const auto args = runDownload(model, id, given, ok);
        QVERIFY(!args.isEmpty());
        QVERIFY(!ok);
        // The failed signal echoes the id it was given, even an empty one.
        QCOMPARE(args.at(0).toString(), id);
        QCOMPARE(args.at(1).toString(), reason);
        if (preexisting) {
            // The older file still holds its own bytes, not the partial download.
            QCOMPARE(readAll(target), older);
            QVERIFY(QFile::remove(target));
        }
        QVERIFY(onlyFiles({}));
    }

    // The access token expired before the download: it is renewed once with
    // the refresh token, and the download goes through.
    void expiredAccessTokenIsRenewed()
    {
        // Own server with a short access-token lifetime, so the shared server's tokens are not
        // affected.
        NRTestServer shortLived;
        NRTestServer::Options options;
        options.extraArguments = {QStringLiteral("--access-token-ttl"), QStringLiteral("2")};
        QVERIFY2(shortLived.start(options), qPrintable(shortLived.output()));
        // Each seeding step with a token of its own, so that a slow machine
        // does not see it expire on the way.
        const auto signIn = [&shortLived] {
            // Each call signs in again and returns the reply's data object with a fresh token
            // pair.
            return shortLived.post(QStringLiteral("/auth/login"), {{QStringLiteral("email"), shortLived.adminEmail()},
                                                                   {QStringLiteral("password"), shortLived.adminPassword()}})
                .data();
        };
        // value(0) instead of [0], so a failed seed gives an empty id that the next check reports.
        const QString device = nrSeed(shortLived, signIn().value(QStringLiteral("accessToken")).toString(), "devices",
                                      {QJsonObject{{QStringLiteral("hostname"), QStringLiteral("pc-ttl")}}}).value(0);
        QVERIFY(!device.isEmpty());
        const QString id = seedSession(shortLived, signIn().value(QStringLiteral("accessToken")).toString(), device,
                                       {{QStringLiteral("recordingPath"), QStringLiteral("ttl.nrrec")},
                                        {QStringLiteral("recordingBase64"), QString::fromLatin1(recordingBytes().toBase64())}});
        QVERIFY(!id.isEmpty());
        // The client gets the newest pair, so the refresh token is as fresh as possible.
        const QJsonObject login = signIn();
        const QString access = login.value(QStringLiteral("accessToken")).toString();
        const QString refresh = login.value(QStringLiteral("refreshToken")).toString();
        QVERIFY(!access.isEmpty() && !refresh.isEmpty());
        // Until the server itself refuses the token.
        QVERIFY(QTest::qWaitFor([&] { return shortLived.get(QStringLiteral("/sessions"), NRTestServer::bearer(access)).status == 401; },
                                kWaitMs));

        auto rest = nrConsoleClient(shortLived, access);
        // Without a refresh token the client could not renew and the download would fail.
        rest->setRefreshToken(refresh);
        QSignalSpy renewed(rest.get(), &Norvik::Network::NRRestClient::tokensRefreshed);
        NRRecordingListModel model(rest.get());
        const QString target = m_dir.filePath(QStringLiteral("renewed.nrrec"));
        bool ok = false;
        const auto args = runDownload(model, id, target, ok);
        QVERIFY2(ok, qPrintable(args.value(1).toString()));
        // Exactly one renewal: the expired token is replaced once and the request is retried with
        // the new one.
        QCOMPARE(renewed.count(), 1);
        QVERIFY(rest->accessToken() != access);
        QVERIFY(readAll(target) == recordingBytes());
        QVERIFY(QFile::remove(target));
    }

    // The recordings are fetched one request at a time: a page change during
    // a fetch is ignored, so the pager never names a page whose rows do not come.
    void pagerIgnoredDuringFetch()
    {
        // A separate OrgAdmin whose listing the test expects to hold just the 25 sessions seeded
        // below.
        auto other = nrConsoleUser(m_server, m_admin, QStringLiteral("pager@rec.test"), QStringLiteral("OrgAdmin"), true);
        const QString device = nrSeed(m_server, other.token, "devices",
                                      {QJsonObject{{QStringLiteral("hostname"), QStringLiteral("pc-pager")}}}).value(0);
        QJsonArray sessions;
        // Distinct paths and start times one second apart for each of the 25 sessions.
        for (int i = 0; i < 25; ++i)
            sessions.append(QJsonObject{{QStringLiteral("deviceId"), device},
                                        {QStringLiteral("recordingPath"), QStringLiteral("p/%1").arg(i)},
                                        {QStringLiteral("startedAt"), 1700000000000.0 + i * 1000}});
        QCOMPARE(nrSeed(m_server, other.token, "sessions", sessions).size(), 25);

        NRRecordingListModel model(other.rest.get());
        model.fetch();
        QVERIFY(QTest::qWaitFor([&] { return !model.loading(); }, kWaitMs));
        // 25 rows at 20 per page give two pages: 20 rows, then 5.
        QCOMPARE(model.totalPages(), 2);
        QCOMPARE(model.rowCount(), 20);

        // Asks the server to hold the next request to the recordings listing until it is released.
        QVERIFY(nrScriptAnswer(m_server, other.token, QStringLiteral("/sessions/recordings"), 0, {}, true));
        QSignalSpy pageSpy(&model, &NRPagedListModel::pageChanged);
        model.refresh();
        QVERIFY(model.loading());
        // The refresh request is now held, so the model is still loading.
        QVERIFY(nrWaitHeld(m_server, other.token, 1));
        // nextPage during the fetch is ignored: the page stays 1 and pageChanged is not emitted.
        model.nextPage();
        QCOMPARE(model.page(), 1);
        QCOMPARE(pageSpy.count(), 0);
        // Exactly one request was held and is now answered.
        QCOMPARE(nrReleaseHeld(m_server, other.token), 1);
        QVERIFY(QTest::qWaitFor([&] { return !model.loading(); }, kWaitMs));
        QCOMPARE(model.page(), 1);
        QCOMPARE(model.rowCount(), 20);

        // Once the fetch is over, the pager works again, both ways.
        model.nextPage();
        // With no fetch running, nextPage takes effect at once and loads the remaining 5 rows.
        QCOMPARE(model.page(), 2);
        QVERIFY(QTest::qWaitFor([&] { return !model.loading(); }, kWaitMs));
        QCOMPARE(model.rowCount(), 5);
        // prevPage switches to page 1 at once and starts another fetch.
        model.prevPage();
        QCOMPARE(model.page(), 1);
        model.prevPage(); // during the fetch: ignored
        QCOMPARE(model.page(), 1);
        QVERIFY(QTest::qWaitFor([&] { return !model.loading(); }, kWaitMs));
        QCOMPARE(model.rowCount(), 20);
    }
};

QTEST_GUILESS_MAIN(TestConsoleRecordingDownload)
#include "tst_console_recording_download.moc"
