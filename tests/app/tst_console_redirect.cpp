// Printer and USB redirection at the technician's console: a session tab of
// the program against a test receiving PC (a redirect channel joined to the
// reference relay as agent), and the session window's device labels.

#include "NRSessionTabKit.h"
#include "NRTestPrinting.h"

#include "Norvik/Redirect/NRRedirectChannel.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QUrl>

using Norvik::Core::NRLogger;
using Norvik::Redirect::NRPrinterInfo;
using Norvik::Redirect::NRPrintJobStatus;
using Norvik::Redirect::NRRedirectChannel;
using Norvik::Redirect::NRUsbDeviceInfo;
using Norvik::Redirect::NRUsbRedirectStatus;
using Norvik::Tessel::SessionTab;
using namespace NRSessionTabKit;

namespace {

// One print job as the receiver's printJobReceived handed it over: target printer name, the raw
// bytes, and the document name sent with them (the file's name for a file, a fixed name for the
// test page).
struct Job
{
    QString printer;
    QByteArray data;
    QString document;
};

// The receiving PC as far as redirection goes: answers list requests with
// fixed lists and records jobs and USB requests.
struct TestReceiver
{
    // The receiver's own relay connection. The channel is built on its address and is declared
    // after it, so the channel is destroyed first.
    Norvik::Network::NRWebSocket socket;
    std::unique_ptr<NRRedirectChannel> channel;
    // Appended in arrival order. The test reads them by index, so every job the console sends must
    // reach the PC exactly once and in order.
    QList<Job> jobs;
    QStringList usbRequests; // "attach <busId>" / "detach <busId>"
};

// Builds a device record with a fixed serial "SN1" and bus id "1-1" by default. usbEntry expects
// exactly these values back, because only the label is derived by the console.
NRUsbDeviceInfo usb(quint16 vendor, quint16 product, const QString &manufacturer, const QString &name,
                    const QString &busId = QStringLiteral("1-1"))
{
    NRUsbDeviceInfo d;
    d.vendorId = vendor;
    d.productId = product;
    d.manufacturer = manufacturer;
    d.product = name;
    d.serial = QStringLiteral("SN1");
    d.busId = busId;
    return d;
}

// Creates or truncates the file and sets its length with resize, so a file of an exact size exists
// without writing its contents. Returns false if either step fails.
bool writeSized(const QString &path, qint64 size)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.resize(size);
}

} // namespace

