// Endpoint probes and registration against real services on loopback: sshd
// with its own host key, x11vnc on the test's X server, telnetd under a
// private inetd, a plain HTTP server on an RDP port (open, not recognised)
// and a small responder that answers RDP's connection request. The per-host
// ports of a registration are checked on the wire with a scripted server.

#include "DirectConnect/NRDirectConnect.h"
#include "NRTestServer.h"
#include "NRTestWait.h"
#include "Norvik/Network/NRRestClient.h"
#include "ScriptedHttpServer.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using Norvik::Hub::NRDirectConnect;
using Norvik::Network::NRRestClient;

namespace {

// Listening on port 0 lets the system pick a free loopback port. The listener closes when it
// leaves scope, so a daemon can bind the returned port. If listen fails, serverPort gives 0.
quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// Retries a loopback connect through nrRunUntil with a budget of 20000, and each attempt waits up
// to 200 ms. Daemons bind their port some time after the process starts, so one attempt made right
// away could fail while the daemon is still coming up.
bool portAnswers(quint16 port)
{
    return nrRunUntil([port] {
        QTcpSocket s;
        s.connectToHost(QHostAddress::LocalHost, port);
        return s.waitForConnected(200);
    }, 20000);
}

// These are the texts bulkRegisterDone is expected to carry. kNoProtocol says no protocol answered
// so nothing was registered, kNotAllowed says the server does not connect to that address, and
// kShared says two or more devices already use the address.
const QString kNoProtocol = QStringLiteral("%1: 응답하는 프로토콜이 없어 등록하지 않았습니다.");
const QString kNotAllowed = QStringLiteral("%1: 이 서버는 이 주소에 접속하지 않습니다. 주소를 확인하세요.");
const QString kShared = QStringLiteral("%1: 같은 주소에 장치가 이미 둘 이상 있어 등록하지 않았습니다. 장치 목록에서 그 주소의 "
                                       "장치를 정리한 뒤 다시 시도하세요.");

} // namespace

