#include "Norvik/Core/NRConfig.h"
#include "Norvik/Core/NRConnectionId.h"
#include "Norvik/Core/NRLogger.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

using namespace Norvik::Core;

class TestConnectionId : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QString m_bin;
    QString m_logPath;
    NRSerialSources m_sources;

    QString path(const QString &name) const { return m_dir.filePath(name); }

    static void writeFile(const QString &file, const QByteArray &content)
    {
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(content);
    }

    // The fake dmidecode prints what the test put in dmidecode.out, or hangs
    // when dmidecode.hang exists; each run appends its arguments to dmidecode.calls.
    void setCommandOutput(const QByteArray &output) { writeFile(path(QStringLiteral("dmidecode.out")), output); }
    QStringList commandCalls() const
    {
        QFile f(path(QStringLiteral("dmidecode.calls")));
        if (!f.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    QList<QJsonObject> logRecords() const
    {
        QList<QJsonObject> out;
        QFile f(m_logPath);
        if (f.open(QIODevice::ReadOnly)) {
            for (const QByteArray &line : f.readAll().split('\n')) {
                const QJsonObject o = QJsonDocument::fromJson(line).object();
                if (!o.isEmpty())
                    out << o;
            }
        }
        return out;
    }

    std::unique_ptr<NRConfig> makeConfig(const QString &name)
    {
        return std::make_unique<NRConfig>(path(name + QStringLiteral("/user.ini")),
                                          path(name + QStringLiteral("/machine.ini")), QStringList{});
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_bin = path(QStringLiteral("bin"));
        QVERIFY(QDir().mkpath(m_bin));
        const QString script = QStringLiteral(
            "#!/bin/sh\n"
            "d='%1'\n"
            "echo \"$*\" >> \"$d/dmidecode.calls\"\n"
            "[ -e \"$d/dmidecode.hang\" ] && exec /bin/sleep 30\n"
            "[ -e \"$d/dmidecode.out\" ] && /bin/cat \"$d/dmidecode.out\"\n"
            "exit 0\n").arg(m_dir.path());
        const QString fake = m_bin + QStringLiteral("/dmidecode");
        writeFile(fake, script.toUtf8());
        QFile::setPermissions(fake, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther);
        qputenv("PATH", m_bin.toLocal8Bit() + ":" + qgetenv("PATH"));
        qunsetenv("NORVIK_DEVICE_CONNECTIONID");
        qunsetenv("NORVIK_DEVICE_CONNECTIONIDPROVISIONAL");

        m_logPath = path(QStringLiteral("test.log"));
        QVERIFY(NRLogger::instance()->setLogFile(m_logPath));
    }

    void init()
    {
        QFile::remove(path(QStringLiteral("dmidecode.out")));
        QFile::remove(path(QStringLiteral("dmidecode.hang")));
        QFile::remove(path(QStringLiteral("dmidecode.calls")));
        QFile::remove(path(QStringLiteral("board_serial")));
        QFile::remove(m_logPath);
        QVERIFY(NRLogger::instance()->setLogFile(m_logPath));
        m_sources = NRSerialSources{};
        m_sources.boardSerialFile = path(QStringLiteral("board_serial"));
        m_sources.commandWaitMs = 5000;
    }

    void defaults()
    {
        const NRSerialSources defaults;
        QCOMPARE(defaults.boardSerialFile, QStringLiteral("/sys/class/dmi/id/board_serial"));
        QCOMPARE(defaults.dmidecodeProgram, QStringLiteral("dmidecode"));
        QCOMPARE(defaults.commandWaitMs, 15000);
        QCOMPARE(defaults.killWaitMs, 1000);
    }

    // SHA-256 over the serial and the 18-character salt; symbol i is the
    // alphabet at (digest byte i mod 31). Expected IDs computed independently.
    void derivationFromSerialFile_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("id");
        QTest::newRow("plain") << QByteArray("MB-1234567890\n") << QStringLiteral("GFDK6XJXP");
        QTest::newRow("spaces around") << QByteArray("  PF2ABCDE \t\n") << QStringLiteral("DKAEK6URH");
        QTest::newRow("UTF-8") << QByteArray("Ger\xc3\xa4t-\xc3\x84" "1 \xe2\x9c\x93\n") << QStringLiteral("TNX5XTAZ6");
        QTest::newRow("Default string") << QByteArray("Default string\n") << QString();
        QTest::newRow("To be filled") << QByteArray("To be filled by O.E.M.\n") << QString();
        QTest::newRow("NONE") << QByteArray("NONE") << QString();
        QTest::newRow("n/a") << QByteArray("serial n/a") << QString();
        QTest::newRow("Not Specified") << QByteArray("Not Specified\n") << QString();
    }

    void derivationFromSerialFile()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, id);
        writeFile(m_sources.boardSerialFile, content);
        setCommandOutput("L1HF65E00X9\n");
        const QString derived = NRConnectionId::deriveFromHardware(m_sources);
        QCOMPARE(derived, id);
        // The file answered, so the command was not asked, even for a placeholder.
        QCOMPARE(commandCalls(), QStringList());
        QCOMPARE(NRConnectionId::readBaseboardSerial(m_sources), QString::fromUtf8(content).trimmed());
    }

    void derivationFromCommand_data()
    {
        QTest::addColumn<QByteArray>("fileContent"); // null: no file
        QTest::addColumn<QByteArray>("output");
        QTest::addColumn<QString>("serial");
        QTest::addColumn<QString>("id");
        QTest::newRow("no file") << QByteArray() << QByteArray("L1HF65E00X9\n") << QStringLiteral("L1HF65E00X9") << QStringLiteral("UWM7488XW");
        QTest::newRow("empty file") << QByteArray("") << QByteArray("L1HF65E00X9\n") << QStringLiteral("L1HF65E00X9") << QStringLiteral("UWM7488XW");
        QTest::newRow("blank file") << QByteArray(" \n") << QByteArray("  L1HF65E00X9  \n") << QStringLiteral("L1HF65E00X9") << QStringLiteral("UWM7488XW");
        QTest::newRow("comment line") << QByteArray() << QByteArray("# SMBIOS 3.3 present.\nL1HF65E00X9\n") << QStringLiteral("L1HF65E00X9") << QStringLiteral("UWM7488XW");
        QTest::newRow("only a comment") << QByteArray() << QByteArray("# No SMBIOS nor DMI entry point found, sorry.\n") << QString() << QString();
        QTest::newRow("error text") << QByteArray() << QByteArray("Error: /dev/mem: Permission denied\n") << QString() << QString();
        QTest::newRow("no output") << QByteArray() << QByteArray("") << QString() << QString();
        QTest::newRow("placeholder") << QByteArray() << QByteArray("To Be Filled By O.E.M.\n") << QStringLiteral("To Be Filled By O.E.M.") << QString();
    }

    void derivationFromCommand()
    {
        QFETCH(QByteArray, fileContent);
        QFETCH(QByteArray, output);
        QFETCH(QString, serial);
        QFETCH(QString, id);
        if (!fileContent.isNull())
            writeFile(m_sources.boardSerialFile, fileContent);
        setCommandOutput(output);
        QCOMPARE(NRConnectionId::readBaseboardSerial(m_sources), serial);
        // One run per read: a finished command is not asked twice.
        QCOMPARE(commandCalls(), QStringList{QStringLiteral("-s baseboard-serial-number")});
        QCOMPARE(NRConnectionId::deriveFromHardware(m_sources), id);
    }

    void hangingCommandIsTriedTwice()
    {
        writeFile(path(QStringLiteral("dmidecode.hang")), "");
        setCommandOutput("L1HF65E00X9\n");
        m_sources.commandWaitMs = 300;
        m_sources.killWaitMs = 1000;
        QCOMPARE(NRConnectionId::readBaseboardSerial(m_sources), QString());
        QCOMPARE(commandCalls().size(), 2);
    }

    void missingCommand()
    {
        m_sources.dmidecodeProgram = QStringLiteral("nr-no-such-dmidecode");
        QCOMPARE(NRConnectionId::readBaseboardSerial(m_sources), QString());
        m_sources.dmidecodeProgram = path(QStringLiteral("board_serial")); // exists, not executable
        writeFile(m_sources.dmidecodeProgram, "x");
        QFile::remove(m_sources.boardSerialFile);
        QCOMPARE(NRConnectionId::readBaseboardSerial(m_sources), QString());
    }

    void resolveDerivesAndStores()
    {
        auto config = makeConfig(QStringLiteral("derive"));
        config->setValue(QStringLiteral("device.connectionIdProvisional"), QStringLiteral("ZZZZZZZZZ"));
        writeFile(m_sources.boardSerialFile, "MB-1234567890\n");
        QCOMPARE(NRConnectionId::resolve(config.get(), m_sources), QStringLiteral("GFDK6XJXP"));
        QCOMPARE(config->get<QString>(QStringLiteral("device.connectionId"), {}), QStringLiteral("GFDK6XJXP"));
        QCOMPARE(config->get<QString>(QStringLiteral("device.connectionIdProvisional"), QStringLiteral("unset")), QString());

        const auto records = logRecords();
        QCOMPARE(records.size(), 1);
        QCOMPARE(records.at(0).value(QStringLiteral("level")).toString(), QStringLiteral("INFO"));
        QCOMPARE(records.at(0).value(QStringLiteral("msg")).toString(), QStringLiteral("Connection ID derived from hardware"));
        QCOMPARE(records.at(0).value(QStringLiteral("ctx")).toObject(),
                 QJsonObject({{QStringLiteral("connectionId"), QStringLiteral("GFDK6XJXP")}}));

        // Once stored, the serial is not read again, and the stored text is
        // returned as it is, valid or not.
        writeFile(m_sources.boardSerialFile, "PF2ABCDE\n");
        QCOMPARE(NRConnectionId::resolve(config.get(), m_sources), QStringLiteral("GFDK6XJXP"));
        config->setValue(QStringLiteral("device.connectionId"), QStringLiteral("not an id"));
        QCOMPARE(NRConnectionId::resolve(config.get(), m_sources), QStringLiteral("not an id"));
    }

    void resolveFallsBackToProvisional()
    {
        auto config = makeConfig(QStringLiteral("provisional"));
        writeFile(m_sources.boardSerialFile, "Default string\n");
        setCommandOutput("");
        const QString first = NRConnectionId::resolve(config.get(), m_sources);
        QCOMPARE(first.size(), 9);
        for (const QChar c : first)
            QVERIFY(QByteArray(NRConnectionId::kAlphabet).contains(char(c.unicode())));
        QVERIFY(NRConnectionId::isValid(first));
        QCOMPARE(config->get<QString>(QStringLiteral("device.connectionIdProvisional"), {}), first);
        QCOMPARE(config->get<QString>(QStringLiteral("device.connectionId"), {}), QString());

        const auto records = logRecords();
        QCOMPARE(records.size(), 1);
        QCOMPARE(records.at(0).value(QStringLiteral("level")).toString(), QStringLiteral("WARN"));
        QCOMPARE(records.at(0).value(QStringLiteral("msg")).toString(),
                 QString::fromUtf8("Connection ID is NOT derived from hardware \xe2\x80\x94 using a provisional id and "
                                   "retrying derivation on the next launch"));
        QCOMPARE(records.at(0).value(QStringLiteral("ctx")).toObject().value(QStringLiteral("connectionId")).toString(), first);

        // The next start without a serial keeps the same provisional ID.
        QCOMPARE(NRConnectionId::resolve(config.get(), m_sources), first);
        // Another PC draws another one.
        auto other = makeConfig(QStringLiteral("provisional-other"));
        QVERIFY(NRConnectionId::resolve(other.get(), m_sources) != first);

        // The first start on which the serial can be read moves to the derived ID.
        QFile::remove(m_sources.boardSerialFile);
        setCommandOutput("L1HF65E00X9\n");
        QCOMPARE(NRConnectionId::resolve(config.get(), m_sources), QStringLiteral("UWM7488XW"));
        QCOMPARE(config->get<QString>(QStringLiteral("device.connectionIdProvisional"), QStringLiteral("unset")), QString());
        QCOMPARE(config->get<QString>(QStringLiteral("device.connectionId"), {}), QStringLiteral("UWM7488XW"));
    }

    void format_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("output");
        QTest::newRow("lower case") << QStringLiteral("abcdefghj") << QStringLiteral("abc-def-ghj");
        QTest::newRow("digits") << QStringLiteral("123456789") << QStringLiteral("123-456-789");
        QTest::newRow("leading zero") << QStringLiteral("012345678") << QStringLiteral("012345678");
        QTest::newRow("I is no symbol") << QStringLiteral("ABCDEFGHI") << QStringLiteral("ABCDEFGHI");
        QTest::newRow("ten characters") << QStringLiteral("ABCDEFGHJK") << QStringLiteral("ABCDEFGHJK");
        QTest::newRow("already formatted") << QStringLiteral("ABC-DEF-GHJ") << QStringLiteral("ABC-DEF-GHJ");
        QTest::newRow("empty") << QString() << QString();
    }

    void format()
    {
        QFETCH(QString, input);
        QFETCH(QString, output);
        QCOMPARE(NRConnectionId::format(input), output);
    }

    void isValid_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<bool>("valid");
        QTest::newRow("lower case symbols") << QStringLiteral("23456789a") << true;
        QTest::newRow("upper case symbols") << QStringLiteral("XYZ234ABC") << true;
        QTest::newRow("digits") << QStringLiteral("100000000") << true;
        QTest::newRow("leading zero") << QStringLiteral("000000001") << false;
        QTest::newRow("letter I") << QStringLiteral("ABCDEFGHI") << false;
        QTest::newRow("letter O") << QStringLiteral("ABCDEFGHO") << false;
        QTest::newRow("digit 1 mixed") << QStringLiteral("ABCDEFGH1") << false;
        QTest::newRow("eight") << QStringLiteral("ABCDEFGH") << false;
        QTest::newRow("ten") << QStringLiteral("ABCDEFGHJK") << false;
        QTest::newRow("with hyphens") << QStringLiteral("ABC-DEF-G") << false;
        QTest::newRow("other script digits") << QString::fromUtf8("\xd9\xa1\xd9\xa2\xd9\xa3\xd9\xa4\xd9\xa5\xd9\xa6\xd9\xa7\xd9\xa8\xd9\xa9") << false;
        QTest::newRow("empty") << QString() << false;
    }

    void isValid()
    {
        QFETCH(QString, input);
        QFETCH(bool, valid);
        QCOMPARE(NRConnectionId::isValid(input), valid);
    }

    void normalize_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("output");
        QTest::newRow("typed") << QStringLiteral("  abc-def ghj  ") << QStringLiteral("ABCDEFGHJ");
        QTest::newRow("punctuation") << QStringLiteral("a.b,c/d_e+f") << QStringLiteral("ABCDEF");
        QTest::newRow("not shortened") << QStringLiteral("abc-def-ghj-kmn") << QStringLiteral("ABCDEFGHJKMN");
        QTest::newRow("unicode letters") << QString::fromUtf8("\xc3\xa4\xc3\xb6-1") << QString::fromUtf8("\xc3\x84\xc3\x96" "1");
        QTest::newRow("empty") << QString() << QString();
    }

    void normalize()
    {
        QFETCH(QString, input);
        QFETCH(QString, output);
        QCOMPARE(NRConnectionId::normalize(input), output);
    }
};

QTEST_GUILESS_MAIN(TestConnectionId)
#include "tst_connection_id.moc"
