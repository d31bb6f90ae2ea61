#include "Norvik/Core/NRConfig.h"
#include "Norvik/Core/NRLogger.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <sys/stat.h>
#include <unistd.h>

using Norvik::Core::NRConfig;

namespace {

using Entries = QList<QPair<QString, QString>>;

void writeIni(const QString &path, const Entries &entries)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSettings s(path, QSettings::IniFormat);
    for (const auto &e : entries)
        s.setValue(e.first, e.second);
    s.sync();
}

// Captures the logger's standard-output records while alive.
class StdoutCapture
{
public:
    StdoutCapture()
    {
        std::fflush(stdout);
        m_saved = ::dup(1);
        m_file = std::tmpfile();
        ::dup2(::fileno(m_file), 1);
    }
    ~StdoutCapture() { restore(); }
    QByteArray restore()
    {
        if (m_saved >= 0) {
            std::fflush(stdout);
            ::dup2(m_saved, 1);
            ::close(m_saved);
            m_saved = -1;
            std::rewind(m_file);
            char buf[4096];
            size_t n;
            while ((n = std::fread(buf, 1, sizeof buf, m_file)) > 0)
                m_text.append(buf, static_cast<qsizetype>(n));
            std::fclose(m_file);
        }
        return m_text;
    }

private:
    int m_saved = -1;
    std::FILE *m_file = nullptr;
    QByteArray m_text;
};

int countOf(const QByteArray &text, const char *needle)
{
    return static_cast<int>(text.count(needle));
}

} // namespace

class TestConfig : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    int m_n = 0;
    QString userPath() const { return m_dir.filePath(QStringLiteral("user%1/Norvik/Tessel/config.ini").arg(m_n)); }
    QString machinePath() const { return m_dir.filePath(QStringLiteral("machine%1/Norvik/TesselData/config.ini").arg(m_n)); }

