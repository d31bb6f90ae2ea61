#include "Norvik/Core/NRCredentialStore.h"
#include "Norvik/Core/NRLogger.h"

#include <QDirIterator>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace Norvik::Core;

namespace {

// secret-tool (libsecret-tools) reads and writes the Secret Service on its
// own, so what the store wrote is checked by a second client.
QByteArray secretTool(const QStringList &args, const QByteArray &input = {}, QByteArray *errorOutput = nullptr,
                      int *exitCode = nullptr)
{
    QProcess p;
    p.start(QStringLiteral("secret-tool"), args);
    p.waitForStarted();
    p.write(input);
    p.closeWriteChannel();
    p.waitForFinished(20000);
    if (errorOutput)
        *errorOutput = p.readAllStandardError();
    if (exitCode)
        *exitCode = p.exitCode();
    return p.readAllStandardOutput();
}

QStringList keyArgs(const QString &target, const QString &type)
{
    return {QStringLiteral("application"), QStringLiteral("Norvik.Tessel"), QStringLiteral("target"), target,
            QStringLiteral("type"), type};
}

// The raw blob of an entry, or a null array when there is none.
QByteArray rawBlob(const QString &target, const QString &type = QStringLiteral("generic"))
{
    int code = -1;
    const QByteArray out = secretTool(QStringList{QStringLiteral("lookup")} + keyArgs(target, type), {}, nullptr, &code);
    return code == 0 ? (out.isNull() ? QByteArray("") : out) : QByteArray();
}

// The user names of every entry of a target and type.
QStringList storedUserNames(const QString &target, const QString &type = QStringLiteral("generic"))
{
    QByteArray attributes;
    secretTool(QStringList{QStringLiteral("search"), QStringLiteral("--all")} + keyArgs(target, type), {}, &attributes);
    QStringList names;
    for (const QByteArray &line : attributes.split('\n')) {
        if (line.startsWith("attribute.username = "))
            names << QString::fromUtf8(line.mid(int(strlen("attribute.username = "))));
    }
    return names;
}

void writeByHand(const QString &target, const QByteArray &blob)
{
    int code = -1;
    secretTool(QStringList{QStringLiteral("store"), QStringLiteral("--label=by hand")} + keyArgs(target, QStringLiteral("generic"))
                   + QStringList{QStringLiteral("username"), QStringLiteral("someone")},
               blob, nullptr, &code);
    QCOMPARE(code, 0);
}

} // namespace

