// The updater against the reference server and real release files: signed
// manifests (test key), tar archives, bsdiff patches, a private install folder
// and a stand-in for systemd on the test's own bus.
#include "Agent/NRAutoUpdater.h"
#include "Agent/NRInstallRecord.h"
#include "Agent/NRManifestVerifier.h"
#include "Agent/NRSystemdUnitControl.h"
#include "Agent/NRUpdateInstaller.h"
#include "NRFakeSystemd.h"
#include "NRReleaseFactory.h"
#include "NRTestServer.h"
#include "Norvik/Core/NRConfig.h"
#include "Norvik/Core/NRLogger.h"
#include "Norvik/Network/NRRestClient.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTest>
#include <QThreadPool>

using namespace Norvik::Agent;
using Norvik::Network::NRRestClient;

namespace {

// kRunning is the version the fake install runs, and kNext is the update offered to it; most rows
// publish kNext.
const QString kRunning = QStringLiteral("1.0.0");
const QString kNext = QStringLiteral("1.1.0");

// Takes the array by value and toggles the lowest bit of one byte, giving a copy that differs in
// exactly that byte.
QByteArray flipped(QByteArray bytes, qsizetype at)
{
    bytes[at] = char(bytes.at(at) ^ 0x01);
    return bytes;
}

} // namespace

class TestAutoUpdater : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void offers_data();
    void offers();
    void newerByNumbersNotText();
    void noReleaseKeyRefusesEveryOffer();

    void applySwitchesAndRequestsRestart();
    void failedRestartSwitchesBack();
    void applyNeedsTheVersionedLayout();
    void rollbackReturnsAndStopsAfterThree();
    void rollbackRefusesAChangedBackup();
    void rollbackWithoutRecordFails();

private:
    // Each value is one offers() data row; it is stored in the table as an int and cast back in
    // the switch.
    enum class Row {
        GoodFull, GoodPatch, FlipFile, FlipPatch, FlipManifest, FlipSignature, ForeignKey, NoManifest,
        Older, Same, ReplayedAsNewer, BelowHighest, WrongSize, WrongPatchOutput, PatchFromOther,
        PathOtherHost, PathNetwork, PathDotDot,
    };
    void publishGood(bool withPatch);
    void setOverride(const QJsonObject &members);
    QString newLog();
    void makeInstall();
    std::unique_ptr<NRAutoUpdater> makeUpdater();
    // Checks, and when offered downloads, until the updater rests.
    void checkAndDownload(NRAutoUpdater &updater, bool download = true);

    NRTestServer m_server;
    QString m_adminToken;
    NRTestServer::Device m_device;
    std::unique_ptr<NRReleaseFactory> m_factory;
    std::unique_ptr<NRRestClient> m_client;
    std::unique_ptr<NRFakeSystemd> m_systemd;
    QString m_work, m_updates, m_root, m_logPath;
    // Byte length of the log already returned by newLog(), so each call yields only newer records.
    qint64 m_logOffset = 0;
    QHash<QString, QByteArray> m_archive; // by version; "1.1.0-other" differs from 1.1.0
    // m_patch turns the 1.0.0 archive into 1.1.0; m_wrongPatch turns it into the 1.1.0-other
    // archive, whose hash differs.
    QByteArray m_patch, m_wrongPatch;
};

