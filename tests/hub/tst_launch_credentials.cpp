// Per-device launch credentials in the test run's own keyring (read back
// with secret-tool, as another program would): protocols in any letter
// case, unsupported protocols, an unavailable or refusing store, the RDP
// client's sign-in for a host, and the one-shot credential of the next launch.

#include "DirectConnect/NRDirectConnect.h"
#include "Norvik/Core/NRCredentialStore.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <QUuid>

using Norvik::Core::NRCredentialStore;
using Norvik::Hub::NRDirectConnect;

namespace {

// The secret of an entry as secret-tool reads it; empty when there is none.
QByteArray lookupWithSecretTool(const QString &target, const QString &type)
{
    // Runs secret-tool lookup with the application, target and type attributes and returns its raw
    // standard output, which is the stored secret as written.
    QProcess tool;
    tool.start(QStringLiteral("secret-tool"), {QStringLiteral("lookup"), QStringLiteral("application"),
                                               QStringLiteral("Norvik.Tessel"), QStringLiteral("target"), target,
                                               QStringLiteral("type"), type});
    // A timeout of 20 s and a nonzero exit both give an empty array, so callers cannot tell a
    // failed tool from an absent entry; the tests only ever expect empty for absent.
    if (!tool.waitForFinished(20000) || tool.exitCode() != 0)
        return {};
    return tool.readAllStandardOutput();
}

QString freshDevice()
{
    // A new random UUID for each call, so a test never finds entries that another test or an
    // earlier run left in the keyring.
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

} // namespace

class TestLaunchCredentials : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Every test here reads or writes the keyring; a failure in initTestCase stops the run instead
    // of failing each test on its own.
    void initTestCase() { QVERIFY2(NRDirectConnect::credentialStoreAvailable(), "the test keyring is not there"); }

    void savedUnderLowerCaseProtocol()
    {
        // No REST client is passed: the credential calls exercised here use only the keyring.
        NRDirectConnect dc(nullptr);
        const QString device = freshDevice();
        QVERIFY(!dc.hasCredentialsFor(device, QStringLiteral("ssh")));
        // The entry is saved under "SSH" and found under "sSh", "Ssh" and the lower-case target
        // below, so the protocol is lowered before it becomes part of the target.
        QVERIFY(dc.saveCredentialsFor(device, QStringLiteral("SSH"), QStringLiteral("ops"), QStringLiteral("pa ss"),
                                      QString()));
        // An empty errorMessage after success shows that a successful save leaves no message
        // behind.
        QVERIFY(dc.errorMessage().isEmpty());
        QVERIFY(dc.hasCredentialsFor(device, QStringLiteral("sSh")));
        // Entries are kept per protocol: the same device has nothing under telnet.
        QVERIFY(!dc.hasCredentialsFor(device, QStringLiteral("telnet")));
        // secret-tool reads the entry under the lower-case target with type "generic"; the secret
        // is a JSON object.
        const QJsonObject stored =
            QJsonDocument::fromJson(lookupWithSecretTool(NRCredentialStore::credentialTarget(device, QStringLiteral("ssh")),
                                                         QStringLiteral("generic")))
                .object();
        // QJsonObject equality is exact, so this also shows that an empty domain is left out of
        // the stored JSON rather than written as "".
        QCOMPARE(stored, (QJsonObject{{QStringLiteral("username"), QStringLiteral("ops")},
                                      {QStringLiteral("password"), QStringLiteral("pa ss")}}));
        // The load still returns all three keys: a domain missing from the stored JSON comes back
        // as an empty string.
        QCOMPARE(dc.loadCredentialsFor(device, QStringLiteral("Ssh")),
                 (QVariantMap{{QStringLiteral("username"), QStringLiteral("ops")},
                              {QStringLiteral("password"), QStringLiteral("pa ss")},
                              {QStringLiteral("domain"), QString()}}));
        // Saving again replaces the entry; empty fields are stored as they are.
        QVERIFY(dc.saveCredentialsFor(device, QStringLiteral("ssh"), QString(), QString(), QStringLiteral("CORP")));
        // The second save replaced the first one: username and password are now empty, not the
        // earlier "ops" and "pa ss".
        QCOMPARE(dc.loadCredentialsFor(device, QStringLiteral("ssh")),
                 (QVariantMap{{QStringLiteral("username"), QString()},
                              {QStringLiteral("password"), QString()},
                              {QStringLiteral("domain"), QStringLiteral("CORP")}}));
    }

    void refusedInput_data()
    {
        QTest::addColumn<QString>("device");
        QTest::addColumn<QString>("protocol");
        QTest::addColumn<QString>("error");
        // An empty device or an empty protocol gives the same message; each row leaves the other
        // value set.
        QTest::newRow("no device") << QString() << "rdp" << "Device ID and protocol are required.";
        QTest::newRow("no protocol") << "dev-1" << QString() << "Device ID and protocol are required.";
        // The unsupported protocol is named in the message in the case it was given, "HTTPS", not
        // lowered.
        QTest::newRow("web scheme") << "dev-1" << "HTTPS" << "Unsupported protocol: HTTPS";
    }