class TestCredentialStore : public QObject
{
    Q_OBJECT

private:
    NRCredentialStore m_store;

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(m_store.isAvailable(), "the test environment provides a Secret Service");
    }

    void targets()
    {
        QCOMPARE(NRCredentialStore::secretTarget(QStringLiteral("auth.accessToken")),
                 QStringLiteral("Norvik.Tessel::secret::auth.accessToken"));
        QCOMPARE(NRCredentialStore::credentialTarget(QStringLiteral("dev-42"), QStringLiteral("rdp")),
                 QStringLiteral("Norvik.Tessel::dev-42::rdp"));
        // Each placeholder is replaced once, with the value as it is.
        QCOMPARE(NRCredentialStore::credentialTarget(QStringLiteral("%2"), QStringLiteral("Ssh")),
                 QStringLiteral("Norvik.Tessel::%2::Ssh"));
    }

    void secretRoundTrip_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("token") << QStringLiteral("eyJhbGciOiJIUzI1NiJ9.e30.sig");
        QTest::newRow("unicode") << QStringLiteral("pässwörd 密码 🔑");
        QTest::newRow("lines and NUL") << QString::fromUtf8("a\nb\r\n\tc\0d", 9);
        QTest::newRow("empty") << QString();
        QTest::newRow("5120 bytes") << QString(5120, QLatin1Char('x'));
        QTest::newRow("5120 bytes multibyte") << QString(2558, QChar(0x00E4)) + QStringLiteral("abcd");
    }

    void secretRoundTrip()
    {
        QFETCH(QString, text);
        const QString key = QStringLiteral("test.%1").arg(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('_'));
        QVERIFY(text.toUtf8().size() <= 5120);
        QCOMPARE(m_store.writeSecret(key, QStringLiteral("older value")), NRCredentialStatus::Done);
        QCOMPARE(m_store.writeSecret(key, text), NRCredentialStatus::Done);

        bool found = false;
        QCOMPARE(m_store.readSecret(key, &found), text);
        QVERIFY(found);
        // One entry, the key as its user name, the UTF-8 text as its blob.
        const QString target = NRCredentialStore::secretTarget(key);
        QCOMPARE(storedUserNames(target), QStringList{key});
        QCOMPARE(rawBlob(target), text.toUtf8());
        QCOMPARE(m_store.removeSecret(key), NRCredentialStatus::Done);
    }

    void oversizedSecretLeavesOldEntry()
    {
        const QString key = QStringLiteral("test.oversized");
        QCOMPARE(m_store.writeSecret(key, QStringLiteral("keep me")), NRCredentialStatus::Done);
        QCOMPARE(m_store.writeSecret(key, QString(5121, QLatin1Char('y'))), NRCredentialStatus::InvalidSize);
        // 2561 two-byte characters: 2561 characters, 5122 bytes.
        QCOMPARE(m_store.writeSecret(key, QString(2561, QChar(0x00E9))), NRCredentialStatus::InvalidSize);
        bool found = false;
        QCOMPARE(m_store.readSecret(key, &found), QStringLiteral("keep me"));
        QVERIFY(found);
        QCOMPARE(m_store.removeSecret(key), NRCredentialStatus::Done);
    }

    void missingAndRemoved()
    {
        const QString key = QStringLiteral("test.never.written");
        bool found = true;
        QCOMPARE(m_store.readSecret(key, &found), QString());
        QVERIFY(!found);
        QCOMPARE(m_store.removeSecret(key), NRCredentialStatus::NotFound);

        QCOMPARE(m_store.writeSecret(key, QStringLiteral("v")), NRCredentialStatus::Done);
        QCOMPARE(m_store.removeSecret(key), NRCredentialStatus::Done);
        QCOMPARE(m_store.removeSecret(key), NRCredentialStatus::NotFound);
        m_store.readSecret(key, &found);
        QVERIFY(!found);
        QVERIFY(rawBlob(NRCredentialStore::secretTarget(key)).isNull());
    }

    void keysAreSeparate()
    {
        QCOMPARE(m_store.writeSecret(QStringLiteral("auth.accessToken"), QStringLiteral("A")), NRCredentialStatus::Done);
        QCOMPARE(m_store.writeSecret(QStringLiteral("auth.refreshToken"), QStringLiteral("R")), NRCredentialStatus::Done);
        QCOMPARE(m_store.readSecret(QStringLiteral("auth.accessToken")), QStringLiteral("A"));
        QCOMPARE(m_store.readSecret(QStringLiteral("auth.refreshToken")), QStringLiteral("R"));
        QCOMPARE(m_store.removeSecret(QStringLiteral("auth.accessToken")), NRCredentialStatus::Done);
        QCOMPARE(m_store.readSecret(QStringLiteral("auth.refreshToken")), QStringLiteral("R"));
        QCOMPARE(m_store.removeSecret(QStringLiteral("auth.refreshToken")), NRCredentialStatus::Done);
    }

    void deviceCredential_data()
    {
        QTest::addColumn<QString>("domain");
        QTest::addColumn<QByteArray>("blob");
        QTest::newRow("no domain") << QString() << QByteArray("{\"password\":\"p\\\"w\",\"username\":\"admin\"}");
        QTest::newRow("domain") << QStringLiteral("CORP") << QByteArray("{\"domain\":\"CORP\",\"password\":\"p\\\"w\",\"username\":\"admin\"}");
    }

    void deviceCredential()
    {
        QFETCH(QString, domain);
        QFETCH(QByteArray, blob);
        NRStoredCredential credential;
        credential.deviceId = QStringLiteral("dev-7");
        credential.protocol = QStringLiteral("rdp");
        credential.username = QStringLiteral("admin");
        credential.password = QStringLiteral("p\"w");
        credential.domain = domain;
        QCOMPARE(m_store.save(credential), NRCredentialStatus::Done);

        const QString target = QStringLiteral("Norvik.Tessel::dev-7::rdp");
        QCOMPARE(rawBlob(target), blob);
        QCOMPARE(storedUserNames(target), QStringList{QStringLiteral("admin")});

        const NRStoredCredential loaded = m_store.load(QStringLiteral("dev-7"), QStringLiteral("rdp"));
        QVERIFY(loaded.found);
        QCOMPARE(loaded.deviceId, QStringLiteral("dev-7"));
        QCOMPARE(loaded.protocol, QStringLiteral("rdp"));
        QCOMPARE(loaded.username, QStringLiteral("admin"));
        QCOMPARE(loaded.password, QStringLiteral("p\"w"));
        QCOMPARE(loaded.domain, domain);
        QVERIFY(!m_store.load(QStringLiteral("dev-7"), QStringLiteral("ssh")).found);
    }

    void savingAgainReplaces()
    {
        NRStoredCredential credential;
        credential.deviceId = QStringLiteral("dev-8");
        credential.protocol = QStringLiteral("ssh");
        credential.username = QStringLiteral("root");
        credential.password = QStringLiteral("one");
        QCOMPARE(m_store.save(credential), NRCredentialStatus::Done);
        credential.username = QStringLiteral("operator");
        credential.password = QStringLiteral("two");
        QCOMPARE(m_store.save(credential), NRCredentialStatus::Done);

        // A new user name must not leave the old entry beside the new one.
        QCOMPARE(storedUserNames(QStringLiteral("Norvik.Tessel::dev-8::ssh")), QStringList{QStringLiteral("operator")});
        const NRStoredCredential loaded = m_store.load(QStringLiteral("dev-8"), QStringLiteral("ssh"));
        QCOMPARE(loaded.username, QStringLiteral("operator"));
        QCOMPARE(loaded.password, QStringLiteral("two"));
    }

    void oversizedCredential()
    {
        NRStoredCredential credential;
        credential.deviceId = QStringLiteral("dev-9");
        credential.protocol = QStringLiteral("vnc");
        credential.username = QStringLiteral("u");
        // {"password":"<p>","username":"u"} is 30 bytes plus the password.
        credential.password = QString(5120 - 30, QLatin1Char('p'));
        QCOMPARE(m_store.save(credential), NRCredentialStatus::Done);
        QCOMPARE(rawBlob(QStringLiteral("Norvik.Tessel::dev-9::vnc")).size(), 5120);
        credential.password.append(QLatin1Char('p'));
        QCOMPARE(m_store.save(credential), NRCredentialStatus::InvalidSize);
        QCOMPARE(m_store.load(QStringLiteral("dev-9"), QStringLiteral("vnc")).password.size(), 5120 - 30);
    }

    void handWrittenEntries_data()
    {
        QTest::addColumn<QByteArray>("blob");
        QTest::addColumn<bool>("found");
        QTest::addColumn<QString>("username");
        QTest::newRow("not JSON") << QByteArray("hunter2") << false << QString();
        QTest::newRow("JSON array") << QByteArray(R"(["a","b"])") << false << QString();
        QTest::newRow("truncated JSON") << QByteArray("{\"username\":\"a\"") << false << QString();
        QTest::newRow("binary") << QByteArray("\xff\xfe{\x00}", 5) << false << QString();
        QTest::newRow("wrong value types") << QByteArray(R"({"username":5,"password":null,"domain":["x"]})") << true << QString();
        QTest::newRow("extra keys") << QByteArray(R"({"username":"u","x":1})") << true << QStringLiteral("u");
    }

    void handWrittenEntries()
    {
        QFETCH(QByteArray, blob);
        QFETCH(bool, found);
        QFETCH(QString, username);
        const QString device = QStringLiteral("hand-%1").arg(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('-'));
        writeByHand(NRCredentialStore::credentialTarget(device, QStringLiteral("telnet")), blob);
        const NRStoredCredential loaded = m_store.load(device, QStringLiteral("telnet"));
        QCOMPARE(loaded.found, found);
        QCOMPARE(loaded.username, username);
        QVERIFY(loaded.password.isEmpty());
        QVERIFY(loaded.domain.isEmpty());
    }

    void rdpAutoFill()
    {
        const QString password = QStringLiteral("Pä$$ 🔑");
        QCOMPARE(m_store.writeWindowsRdpAutoFill(QStringLiteral("10.0.0.5"), QStringLiteral("CORP\\admin"), password),
                 NRCredentialStatus::Done);
        // UTF-16 little-endian, no terminator, as a domain-password entry.
        QByteArray expected;
        for (const QChar c : password)
            expected.append(char(c.unicode() & 0xFF)).append(char(c.unicode() >> 8));
        QCOMPARE(rawBlob(QStringLiteral("TERMSRV/10.0.0.5"), QStringLiteral("domain-password")), expected);
        QCOMPARE(storedUserNames(QStringLiteral("TERMSRV/10.0.0.5"), QStringLiteral("domain-password")),
                 QStringList{QStringLiteral("CORP\\admin")});
        // Not a generic entry: it is not visible as a key's secret.
        QVERIFY(rawBlob(QStringLiteral("TERMSRV/10.0.0.5")).isNull());
    }

    void nothingIsLogged()
    {
        QTemporaryDir dir;
        const QString logPath = dir.filePath(QStringLiteral("store.log"));
        QVERIFY(NRLogger::instance()->setLogFile(logPath));
        NRLogger::instance()->setMinLevel(NRLogLevel::Trace);
        m_store.writeSecret(QStringLiteral("auth.accessToken"), QStringLiteral("tok-SECRET"));
        m_store.readSecret(QStringLiteral("auth.accessToken"));
        m_store.save({QStringLiteral("d"), QStringLiteral("ssh"), QStringLiteral("u"), QStringLiteral("pw-SECRET"), {}, false});
        m_store.load(QStringLiteral("d"), QStringLiteral("ssh"));
        m_store.writeWindowsRdpAutoFill(QStringLiteral("h"), QStringLiteral("u"), QStringLiteral("rdp-SECRET"));
        m_store.removeSecret(QStringLiteral("auth.accessToken"));
        NRLogger::instance()->setMinLevel(NRLogLevel::Info);
        QFile log(logPath);
        QVERIFY(log.open(QIODevice::ReadOnly));
        QVERIFY(!log.readAll().contains("SECRET"));
    }

    void withoutSecretService()
    {
        // A process whose session bus leads nowhere: the store says it is not
        // available, every operation fails, and no secret lands in a file.
        QTemporaryDir home;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=%1/no-bus").arg(home.path()));
        env.insert(QStringLiteral("HOME"), home.path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral("cache")));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.path());
        env.remove(QStringLiteral("GNOME_KEYRING_CONTROL"));
        QProcess probe;
        probe.setProcessEnvironment(env);
        probe.setWorkingDirectory(home.path());
        probe.start(QStringLiteral(NR_CREDENTIAL_PROBE), {QStringLiteral("probe-SECRET-value")});
        QVERIFY(probe.waitForFinished(60000));
        QCOMPARE(probe.exitCode(), 0);
        const QJsonObject result = QJsonDocument::fromJson(probe.readAllStandardOutput()).object();
        QCOMPARE(result.value(QStringLiteral("available")), QJsonValue(false));
        QCOMPARE(result.value(QStringLiteral("write")), QJsonValue(2));
        QCOMPARE(result.value(QStringLiteral("readFound")), QJsonValue(false));
        QCOMPARE(result.value(QStringLiteral("remove")), QJsonValue(2));
        QCOMPARE(result.value(QStringLiteral("save")), QJsonValue(2));
        QCOMPARE(result.value(QStringLiteral("loadFound")), QJsonValue(false));
        QCOMPARE(result.value(QStringLiteral("rdp")), QJsonValue(2));
        QCOMPARE(result.value(QStringLiteral("oversized")), QJsonValue(3));

        QDirIterator it(home.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QFile f(it.next());
            QVERIFY(f.open(QIODevice::ReadOnly));
            QVERIFY2(!f.readAll().contains("SECRET"), qPrintable(f.fileName()));
        }
    }
};

QTEST_GUILESS_MAIN(TestCredentialStore)
#include "tst_credential_store.moc"