// Builds all release files once for the whole run, then starts the server on the published folder
// and registers a device whose secret the REST client uses. It also sets up the fake systemd and
// the log file that newLog() reads.
void TestAutoUpdater::initTestCase()
{
    m_work = qEnvironmentVariable("NORVIK_TEST_TMP") + QStringLiteral("/updater");
    m_updates = m_work + QStringLiteral("/published");
    QDir().mkpath(m_updates);
    m_factory = std::make_unique<NRReleaseFactory>(m_work + QStringLiteral("/factory"));
    for (const auto &[version, variant] : {std::pair{QStringLiteral("1.0.0"), 0}, {QStringLiteral("1.1.0"), 1},
                                           {QStringLiteral("0.9.0"), 2}, {QStringLiteral("1.2.0"), 3}}) {
        const QString folder = m_factory->makeVersionFolder(m_work + QStringLiteral("/build"), version, variant);
        m_archive[version] = m_factory->makeArchive(folder, m_work + QStringLiteral("/archives/") + version + ".tar");
        QVERIFY(!m_archive[version].isEmpty());
    }
    // Same version with a different variant gives a second, different 1.1.0 tar, used only as the
    // target of the wrong patch.
    const QString other = m_factory->makeVersionFolder(m_work + QStringLiteral("/other"), kNext, 5);
    m_archive[QStringLiteral("1.1.0-other")] = m_factory->makeArchive(other, m_work + QStringLiteral("/archives/other.tar"));
    m_patch = m_factory->makePatch(m_work + "/archives/1.0.0.tar", m_work + "/archives/1.1.0.tar");
    m_wrongPatch = m_factory->makePatch(m_work + "/archives/1.0.0.tar", m_work + "/archives/other.tar");
    QVERIFY(!m_patch.isEmpty() && !m_wrongPatch.isEmpty());
    // The versions differ in only a few bytes, so a working bsdiff patch must come out smaller
    // than the full archive.
    QVERIFY(m_patch.size() < m_archive[kNext].size());

    NRTestServer::Options options;
    // The server is pointed at the folder that publish() and publishPatch() write into.
    options.extraArguments = {QStringLiteral("--updates-dir"), m_updates};
    QVERIFY2(m_server.start(options), qPrintable(m_server.output()));
    m_adminToken = m_server.adminToken();
    m_device = m_server.registerDevice(m_adminToken, QStringLiteral("pc-update"));
    QVERIFY(!m_device.secret.isEmpty());
    m_client = std::make_unique<NRRestClient>();
    m_client->setBaseUrl(m_server.apiUrl());
    m_client->setDeviceSecret(m_device.secret);

    m_systemd = std::make_unique<NRFakeSystemd>();
    QVERIFY(m_systemd->isRegistered());
    m_logPath = m_work + QStringLiteral("/test.log");
    QVERIFY(Norvik::Core::NRLogger::instance()->setLogFile(m_logPath));
}

void TestAutoUpdater::cleanupTestCase()
{
    m_systemd.reset();
    m_client.reset();
    m_server.stop();
    // Verification and install run on pool threads; end them before the leak
    // check, which otherwise races OpenSSL's per-thread state being freed.
    QThreadPool::globalInstance()->waitForDone();
}

// Runs before every test. It empties the published folder, resets the server's offer override and
// the fake systemd failure, and deletes the updater's downloads and install record from the
// machine store folder. It then builds a fresh install and moves the log offset to the end, so
// each test reads only its own records.
void TestAutoUpdater::init()
{
    QDir(m_updates).removeRecursively();
    QDir().mkpath(m_updates);
    setOverride({});
    m_systemd->setFailure({});
    const QString machine = QFileInfo(Norvik::Core::NRConfig::defaultMachineStorePath()).absolutePath();
    QDir(machine + QStringLiteral("/updates")).removeRecursively();
    QFile::remove(machine + QStringLiteral("/update-record.json"));
    makeInstall();
    newLog();
}

// The static counter gives each test its own install-N folder instead of reusing one that an
// earlier test switched. The layout is versions/1.0.0, its kept archive versions/1.0.0.tar, and a
// relative current link to versions/1.0.0.
void TestAutoUpdater::makeInstall()
{
    static int n = 0;
    m_root = m_work + QStringLiteral("/install-%1").arg(++n);
    m_factory->makeVersionFolder(m_root + QStringLiteral("/versions"), kRunning, 0);
    NRReleaseFactory::writeFile(m_root + QStringLiteral("/versions/1.0.0.tar"), m_archive[kRunning]);
    QVERIFY(QFile::link(QStringLiteral("versions/1.0.0"), m_root + QStringLiteral("/current")));
}

// Each test gets a new updater running 1.0.0 from the current install folder, which talks to the
// fake systemd over the session bus.
std::unique_ptr<NRAutoUpdater> TestAutoUpdater::makeUpdater()
{
    auto updater = std::make_unique<NRAutoUpdater>(m_client.get());
    updater->setCurrentVersion(QVersionNumber::fromString(kRunning));
    // As the process sees itself: the link already resolved.
    updater->setProgramPath(m_root + QStringLiteral("/versions/1.0.0/") + NRReleaseFactory::kProgram);
    updater->setServiceControl(new NRSystemdUnitControl(QDBusConnection::sessionBus()));
    return updater;
}

