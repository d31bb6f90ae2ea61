#include "nr_redirect_test_support.h"

#include "NRTestPrinting.h"
#include "NRTestServer.h"

#include "Norvik/Network/NRWebSocket.h"
#include "Norvik/Platform/NRIPrinterRedirect.h"
#include "Norvik/Platform/NRPlatformFactory.h"
#include "Norvik/Redirect/NRRedirectChannel.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTest>


using namespace Norvik::Redirect;

// A private CUPS scheduler per run: its own configuration, spool and socket,
// with a raw queue whose device is a socket on this test's listener.
class TestCupsPrinter : public QObject
{
    Q_OBJECT

private:
    NRTest::PrivateCups m_cups;
    NRTest::PrinterListener &m_listener = m_cups.listener;
    std::unique_ptr<NRIPrinterRedirect> m_printer;

    QByteArray awaitJob(int index) { return m_cups.awaitJob(index); }

private Q_SLOTS:
    void initTestCase()
    {
        if (!NRTest::PrivateCups::available())
            QSKIP("cupsd is not installed");
        const QString failure = m_cups.start(
            "<DefaultPrinter rawq>\nInfo Raw test queue\nDeviceURI socket://127.0.0.1:@PORT@"
            "\nState Idle\nAccepting Yes\nShared No\n</DefaultPrinter>\n"
            "<Printer Office_2>\nInfo Second queue\nDeviceURI smb://alice:s3cret@fileserver/office2\n"
            "State Idle\nAccepting Yes\nShared No\n</Printer>\n");
        QVERIFY2(failure.isEmpty(), qPrintable(failure));

        m_printer = Norvik::Platform::NRPlatformFactory::createPrinterRedirect();
        QVERIFY(m_printer);
        QTRY_VERIFY_WITH_TIMEOUT(m_printer->isPrinterAvailable(QStringLiteral("rawq")), 20000);
    }

    void cleanupTestCase()
    {
        m_printer.reset();
        m_cups.stop(QTest::currentTestFailed());
    }

    void init() { m_listener.jobs.clear(); }

    void enumeratesTheQueues()
    {
        const QList<NRPrinterInfo> printers = m_printer->enumeratePrinters();
        QCOMPARE(printers.size(), 2);
        const auto find = [&](const QString &name) {
            for (const auto &p : printers) {
                if (p.name == name)
                    return p;
            }
            return NRPrinterInfo{};
        };
        const NRPrinterInfo raw = find(QStringLiteral("rawq"));
        QCOMPARE(raw.name, QStringLiteral("rawq"));
        QVERIFY(raw.isDefault);
        QVERIFY(!raw.isNetwork);
        QCOMPARE(raw.port, QStringLiteral("socket://127.0.0.1:%1").arg(m_listener.server.serverPort()));
        const NRPrinterInfo office = find(QStringLiteral("Office_2"));
        QCOMPARE(office.name, QStringLiteral("Office_2"));
        QVERIFY(!office.isDefault);
        // The list goes to the technician: no password from a device address.
        QCOMPARE(office.port, QStringLiteral("smb://fileserver/office2"));
    }

