// The clipboard guard's parts on this system: rows of the kernel's TCP tables,
// the RDP port of xrdp's configuration, the clipboard process's image name,
// the event filter and the clipboard reader, against the test's X server.

#include "Norvik/Platform/NRRdpClipboardGuard.h"

#include <QGuiApplication>
#include <QProcess>
#include <QScopeGuard>
#include <QTest>

#include <xcb/xcb.h>

using Norvik::Hub::NRRdpClipboardGuard;
using Norvik::Hub::NRTcpConnectionEntry;

class TestRdpClipboardGuard : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void tcpRows_data()
    {
        QTest::addColumn<QByteArray>("row");
        QTest::addColumn<bool>("ipv6");
        QTest::addColumn<bool>("own");
        QTest::addColumn<bool>("established");
        QTest::addColumn<bool>("loopback");
        QTest::addColumn<int>("port");
        const QByteArray rest = " 00000000:00000000 00:00000000 00000000  1000        0 ";
        // Remote addresses as printed on this (little-endian) machine.
        QTest::newRow("127.0.0.1:3389 established, ours")
            << QByteArray("   0: 0100007F:9C40 0100007F:0D3D 01" + rest + "4242 1") << false << true << true << true << 3389;
        QTest::newRow("127.5.6.7 counts as loopback")
            << QByteArray("   1: 0100007F:9C40 0706057F:0D3D 01" + rest + "4242 1") << false << true << true << true << 3389;
        QTest::newRow("another process's socket")
            << QByteArray("   2: 0100007F:9C40 0100007F:0D3D 01" + rest + "999 1") << false << false << true << true << 3389;
        QTest::newRow("closing") << QByteArray("   3: 0100007F:9C40 0100007F:0D3D 08" + rest + "4242 1") << false << true << false
                                 << true << 3389;
        QTest::newRow("remote not loopback")
            << QByteArray("   4: 0100007F:9C40 0101A8C0:0D3D 01" + rest + "4242 1") << false << true << true << false << 3389;
        QTest::newRow("::1") << QByteArray("   0: 00000000000000000000000001000000:9C40 00000000000000000000000001000000:0D3D 01" + rest
                                          + "4242 1")
                             << true << true << true << true << 3389;
        QTest::newRow("IPv4-mapped loopback is not ::1")
            << QByteArray("   0: 0000000000000000FFFF00000100007F:9C40 0000000000000000FFFF00000100007F:0D3D 01" + rest + "4242 1")
            << true << true << true << false << 3389;
    }

    void tcpRows()
    {
        QFETCH(QByteArray, row);
        QFETCH(bool, ipv6);
        QFETCH(bool, own);
        QFETCH(bool, established);
        QFETCH(bool, loopback);
        QFETCH(int, port);
        const QByteArray table = "  sl  local_address rem_address   st ...\n" + row + "\n";
        const QList<NRTcpConnectionEntry> rows = NRRdpClipboardGuard::parseTcpTable(table, ipv6, {4242}, 77);
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows.first().owningPid, own ? 77u : 0u);
        QCOMPARE(rows.first().established, established);
        QCOMPARE(rows.first().remoteLoopback, loopback);
        QCOMPARE(int(rows.first().remotePort), port);
    }

    void malformedTcpRowsAreSkipped()
    {
        const QByteArray table = "header\n   0: 0100007F:9C40 0100007F 01\n   1: zz:9C40 XX00007F:0D3D 01 a b c d e 5 1\n\n";
        QVERIFY(NRRdpClipboardGuard::parseTcpTable(table, false, {5}, 1).isEmpty());
        QVERIFY(NRRdpClipboardGuard::parseTcpTable(QByteArray(), true, {}, 1).isEmpty());
    }

    void rdpPort_data()
    {
        QTest::addColumn<QByteArray>("ini");
        QTest::addColumn<int>("port");
        QTest::newRow("missing file") << QByteArray() << 3389;
        QTest::newRow("plain") << QByteArray("[Globals]\nport=3390\n") << 3390;
        QTest::newRow("address form") << QByteArray("[Globals]\nport=tcp://.:3391\n") << 3391;
        QTest::newRow("zero") << QByteArray("[Globals]\nport=0\n") << 3389;
        QTest::newRow("above 65535") << QByteArray("[Globals]\nport=70000\n") << 3389;
        QTest::newRow("other section") << QByteArray("[Xorg]\nport=5000\n[Globals]\nbitmap_cache=true\n") << 3389;
    }

    void rdpPort()
    {
        QFETCH(QByteArray, ini);
        QFETCH(int, port);
        QCOMPARE(int(NRRdpClipboardGuard::rdpPortFromConfig(ini)), port);
    }

    void clipboardProcessImage_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("isRdpClip");
        QTest::newRow("bare name") << "xrdp-chansrv" << true;
        QTest::newRow("full path in capitals") << "/usr/sbin/XRDP-CHANSRV" << true;
        QTest::newRow("other program") << "/usr/bin/xclip" << false;
        QTest::newRow("name as a suffix only") << "/usr/bin/notxrdp-chansrv" << false;
        QTest::newRow("empty") << "" << false;
    }

    void clipboardProcessImage()
    {
        QFETCH(QString, path);
        QFETCH(bool, isRdpClip);
        QCOMPARE(NRRdpClipboardGuard::isRdpClipImage(path), isRdpClip);
    }

    // Only the CLIPBOARD selection notice is asked about and, when the
    // predicate holds, consumed; everything else passes untouched.
    void filter()
    {
        xcb_connection_t *c = xcb_connect(nullptr, nullptr);
        const auto disconnect = qScopeGuard([c] { xcb_disconnect(c); });
        xcb_query_extension_reply_t *ext = xcb_query_extension_reply(c, xcb_query_extension(c, 6, "XFIXES"), nullptr);
        QVERIFY(ext && ext->present);
        const quint8 type = ext->first_event;
        free(ext);
        xcb_intern_atom_reply_t *atom = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, 9, "CLIPBOARD"), nullptr);
        QVERIFY(atom);
        const quint32 clipboard = atom->atom;
        free(atom);

        bool answer = false;
        int asked = 0, acted = 0;
        NRRdpClipboardGuard guard([&] { ++asked; return answer; }, [&] { ++acted; });
        quint32 event[8] = {};
        reinterpret_cast<quint8 *>(event)[0] = type;
        event[3] = clipboard;
        qintptr result = 7;
        QVERIFY(!guard.nativeEventFilter("xcb_generic_event_t", event, &result));
        QCOMPARE(asked, 1);
        answer = true;
        QVERIFY(guard.nativeEventFilter("xcb_generic_event_t", event, &result));
        QCOMPARE(acted, 1);
        QVERIFY(!guard.nativeEventFilter("windows_generic_MSG", event, &result));
        QVERIFY(!guard.nativeEventFilter("xcb_generic_event_t", nullptr, &result));
        event[3] = XCB_ATOM_PRIMARY;
        QVERIFY(!guard.nativeEventFilter("xcb_generic_event_t", event, &result));
        event[3] = clipboard;
        reinterpret_cast<quint8 *>(event)[0] = XCB_SELECTION_NOTIFY;
        QVERIFY(!guard.nativeEventFilter("xcb_generic_event_t", event, &result));
        QCOMPARE(asked, 2);
        QCOMPARE(acted, 1);
        QCOMPARE(result, qintptr(7));
    }

    void readsClipboardText()
    {
        // Nobody holds the clipboard: nothing.
        QVERIFY(NRRdpClipboardGuard::readClipboardText().isEmpty());
        QProcess xclip;
        xclip.start(QStringLiteral("xclip"), {QStringLiteral("-quiet"), QStringLiteral("-selection"), QStringLiteral("clipboard"),
                                              QStringLiteral("-i")});
        QVERIFY(xclip.waitForStarted());
        const auto stop = qScopeGuard([&] {
            xclip.kill();
            xclip.waitForFinished();
        });
        // Large enough to come in pieces.
        const QByteArray big = QByteArray(600000, 'x') + "\r\nend \xc3\xa9";
        xclip.write(big);
        xclip.closeWriteChannel();
        QString text;
        QTRY_VERIFY_WITH_TIMEOUT(!(text = NRRdpClipboardGuard::readClipboardText()).isEmpty(), 10000);
        QCOMPARE(text, QString(QString(600000, QLatin1Char('x')) + QStringLiteral("\nend \u00e9")));
        QVERIFY(!NRRdpClipboardGuard::clipboardOwnedByRdpClip());
        // Without a tunnel of its own, this process has no RDP connection.
        QVERIFY(!NRRdpClipboardGuard::hasLoopbackRdpConnection());
    }
};

QTEST_MAIN(TestRdpClipboardGuard)
#include "tst_rdpclipboardguard.moc"