// Returns the log text written since the previous call and advances the offset to the file's
// current length.
QString TestAutoUpdater::newLog()
{
    const QByteArray all = NRReleaseFactory::readFile(m_logPath);
    const QString fresh = QString::fromUtf8(all.mid(m_logOffset));
    m_logOffset = all.size();
    return fresh;
}

// Sends the members to the server's test endpoint as the admin; init sends an empty object before
// each test, and any status other than 200 fails the test.
void TestAutoUpdater::setOverride(const QJsonObject &members)
{
    const auto reply = m_server.post(QStringLiteral("/test/updates/offer"), members, NRTestServer::bearer(m_adminToken));
    QCOMPARE(reply.status, 200);
}

// Publishes a correct full 1.1.0 release signed with the test key. When asked, it adds a
// from-1.0.0 patch whose manifest also carries the patch's own hash.
void TestAutoUpdater::publishGood(bool withPatch)
{
    const QByteArray manifest = NRReleaseFactory::manifest(kNext, m_archive[kNext]);
    NRReleaseFactory::publish(m_updates, kNext, m_archive[kNext], manifest,
                              m_factory->sign(manifest, NRReleaseFactory::testPrivateKey()));
    if (withPatch) {
        const QByteArray patched = NRReleaseFactory::manifest(kNext, m_archive[kNext], kRunning, m_patch);
        NRReleaseFactory::publishPatch(m_updates, kNext, kRunning, m_patch, patched,
                                       m_factory->sign(patched, NRReleaseFactory::testPrivateKey()));
    }
}

// Waits up to 20 s for the check to end and downloads only when it ended in Available, then waits
// up to 60 s for Verified or Failed.
void TestAutoUpdater::checkAndDownload(NRAutoUpdater &updater, bool download)
{
    updater.checkNow();
    QTRY_VERIFY_WITH_TIMEOUT(updater.state() != NRUpdateState::Checking, 20000);
    if (!download || updater.state() != NRUpdateState::Available)
        return;
    updater.downloadUpdate();
    QTRY_VERIFY_WITH_TIMEOUT(updater.state() == NRUpdateState::Verified || updater.state() == NRUpdateState::Failed,
                             60000);
}

// Each row names a published setup and its expected outcome: whether updateAvailable fires, the
// final state as an int, an updateFailed message fragment, a log fragment, and whether the delta
// patch was downloaded. The wrong-patch-output and patchFrom rows end Verified with no failure, so
// those problems are expected in the log only.
void TestAutoUpdater::offers_data()
{
    QTest::addColumn<int>("row");
    QTest::addColumn<bool>("offered");
    QTest::addColumn<int>("finalState");
    QTest::addColumn<QString>("failure");  // updateFailed text ("" none)
    QTest::addColumn<QString>("logText");  // a record that must be in the log
    QTest::addColumn<bool>("patchUsed");

    // The states go into int columns, so they are cast here and compared as ints in offers().
    const int verified = int(NRUpdateState::Verified), failed = int(NRUpdateState::Failed), idle = int(NRUpdateState::Idle);
    const QString mismatch = QStringLiteral("SHA-256 hash mismatch");
    QTest::newRow("good full") << int(Row::GoodFull) << true << verified << "" << "Update verified successfully" << false;
    QTest::newRow("good patch") << int(Row::GoodPatch) << true << verified << "" << "Delta patch applied" << true;
    QTest::newRow("file byte flipped") << int(Row::FlipFile) << true << failed << mismatch << "Hash verification failed" << false;
    QTest::newRow("patch byte flipped") << int(Row::FlipPatch) << true << failed << mismatch << "Hash verification failed" << true;
    QTest::newRow("manifest byte flipped") << int(Row::FlipManifest) << false << idle << "" << "signature does not verify" << false;
    QTest::newRow("signature byte flipped") << int(Row::FlipSignature) << false << idle << "" << "signature does not verify" << false;
    QTest::newRow("foreign key") << int(Row::ForeignKey) << false << idle << "" << "signature does not verify" << false;
    QTest::newRow("no manifest") << int(Row::NoManifest) << false << idle << "" << "no signed manifest" << false;
    QTest::newRow("older") << int(Row::Older) << false << idle << "" << "Server version is not newer" << false;
    QTest::newRow("same") << int(Row::Same) << false << idle << "" << "Server version is not newer" << false;
    QTest::newRow("older release offered as newer") << int(Row::ReplayedAsNewer) << false << idle << ""
                                                    << "is not the offered one" << false;
    QTest::newRow("below highest installed") << int(Row::BelowHighest) << false << idle << ""
                                             << "below the highest version ever installed" << false;
    QTest::newRow("wrong size") << int(Row::WrongSize) << true << failed << "Download exceeded the expected size"
                                << "Full download failed" << false;
    QTest::newRow("wrong patch output") << int(Row::WrongPatchOutput) << true << verified << ""
                                        << "Patched binary hash mismatch" << true;
    QTest::newRow("patchFrom not the running version") << int(Row::PatchFromOther) << true << verified << ""
                                                       << "not vouched for" << false;
    QTest::newRow("download path to another host") << int(Row::PathOtherHost) << false << idle << ""
                                                   << "not under the API base" << false;
    QTest::newRow("download path to a network path") << int(Row::PathNetwork) << false << idle << ""
                                                     << "not under the API base" << false;
    QTest::newRow("download path climbing out") << int(Row::PathDotDot) << false << idle << ""
                                                << "not under the API base" << false;
}

