/*
 * Drives the usbip-based USB redirect through a fake usbip script placed first on PATH, so each
 * test sets what the tool prints, its exit code and its error text, then checks the redirect's
 * results and the arguments it passed. initTestCase installs the script and puts its directory
 * ahead of PATH. init clears the per-command answer files, builds a fresh redirect from the
 * platform factory and marks the log capture. A test then scripts replies with answer(), calls the
 * redirect, and compares calls() with the expected argument lines. The static parsers
 * parseDeviceList and findImportedPort are fed text directly.
 */
#include "nr_redirect_test_support.h"

#include "NRTestPrinting.h"

#include "Norvik/Platform/NRIUsbRedirect.h"
#include "Norvik/Platform/NRPlatformFactory.h"
#include "Redirect/NRUsbIpRedirect.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace Norvik::Redirect;

namespace {

// What `usbip list -p -l` prints: one line per device, no description, no state.
const QByteArray kListOutput = "busid=1-1.2#usbid=046d:c52b#\n"
                               "busid=2-1#usbid=0781:5583#\n"
                               "busid=3-4.1.2#usbid=1D6B:0104#\n";

// What `usbip port` prints with two imported devices.
const QByteArray kPortOutput = "Imported USB devices\n"
                               "====================\n"
                               "Port 00: <Port in Use> at Full Speed(12Mbps)\n"
                               "       Logitech, Inc. : Unifying Receiver (046d:c52b)\n"
                               "       5-1 -> usbip://10.0.0.5:3240/1-1.2\n"
                               "           -> remote bus/dev 001/004\n"
                               "Port 09: <Port in Use> at High Speed(480Mbps)\n"
                               "       SanDisk Corp. : Cruzer Blade (0781:5583)\n"
                               "       6-2 -> usbip://10.0.0.6:3240/2-1\n"
                               "           -> remote bus/dev 002/003\n";


} // namespace

// QtTest runs initTestCase once, init before each test slot and cleanupTestCase at the end, so the
// directory, saved PATH and log capture live for the whole run while the redirect is rebuilt per
// test.
class TestUsbIpRedirect : public QObject
{
    Q_OBJECT

private:
    // The bin directory holds the fake usbip and its answer files; empty is an empty directory
    // used as PATH to hide the tool; usb.log receives the captured log.
    QTemporaryDir m_dir;
    // PATH as it was before initTestCase changed it, put back by cleanupTestCase.
    QByteArray m_savedPath;
    // Rebuilt in init, so devices one test shared are not still remembered as shared in the next.
    std::unique_ptr<NRIUsbRedirect> m_usb;
    std::unique_ptr<NRTest::LogCapture> m_log;