// The USB and test-page cases call static helpers of NRTesselApp directly. tabAgainstTestReceiver
// drives one whole console tab against a receiver, and checks warnings through the log file set up
// in initTestCase.
class TestConsoleRedirect : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // Lives inside m_dir, so the log disappears with the temporary directory.
    QString m_logPath;
    NRTestServer m_server;
    QString m_admin;

    // Rereads the whole log file on every call, so counts include everything logged since
    // initTestCase. A check for exactly one entry relies on no earlier step logging that message.
    QList<QJsonObject> log(const QString &message) const
    {
        return NRAppTestLog::withMessage(NRAppTestLog::readFile(m_logPath), message);
    }

    // Gets an agent token by approving the device for the tab's session, connects, and waits up to
    // 20 s before wiring the channel. It returns null on an empty token or a timeout, so the
    // caller's QVERIFY fails. Auto-reconnect is off so a drop stays a drop, and the 120 s
    // heartbeat values exceed the test's longest wait of 60 s.
    std::unique_ptr<TestReceiver> joinAsReceiver(const NRTestServer::Device &device, const QString &sessionId)
    {
        auto pc = std::make_unique<TestReceiver>();
        const QString token = m_server.approve(device, sessionId);
        if (token.isEmpty())
            return {};
        pc->socket.setAutoReconnect(false);
        pc->socket.setPingInterval(120000);
        pc->socket.setPongTimeout(120000);
        pc->socket.connectToRelay(m_server.relayUrl(), token, QStringLiteral("agent"));
        if (!QTest::qWaitFor([&] { return pc->socket.isConnected(); }, 20000))
            return {};
        pc->channel = std::make_unique<NRRedirectChannel>(&pc->socket);
        // The lambdas capture this raw pointer. The TestReceiver stays at the same heap address
        // when the unique_ptr is returned.
        TestReceiver *p = pc.get();
        NRPrinterInfo raw{QStringLiteral("rawq"), QStringLiteral("Raw"), QStringLiteral("socket://10.0.0.9"), true, false};
        NRPrinterInfo office{QStringLiteral("Office 2"), QStringLiteral("HP"), QStringLiteral("smb://fs/o2"), false, true};
        // The receiver answers only an empty incoming list, treating it as the console's request,
        // with the two fixed printers. A non-empty list gets no reply, so answers cannot bounce
        // back and forth.
        connect(p->channel.get(), &NRRedirectChannel::printerListReceived, this, [p, raw, office](const QList<NRPrinterInfo> &l) {
            if (l.isEmpty())
                p->channel->sendPrinterList({raw, office});
        });
        // One device has no names on bus 1-1 and one has a blank maker on 2-1.3, matching the "no
        // names" and "blank maker" rows of usbEntry. The labels come out as "USB 0a5c:21e8" and
        // "Keyboard".
        connect(p->channel.get(), &NRRedirectChannel::usbDeviceListReceived, this, [p](const QList<NRUsbDeviceInfo> &l) {
            if (l.isEmpty())
                p->channel->sendUsbDeviceList({usb(0x0A5C, 0x21E8, {}, {}, QStringLiteral("1-1")),
                                               usb(0x046D, 0xC52B, QStringLiteral("   "), QStringLiteral("Keyboard"),
                                                   QStringLiteral("2-1.3"))});
        });
        connect(p->channel.get(), &NRRedirectChannel::printJobReceived, this,
                [p](const QString &printer, const QByteArray &data, const QString &doc) { p->jobs.append({printer, data, doc}); });
        // Requests are stored as text, so one QStringList comparison checks their kind, bus id and
        // order. Calls with an empty bus id must add nothing here.
        connect(p->channel.get(), &NRRedirectChannel::usbAttachRequested, this,
                [p](const QString &busId) { p->usbRequests << QStringLiteral("attach ") + busId; });
        connect(p->channel.get(), &NRRedirectChannel::usbDetachRequested, this,
                [p](const QString &busId) { p->usbRequests << QStringLiteral("detach ") + busId; });
        return pc;
    }