private Q_SLOTS:
    void init()
    {
        ++m_n;
        qunsetenv("NORVIK_PORT_API");
        qunsetenv("NORVIK_A_B_C");
        qunsetenv("NORVIK_SERVER_URL");
        qunsetenv("NORVIK_DEVICE_ID");
        qunsetenv("NORVIK_LOG_LEVEL");
    }

    void runsUnprivileged()
    {
        // The read-only store cases below mean nothing for root.
        QVERIFY2(::geteuid() != 0, "this test must run as an ordinary user");
    }

    void lookupOrder_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("envName");
        QTest::addColumn<QString>("envValue"); // "<unset>" leaves it unset
        QTest::addColumn<Entries>("machine");
        QTest::addColumn<Entries>("user");
        QTest::addColumn<QString>("expected"); // "<absent>" for an invalid variant

        const QString unset = QStringLiteral("<unset>");
        QTest::newRow("nothing anywhere") << "port.api" << QStringList{} << "NORVIK_PORT_API" << unset
                                          << Entries{} << Entries{} << "<absent>";
        QTest::newRow("environment beats user store")
            << "port.api" << QStringList{} << "NORVIK_PORT_API" << "9000" << Entries{}
            << Entries{{"port/api", "8000"}} << "9000";
        QTest::newRow("hyphen and dot become underscore")
            << "a-b.c" << QStringList{} << "NORVIK_A_B_C" << "v" << Entries{} << Entries{} << "v";
        QTest::newRow("empty environment value still overrides")
            << "server.url" << QStringList{} << "NORVIK_SERVER_URL" << "" << Entries{}
            << Entries{{"server/url", "https://x"}} << "";
        QTest::newRow("argument beats environment")
            << "log.level" << QStringList{"prog", "--log.level=DEBUG"} << "NORVIK_LOG_LEVEL" << "WARN"
            << Entries{} << Entries{{"log/level", "ERROR"}} << "DEBUG";
        QTest::newRow("argument with empty value")
            << "k" << QStringList{"prog", "--k="} << "" << unset << Entries{} << Entries{{"k", "user"}} << "";
        QTest::newRow("last argument wins")
            << "k" << QStringList{"prog", "--k=1", "--k=2"} << "" << unset << Entries{} << Entries{} << "2";
        QTest::newRow("machine store first for identity keys")
            << "device.id" << QStringList{} << "" << unset << Entries{{"device/id", "A"}}
            << Entries{{"device/id", "B"}} << "A";
        QTest::newRow("machine store ignored for other keys")
            << "server.url" << QStringList{} << "" << unset << Entries{{"server/url", "machine"}}
            << Entries{{"server/url", "user"}} << "user";
        QTest::newRow("slash form before dotted form")
            << "server.url" << QStringList{} << "" << unset << Entries{}
            << Entries{{"server/url", "slash"}, {"server.url", "dotted"}} << "slash";
        QTest::newRow("dotted form in general section")
            << "server.url" << QStringList{} << "" << unset << Entries{} << Entries{{"server.url", "dotted"}}
            << "dotted";
        QTest::newRow("machine store never read in dotted form")
            << "device.id" << QStringList{} << "" << unset << Entries{{"device.id", "M"}}
            << Entries{{"device.id", "U"}} << "U";
        QTest::newRow("environment beats machine store")
            << "device.id" << QStringList{} << "NORVIK_DEVICE_ID" << "E" << Entries{{"device/id", "M"}}
            << Entries{} << "E";
    }

    void lookupOrder()
    {
        QFETCH(QString, key);
        QFETCH(QStringList, args);
        QFETCH(QString, envName);
        QFETCH(QString, envValue);
        QFETCH(Entries, machine);
        QFETCH(Entries, user);
        QFETCH(QString, expected);

        if (!envName.isEmpty() && envValue != QLatin1String("<unset>"))
            qputenv(envName.toLocal8Bit().constData(), envValue.toLocal8Bit());
        writeIni(machinePath(), machine);
        writeIni(userPath(), user);

        NRConfig config(userPath(), machinePath(), args);
        QReadLocker locker(&config.lock());
        const QVariant v = config.value(key);
        if (expected == QLatin1String("<absent>"))
            QVERIFY(!v.isValid());
        else
            QCOMPARE(v.toString(), expected);
    }

    void overrideParsing_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QVariantMap>("expected");
        QTest::newRow("key without name ignored") << QStringList{"--=x"} << QVariantMap{};
        QTest::newRow("no equals sign ignored") << QStringList{"--ab"} << QVariantMap{};
        QTest::newRow("single dash ignored") << QStringList{"-k=1"} << QVariantMap{};
        QTest::newRow("value may hold equals signs") << QStringList{"--a=b=c"} << QVariantMap{{"a", "b=c"}};
        QTest::newRow("one-letter key") << QStringList{"--k=v"} << QVariantMap{{"k", "v"}};
        QTest::newRow("program's own options count") << QStringList{"--server=https://s"}
                                                     << QVariantMap{{"server", "https://s"}};
    }

    void overrideParsing()
    {
        QFETCH(QStringList, args);
        QFETCH(QVariantMap, expected);
        const auto map = NRConfig::parseOverrides(args);
        QCOMPARE(map.size(), expected.size());
        for (auto it = expected.cbegin(); it != expected.cend(); ++it)
            QCOMPARE(map.value(it.key()), it.value().toString());
    }

    void typedReads()
    {
        writeIni(userPath(), {{"port/api", "abc"}, {"port/relay", "7800"}, {"flag/a", "false"}, {"flag/b", "0"},
                              {"flag/c", "yes"}, {"scale/x", "0.5"}});
        NRConfig config(userPath(), machinePath(), {});
        QCOMPARE(config.apiPort(), 7701); // present but not a number: the default, never port 0
        QCOMPARE(config.relayPort(), 7800);
        QCOMPARE(config.webPort(), 7700);
        QCOMPARE(config.get<bool>("flag.a", true), false);
        QCOMPARE(config.get<bool>("flag.b", true), false);
        QCOMPARE(config.get<bool>("flag.c", false), true);
        QCOMPARE(config.get<bool>("flag.missing", true), true);
        QCOMPARE(config.get<double>("scale.x", 1.0), 0.5);
        QCOMPARE(config.get<QString>("server.url", QStringLiteral("def")), QStringLiteral("def"));
    }

    // Every typed read from every source, also as a QVariant (how the
    // capture settings are read), and values that do not convert.
    void typedReadsFromEverySource_data()
    {
        QTest::addColumn<QString>("type"); // "int", "real", "bool", "text" or "variant"
        QTest::addColumn<QString>("source"); // "override", "environment", "machine", "user" or "none"
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QVariant>("defaultValue");
        QTest::addColumn<QVariant>("expected");

        QTest::newRow("int, override") << "int" << "override" << "capture.fps" << "24" << QVariant(30) << QVariant(24);
        QTest::newRow("int, environment") << "int" << "environment" << "capture.fps" << "12" << QVariant(30) << QVariant(12);
        QTest::newRow("int, machine store") << "int" << "machine" << "tenant.id" << "42" << QVariant(0) << QVariant(42);
        QTest::newRow("int, user store") << "int" << "user" << "port.api" << "8000" << QVariant(7701) << QVariant(8000);
        QTest::newRow("int, absent") << "int" << "none" << "port.api" << "" << QVariant(7701) << QVariant(7701);
        QTest::newRow("real, override") << "real" << "override" << "capture.resolutionScale" << "0.75" << QVariant(1.0) << QVariant(0.75);
        QTest::newRow("real, environment") << "real" << "environment" << "capture.resolutionScale" << "0.5" << QVariant(1.0)
                                           << QVariant(0.5);
        QTest::newRow("real, user store") << "real" << "user" << "capture.resolutionScale" << "0.25" << QVariant(1.0) << QVariant(0.25);
        QTest::newRow("bool, environment") << "bool" << "environment" << "audio.enabled" << "false" << QVariant(true) << QVariant(false);
        QTest::newRow("bool, user store") << "bool" << "user" << "audio.enabled" << "0" << QVariant(true) << QVariant(false);
        QTest::newRow("text, machine store") << "text" << "machine" << "device.id" << "dev-7" << QVariant(QString()) << QVariant("dev-7");
        QTest::newRow("variant, override") << "variant" << "override" << "capture.fps" << "24" << QVariant(30)
                                           << QVariant("24");
        QTest::newRow("variant, environment") << "variant" << "environment" << "capture.resolutionScale" << "0.5"
                                              << QVariant(1.0) << QVariant("0.5");
        QTest::newRow("variant, machine store") << "variant" << "machine" << "device.connectionId" << "ABCDEFGHJ"
                                                << QVariant() << QVariant("ABCDEFGHJ");
        QTest::newRow("variant, user store") << "variant" << "user" << "capture.fps" << "15" << QVariant(30)
                                             << QVariant("15");
        QTest::newRow("variant, absent") << "variant" << "none" << "capture.fps" << "" << QVariant(30) << QVariant(30);
        QTest::newRow("malformed int, user store") << "int" << "user" << "port.api" << "abc" << QVariant(7701) << QVariant(7701);
        QTest::newRow("malformed int, environment") << "int" << "environment" << "capture.fps" << "fast" << QVariant(30)
                                                    << QVariant(30);
        QTest::newRow("malformed int, machine store") << "int" << "machine" << "tenant.id" << "x1" << QVariant(5) << QVariant(5);
        QTest::newRow("empty int, environment") << "int" << "environment" << "port.api" << "" << QVariant(7701) << QVariant(7701);
        QTest::newRow("malformed real, override") << "real" << "override" << "capture.resolutionScale" << "half" << QVariant(1.0)
                                                  << QVariant(1.0);
        // Text to boolean has no failure: anything but empty, "0" and "false" is true.
        QTest::newRow("any text is a true bool") << "bool" << "user" << "audio.enabled" << "maybe" << QVariant(false) << QVariant(true);
        // A QVariant read hands over what is stored; its caller converts.
        QTest::newRow("malformed variant, user store") << "variant" << "user" << "capture.fps" << "abc" << QVariant(30)
                                                       << QVariant("abc");
    }

    void typedReadsFromEverySource()
    {
        QFETCH(QString, type);
        QFETCH(QString, source);
        QFETCH(QString, key);
        QFETCH(QString, stored);
        QFETCH(QVariant, defaultValue);
        QFETCH(QVariant, expected);

        const QByteArray envName = NRConfig::environmentName(key).toLocal8Bit();
        const auto unsetEnv = qScopeGuard([&] { qunsetenv(envName.constData()); });
        QStringList args{QStringLiteral("prog")};
        if (source == QLatin1String("override"))
            args << QStringLiteral("--%1=%2").arg(key, stored);
        else if (source == QLatin1String("environment"))
            qputenv(envName.constData(), stored.toLocal8Bit());
        else if (source == QLatin1String("machine"))
            writeIni(machinePath(), {{NRConfig::slashForm(key), stored}});
        else if (source == QLatin1String("user"))
            writeIni(userPath(), {{NRConfig::slashForm(key), stored}});
        NRConfig config(userPath(), machinePath(), args);

        QVariant got;
        if (type == QLatin1String("int"))
            got = config.get<int>(key, defaultValue.toInt());
        else if (type == QLatin1String("real"))
            got = config.get<double>(key, defaultValue.toDouble());
        else if (type == QLatin1String("bool"))
            got = config.get<bool>(key, defaultValue.toBool());
        else if (type == QLatin1String("text"))
            got = config.get<QString>(key, defaultValue.toString());
        else
            got = config.get<QVariant>(key, defaultValue);
        QCOMPARE(got.typeId(), expected.typeId());
        QCOMPARE(got, expected);
    }

    void namedPortDefaults()
    {
        NRConfig config(userPath(), machinePath(), {});
        QCOMPARE(config.apiPort(), 7701);
        QCOMPARE(config.relayPort(), 7702);
        qputenv("NORVIK_PORT_API", "9000");
        QCOMPARE(config.apiPort(), 9000); // the environment is read afresh on every lookup
    }

    void writeRoutingWithWritableMachineStore()
    {
        NRConfig config(userPath(), machinePath(), {});
        config.setValue(QStringLiteral("device.id"), QStringLiteral("dev-1"));
        config.setValue(QStringLiteral("server.url"), QStringLiteral("https://srv"));
        QSettings machine(machinePath(), QSettings::IniFormat);
        QSettings user(userPath(), QSettings::IniFormat);
        QCOMPARE(machine.value("device/id").toString(), QStringLiteral("dev-1"));
        QCOMPARE(user.value("device/id").toString(), QStringLiteral("dev-1"));
        QCOMPARE(user.value("server/url").toString(), QStringLiteral("https://srv"));
        QVERIFY(!machine.contains("server/url"));
    }

    void promotionOfUserIdentity()
    {
        writeIni(userPath(), {{"device/id", "U1"}, {"tenant.id", "T-dotted"}});
        NRConfig config(userPath(), machinePath(), {});
        QCOMPARE(config.deviceId(), QStringLiteral("U1"));
        QCOMPARE(config.tenantId(), QStringLiteral("T-dotted"));
        QSettings machine(machinePath(), QSettings::IniFormat);
        QCOMPARE(machine.value("device/id").toString(), QStringLiteral("U1"));
        QVERIFY(!machine.contains("tenant/id")); // the dotted form stays per-user
        QVERIFY(QSettings(userPath(), QSettings::IniFormat).contains("device/id")); // user copy kept
    }

    void readOnlyMachineStore()
    {
        writeIni(machinePath(), {{"device/id", "A"}});
        writeIni(userPath(), {{"device/secret", "S-user"}});
        const QString machineDir = QFileInfo(machinePath()).absolutePath();
        QVERIFY(QFile::setPermissions(machinePath(), QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
        QVERIFY(::chmod(machineDir.toLocal8Bit().constData(), 0555) == 0);

        StdoutCapture capture;
        {
            NRConfig config(userPath(), machinePath(), {});
            QSignalSpy spy(&config, &NRConfig::configChanged);
            config.setValue(QStringLiteral("device.id"), QStringLiteral("B"));
            QCOMPARE(config.deviceId(), QStringLiteral("A"));
            QCOMPARE(QSettings(userPath(), QSettings::IniFormat).value("device/id").toString(), QStringLiteral("B"));
            config.setValue(QStringLiteral("device.id"), QStringLiteral("A")); // equal value: no warning
            QCOMPARE(spy.count(), 2);

            // A user-only identity value cannot be promoted: one warning per process.
            QCOMPARE(config.deviceSecret(), QStringLiteral("S-user"));
            QCOMPARE(config.deviceSecret(), QStringLiteral("S-user"));

            config.remove(QStringLiteral("device.id"));
            QCOMPARE(config.deviceId(), QStringLiteral("A"));
        }
        const QByteArray out = capture.restore();
        ::chmod(machineDir.toLocal8Bit().constData(), 0755);
        QCOMPARE(countOf(out, "a machine-scoped value could not be updated"), 1);
        QCOMPARE(countOf(out, "machine identity store is not writable"), 1);
        QCOMPARE(countOf(out, "a machine-scoped value could not be removed"), 1);
        QVERIFY(!out.contains("S-user")); // identity values never reach the log
    }

    void removalTouchesOnlySlashForm()
    {
        writeIni(userPath(), {{"server.url", "dotted"}, {"log/level", "DEBUG"}});
        NRConfig config(userPath(), machinePath(), {});
        config.remove(QStringLiteral("server.url"));
        QCOMPARE(config.serverUrl(), QStringLiteral("dotted"));
        config.remove(QStringLiteral("log.level"));
        QCOMPARE(config.get<QString>("log.level", QStringLiteral("INFO")), QStringLiteral("INFO"));
    }

    void changeSignals()
    {
        NRConfig config(userPath(), machinePath(), {});
        QSignalSpy spy(&config, &NRConfig::configChanged);
        config.setValue(QStringLiteral("capture.fps"), 24);
        config.remove(QStringLiteral("capture.fps"));
        config.reload();
        QCOMPARE(spy.count(), 3);
        QCOMPARE(spy.at(0).at(0).toString(), QStringLiteral("capture.fps"));
        QCOMPARE(spy.at(1).at(0).toString(), QStringLiteral("capture.fps"));
        QCOMPARE(spy.at(2).at(0).toString(), QString());
    }

    void reloadSeesOtherProcessWrites()
    {
        NRConfig config(userPath(), machinePath(), {});
        QCOMPARE(config.serverUrl(), QString());
        writeIni(userPath(), {{"server/url", "https://other"}});
        config.reload();
        QCOMPARE(config.serverUrl(), QStringLiteral("https://other"));
    }

    void corruptStoreReadsAsDefaults()
    {
        QDir().mkpath(QFileInfo(userPath()).absolutePath());
        QFile f(userPath());
        QVERIFY(f.open(QIODevice::WriteOnly));
        static const char garbage[] = "\x00\xff[[[garbage\n=\n[port]\napi=7800\n\xc3\x28=1\n";
        f.write(garbage, sizeof garbage - 1);
        f.close();
        NRConfig config(userPath(), machinePath(), {});
        QCOMPARE(config.serverUrl(), QString());
        config.setValue(QStringLiteral("server.url"), QStringLiteral("https://ok"));
        QCOMPARE(config.serverUrl(), QStringLiteral("https://ok"));
    }

    void concurrentReadersAndWriters()
    {
        NRConfig config(userPath(), machinePath(), {});
        std::atomic<bool> bad{false};
        QList<QThread *> threads;
        for (int t = 0; t < 4; ++t) {
            threads.append(QThread::create([&config, &bad, t] {
                for (int i = 0; i < 200; ++i) {
                    if (t % 2 == 0) {
                        config.setValue(QStringLiteral("w%1.n").arg(t), i);
                    } else {
                        const int v = config.get<int>(QStringLiteral("w%1.n").arg(t - 1), -1);
                        if (v < -1 || v >= 200)
                            bad = true;
                    }
                }
            }));
        }
        for (QThread *t : threads)
            t->start();
        for (QThread *t : threads) {
            t->wait();
            delete t;
        }
        QVERIFY(!bad);
        QCOMPARE(config.get<int>("w0.n", -1), 199);
    }

    void processCommandLineAndEnvironment()
    {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("NORVIK_SERVER_URL"), QStringLiteral("https://env"));
        env.insert(QStringLiteral("NORVIK_LOG_LEVEL"), QStringLiteral("WARN"));
        p.setProcessEnvironment(env);
        // Beside this program: in the build folder, or in the copy an
        // unprivileged run works from.
        p.start(QCoreApplication::applicationDirPath() + QLatin1Char('/')
                    + QFileInfo(QStringLiteral(NR_CONFIG_PROBE)).fileName(),
                {QStringLiteral("--log.level=DEBUG"), QStringLiteral("--=x"), QStringLiteral("--ab"),
                 QStringLiteral("--k=1"), QStringLiteral("--k=2"), QStringLiteral("--keys"),
                 QStringLiteral("log.level"), QStringLiteral("server.url"), QStringLiteral("k"),
                 QStringLiteral("ab"), QString()});
        QVERIFY(p.waitForFinished(20000));
        QCOMPARE(p.exitCode(), 0);
        const QString out = QString::fromUtf8(p.readAllStandardOutput());
        QVERIFY2(out.contains(QStringLiteral("log.level=DEBUG\n")), qPrintable(out));
        QVERIFY2(out.contains(QStringLiteral("server.url=https://env\n")), qPrintable(out));
        QVERIFY2(out.contains(QStringLiteral("k=2\n")), qPrintable(out));
        QVERIFY2(out.contains(QStringLiteral("ab=<absent>\n")), qPrintable(out));
        QVERIFY2(out.contains(QStringLiteral("\n=<absent>\n")), qPrintable(out));
    }
};

QTEST_GUILESS_MAIN(TestConfig)
#include "tst_config.moc"