    QString bin(const QString &name) const { return m_dir.filePath(QStringLiteral("bin/") + name); }
    // Scripts one subcommand by writing <command>.out, .rc and .err beside the fake tool; rc
    // defaults to 0 and err to empty, so answer("list", kListOutput) gives a clean success. A
    // failed QVERIFY here returns only from this helper, though the test is still recorded as
    // failed.
    void answer(const QString &command, const QByteArray &out, int rc = 0, const QByteArray &err = {})
    {
        QVERIFY(writeFile(bin(command + QStringLiteral(".out")), out));
        QVERIFY(writeFile(bin(command + QStringLiteral(".rc")), QByteArray::number(rc)));
        QVERIFY(writeFile(bin(command + QStringLiteral(".err")), err));
    }
    // Truncate replaces any earlier answer completely; returns false if the file cannot be opened
    // or the write is short.
    static bool writeFile(const QString &path, const QByteArray &data)
    {
        QFile f(path);
        return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(data) == data.size();
    }
    // The tests expect one line per tool run with each argument in brackets, e.g. [list][-p][-l];
    // with no args.log there was no run and the result is empty.
    QStringList calls() const
    {
        QFile f(bin(QStringLiteral("args.log")));
        if (!f.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QVERIFY(QDir(m_dir.path()).mkpath(QStringLiteral("bin")));
        QVERIFY(QDir(m_dir.path()).mkpath(QStringLiteral("empty")));
        // Owner execute permission is needed so the script can be found and run as a program
        // through PATH.
        QVERIFY(writeFile(bin(QStringLiteral("usbip")), NRTest::kFakeUsbipTool));
        QVERIFY(QFile::setPermissions(bin(QStringLiteral("usbip")),
                                      QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
        m_savedPath = qgetenv("PATH");
        // Prepending with the Unix ':' separator makes the fake usbip win over any installed copy.
        qputenv("PATH", m_dir.filePath(QStringLiteral("bin")).toUtf8() + ':' + m_savedPath);
        m_log = std::make_unique<NRTest::LogCapture>(m_dir.filePath(QStringLiteral("usb.log")));
    }

    void cleanupTestCase() { qputenv("PATH", m_savedPath); }

    void init()
    {
        // Deletes every answer file and args.log but keeps the script, so each test starts with no
        // scripted replies and no recorded runs.
        QDir binDir(m_dir.filePath(QStringLiteral("bin")));
        for (const QString &f : binDir.entryList(QDir::Files)) {
            if (f != QLatin1String("usbip"))
                binDir.remove(f);
        }
        m_usb = Norvik::Platform::NRPlatformFactory::createUsbRedirect();
        QVERIFY(m_usb);
        m_log->mark();
    }

    // The parsable form carries only bus id and ids, so manufacturer and serial stay empty; the
    // upper-case 1D6B still reads as 0x1D6B.
    void listsDevicesInTheToolsParsableForm()
    {
        answer(QStringLiteral("list"), kListOutput);
        const QList<NRUsbDeviceInfo> devices = m_usb->enumerateDevices();
        // Exactly one run, with -p and -l each passed as a separate argument.
        QCOMPARE(calls(), QStringList{QStringLiteral("[list][-p][-l]")});
        QCOMPARE(devices.size(), 3);
        QCOMPARE(devices.at(0).busId, QStringLiteral("1-1.2"));
        QCOMPARE(devices.at(0).vendorId, quint16(0x046D));
        QCOMPARE(devices.at(0).productId, quint16(0xC52B));
        QVERIFY(devices.at(0).manufacturer.isEmpty());
        QVERIFY(devices.at(0).serial.isEmpty());
        QCOMPARE(devices.at(2).busId, QStringLiteral("3-4.1.2"));
        QCOMPARE(devices.at(2).vendorId, quint16(0x1D6B));
        // Nothing is shared yet, since this redirect was built fresh in init.
        for (const auto &d : devices)
            QVERIFY(!d.isShared);
        QVERIFY(m_usb->lastError().isEmpty());
    }

    // Lines are trimmed and blank lines and carriage returns dropped; only whole
    // busid=...#usbid=vvvv:pppp# lines count. The rows show that trailing text, an id that is not
    // four hex digits, or a bus id outside the kernel form drops that line while the other lines
    // are still read.
    void parseDeviceList_data()
    {
        QTest::addColumn<QString>("output");
        QTest::addColumn<QStringList>("busIds");
        QTest::newRow("carriage returns and blank lines")
            << QStringLiteral("\r\nbusid=1-4#usbid=abcd:0001#\r\n\n  busid=2-1.3#usbid=046d:c52b#  \n") << QStringList{"1-4", "2-1.3"};
        QTest::newRow("human form skipped")
            << QStringLiteral(" - busid 1-1.2 (046d:c52b)\n   Logitech, Inc. : Unifying Receiver (046d:c52b)\n")
            << QStringList{};
        // A line of error text ahead of a good line does not stop the good line, 1-2, from being
        // read.
        QTest::newRow("error text skipped")
            << QStringLiteral("usbip: error: failed to open /usr/share/hwdata//usb.ids\nbusid=1-2#usbid=0001:0002#\n")
            << QStringList{"1-2"};
        QTest::newRow("text after the line") << QStringLiteral("busid=1-2#usbid=0001:0002#extra\n") << QStringList{};
        QTest::newRow("bad ids") << QStringLiteral("busid=1-2#usbid=001:0002#\nbusid=1-2#usbid=00g1:0002#\n")
                                 << QStringList{};
        // Covers a path with .., a leading dash, a dot right after the dash, and shell text after
        // a valid id.
        QTest::newRow("bus id not of the kernel form")
            << QStringLiteral("busid=../x#usbid=0001:0002#\nbusid=-1-2#usbid=0001:0002#\nbusid=1-.#usbid=0001:0002#\n"
                              "busid=1-2;reboot#usbid=0001:0002#\n")
            << QStringList{};
    }
    void parseDeviceList()
    {
        QFETCH(QString, output);
        QFETCH(QStringList, busIds);
        QStringList got;
        for (const auto &d : NRUsbIpRedirect::parseDeviceList(output))
            got.append(d.busId);
        QCOMPARE(got, busIds);
    }

    // A failing list gives an empty result and leaves lastError empty; the failure goes to the log
    // as one record whose ctx holds the space-joined args, the exit code and stderr.
    void failedListingIsEmptyWithoutText()
    {
        answer(QStringLiteral("list"), kListOutput, 1, "usbip: error: open vhci_driver");
        QVERIFY(m_usb->enumerateDevices().isEmpty());
        QVERIFY(m_usb->lastError().isEmpty());
        const auto records = m_log->records(QStringLiteral("usbip command failed"));
        QCOMPARE(records.size(), 1);
        const QJsonObject ctx = records.at(0).value(QLatin1String("ctx")).toObject();
        QCOMPARE(ctx.value(QLatin1String("args")).toString(), QStringLiteral("list -p -l"));
        QCOMPARE(ctx.value(QLatin1String("exitCode")).toInt(), 1);
        QCOMPARE(ctx.value(QLatin1String("stderr")).toString(), QStringLiteral("usbip: error: open vhci_driver"));
    }

    // kListOutput says nothing about sharing, yet after a successful bind the listing marks 2-1 as
    // shared, because the redirect remembers what it bound.
    void shareAndReleaseTrackState()
    {
        answer(QStringLiteral("list"), kListOutput);
        answer(QStringLiteral("bind"), "usbip: info: bind device on busid 2-1: complete\n");
        answer(QStringLiteral("unbind"), "usbip: info: unbind device on busid 2-1: complete\n");
        QCOMPARE(m_usb->deviceStatus(QStringLiteral("2-1")), NRUsbRedirectStatus::Available);
        QVERIFY(m_usb->shareDevice(QStringLiteral("2-1")));
        QCOMPARE(m_usb->deviceStatus(QStringLiteral("2-1")), NRUsbRedirectStatus::Shared);
        // The listing shows what this object shared even where the tool does not.
        const auto devices = m_usb->enumerateDevices();
        QCOMPARE(devices.size(), 3);
        QVERIFY(devices.at(1).isShared);
        QVERIFY(!devices.at(0).isShared);
        QCOMPARE(m_usb->deviceStatus(QStringLiteral("2-1")), NRUsbRedirectStatus::Shared);

        // Sentinel values show that a successful release writes neither the error nor the status
        // out-parameter.
        QString error = QStringLiteral("untouched");
        auto status = NRUsbRedirectStatus::Refused;
        QVERIFY(m_usb->releaseDevice(QStringLiteral("2-1"), &error, &status));
        QCOMPARE(error, QStringLiteral("untouched"));
        QCOMPARE(status, NRUsbRedirectStatus::Refused);
        QCOMPARE(m_usb->deviceStatus(QStringLiteral("2-1")), NRUsbRedirectStatus::Available);
        // Only bind, list and unbind ran, so the deviceStatus calls ran no tool.
        QCOMPARE(calls(), (QStringList{"[bind][--busid][2-1]", "[list][-p][-l]", "[unbind][--busid][2-1]"}));
    }

    // Rows trace how lastError is built from a failed bind: a permission error, or unbind in any
    // letter case, gets the "requires administrator/root privileges: " prefix; with no output only
    // the exit code is reported; otherwise trimmed stdout and stderr are joined by a blank line.
    void failureTexts_data()
    {
        QTest::addColumn<int>("rc");
        QTest::addColumn<QByteArray>("out");
        QTest::addColumn<QByteArray>("err");
        QTest::addColumn<QString>("text");
        QTest::newRow("permission denied")
            << 1 << QByteArray() << QByteArray("usbip: error: could not open /sys/bus/usb/drivers/usbip-host/bind: Permission denied\n")
            << QStringLiteral("requires administrator/root privileges: usbip: error: could not open "
                              "/sys/bus/usb/drivers/usbip-host/bind: Permission denied");
        QTest::newRow("unbind in any case") << 1 << QByteArray("Run UNBIND first\n") << QByteArray()
                                            << QStringLiteral("requires administrator/root privileges: Run UNBIND first");
        QTest::newRow("code without output") << 2 << QByteArray() << QByteArray() << QStringLiteral("usbip exited with code 2");
        QTest::newRow("other output") << 1 << QByteArray("  usbip: error: device on busid 2-1 is already bound to usbip-host\n")
                                      << QByteArray("")
                                      << QStringLiteral("usbip: error: device on busid 2-1 is already bound to usbip-host");
        // "first\n" and "  second  \n" trim to first and second, which become "first\n\nsecond".
        QTest::newRow("output and error joined") << 1 << QByteArray("first\n") << QByteArray("  second  \n")
                                                 << QStringLiteral("first\n\nsecond");
    }
    void failureTexts()
    {
        QFETCH(int, rc);
        QFETCH(QByteArray, out);
        QFETCH(QByteArray, err);
        QFETCH(QString, text);
        answer(QStringLiteral("bind"), out, rc, err);
        // A failed bind leaves the device Available rather than recording it as shared.
        QVERIFY(!m_usb->shareDevice(QStringLiteral("2-1")));
        QCOMPARE(m_usb->lastError(), text);
        QCOMPARE(m_usb->deviceStatus(QStringLiteral("2-1")), NRUsbRedirectStatus::Available);
    }

    // The failing unbind text contains "unbind", so the reported error gets the privileges prefix.
    void failedReleaseReportsState()
    {
        answer(QStringLiteral("bind"), {});
        answer(QStringLiteral("unbind"), {}, 1, "usbip: error: unable to unbind device on 1-1.2\n");
        QVERIFY(m_usb->shareDevice(QStringLiteral("1-1.2")));
        QString error;
        auto status = NRUsbRedirectStatus::Available;
        QVERIFY(!m_usb->releaseDevice(QStringLiteral("1-1.2"), &error, &status));
        // After a failed unbind the device is still Shared, and the status out-parameter says so.
        QCOMPARE(status, NRUsbRedirectStatus::Shared);
        QVERIFY(error.startsWith(QStringLiteral("requires administrator/root privileges: ")));
        QCOMPARE(error, m_usb->lastError());
        status = NRUsbRedirectStatus::Shared;
        // 2-1 was never shared by this redirect, so releasing it fails and reports Available; a
        // null error pointer is accepted.
        QVERIFY(!m_usb->releaseDevice(QStringLiteral("2-1"), nullptr, &status));
        QCOMPARE(status, NRUsbRedirectStatus::Available);
        // The unbind answer still exits 1, so unshare fails too and 1-1.2 stays Shared.
        QVERIFY(!m_usb->unshareDevice(QStringLiteral("1-1.2")));
        QCOMPARE(m_usb->deviceStatus(QStringLiteral("1-1.2")), NRUsbRedirectStatus::Shared);
    }

    // Outside values reach the tool only in the form it prints, as one
    // argument each; anything else is refused before the tool runs.
    void badBusIdsNeverReachTheTool_data()
    {
        QTest::addColumn<QString>("busId");
        // Rows cover empty text, option-like values, embedded spaces and shell text, path
        // traversal, a missing or doubled segment, a letter, an over-long first number and too
        // many dotted levels.
        for (const char *id : {"", "-1", "--help", "1-1 --remote x", "1-1;reboot", "$(reboot)", "../../../etc/passwd",
                               "1-", "1-1.", "1-1..2", "a-1", "1234-1", "1-1.2.3.4.5.6.7.8"})
            QTest::newRow(id) << QString::fromLatin1(id);
        QTest::newRow("two lines") << QStringLiteral("1-1\n2-1");
    }
    // The same id goes to every entry point and calls() must stay empty, so each one checks the id
    // before running the tool; share and release also set an error text.
    void badBusIdsNeverReachTheTool()
    {
        QFETCH(QString, busId);
        QVERIFY(!m_usb->shareDevice(busId));
        QVERIFY(!m_usb->lastError().isEmpty());
        QVERIFY(!m_usb->unshareDevice(busId));
        QString error;
        QVERIFY(!m_usb->releaseDevice(busId, &error, nullptr));
        QVERIFY(!error.isEmpty());
        QVERIFY(!m_usb->attachRemoteDevice(QStringLiteral("10.0.0.5"), busId));
        QVERIFY(!m_usb->detachDevice(busId));
        QVERIFY(calls().isEmpty());
    }

    // IPv4, IPv6 and host names pass as one --remote argument; a leading dash, a space, a
    // semicolon or an empty host is refused before any run.
    void attachChecksHost_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("ipv4") << QStringLiteral("10.0.0.5") << true;
        QTest::newRow("ipv6") << QStringLiteral("fe80::1") << true;
        QTest::newRow("name") << QStringLiteral("pc-42.example.org") << true;
        QTest::newRow("option") << QStringLiteral("-b") << false;
        QTest::newRow("long option") << QStringLiteral("--busid=9-9") << false;
        QTest::newRow("space") << QStringLiteral("host --busid 9-9") << false;
        QTest::newRow("shell") << QStringLiteral("host;reboot") << false;
        QTest::newRow("empty") << QString() << false;
    }
    void attachChecksHost()
    {
        QFETCH(QString, host);
        QFETCH(bool, accepted);
        QCOMPARE(m_usb->attachRemoteDevice(host, QStringLiteral("1-1.2")), accepted);
        QCOMPARE(calls(), accepted ? QStringList{QStringLiteral("[attach][--remote][%1][--busid][1-1.2]").arg(host)}
                                   : QStringList{});
        // For attach, lastError stays empty whether the host was accepted or refused.
        QVERIFY(m_usb->lastError().isEmpty());
    }

    // Unlike share, a failed attach returns false and leaves lastError empty.
    void attachFailure()
    {
        answer(QStringLiteral("attach"), {}, 1, "usbip: error: tcp connect\n");
        QVERIFY(!m_usb->attachRemoteDevice(QStringLiteral("10.0.0.5"), QStringLiteral("1-1.2")));
        QVERIFY(m_usb->lastError().isEmpty());
    }

    // The tool detaches by port: the port comes from its own list.
    void detachFindsThePort_data()
    {
        // Detach runs port first, then passes the number from the matching "Port NN" header
        // without leading zeros: Port 09 gives --port 9. A bus id not in the list stops after port
        // and returns false.
        QTest::addColumn<QString>("busId");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<bool>("ok");
        QTest::newRow("first") << QStringLiteral("1-1.2") << QStringList{"[port]", "[detach][--port][0]"} << true;
        QTest::newRow("second") << QStringLiteral("2-1") << QStringList{"[port]", "[detach][--port][9]"} << true;
        QTest::newRow("not attached") << QStringLiteral("1-1") << QStringList{"[port]"} << false;
    }
    void detachFindsThePort()
    {
        QFETCH(QString, busId);
        QFETCH(QStringList, expected);
        QFETCH(bool, ok);
        answer(QStringLiteral("port"), kPortOutput);
        QCOMPARE(m_usb->detachDevice(busId), ok);
        QCOMPARE(calls(), expected);
    }

    void findImportedPortSkipsUnreadableRecords()
    {
        const QString output = QStringLiteral("Imported USB devices\n====================\n"
                                              "Port 03: <Port in Use> at Full Speed(12Mbps)\n"
                                              "       unknown vendor : unknown product (1234:5678)\n"
                                              "       5-1 -> unknown host, remote port and remote busid\n"
                                              "           -> remote bus/dev 001/004\n");
        QCOMPARE(NRUsbIpRedirect::findImportedPort(output, QStringLiteral("1-1")), -1);
        QCOMPARE(NRUsbIpRedirect::findImportedPort(QStringLiteral("5-1 -> usbip://h:3240/1-1\n"), QStringLiteral("1-1")), -1);
        QCOMPARE(NRUsbIpRedirect::findImportedPort(QString::fromLatin1(kPortOutput), QStringLiteral("2-1")), 9);
    }

    // The redirect is built while PATH holds only an empty directory and keeps the install hint
    // after PATH is restored, so the missing tool is noted at creation; share, attach and detach
    // then fail without any run.
    void toolMissing()
    {
        const QByteArray path = qgetenv("PATH");
        qputenv("PATH", m_dir.filePath(QStringLiteral("empty")).toUtf8());
        auto usb = Norvik::Platform::NRPlatformFactory::createUsbRedirect();
        qputenv("PATH", path);
        QVERIFY(usb->enumerateDevices().isEmpty());
        QCOMPARE(usb->lastError(),
                 QStringLiteral("usbip is not installed — install it to share USB devices (apt install usbip)"));
        QVERIFY(!usb->shareDevice(QStringLiteral("1-1")));
        QVERIFY(!usb->attachRemoteDevice(QStringLiteral("10.0.0.5"), QStringLiteral("1-1")));
        QVERIFY(!usb->detachDevice(QStringLiteral("1-1")));
        QCOMPARE(usb->lastError(),
                 QStringLiteral("usbip is not installed — install it to share USB devices (apt install usbip)"));
        QVERIFY(calls().isEmpty());
    }

    // A redirect built with the tool present that cannot find it at run time gives the general
    // not-found-or-timed-out text, not the install hint.
    void toolRemovedLater()
    {
        const QByteArray path = qgetenv("PATH");
        qputenv("PATH", m_dir.filePath(QStringLiteral("empty")).toUtf8());
        QVERIFY(!m_usb->shareDevice(QStringLiteral("1-1")));
        qputenv("PATH", path);
        QCOMPARE(m_usb->lastError(), QStringLiteral("usbip tool not found or timed out"));
    }

    // The one slow case: the tool's ten-second limit.
    void toolThatHangsIsKilled()
    {
        // bind.sleep makes the fake bind wait 30 seconds, past the ten-second limit; the failure
        // text matches the not-found case, and one timeout record logs the joined args.
        QVERIFY(writeFile(bin(QStringLiteral("bind.sleep")), "30"));
        QVERIFY(!m_usb->shareDevice(QStringLiteral("1-1")));
        QCOMPARE(m_usb->lastError(), QStringLiteral("usbip tool not found or timed out"));
        const auto records = m_log->records(QStringLiteral("usbip command timed out"));
        QCOMPARE(records.size(), 1);
        QCOMPARE(records.at(0).value(QLatin1String("ctx")).toObject().value(QLatin1String("args")).toString(),
                 QStringLiteral("bind --busid 1-1"));
    }
};

// Runs every private slot of the test class with QtTest's command-line handling and returns its
// failure count, 0 when all pass.
int runUsbIpRedirectTests(int argc, char **argv)
{
    TestUsbIpRedirect t;
    return QTest::qExec(&t, argc, argv);
}

#include "tst_usbip_redirect.moc"