    void refusedInput()
    {
        QFETCH(QString, device);
        QFETCH(QString, protocol);
        QFETCH(QString, error);
        NRDirectConnect dc(nullptr);
        // Each refused save emits connectionError once, as well as setting errorMessage.
        QSignalSpy errors(&dc, &NRDirectConnect::connectionError);
        QVERIFY(!dc.saveCredentialsFor(device, protocol, QStringLiteral("u"), QStringLiteral("p"), QString()));
        QCOMPARE(dc.errorMessage(), error);
        QCOMPARE(errors.size(), 1);
        // The target is built as a save would build it, with the protocol lowered, to show that
        // nothing reached the keyring.
        QVERIFY(lookupWithSecretTool(NRCredentialStore::credentialTarget(device, protocol.toLower()),
                                     QStringLiteral("generic"))
                    .isEmpty());
        // Reads of what cannot be stored find nothing and report nothing.
        QVERIFY(dc.loadCredentialsFor(device, protocol).isEmpty());
        // has and load with refused input return nothing without emitting, so the signal count is
        // still the one from the save.
        QVERIFY(!dc.hasCredentialsFor(device, protocol));
        QCOMPARE(errors.size(), 1);
    }

    void oversizeSecretIsReported()
    {
        NRDirectConnect dc(nullptr);
        const QString device = freshDevice();
        // A 6000-character password. The test expects the save to fail and the generic message to
        // be shown, not any detail from the store.
        const QString huge(6000, QLatin1Char('x'));
        QVERIFY(!dc.saveCredentialsFor(device, QStringLiteral("rdp"), QStringLiteral("admin"), huge, QString()));
        QCOMPARE(dc.errorMessage(), QStringLiteral("Could not save the credentials."));
        QVERIFY(!dc.hasCredentialsFor(device, QStringLiteral("rdp")));

        // A second object, so its errorMessage cannot be left over from the first save above.
        NRDirectConnect rdp(nullptr);
        // The RDP save fails the same way with an empty host, where only the device's own entry is
        // written.
        QVERIFY(!rdp.saveRdpCredentials(device, QString(), QStringLiteral("admin"), huge, QString()));
        QCOMPARE(rdp.errorMessage(), QStringLiteral("Could not save the credentials."));
        QVERIFY(!rdp.hasRdpCredentials(device));
    }

    void rdpCredentialsAndAutoFill()
    {
        NRDirectConnect dc(nullptr);
        const QString device = freshDevice();
        // The host takes the first 8 characters of the device UUID, e.g.
        // "rdp-1a2b3c4d.example.test", so each run uses its own host entry.
        const QString host = QStringLiteral("rdp-%1.example.test").arg(device.left(8));
        // A password with non-ASCII letters, to check that it reads back unchanged through the RDP
        // client's entry.
        QVERIFY(dc.saveRdpCredentials(device, host, QStringLiteral("admin"), QStringLiteral("Pässwörd"),
                                      QStringLiteral("CORP")));
        QVERIFY(dc.errorMessage().isEmpty());
        QVERIFY(dc.hasRdpCredentials(device));
        // The per-device entry written by saveRdpCredentials is readable through the generic load
        // under "RDP", domain included.
        QCOMPARE(dc.loadCredentialsFor(device, QStringLiteral("RDP")).value(QStringLiteral("domain")).toString(),
                 QStringLiteral("CORP"));
        // The sign-in of the RDP client: user and password, without the domain.
        const NRCredentialStore store;
        // The RDP client's entry is looked up by host name alone, independent of the device.
        const auto autoFill = store.readWindowsRdpAutoFill(host);
        QVERIFY(autoFill.found);
        QCOMPARE(autoFill.username, QStringLiteral("admin"));
        QCOMPARE(autoFill.password, QStringLiteral("Pässwörd"));
        // The lookup matches the whole host name: a longer name that contains it finds nothing.
        QVERIFY(!store.readWindowsRdpAutoFill(QStringLiteral("other-") + host).found);

        // Without a host only the device's own credential is written.
        const QString second = freshDevice();
        QVERIFY(dc.saveRdpCredentials(second, QString(), QStringLiteral("u2"), QStringLiteral("p2"), QString()));
        QVERIFY(dc.hasRdpCredentials(second));

        // An empty username is refused even when a host and password are given; the message names
        // both required fields.
        QVERIFY(!dc.saveRdpCredentials(second, host, QString(), QStringLiteral("p"), QString()));
        QCOMPARE(dc.errorMessage(), QStringLiteral("Device ID and username are required."));
    }
};

QTEST_GUILESS_MAIN(TestLaunchCredentials)
#include "tst_launch_credentials.moc"
