// Release archives are unpacked only as far as a version folder goes: hand-made
// tar entries that would reach outside the folder or create anything but files,
// folders and sibling links refuse the whole archive.
#include "Agent/NRUpdateArchive.h"
#include "Agent/NRUpdateInstaller.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

using namespace Norvik::Agent;

namespace {

// One tar member to generate; type is the ustar typeflag, so the rows below use '0' for files, '5'
// for folders, '2' for symbolic links, '1' for hard links, '3' for character devices, '6' for
// FIFOs and 'L' for the long-name record.
struct Entry
{
    QByteArray name;
    char type = '0';
    QByteArray content = {};
    QByteArray link = {};
    int mode = 0644;
};

// Builds the 512-byte ustar header with its numbers in zero-padded octal, e.g. mode 0755 becomes
// "0000755" and a 3000-byte size becomes "00000005670"; uid, gid and mtime stay zero.
QByteArray header(const Entry &e)
{
    QByteArray h(512, '\0');
    const auto put = [&h](int at, const QByteArray &value) { h.replace(at, value.size(), value); };
    put(0, e.name.left(100));
    put(100, QByteArray::number(e.mode, 8).rightJustified(7, '0'));
    put(108, "0000000");
    put(116, "0000000");
    put(124, QByteArray::number(qint64(e.content.size()), 8).rightJustified(11, '0'));
    put(136, "00000000000");
    h[156] = e.type;
    put(157, e.link);
    put(257, QByteArray("ustar\0" "00", 8));
    // The checksum field must count as eight spaces while the sum is taken; it then receives six
    // octal digits, a NUL and a space.
    put(148, "        ");
    int sum = 0;
    for (char c : h)
        sum += static_cast<unsigned char>(c);
    put(148, QByteArray::number(sum, 8).rightJustified(6, '0') + QByteArray("\0 ", 2));
    return h;
}

// A name longer than 100 bytes gets a GNU 'L' record first whose data is the full name plus a NUL;
// the 128-byte plugin name below gives 129 data bytes, padded by 383 zeros.
QByteArray tar(const QList<Entry> &entries, bool terminated = true)
{
    QByteArray out;
    for (const Entry &e : entries) {
        if (e.name.size() > 100) {
            Entry longName{"././@LongLink", 'L', e.name + '\0'};
            out += header(longName) + longName.content;
            out += QByteArray((512 - longName.content.size() % 512) % 512, '\0');
        }
        // Data is padded to whole blocks: 3000 bytes leave 3000 % 512 = 440 in the last block, so
        // 72 zeros follow.
        out += header(e) + e.content + QByteArray((512 - e.content.size() % 512) % 512, '\0');
    }
    // Two zero blocks end the archive; passing false leaves them out for the "no end" row.
    if (terminated)
        out += QByteArray(1024, '\0');
    return out;
}

} // namespace

class TestUpdateArchive : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void unpacksAVersionFolder();
    void refuses_data();
    void refuses();
};