void TestAutoUpdater::offers()
{
    QFETCH(int, row);
    QFETCH(bool, offered);
    QFETCH(int, finalState);
    QFETCH(QString, failure);
    QFETCH(QString, logText);
    QFETCH(bool, patchUsed);

    const QString key = NRReleaseFactory::testPrivateKey();
    const QByteArray next = m_archive[kNext];
    // Sets up the published files and server override for the row before the updater is created.
    switch (Row(row)) {
    case Row::GoodFull: publishGood(false); break;
    case Row::GoodPatch: publishGood(true); break;
    case Row::FlipFile:
        publishGood(false);
        // Replaces the archive after publishing, so the manifest and signature stay valid but the
        // file's hash no longer matches.
        NRReleaseFactory::writeFile(m_updates + "/1.1.0/agent.tar", flipped(next, next.size() / 2));
        break;
    case Row::FlipPatch:
        publishGood(true);
        NRReleaseFactory::writeFile(m_updates + "/1.1.0/from-1.0.0/agent.patch", flipped(m_patch, m_patch.size() / 2));
        break;
    case Row::FlipManifest: {
        publishGood(false);
        const QByteArray m = NRReleaseFactory::readFile(m_updates + "/1.1.0/manifest.json");
        // Compact JSON puts the hex digest 9 bytes after the start of "sha256" (the six key
        // letters, a quote, a colon and a quote), so offset 12 hits the fourth hex digit and the
        // signed text changes.
        NRReleaseFactory::writeFile(m_updates + "/1.1.0/manifest.json", flipped(m, m.indexOf("sha256") + 12));
        break;
    }
    case Row::FlipSignature: {
        publishGood(false);
        const QByteArray s = NRReleaseFactory::readFile(m_updates + "/1.1.0/manifest.sig");
        // Flips a byte early in the signature while the manifest stays untouched.
        NRReleaseFactory::writeFile(m_updates + "/1.1.0/manifest.sig", flipped(s, 10));
        break;
    }
    case Row::ForeignKey: {
        const QByteArray m = NRReleaseFactory::manifest(kNext, next);
        // A well-formed manifest, signed with a newly generated key instead of the test key.
        NRReleaseFactory::publish(m_updates, kNext, next, m, m_factory->sign(m, m_factory->foreignPrivateKey()));
        break;
    }
    // A null manifest and signature make publish() write only agent.tar.
    case Row::NoManifest: NRReleaseFactory::publish(m_updates, kNext, next, QByteArray(), QByteArray()); break;
    case Row::Older:
    case Row::Same: {
        // Publishes 0.9.0 or the running 1.0.0 under its own version, with an override marking an
        // update available, so the refusal has to come from the updater's version comparison.
        const QString v = Row(row) == Row::Older ? QStringLiteral("0.9.0") : kRunning;
        const QByteArray m = NRReleaseFactory::manifest(v, m_archive[v]);
        NRReleaseFactory::publish(m_updates, v, m_archive[v], m, m_factory->sign(m, key));
        setOverride({{QStringLiteral("available"), true}});
        break;
    }
    case Row::ReplayedAsNewer: {
        const QByteArray m = NRReleaseFactory::manifest(QStringLiteral("0.9.0"), m_archive["0.9.0"]);
        // A correctly signed 0.9.0 manifest and archive placed in a 2.0.0 folder; the manifest
        // names 0.9.0 while it sits under 2.0.0.
        NRReleaseFactory::publish(m_updates, QStringLiteral("2.0.0"), m_archive["0.9.0"], m, m_factory->sign(m, key));
        break;
    }
    case Row::BelowHighest: {
        publishGood(false);
        NRInstallRecord record;
        // Records 1.2.0 as the highest version ever installed, at the path the updater reads, so
        // the 1.1.0 offer falls below that floor.
        record.highestInstalled = QVersionNumber(1, 2, 0);
        QVERIFY(record.save(makeUpdater()->recordPath()));
        break;
    }
    case Row::WrongSize: {
        // Signs a size 100 bytes below the real archive, so the full download runs past the
        // expected size.
        const QByteArray m = NRReleaseFactory::manifest(kNext, next, {}, {}, next.size() - 100);
        NRReleaseFactory::publish(m_updates, kNext, next, m, m_factory->sign(m, key));
        break;
    }
    case Row::WrongPatchOutput: {
        publishGood(false);
        // The patch manifest carries the real 1.1.0 hash, but the patch builds the other 1.1.0
        // tar. The patch matches its own signed hash, so only the patched output fails, and the
        // row still expects Verified with the correct archive.
        const QByteArray m = NRReleaseFactory::manifest(kNext, next, kRunning, m_wrongPatch);
        NRReleaseFactory::publishPatch(m_updates, kNext, kRunning, m_wrongPatch, m, m_factory->sign(m, key));
        break;
    }
    case Row::PatchFromOther: {
        publishGood(false);
        // The signed patchFrom says 0.9.0 while the patch sits under from-1.0.0; the row expects
        // the patch not to be downloaded.
        const QByteArray m = NRReleaseFactory::manifest(kNext, next, QStringLiteral("0.9.0"), m_patch);
        NRReleaseFactory::publishPatch(m_updates, kNext, kRunning, m_patch, m, m_factory->sign(m, key));
        break;
    }
    case Row::PathOtherHost:
        publishGood(false);
        // An absolute URL to another host in place of the full download path.
        setOverride({{QStringLiteral("downloadUrlFull"), QStringLiteral("http://127.0.0.2:9/updates/agent/1.1.0/full")}});
        break;
    case Row::PathNetwork:
        publishGood(false);
        // A scheme-relative URL, which names a host without a scheme.
        setOverride({{QStringLiteral("downloadUrlFull"), QStringLiteral("//127.0.0.2:9/updates/agent/1.1.0/full")}});
        break;
    case Row::PathDotDot:
        publishGood(true);
        // The parent-folder segments are percent-encoded in both upper and lower case, so they are
        // hidden from a plain text match; the row still expects refusal.
        setOverride({{QStringLiteral("downloadUrlPatch"), QStringLiteral("/updates/agent/1.1.0/%2E%2E/%2e%2e/patch")}});
        break;
    }

    // The updater is created after publishing, and its signals are watched before the check
    // starts.
    auto updater = makeUpdater();
    QSignalSpy available(updater.get(), &NRAutoUpdater::updateAvailable);
    QSignalSpy failures(updater.get(), &NRAutoUpdater::updateFailed);
    checkAndDownload(*updater);

    const QString log = newLog();
    QCOMPARE(available.count(), offered ? 1 : 0);
    QCOMPARE(int(updater->state()), finalState);
    QVERIFY2(log.contains(logText), qPrintable(log.right(3000)));
    QCOMPARE(log.contains(QStringLiteral("Downloading delta patch")), patchUsed);
    // A refused offer leaves no stored offer version and an empty download folder.
    if (!offered) {
        QVERIFY(updater->offer().version.isNull());
        QVERIFY(QDir(updater->updatesDir()).isEmpty());
    }
    if (failure.isEmpty()) {
        QCOMPARE(failures.count(), 0);
    } else {
        QCOMPARE(failures.count(), 1);
        // Argument 1 of updateFailed is the message; argument 0 names the stage, as the apply
        // tests check.
        QVERIFY2(failures.at(0).at(1).toString().contains(failure), qPrintable(failures.at(0).at(1).toString()));
        // Nothing that failed its checks stays behind.
        QVERIFY(QDir(updater->updatesDir()).isEmpty());
    }
    // Both the full path and the patch path must leave exactly the full 1.1.0 archive as
    // agent_1.1.0.
    if (finalState == int(NRUpdateState::Verified))
        QCOMPARE(NRReleaseFactory::readFile(updater->updatesDir() + "/agent_1.1.0"), next);
    // Nothing is installed or switched by checks and downloads.
    QCOMPARE(NRUpdateInstaller::currentTarget(NRInstallLayout{m_root, NRReleaseFactory::kProgram, {1, 0, 0}}),
             QVersionNumber(1, 0, 0));
}