    // Names from the other side are only ever looked up in the queue list.
    void availabilityIsAnExactLookup_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("available");
        QTest::newRow("queue") << QStringLiteral("rawq") << true;
        QTest::newRow("other case") << QStringLiteral("RAWQ") << false;
        QTest::newRow("unknown") << QStringLiteral("no-such-printer") << false;
        QTest::newRow("empty") << QString() << false;
        QTest::newRow("option") << QStringLiteral("-o raw") << false;
        QTest::newRow("shell") << QStringLiteral("rawq; touch /tmp/x") << false;
        QTest::newRow("path") << QStringLiteral("../rawq") << false;
        QTest::newRow("instance") << QStringLiteral("rawq/copy") << false;
    }
    void availabilityIsAnExactLookup()
    {
        QFETCH(QString, name);
        QFETCH(bool, available);
        QCOMPARE(m_printer->isPrinterAvailable(name), available);
        if (!available)
            QVERIFY(!m_printer->printRaw(name, QByteArrayLiteral("x"), QStringLiteral("refused")));
    }

    void rawJobArrivesByteForByte()
    {
        const QByteArray data = NRTest::pattern(300000, 3);
        QVERIFY(m_printer->printRaw(QStringLiteral("rawq"), data, QStringLiteral("direct.bin")));
        QCOMPARE(awaitJob(0), data);
    }

    // A second job while the first is still on its way: both arrive, each whole.
    void twoJobsBackToBack()
    {
        const QByteArray first = NRTest::pattern(150000, 11);
        const QByteArray second = NRTest::pattern(90000, 12);
        QVERIFY(m_printer->printRaw(QStringLiteral("rawq"), first, QStringLiteral("one")));
        QVERIFY(m_printer->printRaw(QStringLiteral("rawq"), second, QStringLiteral("two")));
        QCOMPARE(awaitJob(0), first);
        QCOMPARE(awaitJob(1), second);
    }

    void emptyDocument()
    {
        // The scheduler refuses a document without bytes; the failure is
        // reported, and the queue goes on with the next job.
        QVERIFY(!m_printer->printRaw(QStringLiteral("rawq"), QByteArray(), QStringLiteral("empty")));
        QVERIFY(m_printer->printRaw(QStringLiteral("rawq"), QByteArrayLiteral("after"), QStringLiteral("after")));
        QCOMPARE(awaitJob(0), QByteArrayLiteral("after"));
    }

    void mappedNames()
    {
        const QString remote = QStringLiteral("Technician's HP");
        QVERIFY(!m_printer->mapPrinter(remote, QStringLiteral("no-such-printer")));
        QVERIFY(!m_printer->printRaw(remote, QByteArrayLiteral("x"), QStringLiteral("unmapped")));
        QVERIFY(m_printer->mapPrinter(remote, QStringLiteral("rawq")));
        // A failed remap keeps the earlier mapping.
        QVERIFY(!m_printer->mapPrinter(remote, QStringLiteral("gone")));
        QVERIFY(!m_printer->isPrinterAvailable(remote));
        QVERIFY(m_printer->printRaw(remote, QByteArrayLiteral("mapped job"), QStringLiteral("m")));
        QCOMPARE(awaitJob(0), QByteArrayLiteral("mapped job"));
        QVERIFY(m_printer->unmapPrinter(remote));
        QVERIFY(!m_printer->unmapPrinter(remote));
        QVERIFY(!m_printer->printRaw(remote, QByteArrayLiteral("x"), QStringLiteral("unmapped again")));
    }

    // The technician's channel sends, the PC's channel hands the job to the
    // printer redirect, and the queue's device receives the exact bytes.
    void jobCrossesTheChannelIntoTheQueue_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::newRow("single message") << qint64(2 * 1048576 + 3);
        QTest::newRow("chunked") << qint64(10420224 + 4099);
    }
    void jobCrossesTheChannelIntoTheQueue()
    {
        QFETCH(qint64, size);
        NRTest::LoopbackTransport techSocket, pcSocket;
        NRTest::LoopbackTransport::pair(techSocket, pcSocket);
        NRRedirectChannel tech(&techSocket);
        NRRedirectChannel pc(&pcSocket);
        QList<bool> results;
        connect(&pc, &NRRedirectChannel::printJobReceived, this,
                [&](const QString &printer, const QByteArray &data, const QString &document) {
                    results.append(m_printer->printRaw(printer, data, document));
                });
        const QByteArray data = NRTest::pattern(size, 21);
        QVERIFY(tech.sendPrintJob(QStringLiteral("rawq"), data, QStringLiteral("over the relay")));
        QCOMPARE(awaitJob(0), data);
        QCOMPARE(results, QList<bool>{true});
    }

    // The same, over the reference server's session relay: the technician's
    // and the PC's relay sockets each carry a redirect channel.
    void jobCrossesTheRelayIntoTheQueue()
    {
        NRTestServer server;
        QVERIFY2(server.start(), qPrintable(server.output()));
        const QString admin = server.adminToken();
        const NRTestServer::Device device = server.registerDevice(admin, QStringLiteral("pc-print"));
        const NRTestServer::Session session = server.createSession(admin, device.id);
        const QString agentToken = server.approve(device, session.id);
        QVERIFY(!session.technicianToken.isEmpty());
        QVERIFY(!agentToken.isEmpty());

        Norvik::Network::NRWebSocket techSocket, pcSocket;
        for (auto *s : {&techSocket, &pcSocket}) {
            s->setAutoReconnect(false);
            s->setPingInterval(120000);
            s->setPongTimeout(120000);
        }
        techSocket.connectToRelay(server.relayUrl(), session.technicianToken, QStringLiteral("technician"));
        pcSocket.connectToRelay(server.relayUrl(), agentToken, QStringLiteral("agent"));
        QTRY_VERIFY_WITH_TIMEOUT(techSocket.isConnected() && pcSocket.isConnected(), 20000);

        NRRedirectChannel tech(&techSocket);
        NRRedirectChannel pc(&pcSocket);
        pc.setPrintAllowedCheck([] { return true; });
        connect(&pc, &NRRedirectChannel::printerListReceived, this, [&](const QList<NRPrinterInfo> &request) {
            if (request.isEmpty())
                pc.sendPrinterList(m_printer->enumeratePrinters());
        });
        QList<bool> results;
        connect(&pc, &NRRedirectChannel::printJobReceived, this,
                [&](const QString &printer, const QByteArray &data, const QString &document) {
                    results.append(m_printer->printRaw(printer, data, document));
                });

        // The technician learns the PC's printers first, as the session window does.
        QSignalSpy lists(&tech, &NRRedirectChannel::printerListReceived);
        tech.requestPrinterList();
        QTRY_VERIFY_WITH_TIMEOUT(!lists.isEmpty() && !lists.last().at(0).value<QList<NRPrinterInfo>>().isEmpty(), 20000);
        QCOMPARE(lists.last().at(0).value<QList<NRPrinterInfo>>().size(), 2);

        const QByteArray single = NRTest::pattern(700001, 31);
        const QByteArray chunked = NRTest::pattern(10420224 + 1048576 + 17, 32);
        QVERIFY(tech.sendPrintJob(QStringLiteral("rawq"), single, QStringLiteral("relay single")));
        QCOMPARE(awaitJob(0), single);
        QVERIFY(tech.sendPrintJob(QStringLiteral("rawq"), chunked, QStringLiteral("relay chunked")));
        QCOMPARE(awaitJob(1), chunked);
        // A job for a queue the PC does not have is refused there; nothing prints.
        QVERIFY(tech.sendPrintJob(QStringLiteral("Printer I made up"), single, QStringLiteral("nowhere")));
        QTRY_COMPARE_WITH_TIMEOUT(results.size(), 3, 20000);
        QCOMPARE(results, (QList<bool>{true, true, false}));
        QCOMPARE(m_listener.jobs.size(), 2);
    }
};

int runCupsPrinterTests(int argc, char **argv)
{
    TestCupsPrinter t;
    return QTest::qExec(&t, argc, argv);
}

#include "tst_cups_printer.moc"
