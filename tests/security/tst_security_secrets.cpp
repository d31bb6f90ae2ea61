#include "securitytest.h"

#include "Security/NRDataProtection.h"
#include "Security/NRSecuritySettings.h"

#include <QSignalSpy>

#include <sys/stat.h>
#include <unistd.h>

using Norvik::Tessel::NRDataProtection;
using Norvik::Tessel::NRSecuritySettings;

namespace {
const QString kUnattended = QStringLiteral("Norvik unattended password");
const QString kProxy = QStringLiteral("Norvik proxy password");
const QString kUnprotectFailed = QStringLiteral("DPAPI CryptUnprotectData failed — password reset required");
const QString kProtectFailed = QStringLiteral("DPAPI CryptProtectData failed; secret not saved - the stored value is kept");

int modeOf(const QString &path)
{
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return -1;
    return int(st.st_mode & 07777);
}
} // namespace

class TestSecuritySecrets : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_tmp;
    SecurityTest::Stores m_stores;
    SecurityTest::Log m_log;
    int m_n = 0;

    // Each case gets its own account key, created on first protection.
    void useDataFolder(const QString &name)
    {
        const QString dir = m_tmp.filePath(name);
        QDir().mkpath(dir);
        qputenv("XDG_DATA_HOME", QFile::encodeName(dir));
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(::geteuid() != 0, "this test must run as an ordinary user");
        QVERIFY(m_tmp.isValid());
        m_log.open(m_tmp.filePath(QStringLiteral("logs/tessel.log")));
    }
    void init()
    {
        ++m_n;
        m_stores.reset(m_tmp.path(), m_n);
        useDataFolder(QStringLiteral("data%1").arg(m_n));
        m_log.mark();
    }
    void cleanup()
    {
        m_stores.unlockMachine();
        ::chmod(QFile::encodeName(m_tmp.filePath(QStringLiteral("locked%1").arg(m_n))).constData(), 0755);
    }

    void roundTrip_data()
    {
        QTest::addColumn<QString>("secret");
        QTest::newRow("ascii") << "correct horse battery staple";
        QTest::newRow("one character") << "x";
        QTest::newRow("unicode") << QStringLiteral("pässwörd-비밀번호-🔑");
        QTest::newRow("prefix-like") << "plain:dpapi:";
        QTest::newRow("long") << QString(5000, QLatin1Char('z'));
    }
    void roundTrip()
    {
        QFETCH(QString, secret);
        const auto stored = NRSecuritySettings::protectSecret(secret, kUnattended);
        QVERIFY(stored);
        QVERIFY(stored->startsWith(QLatin1String("dpapi:")));
        const QString hex = stored->mid(6);
        QCOMPARE(hex, hex.toLower());
        QVERIFY(!stored->contains(secret));
        QCOMPARE(hex.size() % 2, 0);
        // Fresh nonce each time.
        QVERIFY(*NRSecuritySettings::protectSecret(secret, kUnattended) != *stored);
        QCOMPARE(NRSecuritySettings::unprotectSecret(*stored, kUnattended), secret);
        QCOMPARE(m_log.withLevel(QStringLiteral("WARN")).size(), 0);

        const QString keyFile = NRDataProtection::keyFilePath();
        QVERIFY(keyFile.startsWith(m_tmp.filePath(QStringLiteral("data%1").arg(m_n))));
        QCOMPARE(QFileInfo(keyFile).size(), qint64(NRDataProtection::kKeySize));
        QCOMPARE(modeOf(keyFile), 0600);
        QCOMPARE(modeOf(QFileInfo(keyFile).absolutePath()), 0700);
    }

    void emptySecretNeedsNoKey()
    {
        QCOMPARE(*NRSecuritySettings::protectSecret(QString(), kProxy), QString());
        QCOMPARE(NRSecuritySettings::unprotectSecret(QString(), kProxy), QString());
        QVERIFY(!QFile::exists(NRDataProtection::keyFilePath()));
        QCOMPARE(m_log.records().size(), 0);
    }

    void storedForms_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("expected");
        QTest::newRow("empty") << "" << "";
        QTest::newRow("plain form") << "plain:hunter2" << "hunter2";
        QTest::newRow("plain prefix is case-sensitive") << "PLAIN:hunter2" << "PLAIN:hunter2";
        QTest::newRow("protected prefix without data") << "dpapi:" << "";
        QTest::newRow("protected prefix without hex digits") << "dpapi:zz-qq" << "";
        QTest::newRow("no prefix is the password itself") << "legacy-secret" << "legacy-secret";
    }
    void storedForms()
    {
        QFETCH(QString, stored);
        QFETCH(QString, expected);
        QCOMPARE(NRSecuritySettings::unprotectSecret(stored, kUnattended), expected);
        QCOMPARE(m_log.withLevel(QStringLiteral("WARN")).size(), 0);
    }

    // Whatever was done to a protected value, it reads as empty with one
    // warning naming the secret, and never as something else.
    void unreadableValues_data()
    {
        QTest::addColumn<QString>("damage");
        QTest::newRow("one bit of the ciphertext") << "cipher";
        QTest::newRow("one bit of the tag") << "tag";
        QTest::newRow("one bit of the nonce") << "nonce";
        QTest::newRow("version byte") << "version";
        QTest::newRow("truncated") << "truncate";
        QTest::newRow("too short to be a blob") << "short";
        QTest::newRow("other secret's label") << "label";
        QTest::newRow("another account's key") << "foreign";
        QTest::newRow("no key at all") << "nokey";
        QTest::newRow("key file of the wrong size") << "badkey";
    }
    void unreadableValues()
    {
        QFETCH(QString, damage);
        const auto stored = NRSecuritySettings::protectSecret(QStringLiteral("s3cret"), kUnattended);
        QVERIFY(stored);
        QByteArray blob = QByteArray::fromHex(stored->mid(6).toLatin1());
        QString label = kUnattended;
        if (damage == QLatin1String("cipher"))
            blob[1 + NRDataProtection::kNonceSize] = char(blob[1 + NRDataProtection::kNonceSize] ^ 0x01);
        else if (damage == QLatin1String("tag"))
            blob[blob.size() - 1] = char(blob[blob.size() - 1] ^ 0x80);
        else if (damage == QLatin1String("nonce"))
            blob[3] = char(blob[3] ^ 0x10);
        else if (damage == QLatin1String("version"))
            blob[0] = 0x02;
        else if (damage == QLatin1String("truncate"))
            blob.chop(1);
        else if (damage == QLatin1String("short"))
            blob = blob.left(20);
        else if (damage == QLatin1String("label"))
            label = kProxy;
        else if (damage == QLatin1String("foreign")) {
            useDataFolder(QStringLiteral("other%1").arg(m_n));
            QVERIFY(NRSecuritySettings::protectSecret(QStringLiteral("other"), kUnattended)); // its own key
        } else if (damage == QLatin1String("nokey"))
            useDataFolder(QStringLiteral("empty%1").arg(m_n));
        else if (damage == QLatin1String("badkey")) {
            QFile key(NRDataProtection::keyFilePath());
            QVERIFY(key.open(QIODevice::Append));
            key.write("x");
        }
        m_log.mark();
        const QString value = QStringLiteral("dpapi:") + QString::fromLatin1(blob.toHex());
        QCOMPARE(NRSecuritySettings::unprotectSecret(value, label), QString());
        QCOMPARE(m_log.count(kUnprotectFailed), 1);
        QCOMPARE(m_log.context(kUnprotectFailed).value(QStringLiteral("secret")).toString(), label);
    }

    void foreignValueLoadsEmptyAndNextSaveClearsIt()
    {
        useDataFolder(QStringLiteral("admin%1").arg(m_n));
        const auto stored = NRSecuritySettings::protectSecret(QStringLiteral("admins"), kUnattended);
        m_stores.putMachine({{"security/unattendedPasswordEnc", *stored}});
        useDataFolder(QStringLiteral("data%1").arg(m_n));
        m_log.mark();
        NRSecuritySettings s;
        QCOMPARE(s.unattendedPassword(), QString());
        QCOMPARE(m_log.count(kUnprotectFailed), 1);
        s.saveAll();
        QCOMPARE(m_stores.machineValue(QStringLiteral("security/unattendedPasswordEnc")).toString(), QString());
    }

    void plainFormIsReprotectedOnSave()
    {
        m_stores.putMachine({{"security/unattendedPasswordEnc", "plain:open sesame"}});
        NRSecuritySettings s;
        QCOMPARE(s.unattendedPassword(), QStringLiteral("open sesame"));
        QSignalSpy committed(&s, &NRSecuritySettings::unattendedPasswordCommitted);
        s.saveAll();
        QCOMPARE(committed.count(), 1);
        QCOMPARE(committed.at(0).at(0).toString(), QStringLiteral("open sesame"));
        const QString stored = m_stores.machineValue(QStringLiteral("security/unattendedPasswordEnc")).toString();
        QVERIFY(stored.startsWith(QLatin1String("dpapi:")));
        QCOMPARE(NRSecuritySettings::unprotectSecret(stored, kUnattended), QStringLiteral("open sesame"));
        QFile f(m_stores.machineFile());
        QVERIFY(f.open(QIODevice::ReadOnly));
        QVERIFY(!f.readAll().contains("open sesame"));
    }

    void savedStoresHoldNoClearText()
    {
        NRSecuritySettings s;
        s.setUnattendedPassword(QStringLiteral("unattended-pw-123"));
        s.setProxyPassword(QStringLiteral("proxy-pw-456"));
        s.saveAll();
        QFile f(m_stores.machineFile());
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray text = f.readAll();
        QVERIFY(!text.contains("unattended-pw-123"));
        QVERIFY(!text.contains("proxy-pw-456"));
        QVERIFY(!text.contains("plain:"));
        NRSecuritySettings reloaded;
        QCOMPARE(reloaded.unattendedPassword(), QStringLiteral("unattended-pw-123"));
        QCOMPARE(reloaded.proxyPassword(), QStringLiteral("proxy-pw-456"));
    }

    void bothKeysPresent()
    {
        const auto stored = NRSecuritySettings::protectSecret(QStringLiteral("new"), kUnattended);
        m_stores.putMachine({{"security/unattendedPasswordEnc", *stored}, {"security/unattendedPassword", "old"}});
        NRSecuritySettings s;
        QCOMPARE(s.unattendedPassword(), QStringLiteral("new"));
        QVERIFY(!m_stores.machineHas(QStringLiteral("security/unattendedPassword")));
    }

    void legacyPasswordMigrates()
    {
        m_stores.putUser({{"security/unattendedPassword", "legacy-pw"}});
        m_log.mark();
        NRSecuritySettings s;
        QCOMPARE(s.unattendedPassword(), QStringLiteral("legacy-pw"));
        const QString msg = QStringLiteral("Unattended password migrated from cleartext to encrypted storage");
        QCOMPARE(m_log.count(msg), 1);
        QCOMPARE(m_log.context(msg).value("store").toString(), m_stores.userFile());
        QVERIFY(!m_stores.userHas(QStringLiteral("security/unattendedPassword")));
        const QString stored = m_stores.userValue(QStringLiteral("security/unattendedPasswordEnc")).toString();
        QVERIFY(stored.startsWith(QLatin1String("dpapi:")));
        QCOMPARE(NRSecuritySettings::unprotectSecret(stored, kUnattended), QStringLiteral("legacy-pw"));
    }

    void emptyLegacyPasswordIsDropped()
    {
        m_stores.putUser({{"security/unattendedPassword", ""}, {"security/approvalMode", 1}});
        NRSecuritySettings s;
        QCOMPARE(s.unattendedPassword(), QString());
        QVERIFY(!m_stores.userHas(QStringLiteral("security/unattendedPassword")));
    }

    void machineStoreWinsForTheSecret()
    {
        const auto userStored = NRSecuritySettings::protectSecret(QStringLiteral("from-user"), kUnattended);
        m_stores.putUser({{"security/unattendedPasswordEnc", *userStored}});
        m_stores.putMachine({{"security/unattendedPassword", "from-machine"}});
        NRSecuritySettings s;
        QCOMPARE(s.unattendedPassword(), QStringLiteral("from-machine"));
        // Migrated where it was read.
        QVERIFY(m_stores.machineValue(QStringLiteral("security/unattendedPasswordEnc")).toString().startsWith(
            QLatin1String("dpapi:")));
    }

    void legacyPasswordInLockedMachineStore()
    {
        m_stores.putMachine({{"security/unattendedPassword", "locked-pw"}});
        m_stores.lockMachine();
        m_log.mark();
        NRSecuritySettings s;
        QCOMPARE(s.unattendedPassword(), QStringLiteral("locked-pw"));
        const QString msg = QStringLiteral("Unattended password is stored in cleartext and this process cannot "
                                           "rewrite the store - run the console as an administrator so it can be "
                                           "re-saved encrypted");
        QCOMPARE(m_log.count(msg), 1);
        QCOMPARE(m_log.context(msg).value("store").toString(), m_stores.machineFile());
        QCOMPARE(m_stores.machineValue(QStringLiteral("security/unattendedPassword")).toString(),
                 QStringLiteral("locked-pw"));
    }

    void legacyBesideProtectedInLockedMachineStore()
    {
        const auto stored = NRSecuritySettings::protectSecret(QStringLiteral("p"), kUnattended);
        m_stores.putMachine({{"security/unattendedPasswordEnc", *stored}, {"security/unattendedPassword", "old"}});
        m_stores.lockMachine();
        m_log.mark();
        NRSecuritySettings s;
        QCOMPARE(s.unattendedPassword(), QStringLiteral("p"));
        QCOMPARE(m_log.count(QStringLiteral("Unattended password is still stored in cleartext and this process cannot "
                                            "rewrite the store - run the console as an administrator so it can be "
                                            "re-saved encrypted")),
                 1);
    }

    void proxyPasswordLegacyKey()
    {
        m_stores.putUser({{"network/proxyPassword", "legacy-proxy"}});
        NRSecuritySettings s;
        QCOMPARE(s.proxyPassword(), QStringLiteral("legacy-proxy"));
        QVERIFY(m_stores.userHas(QStringLiteral("network/proxyPassword"))); // not migrated at load
        s.saveAll();
        const QString stored = m_stores.machineValue(QStringLiteral("network/proxyPasswordEnc")).toString();
        QCOMPARE(NRSecuritySettings::unprotectSecret(stored, kProxy), QStringLiteral("legacy-proxy"));
        QVERIFY(!m_stores.machineHas(QStringLiteral("network/proxyPassword")));
    }

    // Where protection is impossible, nothing is stored in the clear: the
    // save keeps the old value and says so.
    void protectionFailureKeepsOldValue()
    {
        NRSecuritySettings first;
        first.setUnattendedPassword(QStringLiteral("old-pw"));
        first.setProxyPassword(QStringLiteral("old-proxy"));
        first.saveAll();
        const QString oldStored = m_stores.machineValue(QStringLiteral("security/unattendedPasswordEnc")).toString();
        const QString oldProxy = m_stores.machineValue(QStringLiteral("network/proxyPasswordEnc")).toString();

        const QString locked = m_tmp.filePath(QStringLiteral("locked%1").arg(m_n));
        QDir().mkpath(locked);
        QCOMPARE(::chmod(QFile::encodeName(locked).constData(), 0555), 0);
        qputenv("XDG_DATA_HOME", QFile::encodeName(locked));

        NRSecuritySettings s;
        QSignalSpy committed(&s, &NRSecuritySettings::unattendedPasswordCommitted);
        s.setUnattendedPassword(QStringLiteral("new-pw"));
        s.setProxyPassword(QStringLiteral("new-proxy"));
        s.setLockoutThreshold(11);
        m_log.mark();
        s.saveAll();
        QCOMPARE(m_log.count(kProtectFailed), 2);
        QCOMPARE(committed.count(), 0);
        QCOMPARE(m_stores.machineValue(QStringLiteral("security/unattendedPasswordEnc")).toString(), oldStored);
        QCOMPARE(m_stores.machineValue(QStringLiteral("network/proxyPasswordEnc")).toString(), oldProxy);
        QCOMPARE(m_stores.machineValue(QStringLiteral("security/lockoutThreshold")).toInt(), 11);
        QFile f(m_stores.machineFile());
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray text = f.readAll();
        QVERIFY(!text.contains("new-pw"));
        QVERIFY(!text.contains("plain:"));
        for (const QJsonObject &r : m_log.records())
            QVERIFY(!QJsonDocument(r).toJson().contains("new-pw"));
    }

    void legacyStaysWhenProtectionFails()
    {
        m_stores.putUser({{"security/unattendedPassword", "legacy-pw"}});
        const QString locked = m_tmp.filePath(QStringLiteral("locked%1").arg(m_n));
        QDir().mkpath(locked);
        QCOMPARE(::chmod(QFile::encodeName(locked).constData(), 0555), 0);
        qputenv("XDG_DATA_HOME", QFile::encodeName(locked));
        NRSecuritySettings s;
        QCOMPARE(s.unattendedPassword(), QStringLiteral("legacy-pw"));
        QCOMPARE(m_log.count(kProtectFailed), 1);
        QCOMPARE(m_stores.userValue(QStringLiteral("security/unattendedPassword")).toString(),
                 QStringLiteral("legacy-pw"));
        QVERIFY(!m_stores.userHas(QStringLiteral("security/unattendedPasswordEnc")));
    }

    void looseKeyFileIsClosedAgain()
    {
        const auto stored = NRSecuritySettings::protectSecret(QStringLiteral("pw"), kProxy);
        QVERIFY(::chmod(QFile::encodeName(NRDataProtection::keyFilePath()).constData(), 0644) == 0);
        QCOMPARE(NRSecuritySettings::unprotectSecret(*stored, kProxy), QStringLiteral("pw"));
        QCOMPARE(modeOf(NRDataProtection::keyFilePath()), 0600);
    }
};

QTEST_GUILESS_MAIN(TestSecuritySecrets)
#include "tst_security_secrets.moc"