// Compares 1.10.0 against 1.9.5: as text "1.10.0" sorts before "1.9.5", but by numbers a minor of
// 10 exceeds 9, so the offer must be taken. The fullSize override gives the offer a size that
// differs from the signed one.
void TestAutoUpdater::newerByNumbersNotText()
{
    const QByteArray archive = m_archive[kNext];
    const QByteArray m = NRReleaseFactory::manifest(QStringLiteral("1.10.0"), archive);
    NRReleaseFactory::publish(m_updates, QStringLiteral("1.10.0"), archive, m,
                              m_factory->sign(m, NRReleaseFactory::testPrivateKey()));
    setOverride({{QStringLiteral("fullSize"), QStringLiteral("1048576")}});
    auto updater = makeUpdater();
    updater->setCurrentVersion(QVersionNumber(1, 9, 5));
    QSignalSpy available(updater.get(), &NRAutoUpdater::updateAvailable);
    checkAndDownload(*updater, false);
    QCOMPARE(updater->state(), NRUpdateState::Available);
    QCOMPARE(available.count(), 1);
    // The signed size replaces whatever the offer said.
    QCOMPARE(available.at(0).at(1).toLongLong(), qlonglong(archive.size()));
    QCOMPARE(available.at(0).at(0).toString(), QStringLiteral("1.10.0"));
}

