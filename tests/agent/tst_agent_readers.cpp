// The device agent's readers of Linux sources, on fixtures copied from real
// machines (/proc, sysfs trees, dmidecode, lsblk, dpkg status, pci.ids), the
// choice of the primary adapter on the scoring's cases, and one run of every
// inventory collector and of system information on this machine.
#include "Agent/NRAdapterChooser.h"
#include "Agent/NRCpuDescription.h"
#include "Agent/NRCpuTimes.h"
#include "Agent/NRDmiIds.h"
#include "Agent/NRDriveList.h"
#include "Agent/NRGpuList.h"
#include "Agent/NRInstalledPackages.h"
#include "Agent/NRInventoryCollector.h"
#include "Agent/NRMemInfo.h"
#include "Agent/NRMemoryModules.h"
#include "Agent/NROsRelease.h"
#include "Agent/NRPciIds.h"
#include "Agent/NRSystemInfo.h"
#include "Agent/NRToolRunner.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QNetworkInterface>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace Norvik::Agent;

namespace {

// Reads a fixture whole from the source tree's tests/agent/fixtures folder. A missing or
// unreadable file stops the entire run through qFatal rather than failing one test, since no case
// can run without its input.
QByteArray fixture(const char *name)
{
    QFile f(QStringLiteral(NR_SOURCE_DIR "/tests/agent/fixtures/") + QLatin1String(name));
    if (!f.open(QIODevice::ReadOnly))
        qFatal("missing fixture %s", name);
    return f.readAll();
}

// Gives the same fixture location as a path, for readers such as the pci.ids lookup and the GPU
// list that open the file themselves instead of taking its bytes.
QString fixturePath(const char *name)
{
    return QStringLiteral(NR_SOURCE_DIR "/tests/agent/fixtures/") + QLatin1String(name);
}

// Writes a file of a synthetic sysfs tree, creating its folders.
void put(const QString &root, const QString &relative, const QByteArray &content)
{
    const QString path = root + QLatin1Char('/') + relative;
    // mkpath creates every missing parent folder, so callers can name deep paths such as
    // cpu0/cache/index3/size in one call without preparing the tree first.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(content);
}

// Creates a symbolic link at root/relative that points at the absolute target, making parent
// folders first. The synthetic trees use such links the way sysfs does: for class entries pointing
// at device folders and for device driver links whose last folder name is the driver.
void link(const QString &root, const QString &relative, const QString &target)
{
    const QString path = root + QLatin1Char('/') + relative;
    QDir().mkpath(QFileInfo(path).absolutePath());
    QVERIFY(QFile::link(target, path));
}

using Candidate = NRAdapterChooser::Candidate;

// Builds a candidate that is up, with one IPv4 address and a six-byte MAC made of five 0x10 bytes
// followed by macByte. With macByte 2 the chosen MAC is expected as 10:10:10:10:10:02, so the last
// byte tells which adapter won.
Candidate adapter(int type, bool gateway, const QString &ip, const QString &description = {}, int macByte = 1)
{
    Candidate c;
    c.up = true;
    c.type = type;
    c.hasGateway = gateway;
    c.ipv4 = {ip};
    c.mac = QByteArray(5, '\x10') + char(macByte);
    c.description = description;
    return c;
}

} // namespace

// Registered so that candidate and interface lists can serve as QTest data columns in the scoring
// and fallback tables.
Q_DECLARE_METATYPE(QList<NRAdapterChooser::Candidate>)
Q_DECLARE_METATYPE(QList<NRAdapterChooser::Interface>)