void TestUpdateArchive::unpacksAVersionFolder()
{
    QTemporaryDir dir;
    const QByteArray longName = QByteArray("plugins/") + QByteArray(120, 'p');
    // Covers a root folder, an executable, data spanning several blocks, a relative link to a
    // sibling, a subfolder and a name that needs the long-name record.
    const QByteArray archive = tar({{"./", '5'},
                                    {"./Norvik_Tessel", '0', "#!/bin/sh\n", {}, 0755},
                                    {"./libx.so.1.2.3", '0', QByteArray(3000, 'x')},
                                    {"./libx.so.1", '2', {}, "libx.so.1.2.3"},
                                    {"./plugins", '5'},
                                    {longName, '0', "long"}});
    QFile file(dir.filePath("a.tar"));
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write(archive) == archive.size());
    file.close();
    QDir().mkdir(dir.filePath("out"));
    QString error;
    QVERIFY2(NRUpdateArchive::extract(file.fileName(), dir.filePath("out"), error), qPrintable(error));
    // Mode bits are kept: 0755 yields an executable, the default 0644 does not.
    QVERIFY(QFileInfo(dir.filePath("out/Norvik_Tessel")).isExecutable());
    QVERIFY(!QFileInfo(dir.filePath("out/libx.so.1.2.3")).isExecutable());
    QCOMPARE(QFileInfo(dir.filePath("out/libx.so.1")).symLinkTarget(), QFileInfo(dir.filePath("out/libx.so.1.2.3")).absoluteFilePath());
    QFile longFile(dir.filePath("out/" + QString::fromLatin1(longName)));
    QVERIFY(longFile.open(QIODevice::ReadOnly));
    QCOMPARE(longFile.readAll(), QByteArray("long"));
    // The folder digest sees every byte, bit and link.
    const QString before = NRUpdateInstaller::folderDigest(dir.filePath("out"));
    QVERIFY(!before.isEmpty());
    // Adding only the owner's execute bit must be enough to change the digest.
    QFile::setPermissions(dir.filePath("out/libx.so.1.2.3"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QVERIFY(NRUpdateInstaller::folderDigest(dir.filePath("out")) != before);
}

void TestUpdateArchive::refuses_data()
{
    QTest::addColumn<QByteArray>("archive");
    QTest::newRow("absolute name") << tar({{"/tmp/evil", '0', "x"}});
    QTest::newRow("dot-dot") << tar({{"../evil", '0', "x"}});
    // Starts inside "a" but resolves one level above the destination.
    QTest::newRow("dot-dot inside") << tar({{"a", '5'}, {"a/../../evil", '0', "x"}});
    QTest::newRow("link outside") << tar({{"lib", '2', {}, "/etc/passwd"}});
    QTest::newRow("link up") << tar({{"lib", '2', {}, "../x"}});
    // The link itself stays inside the folder, yet writing through it is refused; refuses() checks
    // that out/sub/x was not created.
    QTest::newRow("write through a link") << tar({{"sub", '5'}, {"sublink", '2', {}, "sub"}, {"sublink/x", '0', "x"}});
    QTest::newRow("hard link") << tar({{"a", '0', "x"}, {"b", '1', {}, "a"}});
    QTest::newRow("device") << tar({{"dev", '3'}});
    QTest::newRow("fifo") << tar({{"fifo", '6'}});
    QTest::newRow("same name twice") << tar({{"a", '0', "x"}, {"a", '0', "y"}});
    // Keeps the header and one of the four data blocks the 2000 bytes need.
    QTest::newRow("cut off") << tar({{"a", '0', QByteArray(2000, 'x')}}).left(1024);
    QTest::newRow("no end") << tar({{"a", '0', "x"}}, false);
    // Only the end blocks, with no member at all.
    QTest::newRow("empty") << QByteArray(1024, '\0');
    QByteArray badSum = tar({{"a", '0', "x"}});
    // Changing the name after the checksum was written leaves the stored sum one short of the real
    // one.
    badSum[0] = 'b';
    QTest::newRow("checksum") << badSum;
}

void TestUpdateArchive::refuses()
{
    QFETCH(QByteArray, archive);
    QTemporaryDir dir;
    QFile file(dir.filePath("a.tar"));
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write(archive) == archive.size());
    file.close();
    QDir().mkdir(dir.filePath("out"));
    QString error;
    // Every row must fail with a message and leave nothing behind in the temporary folder, its
    // parent or under the link's target.
    QVERIFY(!NRUpdateArchive::extract(file.fileName(), dir.filePath("out"), error));
    QVERIFY(!error.isEmpty());
    QVERIFY(!QFileInfo::exists(dir.filePath("evil")));
    QVERIFY(!QFileInfo::exists(dir.path() + "/../evil"));
    QVERIFY(!QFileInfo::exists(dir.filePath("out/sub/x")));
}

QTEST_GUILESS_MAIN(TestUpdateArchive)
#include "tst_update_archive.moc"