// With an empty key, the verifier must refuse even a correctly signed manifest, passed
// base64-encoded, and give exactly this reason.
void TestAutoUpdater::noReleaseKeyRefusesEveryOffer()
{
    QString reason;
    const QByteArray m = NRReleaseFactory::manifest(kNext, m_archive[kNext]);
    const QByteArray sig = m_factory->sign(m, NRReleaseFactory::testPrivateKey());
    QVERIFY(!NRManifestVerifier::verify(QString::fromLatin1(m.toBase64()), QString::fromLatin1(sig.toBase64()), {}, reason));
    QCOMPARE(reason, QStringLiteral("no release key built in"));
}

// Covers the whole apply path: download with the patch and apply, then check the single systemd
// restart call and the current link now at 1.1.0 with an executable program and relinked library.
// It also checks the kept 1.1.0 archive and the install record's versions, digests and deadline.
void TestAutoUpdater::applySwitchesAndRequestsRestart()
{
    publishGood(true);
    auto updater = makeUpdater();
    checkAndDownload(*updater);
    QCOMPARE(updater->state(), NRUpdateState::Verified);
    QSignalSpy applied(updater.get(), &NRAutoUpdater::updateApplied);
    const int callsBefore = m_systemd->calls().size();
    updater->applyUpdate();
    QTRY_VERIFY_WITH_TIMEOUT(updater->state() != NRUpdateState::Applying, 30000);
    QCOMPARE(updater->state(), NRUpdateState::PendingRestart);
    QCOMPARE(applied.count(), 1);
    // Compares only the calls made after apply, since calls from earlier steps stay in the fake's
    // list.
    QCOMPARE(m_systemd->calls().mid(callsBefore), QStringList{"RestartUnit norvik-tessel.service replace"});

    const NRInstallLayout layout{m_root, NRReleaseFactory::kProgram, {1, 0, 0}};
    QCOMPARE(NRUpdateInstaller::currentTarget(layout), QVersionNumber(1, 1, 0));
    QCOMPARE(NRReleaseFactory::readFile(m_root + "/current/Norvik_Tessel"),
             NRReleaseFactory::readFile(m_work + "/build/1.1.0/Norvik_Tessel"));
    QVERIFY(QFileInfo(m_root + "/current/Norvik_Tessel").isExecutable());
    QCOMPARE(QFileInfo(m_root + "/current/libnorvik-qt-common.so.0").canonicalFilePath(),
             QFileInfo(m_root + "/versions/1.1.0/libnorvik-qt-common.so.1.1.0").canonicalFilePath());
    QCOMPARE(NRReleaseFactory::readFile(m_root + "/versions/1.1.0.tar"), m_archive[kNext]);

    const NRInstallRecord record = NRInstallRecord::load(updater->recordPath());
    QCOMPARE(record.highestInstalled, QVersionNumber(1, 1, 0));
    QCOMPARE(record.previous, QVersionNumber(1, 0, 0));
    QCOMPARE(record.installed, QVersionNumber(1, 1, 0));
    // The digests fix each version folder's contents as they were at apply time.
    QCOMPARE(record.installedDigest, NRUpdateInstaller::folderDigest(m_root + "/versions/1.1.0"));
    QCOMPARE(record.previousDigest, NRUpdateInstaller::folderDigest(m_root + "/versions/1.0.0"));
    QVERIFY(record.deadline > QDateTime::currentDateTimeUtc());
}