class TestAgentReaders : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Two /proc/stat samples give idle and total jiffies. Busy percent is one minus the idle share
    // of the change in total. Here the total grows by 1557, of which 620 is idle, giving (1 -
    // 620/1557) * 100, about 60.2. Equal samples give 0 instead of dividing by zero, and samples
    // passed in reverse order give 0 instead of a negative value.
    void cpuTimes()
    {
        const auto a = NRCpuTimes::parse(fixture("proc-stat-a.txt"));
        const auto b = NRCpuTimes::parse(fixture("proc-stat-b.txt"));
        QVERIFY(a && b);
        // idle and iowait are idle; guest columns are inside user and nice already.
        QCOMPARE(a->idle, quint64(208985 + 728));
        QCOMPARE(a->total, quint64(45683 + 496373 + 157710 + 208985 + 728 + 0 + 1857 + 0));
        QCOMPARE(b->total - a->total, quint64(17 + 727 + 190 + 600 + 20 + 3));
        QCOMPARE(NRCpuTimes::busyPercent(*a, *b), (1.0 - 620.0 / 1557.0) * 100.0);
        QCOMPARE(NRCpuTimes::busyPercent(*b, *b), 0.0);
        QCOMPARE(NRCpuTimes::busyPercent(*b, *a), 0.0);
        // A text without a cpu line, and a cpu line with a non-numeric column, both parse to
        // nothing. An unreadable path reads to nothing as well.
        QVERIFY(!NRCpuTimes::parse("intr 1 2 3\n"));
        QVERIFY(!NRCpuTimes::parse("cpu  1 2 x 4\n"));
        QVERIFY(!NRCpuTimes::read(QStringLiteral("/nonexistent/stat")));
    }

    // meminfo values are in kB and are scaled by 1024 to bytes. The load percent uses integer
    // arithmetic: 100 * (24682156 - 20036924) / 24682156 = 464523200 / 24682156, which truncates
    // to 18.
    void memInfo()
    {
        const auto m = NRMemInfo::parse(fixture("meminfo.txt"));
        QVERIFY(m);
        QCOMPARE(m->totalBytes, 24682156LL * 1024);
        QCOMPARE(m->availableBytes, 20036924LL * 1024);
        QCOMPARE(m->loadPercent(), quint32(100 * (24682156LL - 20036924LL) / 24682156LL));
        QVERIFY(!NRMemInfo::parse("MemTotal: 100 kB\nMemFree: 50 kB\n")); // no MemAvailable
        // Available memory larger than total is rejected as an inconsistent reading, just as a
        // missing MemAvailable line is.
        QVERIFY(!NRMemInfo::parse("MemTotal: 100 kB\nMemAvailable: 200 kB\n"));
    }

    // In every numeric column after logical, -1 stands for an absent optional, not only in
    // physical.
    void cpuDescription_data()
    {
        QTest::addColumn<QByteArray>("cpuinfo");
        QTest::addColumn<bool>("withTopology");
        QTest::addColumn<QString>("model");
        QTest::addColumn<QString>("identifier");
        QTest::addColumn<int>("logical");
        QTest::addColumn<int>("physical"); // -1: not reported
        QTest::addColumn<int>("mhz");
        QTest::addColumn<int>("l2");
        QTest::addColumn<int>("l3");
        // The Intel row expects 4 logical and 2 physical cores from the topology built in
        // cpuDescription. The frequency is 4100 MHz, from cpuinfo_max_freq's 4100000 kHz. Cache
        // sizes are in KB, so 256K gives 256 and 9M gives 9 * 1024 = 9216.
        QTest::newRow("intel laptop, hyper-threads share cores")
            << fixture("cpuinfo-intel.txt") << true << QStringLiteral("Intel(R) Core(TM) i7-8750H CPU @ 2.20GHz")
            << QStringLiteral("x86_64 Family 6 Model 158 Stepping 10") << 4 << 2 << 4100 << 256 << 9216;
        // With no sysfs files every optional figure is absent, so the row expects -1 for physical
        // cores, frequency and both caches. Logical cores still come out as 2.
        QTest::newRow("virtual machine without sysfs topology")
            << fixture("cpuinfo-amd-epyc.txt") << false << QStringLiteral("AMD EPYC")
            << QStringLiteral("x86_64 Family 26 Model 2 Stepping 1") << 2 << -1 << -1 << -1 << -1;
    }

    void cpuDescription()
    {
        QFETCH(QByteArray, cpuinfo);
        QFETCH(bool, withTopology);
        // The temporary folder stands in for the cpu sysfs root. In the virtual machine row it
        // stays empty, so every sysfs lookup fails.
        QTemporaryDir dir;
        const QString root = dir.path();
        if (withTopology) {
            // cpu0/cpu2 and cpu1/cpu3 are hyper-thread pairs of two cores.
            for (int cpu = 0; cpu < 4; ++cpu) {
                // Every CPU is in package 0 and core_id alternates 0, 1, 0, 1. That yields two
                // distinct package and core pairs, which the expected physical count of 2 depends
                // on.
                put(root, QStringLiteral("cpu%1/topology/physical_package_id").arg(cpu), "0\n");
                put(root, QStringLiteral("cpu%1/topology/core_id").arg(cpu), QByteArray::number(cpu % 2) + '\n');
            }
            put(root, QStringLiteral("cpu0/cpufreq/cpuinfo_max_freq"), "4100000\n");
            // Only cpu0 gets cache folders. The level 1 data and instruction caches of 32K must
            // not be taken as L2 or L3; the expected 256 and 9216 come from the unified level 2
            // and level 3 entries.
            put(root, QStringLiteral("cpu0/cache/index0/level"), "1\n");
            put(root, QStringLiteral("cpu0/cache/index0/type"), "Data\n");
            put(root, QStringLiteral("cpu0/cache/index0/size"), "32K\n");
            put(root, QStringLiteral("cpu0/cache/index1/level"), "1\n");
            put(root, QStringLiteral("cpu0/cache/index1/type"), "Instruction\n");
            put(root, QStringLiteral("cpu0/cache/index1/size"), "32K\n");
            put(root, QStringLiteral("cpu0/cache/index2/level"), "2\n");
            put(root, QStringLiteral("cpu0/cache/index2/type"), "Unified\n");
            put(root, QStringLiteral("cpu0/cache/index2/size"), "256K\n");
            put(root, QStringLiteral("cpu0/cache/index3/level"), "3\n");
            put(root, QStringLiteral("cpu0/cache/index3/type"), "Unified\n");
            put(root, QStringLiteral("cpu0/cache/index3/size"), "9M\n");
            put(root, QStringLiteral("cpufreq/policy0/scaling_driver"), "intel_pstate\n"); // not a cpuN folder
        }
        // The third argument is the machine name. The expected identifier starts with it, x86_64,
        // and continues with the family, model and stepping read from cpuinfo.
        const NRCpuDescription d = NRCpuDescription::read(cpuinfo, root, QStringLiteral("x86_64"));
        QTEST(d.model, "model");
        QTEST(d.identifier, "identifier");
        QTEST(d.logicalCores, "logical");
        // value_or(-1) maps an absent optional onto the data table's -1 marker, so one column type
        // covers both cases.
        QTEST(d.physicalCores.value_or(-1), "physical");
        QTEST(d.frequencyMhz.value_or(-1), "mhz");
        QTEST(d.l2CacheKB.value_or(-1), "l2");
        QTEST(d.l3CacheKB.value_or(-1), "l3");
        // In both rows toJson writes logicalCores as a number. It leaves physicalCores and
        // frequencyMhz out when they are unknown, so their presence in the JSON follows
        // withTopology.
        const QJsonObject json = d.toJson();
        QVERIFY(json.value(QStringLiteral("logicalCores")).isDouble());
        QCOMPARE(json.contains(QStringLiteral("physicalCores")), withTopology);
        QCOMPARE(json.contains(QStringLiteral("frequencyMhz")), withTopology);
    }

    // Parses dmidecode type 17 output into one object per installed module. Sizes are in MB, so
    // 16384 is a 16 GB module, and speed is in MHz. The slot name comes from the module's locator
    // text.
    void memoryModules()
    {
        const QJsonArray modules = NRMemoryModules::parse(fixture("dmidecode-t17-two-modules.txt"));
        QCOMPARE(modules.size(), 2); // the empty slot between them is no module
        const QJsonObject first = modules.at(0).toObject();
        QCOMPARE(first.value(QStringLiteral("sizeMB")).toInteger(), 16384);
        QCOMPARE(first.value(QStringLiteral("speedMhz")).toInt(), 3200);
        QCOMPARE(first.value(QStringLiteral("manufacturer")).toString(), QStringLiteral("Samsung"));
        QCOMPARE(first.value(QStringLiteral("partNumber")).toString(), QStringLiteral("M471A2K43EB1-CWE"));
        QCOMPARE(first.value(QStringLiteral("serialNumber")).toString(), QStringLiteral("3A1F2B7C"));
        QCOMPARE(first.value(QStringLiteral("slot")).toString(), QStringLiteral("DIMM 0"));
        const QJsonObject second = modules.at(1).toObject();
        QCOMPARE(second.value(QStringLiteral("sizeMB")).toInteger(), 8192);
        QCOMPARE(second.value(QStringLiteral("speedMhz")).toInt(), 2667);
        QCOMPARE(second.value(QStringLiteral("manufacturer")).toString(), QStringLiteral("Micron Technology"));
        // Without root, dmidecode prints only its complaint.
        QVERIFY(NRMemoryModules::parse("# dmidecode 3.4\n/sys/firmware/dmi/tables/smbios_entry_point: Permission denied\n").isEmpty());
    }

    // Each row pairs raw lsblk JSON with the exact drive objects expected, in order.
    void drives_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QList<QJsonObject>>("expected");
        // Builds the expected shape. model, sizeGB and mediaType are present in every drive;
        // removable drives are called Removable Media and all others Fixed hard disk media. A null
        // serial or transport leaves that key out instead of writing an empty string.
        const auto drive = [](const char *model, const char *serial, qint64 gb, const char *tran, bool removable) {
            QJsonObject o{{QStringLiteral("model"), QLatin1String(model)}, {QStringLiteral("sizeGB"), gb},
                          {QStringLiteral("mediaType"), removable ? QStringLiteral("Removable Media") : QStringLiteral("Fixed hard disk media")}};
            if (serial)
                o.insert(QStringLiteral("serialNumber"), QLatin1String(serial));
            if (tran)
                o.insert(QStringLiteral("interface"), QLatin1String(tran));
            return o;
        };
        // The laptop listing yields three drives although it describes more devices, because loop
        // and optical devices are dropped. A disk with no model, serial or transport still
        // appears, with an empty model and no serialNumber or interface keys.
        QTest::newRow("laptop with usb stick, loop and optical")
            << fixture("lsblk-laptop.json")
            << QList<QJsonObject>{drive("Ultra Fit", "4C530001230713117543", 28, "usb", true),
                                  drive("Samsung SSD 970 EVO Plus 500GB", "S4EVNX0R123456", 465, "nvme", false),
                                  drive("", nullptr, 256, nullptr, false)};
        // Older lsblk writes sizes and flags as strings, which must give the same objects. The
        // trailing note shows sizes are truncated to whole GiB: a size one byte below 466 GiB
        // gives 465.
        QTest::newRow("older lsblk writes numbers as text")
            << fixture("lsblk-old-strings.json")
            << QList<QJsonObject>{drive("ST1000LM035-1RK1", "WDE0ABCD", 931, "sata", false),
                                  drive("Flash Disk", nullptr, 465, "usb", true)}; // one byte short of 466 GiB
        // Text that is not JSON, such as an lsblk error message, gives an empty list rather than a
        // failure.
        QTest::newRow("not json") << QByteArray("lsblk: unknown column") << QList<QJsonObject>{};
    }

    void drives()
    {
        QFETCH(QByteArray, json);
        QFETCH(QList<QJsonObject>, expected);
        const QJsonArray drives = NRDriveList::parse(json);
        // The sizes are compared first, so a missing or extra drive fails clearly before any
        // object comparison.
        QCOMPARE(drives.size(), expected.size());
        for (qsizetype i = 0; i < expected.size(); ++i)
            QCOMPARE(drives.at(i).toObject(), expected.at(i));
    }

    // Each DMI field is its own file under root. Values lose their trailing newline, but inner
    // spaces are kept, as the BIOS version with its inner space shows. A file holding only blanks
    // counts as absent.
    void dmiIds()
    {
        QTemporaryDir dir;
        const QString root = dir.path();
        put(root, QStringLiteral("board_vendor"), "LENOVO\n");
        put(root, QStringLiteral("board_name"), "20QDCTO1WW\n");
        put(root, QStringLiteral("board_version"), "SDK0J40697 WIN\n");
        put(root, QStringLiteral("board_serial"), "  \n"); // blank: left out
        put(root, QStringLiteral("bios_vendor"), "LENOVO\n");
        put(root, QStringLiteral("bios_version"), "N2HET71W (1.54 )\n");
        put(root, QStringLiteral("bios_date"), "03/14/2023\n");
        // product_serial unreadable (root only): left out
        QCOMPARE(NRDmiIds::motherboard(root), (QJsonObject{{QStringLiteral("manufacturer"), QStringLiteral("LENOVO")},
                                                           {QStringLiteral("model"), QStringLiteral("20QDCTO1WW")},
                                                           {QStringLiteral("version"), QStringLiteral("SDK0J40697 WIN")}}));
        QCOMPARE(NRDmiIds::bios(root), (QJsonObject{{QStringLiteral("vendor"), QStringLiteral("LENOVO")},
                                                    {QStringLiteral("version"), QStringLiteral("N2HET71W (1.54 )")},
                                                    {QStringLiteral("releaseDate"), QStringLiteral("03/14/2023")}}));
        // A root holding none of the files gives an empty object, not keys with empty values.
        QVERIFY(NRDmiIds::bios(root + QStringLiteral("/missing")).isEmpty());
    }

    // Rows cover a plain hit and ids in upper case. They also cover four cases that must give an
    // empty name: a subsystem line, the right device under the wrong vendor, an unknown vendor,
    // and the class section.
    void pciIds_data()
    {
        QTest::addColumn<QString>("vendor");
        QTest::addColumn<QString>("device");
        QTest::addColumn<QString>("name");
        QTest::newRow("amd") << "1002" << "73bf" << "Advanced Micro Devices, Inc. [AMD/ATI] Navi 21 [Radeon RX 6800/6800 XT / 6900 XT]";
        // The row expects a name for an upper-case device id, so the lookup must not depend on the
        // case of the ids it is given.
        QTest::newRow("upper-case ids") << "8086" << "9A49" << "Intel Corporation TigerLake-LP GT2 [Iris Xe Graphics]";
        // A subsystem line sits one level deeper under a device and also carries ids. It must not
        // be returned as a device name.
        QTest::newRow("subsystem line is no device") << "1002" << "0e3a" << "";
        // Devices are searched only inside their own vendor's block, so the AMD device id under
        // vendor 10de finds nothing.
        QTest::newRow("device of another vendor") << "10de" << "73bf" << "";
        QTest::newRow("unknown vendor") << "1234" << "0001" << "";
        // Lines of the class section at the end of pci.ids must not be matched as a vendor even
        // when their code looks like one.
        QTest::newRow("class section is no vendor") << "0003" << "0000" << "";
    }

    void pciIds()
    {
        QFETCH(QString, vendor);
        QFETCH(QString, device);
        // An empty string means no name was found. The caller decides what to show instead.
        QTEST(NRPciIds::deviceName(fixturePath("pci.ids"), vendor, device), "name");
    }

    // Builds a fake sysfs with a drm class folder whose entries link to PCI or platform device
    // folders. Each device folder holds vendor and device id files, an optional VRAM total and a
    // driver link. It also builds a module folder where driver versions live.
    void gpus()
    {
        QTemporaryDir dir;
        const QString root = dir.path();
        const QString drm = root + QStringLiteral("/class/drm");
        // A discrete AMD card, its connector entry, a firmware framebuffer and an Intel card.
        put(root, QStringLiteral("devices/pci0000:00/0000:03:00.0/vendor"), "0x1002\n");
        put(root, QStringLiteral("devices/pci0000:00/0000:03:00.0/device"), "0x73bf\n");
        // The VRAM total is in bytes: 17163091968 / 1048576 = 16368 MB, the figure expected for
        // this card.
        put(root, QStringLiteral("devices/pci0000:00/0000:03:00.0/mem_info_vram_total"), "17163091968\n");
        // The driver link's last folder name, amdgpu, matches the module/amdgpu/version file,
        // which is why the expected driverVersion is 6.1.0.
        link(root, QStringLiteral("devices/pci0000:00/0000:03:00.0/driver"), root + QStringLiteral("/bus/pci/drivers/amdgpu"));
        link(root, QStringLiteral("class/drm/card1/device"), root + QStringLiteral("/devices/pci0000:00/0000:03:00.0"));
        // A connector entry and a render node point at the same card as card1. They must not add
        // GPUs, since only two appear in the result.
        link(root, QStringLiteral("class/drm/card1-DP-1/device"), root + QStringLiteral("/devices/pci0000:00/0000:03:00.0"));
        link(root, QStringLiteral("class/drm/renderD128/device"), root + QStringLiteral("/devices/pci0000:00/0000:03:00.0"));
        // card0 is a platform firmware framebuffer without PCI ids. It is left out of the list.
        put(root, QStringLiteral("devices/platform/simple-framebuffer.0/modalias"), "platform:simple-framebuffer\n");
        link(root, QStringLiteral("devices/platform/simple-framebuffer.0/driver"), root + QStringLiteral("/bus/platform/drivers/simpledrm"));
        link(root, QStringLiteral("class/drm/card0/device"), root + QStringLiteral("/devices/platform/simple-framebuffer.0"));
        put(root, QStringLiteral("devices/pci0000:00/0000:00:02.0/vendor"), "0x8086\n");
        put(root, QStringLiteral("devices/pci0000:00/0000:00:02.0/device"), "0x3e9b\n");
        link(root, QStringLiteral("devices/pci0000:00/0000:00:02.0/driver"), root + QStringLiteral("/bus/pci/drivers/i915"));
        // The Intel card has no VRAM file, and its driver, i915, has no version file under module.
        // This exercises both fallbacks checked below.
        link(root, QStringLiteral("class/drm/card10/device"), root + QStringLiteral("/devices/pci0000:00/0000:00:02.0"));
        put(root, QStringLiteral("module/amdgpu/version"), "6.1.0\n");

        // Sources redirects every path the reader uses, so it runs against this fake tree and the
        // fixture pci.ids instead of the machine's own.
        NRGpuList::Sources sources;
        sources.drmRoot = drm;
        sources.moduleRoot = root + QStringLiteral("/module");
        sources.pciIdsPath = fixturePath("pci.ids");
        sources.kernelRelease = QStringLiteral("6.1.0-18-amd64");
        const QJsonArray gpus = NRGpuList::read(sources);
        QCOMPARE(gpus.size(), 2);
        QCOMPARE(gpus.at(0).toObject(),
                 (QJsonObject{{QStringLiteral("model"), QStringLiteral("Advanced Micro Devices, Inc. [AMD/ATI] Navi 21 [Radeon RX 6800/6800 XT / 6900 XT]")},
                              {QStringLiteral("vramMB"), 16368},
                              {QStringLiteral("sharedSystemMB"), 0},
                              {QStringLiteral("vendorId"), QStringLiteral("0x1002")},
                              {QStringLiteral("deviceId"), QStringLiteral("0x73bf")},
                              {QStringLiteral("driverVersion"), QStringLiteral("6.1.0")}}));
        // No VRAM figure and no module version: 0 and the kernel release.
        QCOMPARE(gpus.at(1).toObject(),
                 (QJsonObject{{QStringLiteral("model"), QStringLiteral("Intel Corporation CoffeeLake-H GT2 [UHD Graphics 630]")},
                              {QStringLiteral("vramMB"), 0},
                              {QStringLiteral("sharedSystemMB"), 0},
                              {QStringLiteral("vendorId"), QStringLiteral("0x8086")},
                              {QStringLiteral("deviceId"), QStringLiteral("0x3e9b")},
                              {QStringLiteral("driverVersion"), QStringLiteral("6.1.0-18-amd64")}}));

        // Without pci.ids the ids stand for the name.
        sources.pciIdsPath = root + QStringLiteral("/no-pci.ids");
        // When pci.ids cannot be read, the name falls back to the vendor and device ids as written
        // in sysfs, joined by a colon.
        QCOMPARE(NRGpuList::read(sources).at(1).toObject().value(QStringLiteral("model")).toString(), QStringLiteral("0x8086:0x3e9b"));
    }

    // Combines the dpkg status text with a folder of per-package file lists. The modification day
    // of each list file becomes the installDate, formatted yyyyMMdd.
    void installedPackages()
    {
        QTemporaryDir dir;
        const QString info = dir.path();
        // touch writes the list file first and sets its modification time afterwards. The reverse
        // order would lose the chosen time, because writing the content updates it.
        const auto touch = [&info](const QString &name, const QDateTime &when) {
            put(info, name, "/.\n");
            QFile f(info + QLatin1Char('/') + name);
            QVERIFY(f.open(QIODevice::ReadWrite));
            QVERIFY(f.setFileTime(when, QFileDevice::FileModificationTime));
        };
        touch(QStringLiteral("adduser.list"), QDateTime(QDate(2023, 6, 10), QTime(12, 0)));
        // Multi-arch packages have one list file per architecture, named package:arch.list. libc6
        // is expected twice, once per architecture, each row with the date of its own list file.
        touch(QStringLiteral("libc6:amd64.list"), QDateTime(QDate(2024, 2, 1), QTime(12, 0)));
        touch(QStringLiteral("libc6:i386.list"), QDateTime(QDate(2024, 3, 5), QTime(12, 0)));
        // zlib1g has no file list: no date.

        const QJsonArray programs = NRInstalledPackages::parse(fixture("dpkg-status.txt"), info);
        // Every expected row has all five keys. installDate is yyyyMMdd or empty, and installPath
        // is an empty string in each row.
        const auto row = [](const char *name, const char *version, const char *publisher, const char *date) {
            return QJsonObject{{QStringLiteral("name"), QLatin1String(name)}, {QStringLiteral("version"), QLatin1String(version)},
                               {QStringLiteral("publisher"), QLatin1String(publisher)},
                               {QStringLiteral("installDate"), QLatin1String(date)}, {QStringLiteral("installPath"), QString()}};
        };
        // Removed (config files only) and half-configured packages are not installed.
        QCOMPARE(programs.size(), 4);
        QCOMPARE(programs.at(0).toObject(), row("adduser", "3.134", "Debian Adduser Developers <adduser@packages.debian.org>", "20230610"));
        QCOMPARE(programs.at(1).toObject(), row("libc6", "2.36-9+deb12u4", "GNU Libc Maintainers <debian-glibc@lists.debian.org>", "20240201"));
        QCOMPARE(programs.at(2).toObject(), row("libc6", "2.36-9+deb12u4", "GNU Libc Maintainers <debian-glibc@lists.debian.org>", "20240305"));
        // A package without a list file keeps its row with an empty installDate instead of being
        // dropped.
        QCOMPARE(programs.at(3).toObject(), row("zlib1g", "1:1.2.13.dfsg-1", "Mark Brown <broonie@debian.org>", ""));
    }

    // Reads the build string from os-release text. Debian's gives 12 and Arch's gives rolling. A
    // text without the field gives an empty QString, not a placeholder.
    void osRelease()
    {
        QCOMPARE(NROsRelease::build(fixture("os-release-debian.txt")), QStringLiteral("12"));
        QCOMPARE(NROsRelease::build(fixture("os-release-arch.txt")), QStringLiteral("rolling"));
        QCOMPARE(NROsRelease::build("NAME=x\n"), QString());
    }

    void toolRunner()
    {
        // A program that cannot be started gives an empty result rather than an error.
        QVERIFY(NRToolRunner::run(QStringLiteral("/nonexistent/tool"), {}).isEmpty());
        // A bare program name is refused even though sh would be found on PATH. Only absolute
        // paths are run.
        QVERIFY(NRToolRunner::run(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("echo relative")}).isEmpty());
        // sh -c takes the argument after the script as $0, so the script prints ok. The runner
        // returns raw standard output, trailing newline included.
        QCOMPARE(NRToolRunner::run(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("echo $0"), QStringLiteral("ok")}),
                 QByteArray("ok\n"));
        // A nonzero exit status throws away output already printed, so callers never parse partial
        // output.
        QVERIFY(NRToolRunner::run(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("echo partial; exit 3")}).isEmpty());
        // A tool that hangs is killed at the time-out and gives nothing.
        QVERIFY(NRToolRunner::run(QStringLiteral("/bin/sleep"), {QStringLiteral("30")}, 200).isEmpty());
    }

    void adapterScoring_data()
    {
        QTest::addColumn<QList<Candidate>>("adapters");
        QTest::addColumn<QString>("ip");
        QTest::addColumn<QString>("mac");
        using C = NRAdapterChooser;
        // Per the scores noted in adapterCandidatesFromSysfs, Ethernet without a gateway scores 3
        // and wireless with a gateway scores 12. The wireless adapter wins although it comes
        // second.
        QTest::newRow("ethernet without gateway loses to wireless with one")
            << QList<Candidate>{adapter(C::kTypeEthernet, false, "10.0.0.5", {}, 1), adapter(C::kTypeWireless, true, "192.168.1.20", {}, 2)}
            << "192.168.1.20" << "10:10:10:10:10:02";
        // A Hyper-V description pulls an Ethernet adapter with a gateway down to 5, which is below
        // the wireless adapter.
        QTest::newRow("hyper-v ethernet scores 5 and loses to wireless")
            << QList<Candidate>{adapter(C::kTypeEthernet, true, "172.20.0.1", "vEthernet (Hyper-V Switch)", 1),
                                adapter(C::kTypeWireless, true, "192.168.1.20", {}, 2)}
            << "192.168.1.20" << "10:10:10:10:10:02";
        // Equal scores keep the earlier adapter. A later one must score strictly higher to replace
        // it.
        QTest::newRow("two ethernet adapters with gateways: the first wins")
            << QList<Candidate>{adapter(C::kTypeEthernet, true, "10.0.0.5", {}, 1), adapter(C::kTypeEthernet, true, "10.0.1.5", {}, 2)}
            << "10.0.0.5" << "10:10:10:10:10:01";
        // An adapter whose only address is link-local is passed over even though it is Ethernet
        // with a gateway. The lower-ranked adapter of type other wins instead.
        QTest::newRow("link-local only is skipped")
            << QList<Candidate>{adapter(C::kTypeEthernet, true, "169.254.10.20", {}, 1), adapter(C::kTypeOther, false, "10.9.9.9", {}, 2)}
            << "10.9.9.9" << "10:10:10:10:10:02";
        // A description containing the word virtual marks a bridge and ranks it below a ppp
        // adapter of type other, even though both have gateways.
        QTest::newRow("virtual bridge by its folder") << QList<Candidate>{adapter(C::kTypeEthernet, true, "172.17.0.1", "docker0 virtual", 1),
                                                                          adapter(C::kTypeOther, true, "10.8.0.2", "ppp0", 2)}
                                                      << "10.8.0.2" << "10:10:10:10:10:02";
        // Each of these breaks one rule: the adapter is down, its MAC is not six bytes, or skip is
        // set. With nothing left, both ip and mac are empty strings.
        Candidate down = adapter(C::kTypeEthernet, true, "10.0.0.5");
        down.up = false;
        Candidate noMac = adapter(C::kTypeEthernet, true, "10.0.0.6");
        noMac.mac.clear();
        Candidate tunnel = adapter(C::kTypeOther, true, "10.0.0.7");
        tunnel.skip = true;
        QTest::newRow("down, no 6-byte address, tunnel: none qualifies") << QList<Candidate>{down, noMac, tunnel} << "" << "";
    }

    void adapterScoring()
    {
        QFETCH(QList<Candidate>, adapters);
        // choose returns the winner's first IPv4 address and its MAC as colon-separated upper-case
        // hex, or empty strings when no candidate qualifies.
        const NRAdapterChooser::Address a = NRAdapterChooser::choose(adapters);
        QTEST(a.ip, "ip");
        QTEST(a.mac, "mac");
    }

    void adapterFallback_data()
    {
        QTest::addColumn<QList<NRAdapterChooser::Interface>>("interfaces");
        QTest::addColumn<QString>("ip");
        QTest::addColumn<QString>("mac");
        // Each interface lists an IPv6 link-local address before its IPv4 one. The fallback must
        // skip non-IPv4 addresses to report the expected address.
        const auto iface = [](int type, const char *ip, const char *mac) {
            NRAdapterChooser::Interface i;
            i.qtType = type;
            i.up = i.running = true;
            i.hardwareAddress = QLatin1String(mac);
            i.addresses = {QHostAddress(QStringLiteral("fe80::1")), QHostAddress(QLatin1String(ip))};
            return i;
        };
        // Ethernet ranks above Wi-Fi and replaces both address and MAC. A second Ethernet
        // interface does not displace the first one.
        QTest::newRow("ethernet after wi-fi replaces address and MAC")
            << QList<NRAdapterChooser::Interface>{iface(QNetworkInterface::Wifi, "192.168.1.4", "aa:aa:aa:aa:aa:01"),
                                                  iface(QNetworkInterface::Ethernet, "10.0.0.4", "BB:BB:BB:BB:BB:02"),
                                                  iface(QNetworkInterface::Ethernet, "10.0.0.9", "BB:BB:BB:BB:BB:03")}
            << "10.0.0.4" << "BB:BB:BB:BB:BB:02";
        // An all-zero hardware address counts as no MAC. The chosen Ethernet reports an empty MAC
        // instead of keeping the Wi-Fi one.
        QTest::newRow("ethernet with a zero MAC removes the wi-fi MAC")
            << QList<NRAdapterChooser::Interface>{iface(QNetworkInterface::Wifi, "192.168.1.4", "AA:AA:AA:AA:AA:01"),
                                                  iface(QNetworkInterface::Ethernet, "10.0.0.4", "00:00:00:00:00:00")}
            << "10.0.0.4" << "";
        // The loopback interface and one that is up but not running are ignored. A Virtual
        // interface ranks below one of Unknown type, so the Unknown interface's address wins with
        // its empty MAC.
        NRAdapterChooser::Interface loop = iface(QNetworkInterface::Loopback, "127.0.0.1", "");
        loop.loopback = true;
        NRAdapterChooser::Interface notRunning = iface(QNetworkInterface::Ethernet, "10.1.1.1", "CC:CC:CC:CC:CC:CC");
        notRunning.running = false;
        QTest::newRow("virtual ranks below other")
            << QList<NRAdapterChooser::Interface>{loop, notRunning, iface(QNetworkInterface::Virtual, "172.17.0.1", "02:42:00:00:00:01"),
                                                  iface(QNetworkInterface::Unknown, "10.8.0.2", "")}
            << "10.8.0.2" << "";
    }

    void adapterFallback()
    {
        QFETCH(QList<NRAdapterChooser::Interface>, interfaces);
        // chooseFallback works only on Qt's interface facts, with no sysfs or route table.
        const NRAdapterChooser::Address a = NRAdapterChooser::chooseFallback(interfaces);
        QTEST(a.ip, "ip");
        QTEST(a.mac, "mac");
    }

    // The kernel's facts turned into candidates: kinds, gateways, virtual devices.
    void adapterCandidatesFromSysfs()
    {
        QTemporaryDir dir;
        const QString root = dir.path();
        const QString net = root + QStringLiteral("/class/net");
        // Each class/net entry is a link into a devices folder that holds operstate and the
        // numeric link type, as in sysfs.
        const auto device = [&](const QString &name, const QString &realDir, const char *oper, const char *type) {
            put(root, realDir + QStringLiteral("/operstate"), QByteArray(oper) + '\n');
            put(root, realDir + QStringLiteral("/type"), QByteArray(type) + '\n');
            link(root, QStringLiteral("class/net/") + name, root + QLatin1Char('/') + realDir);
        };
        device(QStringLiteral("enp3s0"), QStringLiteral("devices/pci0000:00/0000:03:00.0/net/enp3s0"), "up", "1");
        // The device's driver link supplies the driver name. enp3s0's description is expected to
        // be its name followed by r8169.
        link(root, QStringLiteral("devices/pci0000:00/0000:03:00.0/net/enp3s0/device/driver"), root + QStringLiteral("/bus/pci/drivers/r8169"));
        device(QStringLiteral("wlp2s0"), QStringLiteral("devices/pci0000:00/0000:02:00.0/net/wlp2s0"), "up", "1");
        // The wireless subfolder marks wlp2s0 as wireless, although the Qt facts below call it
        // Ethernet.
        put(root, QStringLiteral("devices/pci0000:00/0000:02:00.0/net/wlp2s0/wireless/.keep"), "");
        // A real folder under devices/virtual is what makes docker0's description contain the word
        // virtual.
        device(QStringLiteral("docker0"), QStringLiteral("devices/virtual/net/docker0"), "up", "1");
        // tun0's operstate is unknown rather than up, and it has a tun_flags file. The test
        // expects it to be neither up nor eligible, through skip.
        device(QStringLiteral("tun0"), QStringLiteral("devices/virtual/net/tun0"), "unknown", "65534");
        put(root, QStringLiteral("devices/virtual/net/tun0/tun_flags"), "0x1001\n");
        // In this /proc/net/route text only one line has a nonzero gateway column, and it belongs
        // to wlp2s0. enp3s0 has no line at all, and the test expects it without a gateway.
        const QByteArray route = "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"
                                 "wlp2s0\t00000000\t0101A8C0\t0003\t0\t0\t600\t00000000\t0\t0\t0\n"
                                 "wlp2s0\t0001A8C0\t00000000\t0001\t0\t0\t600\t00FFFFFF\t0\t0\t0\n"
                                 "docker0\t000011AC\t00000000\t0001\t0\t0\t0\t0000FFFF\t0\t0\t0\n";
        const auto iface = [](const char *name, int qtType, const char *mac, const char *ip) {
            NRAdapterChooser::Interface i;
            i.name = QLatin1String(name);
            i.qtType = qtType;
            i.up = i.running = true;
            i.hardwareAddress = QLatin1String(mac);
            i.addresses = {QHostAddress(QLatin1String(ip))};
            return i;
        };
        const QList<NRAdapterChooser::Interface> interfaces{
            iface("enp3s0", QNetworkInterface::Ethernet, "d8:bb:c1:00:00:01", "10.0.0.8"),
            iface("wlp2s0", QNetworkInterface::Ethernet, "a0:b1:c2:00:00:02", "192.168.1.33"),
            iface("docker0", QNetworkInterface::Ethernet, "02:42:ac:11:00:01", "172.17.0.1"),
            iface("tun0", QNetworkInterface::Unknown, "", "10.8.0.2")};
        // One candidate is made per interface, in the given order, which the index checks below
        // rely on.
        const QList<Candidate> c = NRAdapterChooser::candidates(interfaces, net, route);
        QCOMPARE(c.size(), 4);
        QCOMPARE(c.at(0).type, NRAdapterChooser::kTypeEthernet);
        QVERIFY(!c.at(0).hasGateway);
        QCOMPARE(c.at(0).description, QStringLiteral("enp3s0 r8169"));
        QCOMPARE(c.at(1).type, NRAdapterChooser::kTypeWireless);
        QVERIFY(c.at(1).hasGateway);
        QVERIFY(c.at(2).description.contains(QLatin1String("virtual")));
        QVERIFY(c.at(3).skip);
        QVERIFY(!c.at(3).up);
        // Ethernet without gateway (3) < wireless with gateway (12).
        const auto chosen = NRAdapterChooser::choose(c);
        QCOMPARE(chosen.ip, QStringLiteral("192.168.1.33"));
        // The lower-case hardware address from the interface comes back in upper case.
        QCOMPARE(chosen.mac, QStringLiteral("A0:B1:C2:00:00:02"));
    }

    // One run on this machine: every collector answers with the right types.
    void collectorsOnThisMachine()
    {
        // Runs each real collector once and checks only types and shapes, since the values depend
        // on the machine.
        const QJsonObject cpu = NRInventoryCollector::collectCpu();
        QVERIFY(cpu.value(QStringLiteral("logicalCores")).toInt() >= 1);
        // Apart from model, identifier and vendor, every cpu key must be a number. Optional
        // figures are therefore either numbers or absent, never null.
        for (const QString &key : cpu.keys()) {
            const bool text = key == QLatin1String("model") || key == QLatin1String("identifier") || key == QLatin1String("vendor");
            QVERIFY2(text ? cpu.value(key).isString() : cpu.value(key).isDouble(), qPrintable(key));
        }
        const auto allObjects = [](const QJsonArray &a) {
            return std::all_of(a.begin(), a.end(), [](const QJsonValue &v) { return v.isObject(); });
        };
        QVERIFY(allObjects(NRInventoryCollector::collectRamModules()));
        const QJsonArray disks = NRInventoryCollector::collectDisks();
        QVERIFY(allObjects(disks));
        bool sawVolume = false;
        for (const QJsonValue &d : disks) {
            const QJsonObject o = d.toObject();
            // Disk entries come in two shapes. Physical drives have no mountPoint and carry
            // sizeGB; mounted volumes have exactly five keys, including totalGB and freeGB. At
            // least one volume must be seen.
            if (!o.contains(QStringLiteral("mountPoint"))) {
                QVERIFY(o.value(QStringLiteral("sizeGB")).isDouble());
                continue;
            }
            sawVolume = true;
            QCOMPARE(o.size(), 5);
            QVERIFY(o.value(QStringLiteral("totalGB")).isDouble() && o.value(QStringLiteral("freeGB")).isDouble());
        }
        QVERIFY(sawVolume);
        QVERIFY(allObjects(NRInventoryCollector::collectGpus()));
        // Needs a running display. With none, the list is empty, as monitorsWithoutDisplay checks.
        const QJsonArray monitors = NRInventoryCollector::collectMonitors(); // the test's Xvfb
        QVERIFY(!monitors.isEmpty());
        QVERIFY(monitors.at(0).toObject().value(QStringLiteral("width")).toInt() > 0);
        QVERIFY(monitors.at(0).toObject().value(QStringLiteral("primary")).isBool());
        const QJsonArray nics = NRInventoryCollector::collectNetworkAdapters();
        QVERIFY(allObjects(nics));
        for (const QJsonValue &n : nics)
            QVERIFY(n.toObject().value(QStringLiteral("addresses")).isArray());
        // The motherboard and BIOS objects may be empty, but any value they hold must be a string.
        for (const QJsonValue &v : NRInventoryCollector::collectMotherboard())
            QVERIFY(v.isString());
        for (const QJsonValue &v : NRInventoryCollector::collectBios())
            QVERIFY(v.isString());
        const QJsonArray programs = NRInventoryCollector::collectPrograms();
        QVERIFY(!programs.isEmpty()); // this is a Debian system
        // The first program row must have a date that parses as yyyyMMdd, so on this machine that
        // package needs a list file.
        QCOMPARE(programs.at(0).toObject().size(), 5);
        QVERIFY(QDate::fromString(programs.at(0).toObject().value(QStringLiteral("installDate")).toString(),
                                  QStringLiteral("yyyyMMdd")).isValid());
    }

    void monitorsWithoutDisplay()
    {
        // Points DISPLAY at display :987 so that collectMonitors cannot connect. The old value is
        // put back before the check, so a failed check does not leave later tests with the wrong
        // display.
        const QByteArray display = qgetenv("DISPLAY");
        qputenv("DISPLAY", ":987");
        const QJsonArray monitors = NRInventoryCollector::collectMonitors();
        qputenv("DISPLAY", display);
        QVERIFY(monitors.isEmpty());
    }

    void systemInfoOnThisMachine()
    {
        NRSystemInfo info;
        // The spy counts emissions of refreshed from this one object.
        QSignalSpy refreshed(&info, &NRSystemInfo::refreshed);
        info.refresh();
        // refresh emits refreshed once per call, before it returns, so the count can be checked
        // right away without waiting.
        QCOMPARE(refreshed.count(), 1);
        const NRSystemInfo::Record r = info.record();
        QVERIFY(r.logicalProcessors >= 1);
        QVERIFY(r.totalMemoryMb > 0);
        // Used memory is total minus available, and each disk's used size is total minus free,
        // both in MB.
        QCOMPARE(r.usedMemoryMb, r.totalMemoryMb - r.availableMemoryMb);
        QVERIFY(r.memoryLoad <= 100);
        QVERIFY(r.cpuUsage >= 0.0 && r.cpuUsage <= 100.0);
        QVERIFY(!r.disks.isEmpty());
        for (const auto &d : r.disks)
            QCOMPARE(d.usedMb, d.totalMb - d.freeMb);
        QCOMPARE(r.kernelType, QStringLiteral("linux"));
        QVERIFY(!r.hostName.isEmpty());
        QVERIFY(!r.osBuild.isEmpty());
        // A second refresh measures over the time since the first, without the pause.
        info.refresh();
        QCOMPARE(refreshed.count(), 2);
    }
};

// Runs every slot in declaration order under a QCoreApplication, with no GUI application object.
QTEST_GUILESS_MAIN(TestAgentReaders)
#include "tst_agent_readers.moc"