private Q_SLOTS:
    // The log file is set before the server starts, so everything the program logs during the
    // tests lands in m_logPath.
    void initTestCase()
    {
        QCoreApplication::setOrganizationName(QStringLiteral("Norvik"));
        QCoreApplication::setApplicationName(QStringLiteral("Norvik Tessel Console Redirect Test"));
        m_logPath = m_dir.filePath(QStringLiteral("test.log"));
        QVERIFY(NRLogger::instance()->setLogFile(m_logPath));
        QVERIFY2(m_server.start(), qPrintable(m_server.output()));
        m_admin = m_server.adminToken();
    }

    // The label is the trimmed maker and product joined by a space, or "USB vvvv:pppp" in
    // four-digit lower-case hex when both are blank. For example, 0xFFFF/0x0ABC gives ids "ffff
    // 0abc".
    void usbEntry_data()
    {
        QTest::addColumn<quint16>("vendor");
        QTest::addColumn<quint16>("product");
        QTest::addColumn<QString>("manufacturer");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("ids");
        QTest::newRow("no names") << quint16(0x0A5C) << quint16(0x21E8) << "" << "" << "USB 0a5c:21e8" << "0a5c 21e8";
        QTest::newRow("blank maker") << quint16(0x046D) << quint16(0xC52B) << "   " << "Keyboard" << "Keyboard" << "046d c52b";
        QTest::newRow("maker only") << quint16(0x0001) << quint16(0x0002) << " Acme " << "" << "Acme" << "0001 0002";
        QTest::newRow("both, trimmed") << quint16(0xFFFF) << quint16(0x0ABC) << "Logitech " << " Receiver"
                                       << "Logitech Receiver" << "ffff 0abc";
    }
    void usbEntry()
    {
        QFETCH(quint16, vendor);
        QFETCH(quint16, product);
        QFETCH(QString, manufacturer);
        QFETCH(QString, name);
        QFETCH(QString, label);
        QFETCH(QString, ids);
        // Only the label is trimmed. The manufacturer and product fields come back exactly as
        // given, blanks included, and a fresh entry is never shared.
        const QVariantMap e = NRTesselApp::remoteUsbDeviceEntry(usb(vendor, product, manufacturer, name));
        QCOMPARE(e.value("label").toString(), label);
        QCOMPARE(e.value("vendorId").toString() + " " + e.value("productId").toString(), ids);
        QCOMPARE(e.value("manufacturer").toString(), manufacturer);
        QCOMPARE(e.value("product").toString(), name);
        QCOMPARE(e.value("serial").toString(), QStringLiteral("SN1"));
        QCOMPARE(e.value("busId").toString(), QStringLiteral("1-1"));
        QCOMPARE(e.value("isShared").toBool(), false);
    }

    // The expected bytes are exact: CRLF line ends, a form feed at the end, and UTF-8, so the ü in
    // the printer name takes two bytes.
    void testPageBytes()
    {
        QCOMPARE(NRTesselApp::remoteTestPage(QStringLiteral("Büro"), QStringLiteral("s-42")),
                 QStringLiteral("Norvik Tessel - Remote Print Test\r\nPrinter: Büro\r\nSession: s-42\r\nThis page was sent "
                                "from the controller to the remote printer via printer redirection.\r\n\f")
                     .toUtf8());
    }

    // One tab against the test receiver: lists stored per tab, the test page
    // and files (64 MiB sent, a byte more refused, "file:" but not "FILE:"),
    // statuses from the PC, USB requests, a tab without channel, a closed tab.
    void tabAgainstTestReceiver()
    {
        auto app = signedInApp(m_server);
        QVERIFY(app);
        const auto device = m_server.registerDevice(m_admin, QStringLiteral("redirect-pc"));
        const SessionTab *tab = openTab(*app, device.id);
        QVERIFY(tab);
        // The receiver can join only once the tab's relay is up and its redirect channel exists;
        // otherwise the printer request would go nowhere.
        QVERIFY(QTest::qWaitFor([&] { return relayUp(tab) && tab->redirectChannel; }, 20000));
        auto pc = joinAsReceiver(device, tab->sessionId);
        QVERIFY(pc);
        // The id is copied because the tab is closed later. The id is still needed for the test
        // page check and for onRelayDisconnected.
        const QString sessionId = tab->sessionId;

        QSignalSpy printers(app.get(), &NRTesselApp::remotePrintersReceived);
        QSignalSpy jobStatus(app.get(), &NRTesselApp::remotePrintJobStatus);
        QSignalSpy usbLists(app.get(), &NRTesselApp::remoteUsbDevicesReceived);
        QSignalSpy usbStatus(app.get(), &NRTesselApp::remoteUsbStatus);
        // Before any request, index -1 and index 1 (there is only tab 0) both give empty lists
        // rather than failing.
        QVERIFY(app->remotePrinters(-1).isEmpty());
        QVERIFY(app->remotePrinters(1).isEmpty());
        QVERIFY(app->remoteUsbDevices(1).isEmpty());

        app->requestRemotePrinters(0);
        QTRY_COMPARE_WITH_TIMEOUT(printers.size(), 1, 20000);
        QCOMPARE(printers.first().first().toInt(), 0);
        const QVariantList list = app->remotePrinters(0);
        QCOMPARE(list.size(), 2);
        QCOMPARE(list.at(0).toMap(), (QVariantMap{{"name", "rawq"}, {"driver", "Raw"}, {"port", "socket://10.0.0.9"},
                                                  {"isDefault", true}, {"isNetwork", false}}));
        QCOMPARE(list.at(1).toMap().value("name").toString(), QStringLiteral("Office 2"));
        QVERIFY(list.at(1).toMap().value("isNetwork").toBool());

        app->printTestPageToRemote(0, QStringLiteral("rawq"));
        QTRY_COMPARE_WITH_TIMEOUT(pc->jobs.size(), 1, 20000);
        QCOMPARE(pc->jobs.at(0).data, NRTesselApp::remoteTestPage(QStringLiteral("rawq"), sessionId));
        QCOMPARE(pc->jobs.at(0).document, QStringLiteral("Norvik-test-page"));
        // takeFirst without waiting shows the "sent" status, code 0, is emitted as the job is
        // handed to the channel, with the tab index first.
        QCOMPARE(jobStatus.takeFirst(), (QVariantList{0, 0, QStringLiteral("'rawq' 테스트 페이지 전송됨")}));

        const QString exact = m_dir.filePath(QStringLiteral("exact.bin"));
        const QString over = m_dir.filePath(QStringLiteral("over.bin"));
        // 67108864 is 64 × 1024 × 1024, the limit itself. The over-size file is one byte more and
        // is refused with -1 before anything is sent, so the PC still has one job until the exact
        // file arrives.
        QVERIFY(writeSized(exact, 67108864));
        QVERIFY(writeSized(over, 67108865));
        app->printToRemote(0, QStringLiteral("rawq"), over);
        QCOMPARE(jobStatus.takeFirst(), (QVariantList{0, -1, QStringLiteral("인쇄 파일이 너무 큽니다 (최대 64MB): over.bin")}));
        app->printToRemote(0, QStringLiteral("rawq"), exact);
        QCOMPARE(jobStatus.takeFirst(), (QVariantList{0, 0, QStringLiteral("'rawq' 인쇄 전송됨")}));
        // The longer 60 s timeout allows the full 64 MiB to cross the relay.
        QTRY_COMPARE_WITH_TIMEOUT(pc->jobs.size(), 2, 60000);
        QCOMPARE(pc->jobs.at(1).data.size(), 67108864);
        QCOMPARE(pc->jobs.at(1).document, QStringLiteral("exact.bin"));
        QFile::remove(exact);
        QFile::remove(over);

        const QString small = m_dir.filePath(QStringLiteral("small doc.txt"));
        QVERIFY(NRTest::writeFile(small, "small file"));
        // The space becomes %20 in the file URL. The console must decode it, since the document
        // name arrives as "small doc.txt".
        const QString url = QUrl::fromLocalFile(small).toString();
        app->printToRemote(0, QStringLiteral("Office 2"), url);
        QCOMPARE(jobStatus.takeFirst(), (QVariantList{0, 0, QStringLiteral("'Office 2' 인쇄 전송됨")}));
        QTRY_COMPARE_WITH_TIMEOUT(pc->jobs.size(), 3, 20000);
        QCOMPARE(pc->jobs.at(2).data, QByteArrayLiteral("small file"));
        QCOMPARE(pc->jobs.at(2).document, QStringLiteral("small doc.txt"));
        // mid(5) drops "file:", so only the scheme's case differs. The upper-case form is not
        // taken as a URL, cannot be opened, and is reported with -1 and the text as given.
        const QString upper = QStringLiteral("FILE:") + url.mid(5);
        app->printToRemote(0, QStringLiteral("Office 2"), upper);
        QCOMPARE(jobStatus.takeFirst(), (QVariantList{0, -1, QStringLiteral("파일을 열 수 없습니다: ") + upper}));

        // What the PC reports comes to the tab's session window.
        pc->channel->sendPrintJobStatus(QStringLiteral("j-1"), NRPrintJobStatus(-1), QStringLiteral("not printed"));
        // The spy was emptied by takeFirst, so this single entry is the PC's report. Its job id
        // "j-1" does not appear in the signal; only the tab index, status and message do.
        QTRY_COMPARE_WITH_TIMEOUT(jobStatus.size(), 1, 20000);
        QCOMPARE(jobStatus.takeFirst(), (QVariantList{0, -1, QStringLiteral("not printed")}));

        app->requestRemoteUsbDevices(0);
        QTRY_COMPARE_WITH_TIMEOUT(usbLists.size(), 1, 20000);
        const QVariantList devices = app->remoteUsbDevices(0);
        QCOMPARE(devices.size(), 2);
        QCOMPARE(devices.at(0).toMap().value("label").toString(), QStringLiteral("USB 0a5c:21e8"));
        QCOMPARE(devices.at(1).toMap().value("label").toString(), QStringLiteral("Keyboard"));
        // Share and release calls with an empty bus id are dropped. Only the two 2-1.3 requests
        // reach the PC, attach before detach.
        app->shareRemoteUsbDevice(0, QString());
        app->shareRemoteUsbDevice(0, QStringLiteral("2-1.3"));
        app->releaseRemoteUsbDevice(0, QString());
        app->releaseRemoteUsbDevice(0, QStringLiteral("2-1.3"));
        QTRY_COMPARE_WITH_TIMEOUT(pc->usbRequests, (QStringList{"attach 2-1.3", "detach 2-1.3"}), 20000);
        pc->channel->sendUsbStatus(QStringLiteral("2-1.3"), NRUsbRedirectStatus::Shared, {});
        pc->channel->sendUsbStatus(QString(), NRUsbRedirectStatus::Refused, QStringLiteral("off"));
        QTRY_COMPARE_WITH_TIMEOUT(usbStatus.size(), 2, 20000);
        // The status arrives as its integer value, Shared as 1 and Refused as 5, and an empty bus
        // id passes through unchanged. Each status also logs one line.
        QCOMPARE(usbStatus.at(0), (QVariantList{0, QStringLiteral("2-1.3"), 1, QString()}));
        QCOMPARE(usbStatus.at(1), (QVariantList{0, QString(), 5, QStringLiteral("off")}));
        QCOMPARE(log(QStringLiteral("Remote USB status (Controller)")).size(), 2);

        // The PC's devices were all unplugged: its empty list empties the
        // tab's, announced like any other list.
        pc->channel->sendUsbDeviceList({});
        QTRY_COMPARE_WITH_TIMEOUT(usbLists.size(), 2, 20000);
        QCOMPARE(usbLists.at(1).first().toInt(), 0);
        QVERIFY(app->remoteUsbDevices(0).isEmpty());

        // A tab whose relay dropped has no channel: requests only warn.
        app->onRelayDisconnected(sessionId, QStringLiteral("test drop"));
        // After a relay drop the tab itself remains but loses its channel. Printer and USB
        // requests each log one warning, and the test page emits no job status at all.
        QVERIFY(app->sessionTab(0) && !app->sessionTab(0)->redirectChannel);
        app->requestRemotePrinters(0);
        app->requestRemoteUsbDevices(0);
        app->printTestPageToRemote(0, QStringLiteral("rawq"));
        QCOMPARE(log(QStringLiteral("requestRemotePrinters: no redirect channel for session")).size(), 1);
        QCOMPARE(log(QStringLiteral("requestRemoteUsbDevices: no redirect channel for session")).size(), 1);
        QVERIFY(jobStatus.isEmpty());

        // A closed tab: what its PC still sends goes nowhere.
        app->closeSession(0);
        // With no tabs left, later messages from the PC emit no signals. The printer and status
        // counts stay as before, and index 0 now has no list.
        QCOMPARE(app->sessionCount(), 0);
        pc->channel->sendPrinterList({});
        pc->channel->sendUsbStatus(QStringLiteral("2-1.3"), NRUsbRedirectStatus::Available, {});
        QTest::qWait(200);
        QCOMPARE(printers.size(), 1);
        QCOMPARE(usbStatus.size(), 2);
        QVERIFY(app->remotePrinters(0).isEmpty());
        app->shutdown();
    }
};

// QTEST_MAIN creates the application object and runs the slots in declaration order. initTestCase
// sets up the server and log that later cases use.
QTEST_MAIN(TestConsoleRedirect)
#include "tst_console_redirect.moc"