// The fake systemd answers the restart with an error, so apply must fail at the restart stage and
// put the current link back on 1.0.0.
void TestAutoUpdater::failedRestartSwitchesBack()
{
    publishGood(false);
    auto updater = makeUpdater();
    checkAndDownload(*updater);
    QCOMPARE(updater->state(), NRUpdateState::Verified);
    m_systemd->setFailure(QStringLiteral("org.freedesktop.systemd1.NoSuchUnit"));
    QSignalSpy applied(updater.get(), &NRAutoUpdater::updateApplied);
    QSignalSpy failures(updater.get(), &NRAutoUpdater::updateFailed);
    updater->applyUpdate();
    QTRY_VERIFY_WITH_TIMEOUT(updater->state() != NRUpdateState::Applying, 30000);
    QCOMPARE(updater->state(), NRUpdateState::Failed);
    QCOMPARE(applied.count(), 0);
    QCOMPARE(failures.count(), 1);
    QCOMPARE(failures.at(0).at(0).toString(), QStringLiteral("apply"));
    QVERIFY(failures.at(0).at(1).toString().startsWith(QStringLiteral("Failed to restart the service")));
    QCOMPARE(NRUpdateInstaller::currentTarget(NRInstallLayout{m_root, NRReleaseFactory::kProgram, {1, 0, 0}}),
             QVersionNumber(1, 0, 0));
    // The version that never ran does not raise the floor for later offers.
    QVERIFY(NRInstallRecord::load(updater->recordPath()).highestInstalled.isNull());
}

// A program path outside versions/<version>/ under a current link makes apply fail at once, before
// any versions/1.1.0 folder is created.
void TestAutoUpdater::applyNeedsTheVersionedLayout()
{
    publishGood(false);
    auto updater = makeUpdater();
    const QString loose = m_work + QStringLiteral("/loose/Norvik_Tessel");
    NRReleaseFactory::writeFile(loose, "#!/bin/sh\n");
    updater->setProgramPath(loose);
    checkAndDownload(*updater);
    QCOMPARE(updater->state(), NRUpdateState::Verified);
    QSignalSpy failures(updater.get(), &NRAutoUpdater::updateFailed);
    updater->applyUpdate();
    // There is no wait here because the failure is already set when applyUpdate() returns.
    QCOMPARE(updater->state(), NRUpdateState::Failed);
    QCOMPARE(failures.count(), 1);
    QCOMPARE(failures.at(0).at(0).toString(), QStringLiteral("apply"));
    QVERIFY(!QFileInfo::exists(m_root + "/versions/1.1.0"));
}