// Each case runs against one server started in initTestCase and the same daemons. Later cases rely
// on devices registered by earlier ones (the shared-address cases find the endpoint made before),
// so the cases depend on running in order.
class TestEndpointProbe : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // Each process is parented to the test object and listed here so cleanupTestCase can stop it.
    // That includes a process that failed to start.
    QList<QProcess *> m_daemons;
    // Listed to the server as an RDP port, but it answers in HTTP. It is open yet must not be
    // recognised as RDP.
    QTcpServer m_http;
    // The second RDP port. It is the one expected in "detected" for rdp.
    QTcpServer m_rdp;
    // Chosen by freePort before each daemon's configuration is written, and passed to the server
    // as that protocol's probe port.
    quint16 m_ssh = 0, m_vnc = 0, m_telnet = 0;
    NRTestServer m_server;
    // Filled from the server once it starts. It is the bearer token for every raw request and for
    // each NRRestClient built by restClient.
    QString m_admin;

    // Standard error is forwarded so daemon diagnostics appear in the test log. The process is
    // recorded before the start result is known, so one that failed to start is still terminated
    // in cleanup.
    bool startDaemon(const QString &program, const QStringList &args)
    {
        auto *p = new QProcess(this);
        p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p->start(program, args);
        m_daemons.append(p);
        return p->waitForStarted(10000);
    }

    // Answers any request with an HTTP error, as a web server on a wrong port would.
    void serveHttp()
    {
        // A burst of connections can give one newConnection, so the loop drains every pending
        // socket.
        connect(&m_http, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *s = m_http.nextPendingConnection()) {
                // The request is read and discarded before the reply is written, and the socket
                // closes after writing. A probe then sees an open port that speaks HTTP.
                connect(s, &QTcpSocket::readyRead, s, [s] {
                    s->readAll();
                    s->write("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
                    s->disconnectFromHost();
                });
                // Each socket frees itself once the peer or this side disconnects.
                connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
            }
        });
    }

    // Waits for the client's X.224 connection request and confirms it with an
    // RDP negotiation response that selects TLS.
    void serveRdp()
    {
        // Same draining loop as serveHttp. Each socket gets its own readyRead handler.
        connect(&m_rdp, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *s = m_rdp.nextPendingConnection()) {
                connect(s, &QTcpSocket::readyRead, s, [s] {
                    // Returns on a partial read without consuming anything, so the bytes stay
                    // buffered. A later readyRead sees the whole request.
                    if (s->bytesAvailable() < 19)
                        return;
                    const QByteArray request = s->readAll();
                    // Requests whose first byte or whose sixth byte's high nibble do not match are
                    // read and dropped with no reply. The client then finds no RDP on this port.
                    if (quint8(request[0]) != 0x03 || (quint8(request[5]) & 0xF0) != 0xE0)
                        return;
                    static const char confirm[] = {0x03, 0x00, 0x00, 0x13, 0x0E, char(0xD0), 0x00, 0x00, 0x12, 0x34,
                                                   0x00, 0x02, 0x00, 0x08, 0x00, 0x01, 0x00, 0x00, 0x00};
                    // The socket stays open after the reply. Closing is left to the client.
                    s->write(confirm, sizeof confirm);
                });
                connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
            }
        });
    }

    // The client is returned as an owner. The tests declare it before the NRDirectConnect that
    // holds its raw pointer, so it is destroyed after that object. A fixed literal token is used
    // when no admin token exists yet.
    std::unique_ptr<NRRestClient> restClient(const QString &base) const
    {
        auto rest = std::make_unique<NRRestClient>();
        rest->setBaseUrl(base);
        rest->setAccessToken(m_admin.isEmpty() ? QStringLiteral("token") : m_admin);
        return rest;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Every daemon's key, configuration and pid file live in this directory. It is removed
        // with the test object.
        QVERIFY(m_dir.isValid());
        const QString dir = m_dir.path();
        // sshd with a host key and configuration of its own.
        m_ssh = freePort();
        // Makes an ed25519 host key with an empty passphrase, quietly. A non-zero exit stops the
        // whole case set.
        QCOMPARE(QProcess::execute(QStringLiteral("ssh-keygen"),
                                   {QStringLiteral("-q"), QStringLiteral("-t"), QStringLiteral("ed25519"), QStringLiteral("-N"),
                                    QString(), QStringLiteral("-f"), dir + QStringLiteral("/hostkey")}),
                 0);
        QFile config(dir + QStringLiteral("/sshd_config"));
        QVERIFY(config.open(QIODevice::WriteOnly));
        config.write(QStringLiteral("Port %1\nListenAddress 127.0.0.1\nHostKey %2/hostkey\nPidFile %2/sshd.pid\n"
                                    "UsePAM no\nStrictModes no\n")
                         .arg(m_ssh)
                         .arg(dir)
                         .toUtf8());
        config.close();
        // sshd refuses to start without its privilege separation directory, so it is created when
        // it is missing.
        QDir().mkpath(QStringLiteral("/run/sshd"));
        // With -D, sshd stays in the foreground so QProcess tracks it and can terminate it. With
        // -e, it logs to the forwarded standard error.
        QVERIFY(startDaemon(QStringLiteral("/usr/sbin/sshd"),
                            {QStringLiteral("-D"), QStringLiteral("-e"), QStringLiteral("-f"), config.fileName()}));
        // x11vnc on this test's own X server.
        m_vnc = freePort();
        // The display comes from DISPLAY, so an X server must be running. -localhost binds
        // loopback only, -nopw allows connecting without a password, and -forever keeps the server
        // up after the probe's client disconnects.
        QVERIFY(startDaemon(QStringLiteral("x11vnc"),
                            {QStringLiteral("-display"), qEnvironmentVariable("DISPLAY"), QStringLiteral("-rfbport"),
                             QString::number(m_vnc), QStringLiteral("-localhost"), QStringLiteral("-nopw"),
                             QStringLiteral("-forever"), QStringLiteral("-quiet")}));
        // telnetd started by a private inetd for each connection.
        m_telnet = freePort();
        // Each connection to the chosen loopback port starts a fresh telnetd. The probe therefore
        // needs no telnetd running ahead of time.
        QFile inetd(dir + QStringLiteral("/inetd.conf"));
        QVERIFY(inetd.open(QIODevice::WriteOnly));
        inetd.write(QStringLiteral("127.0.0.1:%1 stream tcp nowait root /usr/sbin/telnetd telnetd\n").arg(m_telnet).toUtf8());
        inetd.close();
        // inetd reads this private configuration instead of the system one. -d keeps it in the
        // foreground where QProcess can stop it.
        QVERIFY(startDaemon(QStringLiteral("/usr/sbin/inetd"), {QStringLiteral("-d"), inetd.fileName()}));
        serveHttp();
        serveRdp();
        // The handlers are connected before listening so no connection arrives unhandled. Ports
        // come from the system.
        QVERIFY(m_http.listen(QHostAddress::LocalHost));
        QVERIFY(m_rdp.listen(QHostAddress::LocalHost));
        // Only the three external daemons are polled. The two in-process servers already accept
        // once listen returns.
        for (quint16 port : {m_ssh, m_vnc, m_telnet})
            QVERIFY2(portAnswers(port), qPrintable(QString::number(port)));

        // Each --probe-port gives one protocol its ports. rdp gets both the HTTP port and the
        // responder's port. That is how the tests check that an open port counts for a protocol
        // only if that protocol answers there.
        NRTestServer::Options options;
        options.extraArguments = {
            QStringLiteral("--probe-wait"), QStringLiteral("1500"),
            QStringLiteral("--probe-port"), QStringLiteral("rdp=%1,%2").arg(m_http.serverPort()).arg(m_rdp.serverPort()),
            QStringLiteral("--probe-port"), QStringLiteral("vnc=%1").arg(m_vnc),
            QStringLiteral("--probe-port"), QStringLiteral("ssh=%1").arg(m_ssh),
            QStringLiteral("--probe-port"), QStringLiteral("telnet=%1").arg(m_telnet),
        };
        // On failure, the server's own output becomes the failure message.
        QVERIFY2(m_server.start(options), qPrintable(m_server.output()));
        m_admin = m_server.adminToken();
    }

    // The server is stopped before the daemons. Each daemon gets five seconds to end after
    // terminate, then it is killed, and the second wait reaps it.
    void cleanupTestCase()
    {
        m_server.stop();
        for (QProcess *p : std::as_const(m_daemons)) {
            p->terminate();
            if (!p->waitForFinished(5000))
                p->kill();
            p->waitForFinished(5000);
        }
    }

    void probeRecognisesEachProtocolByItsFirstBytes()
    {
        // The raw endpoint is checked first. The same probe is then driven through
        // NRDirectConnect.
        const auto r = m_server.post(QStringLiteral("/devices/probe-port"), {{QStringLiteral("host"), QStringLiteral("127.0.0.1")}},
                                     NRTestServer::bearer(m_admin));
        QCOMPARE(r.status, 200);
        // "detected" maps each recognised protocol to an object holding the port it answered on.
        const QJsonObject detected = r.data().value(QStringLiteral("detected")).toObject();
        const auto port = [&detected](const char *p) {
            return detected.value(QLatin1String(p)).toObject().value(QStringLiteral("port")).toInt();
        };
        QCOMPARE(port("rdp"), int(m_rdp.serverPort()));
        QCOMPARE(port("vnc"), int(m_vnc));
        QCOMPARE(port("ssh"), int(m_ssh));
        QCOMPARE(port("telnet"), int(m_telnet));
        // The web server's port is open but speaks none of them.
        bool sawHttp = false;
        // "ports" lists every probed port, open or not. The HTTP port must appear there with a
        // null protocol.
        for (const QJsonValue &v : r.data().value(QStringLiteral("ports")).toArray()) {
            if (v.toObject().value(QStringLiteral("port")).toInt() == m_http.serverPort()) {
                sawHttp = true;
                QVERIFY(v.toObject().value(QStringLiteral("protocol")).isNull());
            }
        }
        QVERIFY(sawHttp);

        auto rest = restClient(m_server.apiUrl());
        NRDirectConnect dc(rest.get());
        QSignalSpy result(&dc, &NRDirectConnect::probeResult);
        // The host is padded with spaces. The expected signal carries it trimmed.
        dc.probeHost(QStringLiteral("  127.0.0.1 "));
        // loading turns true as soon as the request is sent, before any reply.
        QVERIFY(dc.loading());
        QVERIFY(result.wait(30000));
        // probeResult carries the host, then one flag each for rdp, vnc, ssh and telnet, in that
        // order.
        QCOMPARE(result.first(), (QVariantList{QStringLiteral("127.0.0.1"), true, true, true, true}));
        QVERIFY(!dc.loading());
    }

    void registrationCreatesUpdatesAndSkips()
    {
        auto rest = restClient(m_server.apiUrl());
        NRDirectConnect dc(rest.get());
        QSignalSpy probed(&dc, &NRDirectConnect::probeResult);
        QSignalSpy done(&dc, &NRDirectConnect::bulkRegisterDone);
        // A probe first, so the registration below sends the ports detected for this host.
        dc.probeHost(QStringLiteral("127.0.0.1"));
        QVERIFY(probed.wait(30000));

        // The arguments after the alias are the rdp, vnc, ssh and telnet switches. The result's
        // first three values are created, updated and skipped.
        dc.bulkRegister(QStringLiteral("127.0.0.1"), QStringLiteral(" Lab box "), true, true, true, true);
        QVERIFY(done.wait(30000));
        QCOMPARE(done.last().mid(0, 3), (QVariantList{1, 0, 0}));
        // The message is built whatever the counts say.
        QCOMPARE(done.last().at(3).toString(), kNoProtocol.arg(QStringLiteral("127.0.0.1")));

        // Same host again with only ssh on. The existing endpoint is updated, not duplicated.
        dc.bulkRegister(QStringLiteral("127.0.0.1"), QString(), false, false, true, false);
        QVERIFY(done.wait(30000));
        QCOMPARE(done.last().mid(0, 3), (QVariantList{0, 1, 0}));

        // Nothing answers on another loopback address.
        dc.bulkRegister(QStringLiteral("127.0.0.2"), QString(), true, true, true, true);
        QVERIFY(done.wait(30000));
        QCOMPARE(done.last().mid(0, 5), (QVariantList{0, 0, 1, kNoProtocol.arg(QStringLiteral("127.0.0.2")), QVariantList()}));

        // Registered protocols are those that answered among the enabled ones.
        const auto r = m_server.post(QStringLiteral("/devices/bulk-register"),
                                     {{QStringLiteral("devices"),
                                       QJsonArray{QJsonObject{{QStringLiteral("host"), QStringLiteral("127.0.0.1")},
                                                              {QStringLiteral("vncEnabled"), true},
                                                              {QStringLiteral("telnetEnabled"), true},
                                                              {QStringLiteral("telnetPort"), int(m_ssh)}}}}},
                                     NRTestServer::bearer(m_admin));
        QCOMPARE(r.status, 200);
        const QJsonObject first = r.data().value(QStringLiteral("devices")).toArray().first().toObject();
        QCOMPARE(first.value(QStringLiteral("protocols")).toArray(), QJsonArray{QStringLiteral("vnc")});
    }

    // The endpoint of the case before, registered again with an alias: an
    // agentless device of its own kind, named by its host with the alias as
    // display name, at its address, offering the
    // protocols that answered on their ports, and with no Connection ID (no
    // agent of ours runs there to take a session).
    void registeredEndpointIsListedAsOne()
    {
        // rdpPort points at the HTTP server. The port is open, but nothing there speaks RDP.
        const auto r = m_server.post(QStringLiteral("/devices/bulk-register"),
                                     {{QStringLiteral("devices"),
                                       QJsonArray{QJsonObject{{QStringLiteral("host"), QStringLiteral("127.0.0.1")},
                                                              {QStringLiteral("displayName"), QStringLiteral("Lab sshd")},
                                                              {QStringLiteral("sshEnabled"), true},
                                                              {QStringLiteral("vncEnabled"), true},
                                                              {QStringLiteral("rdpEnabled"), true},
                                                              {QStringLiteral("rdpPort"), int(m_http.serverPort())}}}}},
                                     NRTestServer::bearer(m_admin));
        QCOMPARE(r.status, 200);
        const QJsonObject first = r.data().value(QStringLiteral("devices")).toArray().first().toObject();
        const QString id = first.value(QStringLiteral("deviceId")).toString();
        QVERIFY2(!id.isEmpty(), qPrintable(QJsonDocument(r.body).toJson()));

        // Filtering by endpoint type and by the alias must find exactly this device.
        const auto list = m_server.get(QStringLiteral("/devices?page=1&limit=50&registrationType=endpoint&search=Lab%20sshd"),
                                       NRTestServer::bearer(m_admin));
        QCOMPARE(list.status, 200);
        const QJsonArray items = list.data().value(QStringLiteral("items")).toArray();
        QCOMPARE(items.size(), 1);
        const auto one = m_server.get(QStringLiteral("/devices/") + id, NRTestServer::bearer(m_admin));
        QCOMPARE(one.status, 200);
        // The list entry and the single-device reply are checked field by field against the same
        // values.
        for (const QJsonObject &item : {items.first().toObject(), one.data()}) {
            QCOMPARE(item.value(QStringLiteral("id")).toString(), id);
            QCOMPARE(item.value(QStringLiteral("registrationType")).toString(), QStringLiteral("endpoint"));
            QCOMPARE(item.value(QStringLiteral("hostname")).toString(), QStringLiteral("127.0.0.1"));
            QCOMPARE(item.value(QStringLiteral("displayName")).toString(), QStringLiteral("Lab sshd"));
            QCOMPARE(item.value(QStringLiteral("ipAddress")).toString(), QStringLiteral("127.0.0.1"));
            QCOMPARE(item.value(QStringLiteral("connectionId")).toString(), QString());
            QCOMPARE(item.value(QStringLiteral("sshEnabled")).toBool(), true);
            // No sshPort was sent, so the stored port is the one ssh answered on during the probe.
            // The same holds for vncPort.
            QCOMPARE(item.value(QStringLiteral("sshPort")).toInt(), int(m_ssh));
            QCOMPARE(item.value(QStringLiteral("vncEnabled")).toBool(), true);
            QCOMPARE(item.value(QStringLiteral("vncPort")).toInt(), int(m_vnc));
            // Open, but no RDP answered there.
            QCOMPARE(item.value(QStringLiteral("rdpEnabled")).toBool(), false);
            QVERIFY(!item.contains(QStringLiteral("rdpPort")));
            QCOMPARE(item.value(QStringLiteral("telnetEnabled")).toBool(), false);
        }
        // The agent devices' list does not hold it.
        const auto agents = m_server.get(QStringLiteral("/devices?page=1&limit=50&registrationType=agent&search=Lab%20sshd"),
                                         NRTestServer::bearer(m_admin));
        // An endpoint does not appear under the agent registration type.
        QCOMPARE(agents.data().value(QStringLiteral("total")).toInt(), 0);

        // Registered again without an alias: the alias stays.
        const auto again = m_server.post(QStringLiteral("/devices/bulk-register"),
                                         {{QStringLiteral("devices"),
                                           QJsonArray{QJsonObject{{QStringLiteral("host"), QStringLiteral("127.0.0.1")},
                                                                  {QStringLiteral("sshEnabled"), true}}}}},
                                         NRTestServer::bearer(m_admin));
        QCOMPARE(again.data().value(QStringLiteral("updated")).toInt(), 1);
        const QJsonObject after = m_server.get(QStringLiteral("/devices/") + id, NRTestServer::bearer(m_admin)).data();
        QCOMPARE(after.value(QStringLiteral("displayName")).toString(), QStringLiteral("Lab sshd"));
        QCOMPARE(after.value(QStringLiteral("vncEnabled")).toBool(), false);
    }

    // Devices whose address is known only from their profile (as the seed
    // hook gives it) count as much as those that reported it.
    void seededAddressesCountAsShared()
    {
        // Three devices at 127.0.0.3. Only the first has a display name, so the other two are
        // named by hostname in "sharedWith".
        QJsonArray devices;
        for (int i = 0; i < 3; ++i)
            devices.append(QJsonObject{{QStringLiteral("hostname"), QStringLiteral("seeded-%1").arg(i)},
                                       {QStringLiteral("displayName"), i == 0 ? QStringLiteral("Front desk") : QString()},
                                       {QStringLiteral("ipAddress"), QStringLiteral("127.0.0.3")}});
        // Seeding goes through a test-only console route. The route answers 201.
        const auto seeded = m_server.post(QStringLiteral("/test/console/devices"), {{QStringLiteral("devices"), devices}},
                                          NRTestServer::bearer(m_admin));
        QCOMPARE(seeded.status, 201);
        const auto r = m_server.post(QStringLiteral("/devices/bulk-register"),
                                     {{QStringLiteral("devices"),
                                       QJsonArray{QJsonObject{{QStringLiteral("host"), QStringLiteral("127.0.0.3")},
                                                              {QStringLiteral("sshEnabled"), true}}}}},
                                     NRTestServer::bearer(m_admin));
        QCOMPARE(r.status, 200);
        QCOMPARE(r.data().value(QStringLiteral("skipped")).toInt(), 1);
        const QJsonObject first = r.data().value(QStringLiteral("devices")).toArray().first().toObject();
        QCOMPARE(first.value(QStringLiteral("reason")).toString(), QStringLiteral("address-shared"));
        QStringList names;
        for (const QJsonValue &v : first.value(QStringLiteral("sharedWith")).toArray())
            names.append(v.toObject().value(QStringLiteral("name")).toString());
        // Devices made within one second have no order of age between them.
        names.sort();
        QCOMPARE(names, (QStringList{QStringLiteral("Front desk"), QStringLiteral("seeded-1"), QStringLiteral("seeded-2")}));
    }

    void addressSharedByTwoDevices()
    {
        // An endpoint at the address (made by the case before, or now) and a PC
        // whose heartbeat reports the same address.
        auto rest = restClient(m_server.apiUrl());
        NRDirectConnect dc(rest.get());
        QSignalSpy done(&dc, &NRDirectConnect::bulkRegisterDone);
        // The alias "endpoint" replaces any earlier display name, so the endpoint is listed under
        // that name below.
        dc.bulkRegister(QStringLiteral("127.0.0.1"), QStringLiteral("endpoint"), false, true, false, false);
        QVERIFY(done.wait(30000));
        // The PC is created as an ordinary device. Its reply holds the deviceId and deviceSecret
        // the heartbeat needs.
        const auto pc = m_server.post(QStringLiteral("/devices"), {{QStringLiteral("hostname"), QStringLiteral("pc-at-loopback")}},
                                      NRTestServer::bearer(m_admin));
        const QString pcId = pc.data().value(QStringLiteral("deviceId")).toString();
        const auto beat = m_server.post(QStringLiteral("/devices/%1/heartbeat").arg(pcId), {{QStringLiteral("ipAddress"), QStringLiteral("127.0.0.1")}},
                                        {{"x-device-secret", pc.data().value(QStringLiteral("deviceSecret")).toString().toUtf8()}});
        QCOMPARE(beat.status, 200);

        dc.bulkRegister(QStringLiteral("127.0.0.1"), QString(), false, true, false, false);
        QVERIFY(done.wait(30000));
        QCOMPARE(done.last().mid(0, 4), (QVariantList{0, 0, 1, kShared.arg(QStringLiteral("127.0.0.1"))}));
        QStringList names;
        // The fifth signal value is a list of maps. Each map carries the name of one device using
        // the address.
        for (const QVariant &v : done.last().at(4).toList())
            names.append(v.toMap().value(QStringLiteral("name")).toString());
        names.sort();
        QCOMPARE(names, (QStringList{QStringLiteral("endpoint"), QStringLiteral("pc-at-loopback")}));
    }

    // Unspecified, broadcast, multicast and link-local addresses, in IPv4 and IPv6 forms where
    // both exist, are each refused.
    void refusedAddresses_data()
    {
        QTest::addColumn<QString>("host");
        QTest::newRow("unspecified") << "0.0.0.0";
        QTest::newRow("unspecified v6") << "::";
        QTest::newRow("broadcast") << "255.255.255.255";
        QTest::newRow("multicast") << "224.0.0.1";
        QTest::newRow("multicast v6") << "ff02::1";
        QTest::newRow("link-local") << "169.254.10.10";
        QTest::newRow("link-local v6") << "fe80::1";
    }

    void refusedAddresses()
    {
        QFETCH(QString, host);
        const auto r = m_server.post(QStringLiteral("/devices/probe-port"), {{QStringLiteral("host"), host}},
                                     NRTestServer::bearer(m_admin));
        // A refused target is a 403 with its own error code, not a validation error.
        QCOMPARE(r.status, 403);
        QCOMPARE(r.errorCode(), QStringLiteral("DIAL_TARGET_NOT_ALLOWED"));

        auto rest = restClient(m_server.apiUrl());
        NRDirectConnect dc(rest.get());
        QSignalSpy errors(&dc, &NRDirectConnect::connectionError);
        QSignalSpy done(&dc, &NRDirectConnect::bulkRegisterDone);
        dc.probeHost(host);
        // A refused probe surfaces as connectionError with a message naming the cause.
        QVERIFY(errors.wait(15000));
        QCOMPARE(dc.errorMessage(), QStringLiteral("Could not check the host. This server does not connect to that "
                                                   "address. A hosted server reaches only public addresses."));
        // A refused registration is not an error. It is reported through bulkRegisterDone as one
        // skipped entry with the not-allowed text.
        dc.bulkRegister(host, QString(), true, true, true, true);
        QVERIFY(done.wait(15000));
        QCOMPARE(done.last().mid(0, 4), (QVariantList{0, 0, 1, kNotAllowed.arg(host)}));
    }

    void malformedHostIsAValidationError()
    {
        auto rest = restClient(m_server.apiUrl());
        NRDirectConnect dc(rest.get());
        QSignalSpy errors(&dc, &NRDirectConnect::connectionError);
        // The space and slash make the host malformed. The server rejects it as a validation
        // error, not as a refused address.
        dc.probeHost(QStringLiteral("bad host/name"));
        QVERIFY(errors.wait(15000));
        QCOMPARE(dc.errorMessage(), QStringLiteral("Could not check the host. Check the host."));
        dc.bulkRegister(QStringLiteral("bad host/name"), QString(), true, false, false, false);
        // Registration failures use their own wording, which also mentions the protocols.
        QVERIFY(errors.wait(15000));
        QCOMPARE(dc.errorMessage(), QStringLiteral("Could not add the device. Check the host and the protocols."));
        // Blank input never reaches the server.
        dc.clearError();
        dc.probeHost(QStringLiteral("   "));
        // No wait is needed here because the check runs before any request is sent.
        QCOMPARE(dc.errorMessage(), QStringLiteral("Enter a host."));
        dc.clearError();
        dc.bulkRegister(QStringLiteral(" "), QString(), false, false, false, false);
        QCOMPARE(dc.errorMessage(), QStringLiteral("Enter a host."));
        // A non-blank host with every protocol off is refused locally as well.
        dc.bulkRegister(QStringLiteral("h"), QString(), false, false, false, false);
        QCOMPARE(dc.errorMessage(), QStringLiteral("Turn on at least one protocol."));
        // None of the local refusals started a request, so loading stays false.
        QVERIFY(!dc.loading());
    }

    // A registration sends only the ports probed for its own host (trimmed,
    // any letter case), never those of the last probe of another host.
    void portsBelongToTheirHost()
    {
        // The scripted server stands in for the API so that the exact request bodies can be read
        // back.
        ScriptedHttpServer scripted;
        QVERIFY(scripted.listen());
        // Probes of no-detected.example get only "protocols". Every other probe gets rdp on 13389
        // and ssh on 2222 in "detected". Any other path answers as one created device.
        scripted.setHandler([](const RecordedRequest &request) {
            if (request.path().endsWith("/probe-port")) {
                const QString host = QJsonDocument::fromJson(request.body).object().value(QStringLiteral("host")).toString();
                if (host == QLatin1String("no-detected.example"))
                    return ScriptedReply::json(200, {{"data", QJsonObject{{"protocols", QJsonObject{{"ssh", true}}}}}});
                return ScriptedReply::json(
                    200, {{"data", QJsonObject{{"protocols", QJsonObject{{"rdp", true}, {"ssh", true}}},
                                               {"detected", QJsonObject{{"rdp", QJsonObject{{"port", 13389}}},
                                                                        {"ssh", QJsonObject{{"port", 2222}}}}}}}});
            }
            return ScriptedReply::json(200, {{"data", QJsonObject{{"created", 1}}}});
        });
        auto rest = restClient(scripted.apiBase());
        NRDirectConnect dc(rest.get());
        QSignalSpy probed(&dc, &NRDirectConnect::probeResult);
        QSignalSpy done(&dc, &NRDirectConnect::bulkRegisterDone);
        // Returns the first device object of the most recent bulk-register request.
        const auto lastBody = [&scripted] {
            const auto sent = scripted.requestsTo("/api/v1/devices/bulk-register");
            return QJsonDocument::fromJson(sent.last().body).object().value(QStringLiteral("devices")).toArray().first().toObject();
        };

        dc.probeHost(QStringLiteral("Host-A.example"));
        QVERIFY(probed.wait(10000));
        // The probe sends the host with its letter case kept and an empty ports list.
        QCOMPARE(QJsonDocument::fromJson(scripted.requests.last().body).object(),
                 (QJsonObject{{"host", "Host-A.example"}, {"ports", QJsonArray()}}));

        // host-b was never probed. Its body has the four flags but no ports, even though Host-A's
        // probe just detected some.
        dc.bulkRegister(QStringLiteral("host-b.example"), QString(), true, false, true, false);
        QVERIFY(done.wait(10000));
        QCOMPARE(lastBody(), (QJsonObject{{"host", "host-b.example"}, {"rdpEnabled", true}, {"vncEnabled", false},
                                          {"sshEnabled", true}, {"telnetEnabled", false}}));

        // The host and alias are trimmed and the host is matched to Host-A's probe regardless of
        // case. The ports are added for rdp and ssh. Telnet is on, but no telnet port was
        // detected, so telnetPort is left out, and the host keeps the casing given here.
        dc.bulkRegister(QStringLiteral("  host-a.EXAMPLE "), QStringLiteral(" A "), true, false, true, true);
        QVERIFY(done.wait(10000));
        QCOMPARE(lastBody(), (QJsonObject{{"host", "host-a.EXAMPLE"}, {"displayName", "A"}, {"rdpEnabled", true},
                                          {"rdpPort", 13389}, {"vncEnabled", false}, {"sshEnabled", true},
                                          {"sshPort", 2222}, {"telnetEnabled", true}}));

        // A probe without "detected" leaves that host with no ports, and still reports.
        dc.probeHost(QStringLiteral("no-detected.example"));
        QVERIFY(probed.wait(10000));
        // The flags come from "protocols" alone. Here that means only ssh, the fourth value.
        QCOMPARE(probed.last(), (QVariantList{QStringLiteral("no-detected.example"), false, false, true, false}));
        dc.bulkRegister(QStringLiteral("no-detected.example"), QString(), true, true, true, true);
        QVERIFY(done.wait(10000));
        // Every key ending in Port is absent, though all four protocols are on.
        QCOMPARE(lastBody().keys().filter(QStringLiteral("Port")), QStringList());
    }
};

// The test needs no GUI classes. The X server matters only to x11vnc, through DISPLAY.
QTEST_GUILESS_MAIN(TestEndpointProbe)
#include "tst_endpoint_probe.moc"