// After applying 1.1.0, three rollbacks each succeed with one systemd call, moving the link to
// 1.0.0, 1.1.0 and then 1.0.0. The fourth fails at once, makes no call, leaves 1.0.0 in place and
// logs a FATAL record.
void TestAutoUpdater::rollbackReturnsAndStopsAfterThree()
{
    publishGood(false);
    auto updater = makeUpdater();
    checkAndDownload(*updater);
    updater->applyUpdate();
    QTRY_COMPARE_WITH_TIMEOUT(updater->state(), NRUpdateState::PendingRestart, 30000);
    const NRInstallLayout layout{m_root, NRReleaseFactory::kProgram, {1, 0, 0}};

    QSignalSpy completed(updater.get(), &NRAutoUpdater::rollbackCompleted);
    const QList<QVersionNumber> expected{{1, 0, 0}, {1, 1, 0}, {1, 0, 0}};
    for (int attempt = 0; attempt < 3; ++attempt) {
        const int calls = m_systemd->calls().size();
        updater->rollback();
        QTRY_COMPARE_WITH_TIMEOUT(completed.count(), attempt + 1, 30000);
        QCOMPARE(completed.last().at(0).toBool(), true);
        QCOMPARE(updater->state(), NRUpdateState::RollingBack);
        QCOMPARE(NRUpdateInstaller::currentTarget(layout), expected.at(attempt));
        QCOMPARE(m_systemd->calls().size(), calls + 1);
    }
    // Skips the log records from the three rollbacks so the check below sees only the fourth.
    newLog();
    const int calls = m_systemd->calls().size();
    updater->rollback();
    QCOMPARE(completed.count(), 4);
    QCOMPARE(completed.last().at(0).toBool(), false);
    QCOMPARE(m_systemd->calls().size(), calls);
    QCOMPARE(NRUpdateInstaller::currentTarget(layout), QVersionNumber(1, 0, 0));
    const QString log = newLog();
    QVERIFY(log.contains(QStringLiteral("\"level\":\"FATAL\"")) && log.contains(QStringLiteral("Max rollback attempts exceeded")));
}

// Rewriting the 1.0.0 program after apply changes that folder's digest, so rollback must refuse,
// make no systemd call and stay on 1.1.0.
void TestAutoUpdater::rollbackRefusesAChangedBackup()
{
    publishGood(false);
    auto updater = makeUpdater();
    checkAndDownload(*updater);
    updater->applyUpdate();
    QTRY_COMPARE_WITH_TIMEOUT(updater->state(), NRUpdateState::PendingRestart, 30000);
    NRReleaseFactory::writeFile(m_root + "/versions/1.0.0/Norvik_Tessel", "#!/bin/sh\necho planted\n");
    QSignalSpy completed(updater.get(), &NRAutoUpdater::rollbackCompleted);
    const int calls = m_systemd->calls().size();
    updater->rollback();
    QTRY_COMPARE_WITH_TIMEOUT(completed.count(), 1, 30000);
    QCOMPARE(completed.at(0).at(0).toBool(), false);
    QCOMPARE(updater->state(), NRUpdateState::Failed);
    QCOMPARE(m_systemd->calls().size(), calls);
    QCOMPARE(NRUpdateInstaller::currentTarget(NRInstallLayout{m_root, NRReleaseFactory::kProgram, {1, 0, 0}}),
             QVersionNumber(1, 1, 0));
}

// init deleted the install record, so rollback has no backup to return to and fails before
// returning.
void TestAutoUpdater::rollbackWithoutRecordFails()
{
    auto updater = makeUpdater();
    QSignalSpy completed(updater.get(), &NRAutoUpdater::rollbackCompleted);
    updater->rollback();
    QCOMPARE(completed.count(), 1);
    QCOMPARE(completed.at(0).at(0).toBool(), false);
    QCOMPARE(updater->state(), NRUpdateState::Failed);
    QVERIFY(newLog().contains(QStringLiteral("Backup binary not found")));
}

// Runs the tests under a QCoreApplication, since no GUI is needed.
QTEST_GUILESS_MAIN(TestAutoUpdater)
#include "tst_auto_updater.moc"
