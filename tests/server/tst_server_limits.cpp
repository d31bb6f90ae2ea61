/*
 * Drives a server process through NRTestServer and raw sockets to check its limits. It covers HTTP
 * parsing and timeouts, a per-address connection cap, bounded output for pipelining clients that
 * read nothing, in-order pipelined answers, sign-in throttling while a relay stays busy,
 * server-assigned connection IDs, approval-mode validation and the replacement of a device's
 * management channel. initTestCase starts the one shared server with short timeouts, a per-address
 * cap and a login-failure window, so every slot that uses m_server depends on it having run first.
 * RawClient writes bytes exactly as given and keeps whatever comes back, which lets tests send
 * heads that QNetworkAccessManager would never produce. The memory and send-queue checks read
 * /proc, and one test starts a second server on a temporary database that it alters by hand
 * between two runs.
 */
#include "NRDeviceStore.h"
#include "NRTestServer.h"
#include "NRTestWait.h"

#include "Norvik/Core/NRConnectionId.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrlQuery>
#include <QWebSocket>

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

using Headers = NRTestServer::Headers;
using Norvik::Server::NRDeviceStore;
namespace NRConnectionId = Norvik::Core::NRConnectionId;

namespace {

// Passed to the server in initTestCase. A partly sent request runs into the 1500 ms request
// timeout, which gives the 408 rows of httpLimits. A connection that sends nothing is closed after
// the 2500 ms idle timeout with no answer.
constexpr int kRequestTimeoutMs = 1500;
constexpr int kIdleTimeoutMs = 2500;
// Room for the helpers' own connections that are still closing when the
// next test starts.
constexpr int kMaxPerAddress = 16;

// A raw HTTP client: what it sends goes out as is, what comes back is kept.
struct RawClient
{
    // Owned by the client; connectTo binds it to a chosen source address when one is given.
    QTcpSocket socket;
    // Every byte read so far, appended by the readyRead handler. status() parses it, and tests
    // clear it to read a following answer.
    QByteArray received;

    bool connectTo(quint16 port, const QHostAddress &from = {})
    {
        if (!from.isNull() && !socket.bind(from, 0))
            return false;
        // Connected before connectToHost so that no early reply bytes are missed. The lambda
        // captures this, which stays valid because the socket lives inside the client and dies
        // with it.
        QObject::connect(&socket, &QTcpSocket::readyRead, &socket, [this] { received += socket.readAll(); });
        socket.connectToHost(QHostAddress::LocalHost, port);
        return socket.waitForConnected(10000);
    }
    // Status code of the first answer: the three characters after the 9-byte "HTTP/1.1 " prefix,
    // so "HTTP/1.1 413 ..." gives 413. It is 0 while nothing, or no HTTP/1.1 status line, has
    // arrived, and tests read 0 as "no answer yet".
    int status() const
    {
        if (!received.startsWith("HTTP/1.1 "))
            return 0;
        return received.mid(9, 3).toInt();
    }
    // True once either side has closed the connection.
    bool closed() const { return socket.state() == QAbstractSocket::UnconnectedState; }
};

// Compact JSON body for /auth/login with the email and password fields.
QByteArray login(const QString &email, const QString &password)
{
    return QJsonDocument(QJsonObject{{QStringLiteral("email"), email}, {QStringLiteral("password"), password}})
        .toJson(QJsonDocument::Compact);
}

// Signs in from the given loopback address; the HTTP status.
int signInFrom(quint16 port, const QHostAddress &from, const QString &email, const QString &password)
{
    RawClient c;
    // Returns -1 when the source address cannot be bound or the connection fails, and 0 when no
    // status line arrives within 30 s, so a setup failure is told apart from a silent server.
    if (!c.connectTo(port, from))
        return -1;
    const QByteArray body = login(email, password);
    // Content-Length is taken from the body so the server reads exactly the JSON and answers it.
    c.socket.write("POST /api/v1/auth/login HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nContent-Length: "
                   + QByteArray::number(body.size()) + "\r\n\r\n" + body);
    // qWaitFor spins the event loop, which lets the readyRead handler fill received.
    if (!QTest::qWaitFor([&c] { return c.status() != 0; }, 30000))
        return 0;
    return c.status();
}

// What the kernel still holds to send on the TCP connection from `localPort`
// to `remotePort` on loopback (the tx_queue of /proc/net/tcp: bytes written
// and not yet taken by the peer); -1 when there is no such connection.
qint64 kernelSendQueue(quint16 localPort, quint16 remotePort)
{
    QFile f(QStringLiteral("/proc/net/tcp"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    // /proc/net/tcp writes each port as four upper-case hex digits after a colon, so port 8080
    // becomes ":1F90". Matching with endsWith compares only the ports, which is enough when both
    // ends are on loopback.
    const QByteArray local = ":" + QByteArray::number(localPort, 16).toUpper().rightJustified(4, '0');
    const QByteArray remote = ":" + QByteArray::number(remotePort, 16).toUpper().rightJustified(4, '0');
    for (const QByteArray &line : f.readAll().split('\n')) {
        // simplified collapses the column padding. Field 1 is the local address, field 2 the
        // remote one, and field 4 is "tx_queue:rx_queue" in hex, of which the tx part is returned.
        // The header line never matches because its fields do not end in a port.
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() > 4 && fields[1].endsWith(local) && fields[2].endsWith(remote))
            return fields[4].split(':').value(0).toLongLong(nullptr, 16);
    }
    return -1;
}

// Resident set size of process pid in KiB, from the VmRSS line of /proc/<pid>/status; "VmRSS:
// 51234 kB" gives 51234. Returns -1 when the file cannot be opened or has no such line.
qint64 rssKiB(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : f.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}

} // namespace

// QtTest runs these slots in declaration order after initTestCase. All of them except
// connectionIdsCoverTheAlphabetUniformly and sharedConnectionIdsOfAnOlderDatabaseAreReassigned
// share m_server and its settings.
class TestServerLimits : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void httpLimits_data();
    void httpLimits();
    void connectionsPerAddress();
    void pipelinedAnswersNobodyReadsStayBounded();
    void pipelinedRequestsAreAllAnsweredInOrder();
    void failedSignInsAreLimitedWithoutStallingTheRelay();
    void connectionIdsAreAssignedByTheServer();
    void connectionIdsCoverTheAlphabetUniformly();
    void sharedConnectionIdsOfAnOlderDatabaseAreReassigned();
    void approvalModeIsOneOfTheKnown_data();
    void approvalModeIsOneOfTheKnown();
    void newManagementChannelReplacesTheOlder();

private:
    // Shared server started in initTestCase; m_admin is the admin bearer token that most tests
    // send.
    NRTestServer m_server;
    QString m_admin;
};

void TestServerLimits::initTestCase()
{
    // Each flag takes its value as the following argument: the three constants above, and a
    // login-failure window of 30 used by the sign-in throttling test.
    NRTestServer::Options o;
    o.extraArguments = {QStringLiteral("--http-request-timeout"), QString::number(kRequestTimeoutMs),
                        QStringLiteral("--http-idle-timeout"), QString::number(kIdleTimeoutMs),
                        QStringLiteral("--max-connections-per-address"), QString::number(kMaxPerAddress),
                        QStringLiteral("--login-failure-window"), QStringLiteral("30")};
    // On failure, the message shows the server's own output.
    QVERIFY2(m_server.start(o), qPrintable(m_server.output()));
    m_admin = m_server.adminToken();
    QVERIFY(!m_admin.isEmpty());
}

void TestServerLimits::httpLimits_data()
{
    // Each row gives the raw bytes to send, the expected status, and whether the server must close
    // the connection afterwards.
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<int>("status"); // 0: the connection closes without an answer
    QTest::addColumn<bool>("closes");

    // A head for an endpoint that takes a body, so the body-size rules apply; each row appends its
    // own framing and body.
    const QByteArray refresh = "POST /api/v1/auth/refresh HTTP/1.1\r\nHost: x\r\n";
    // Half a gigabyte announced, nothing of it sent: refused on the head alone.
    QTest::newRow("huge content-length") << refresh + "Content-Length: 536870912\r\n\r\n" << 413 << true;
    // 1048577 is 1024 × 1024 + 1, one byte past the limit, and only the announced length is sent.
    QTest::newRow("content-length one past the limit") << refresh + "Content-Length: 1048577\r\n\r\n" << 413 << true;
    QByteArray chunked = refresh + "Transfer-Encoding: chunked\r\n\r\n";
    // Five 0x40000-byte (256 KiB) chunks make 1.25 MiB, past the limit although no single chunk
    // is. No terminating 0 chunk is sent, so the 413 cannot wait for the body to end.
    for (int i = 0; i < 5; ++i)
        chunked += "40000\r\n" + QByteArray(0x40000, 'c') + "\r\n";
    QTest::newRow("chunked past the limit") << chunked << 413 << true;
    // Chunks of 5 and 0x12 (18) bytes join to {"refreshToken":"nope"}. The server decodes them,
    // rejects the token with 401 and keeps the connection.
    QTest::newRow("chunked within the limit")
        << refresh + "Transfer-Encoding: chunked\r\n\r\n5\r\n{\"ref\r\n12\r\nreshToken\":\"nope\"}\r\n0\r\n\r\n" << 401 << false;
    // Content-Length and Transfer-Encoding together are refused with 400 and a close.
    QTest::newRow("both lengths") << refresh + "Content-Length: 2\r\nTransfer-Encoding: chunked\r\n\r\n{}" << 400 << true;
    // A non-numeric length is a 400, not a guess at 12.
    QTest::newRow("bad content-length") << refresh + "Content-Length: 12x\r\n\r\n" << 400 << true;
    // A single 70000-byte header value makes the head too large, answered with 431.
    QTest::newRow("head too large") << "GET /api/v1/auth/me HTTP/1.1\r\nX-Pad: " + QByteArray(70000, 'p') + "\r\n\r\n" << 431 << true;
    QTest::newRow("malformed request line") << QByteArray("GARBAGE\r\n\r\n") << 400 << true;
    // An absolute-form target is refused even though its path exists.
    QTest::newRow("absolute target") << QByteArray("GET http://x/api/v1/auth/me HTTP/1.1\r\n\r\n") << 400 << true;
    // The blank line that ends the head never comes, so the request timeout answers 408.
    QTest::newRow("slow head") << QByteArray("GET /api/v1/auth/me HTTP/1.1\r\nHost: x") << 408 << true;
    // 100 bytes are promised and 15 are sent, so the request timeout answers 408 in the middle of
    // the body.
    QTest::newRow("slow body") << refresh + "Content-Length: 100\r\n\r\n{\"refreshToken\"" << 408 << true;
    // Nothing is written, so the idle timeout closes the connection with no answer: status 0,
    // closed.
    QTest::newRow("idle connection") << QByteArray() << 0 << true;
    QTest::newRow("keep-alive request") << QByteArray("GET /api/v1/auth/me HTTP/1.1\r\nHost: x\r\n\r\n") << 401 << false;
    // An HTTP/1.0 request without keep-alive is answered, still with an HTTP/1.1 status line, and
    // then closed.
    QTest::newRow("http/1.0 closes") << QByteArray("GET /api/v1/auth/me HTTP/1.0\r\n\r\n") << 401 << true;
}

void TestServerLimits::httpLimits()
{
    QFETCH(QByteArray, request);
    QFETCH(int, status);
    QFETCH(bool, closes);
    RawClient client;
    QVERIFY(client.connectTo(m_server.port()));
    client.socket.write(request);
    // Only rows that expect an answer wait for one. For the idle row, the close wait below covers
    // the timeout, and status() must still be 0 there.
    if (status != 0)
        QTRY_VERIFY_WITH_TIMEOUT(client.status() != 0, 20000);
    QCOMPARE(client.status(), status);
    if (status != 0) {
        // Every answer must carry a JSON body with error.code. The second wait covers a body that
        // arrives after the head.
        const qsizetype bodyAt = client.received.indexOf("\r\n\r\n");
        QVERIFY(bodyAt > 0);
        QTRY_VERIFY_WITH_TIMEOUT(client.received.size() > bodyAt + 4, 5000);
        const QJsonObject error = QJsonDocument::fromJson(client.received.mid(bodyAt + 4)).object().value(QStringLiteral("error")).toObject();
        QVERIFY2(!error.value(QStringLiteral("code")).toString().isEmpty(), client.received.constData());
    }
    // Rows marked closes must see the server drop the connection.
    if (closes) {
        QTRY_VERIFY_WITH_TIMEOUT(client.closed(), 20000);
    } else {
        // Kept open for the next request, which is answered too.
        client.received.clear();
        // Because received was cleared, status() now reads the answer to this second request, not
        // the first one.
        client.socket.write("GET /api/v1/auth/me HTTP/1.1\r\nHost: x\r\n\r\n");
        QTRY_COMPARE_WITH_TIMEOUT(client.status(), 401, 20000);
        QVERIFY(!client.closed());
    }
}

void TestServerLimits::connectionsPerAddress()
{
    // A management channel, once open, does not count: many PCs may share
    // one address behind a router.
    const auto device = m_server.registerDevice(m_admin, QStringLiteral("cap-pc"));
    // The management channel is a WebSocket on the same port, identified by the deviceId query and
    // the device secret header.
    QUrl url(m_server.baseUrl().replace(QStringLiteral("http"), QStringLiteral("ws")) + QStringLiteral("/management"));
    url.setQuery(QUrlQuery{{QStringLiteral("deviceId"), device.id}});
    QNetworkRequest req(url);
    req.setRawHeader("X-NR-Device-Secret", device.secret.toUtf8());
    QWebSocket channel;
    channel.open(req);
    QTRY_VERIFY_WITH_TIMEOUT(channel.state() == QAbstractSocket::ConnectedState, 20000);

    // Fills the cap exactly: 16 connections, each answered with 401 to prove it was accepted and
    // served, all held open in `open`.
    std::vector<std::unique_ptr<RawClient>> open;
    for (int i = 0; i < kMaxPerAddress; ++i) {
        open.push_back(std::make_unique<RawClient>());
        QVERIFY(open.back()->connectTo(m_server.port()));
        open.back()->socket.write("GET /api/v1/auth/me HTTP/1.1\r\n\r\n");
        QTRY_COMPARE_WITH_TIMEOUT(open.back()->status(), 401, 20000);
    }
    // The 17th connection from the same address gets 429 with Retry-After without sending any
    // request, and is then closed.
    RawClient over;
    QVERIFY(over.connectTo(m_server.port()));
    QTRY_COMPARE_WITH_TIMEOUT(over.status(), 429, 20000);
    QVERIFY(over.received.contains("Retry-After: "));
    QTRY_VERIFY_WITH_TIMEOUT(over.closed(), 20000);

    // A closed connection makes room for a new one.
    open.front()->socket.disconnectFromHost();
    open.erase(open.begin());
    // The pause gives the server time to see the close before the next connection counts against
    // the cap.
    QTest::qWait(200);
    RawClient next;
    QVERIFY(next.connectTo(m_server.port()));
    next.socket.write("GET /api/v1/auth/me HTTP/1.1\r\n\r\n");
    QTRY_COMPARE_WITH_TIMEOUT(next.status(), 401, 20000);
    // The channel is still open, so filling the cap neither counted it nor dropped it.
    QCOMPARE(channel.state(), QAbstractSocket::ConnectedState);
}

// Clients that pipeline requests with large answers and read none: the
// server stops reading them once about a megabyte of answers waits, so its
// memory stays put while another client is served.
void TestServerLimits::pipelinedAnswersNobodyReadsStayBounded()
{
    // 100 devices with 600-character display names make each list answer large, so each pipelined
    // block makes the server produce a lot of output.
    QJsonArray devices;
    for (int i = 0; i < 100; ++i)
        devices.append(QJsonObject{{QStringLiteral("hostname"), QStringLiteral("pipeline-%1").arg(i)},
                                   {QStringLiteral("displayName"), QString(600, QLatin1Char('d'))}});
    QCOMPARE(m_server.post(QStringLiteral("/test/console/devices"), {{QStringLiteral("devices"), devices}},
                           NRTestServer::bearer(m_admin)).status, 201);
    const QByteArray request = "GET /api/v1/devices?limit=100 HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer "
                               + m_admin.toUtf8() + "\r\n\r\n";
    // 64 copies of the request per write, sent without waiting for any answer.
    QByteArray block;
    for (int i = 0; i < 64; ++i)
        block += request;

    const qint64 beforeKiB = rssKiB(m_server.pid());
    QVERIFY(beforeKiB > 0);
    std::vector<std::unique_ptr<QTcpSocket>> flooders;
    for (int i = 0; i < 4; ++i) {
        flooders.push_back(std::make_unique<QTcpSocket>());
        flooders.back()->connectToHost(QHostAddress::LocalHost, m_server.port());
        QVERIFY(flooders.back()->waitForConnected(10000));
        // With a 1-byte read buffer, Qt stops reading the socket. The kernel's receive buffer
        // fills, and answers then back up on the server's side.
        flooders.back()->setReadBufferSize(1); // reads nothing: the answers stay with the server
    }
    qint64 peakKiB = beforeKiB;
    qint64 sent = 0;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 2000) {
        for (const auto &f : flooders) {
            // Keeps each socket's unwritten data topped up to 256 KiB per pass, so requests keep
            // flowing without this process buffering without end. A dropped socket is skipped.
            while (f->state() == QAbstractSocket::ConnectedState && f->bytesToWrite() < 256 * 1024) {
                f->write(block);
                sent += block.size();
            }
        }
        // Samples the server's RSS about every 5 ms for 2 s and keeps the peak.
        QTest::qWait(5);
        peakKiB = qMax(peakKiB, rssKiB(m_server.pid()));
    }
    // Another client is still served meanwhile.
    QCOMPARE(m_server.get(QStringLiteral("/auth/me"), NRTestServer::bearer(m_admin)).status, 200);
    peakKiB = qMax(peakKiB, rssKiB(m_server.pid()));
    qInfo("pipelined: %lld KiB of requests offered, server RSS %lld MiB before, peak %lld MiB", sent / 1024,
          beforeKiB / 1024, peakKiB / 1024);
    // Four flooders together may grow the server by at most 24 MiB over the run.
    QVERIFY2((peakKiB - beforeKiB) * 1024 <= 24 * 1024 * 1024,
             qPrintable(QStringLiteral("server grew by %1 MiB").arg((peakKiB - beforeKiB) / 1024)));
    // What waits in the kernel counts as unsent too: the server works out no
    // answers past about a megabyte (and the one that passed it) for a client
    // that takes none, however far the kernel would let its buffer grow.
    for (const auto &f : flooders) {
        // The server's port as local and the flooder's port as remote select the server's end of
        // the connection. Its tx_queue holds answers that were written but not yet taken. 1 MiB +
        // 192 KiB allows for the answer that crossed the megabyte, and -1 (no connection) fails
        // too.
        const qint64 queued = kernelSendQueue(m_server.port(), f->localPort());
        qInfo("pipelined: %lld KiB of answers wait in the kernel for a client that reads none", queued / 1024);
        QVERIFY2(queued >= 0 && queued <= 1024 * 1024 + 192 * 1024, qPrintable(QString::number(queued)));
    }
    // abort drops each connection at once, without flushing the requests still unwritten.
    for (const auto &f : flooders)
        f->abort();
}

// Requests that arrive together on one connection are taken one per turn of
// the server's loop: each still gets its own answer, in the order sent.
void TestServerLimits::pipelinedRequestsAreAllAnsweredInOrder()
{
    QByteArray requests;
    QList<int> expected;
    for (int i = 0; i < 40; ++i) {
        // Every third request (i = 0, 3, …, 39) carries no token and expects 401, and the others
        // expect 200, so a reordered or dropped answer changes the list.
        const bool signedIn = i % 3 != 0;
        requests += "GET /api/v1/auth/me HTTP/1.1\r\nHost: x\r\n";
        if (signedIn)
            requests += "Authorization: Bearer " + m_admin.toUtf8() + "\r\n";
        // Only the last request asks for a close, so the close marks that all 40 were answered.
        if (i == 39)
            requests += "Connection: close\r\n";
        requests += "\r\n";
        expected.append(signedIn ? 200 : 401);
    }
    RawClient client;
    QVERIFY(client.connectTo(m_server.port()));
    client.socket.write(requests);
    QTRY_VERIFY_WITH_TIMEOUT(client.closed(), 30000);
    QList<int> statuses;
    // Finds each status line by its prefix and reads the code as RawClient::status does.
    for (qsizetype at = client.received.indexOf("HTTP/1.1 "); at >= 0; at = client.received.indexOf("HTTP/1.1 ", at + 1))
        statuses.append(client.received.mid(at + 9, 3).toInt());
    QCOMPARE(statuses, expected);
}

void TestServerLimits::failedSignInsAreLimitedWithoutStallingTheRelay()
{
    // A relay pair bounces PINGs throughout.
    const auto device = m_server.registerDevice(m_admin, QStringLiteral("login-pc"));
    // A session on the new device, approved so that an agent token exists, with both relay ends
    // connected below.
    const auto s = m_server.createSession(m_admin, device.id);
    const QString agentToken = m_server.approve(device, s.id);
    QWebSocket agent, tech;
    agent.open(QUrl(s.relayUrl + QStringLiteral("?token=%1&role=agent").arg(agentToken)));
    tech.open(QUrl(s.relayUrl + QStringLiteral("?token=%1&role=technician").arg(s.technicianToken)));
    QTRY_VERIFY_WITH_TIMEOUT(agent.state() == QAbstractSocket::ConnectedState && tech.state() == QAbstractSocket::ConnectedState, 20000);
    std::vector<qint64> roundTripsUs;
    QElapsedTimer rtt;
    bool pinging = true;
    // Each PONG records the round trip in µs and, while pinging is on, sends the next PING. Only
    // one PING is in flight at a time, so any stall in the server's loop shows up as a long round
    // trip.
    connect(&tech, &QWebSocket::textMessageReceived, this, [&](const QString &text) {
        if (!text.contains(QLatin1String("PONG")))
            return; // presence notices are no answer
        roundTripsUs.push_back(rtt.nsecsElapsed() / 1000);
        if (!pinging)
            return;
        rtt.start();
        tech.sendTextMessage(QStringLiteral("{\"type\":\"PING\"}"));
    });
    rtt.start();
    tech.sendTextMessage(QStringLiteral("{\"type\":\"PING\"}"));

    const QString victim = QStringLiteral("victim@test.local");
    QCOMPARE(m_server.post(QStringLiteral("/test/users"), {{QStringLiteral("email"), victim}, {QStringLiteral("password"), QStringLiteral("victim-pw")}},
                           NRTestServer::bearer(m_admin)).status, 201);

    // Eight loops of wrong passwords, for a known and an unknown account.
    QNetworkAccessManager nam;
    // Counts answers by status; other must stay 0.
    int ok401 = 0, refused429 = 0, other = 0, finished = 0;
    bool retryAfterSeen = false;
    int started = 0;
    // loop(i) is one of eight chains. Each sends a failing sign-in and calls itself again when it
    // finishes, keeping eight in flight until 160 have started or 8 refusals with 429 have come
    // back. Each chain then bumps finished once. Odd i use the victim account and even i an
    // unknown one.
    std::function<void(int)> loop = [&](int i) {
        if (started >= 160 || refused429 >= 8) {
            ++finished;
            return;
        }
        ++started;
        QNetworkRequest req(QUrl(m_server.apiUrl() + QStringLiteral("/auth/login")));
        req.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
        QNetworkReply *reply = nam.post(req, login(i % 2 ? victim : QStringLiteral("ghost@test.local"),
                                                   QStringLiteral("wrong-%1").arg(started)));
        // Captures by reference; loop and the counters outlive every reply because nrRunUntil
        // below waits for all eight chains.
        connect(reply, &QNetworkReply::finished, this, [&, reply, i] {
            const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            if (status == 401)
                ++ok401;
            else if (status == 429)
                ++refused429;
            else
                ++other;
            // Retry-After must name at least one second.
            if (status == 429 && reply->rawHeader("Retry-After").toInt() >= 1)
                retryAfterSeen = true;
            reply->deleteLater();
            loop(i);
        });
    };
    for (int i = 0; i < 8; ++i)
        loop(i);
    // Waits up to 120 s for all eight chains to stop; pinging is switched off after that.
    QVERIFY(nrRunUntil([&finished] { return finished == 8; }, 120000));
    pinging = false;
    const QByteArray counts = QByteArray::number(ok401) + " refused with 401, " + QByteArray::number(refused429)
        + " with 429, " + QByteArray::number(other) + " other";
    // At least 10 plain 401s come before throttling sets in, and at least 8 refusals follow.
    QVERIFY2(other == 0 && ok401 >= 10 && refused429 >= 8, counts.constData());
    QVERIFY(retryAfterSeen);
    // Sorting puts the median at the middle index. At least 10 round trips show the relay kept
    // answering during the sign-ins; their times are only logged.
    std::sort(roundTripsUs.begin(), roundTripsUs.end());
    QVERIFY(roundTripsUs.size() >= 10);
    qInfo("relay PING/PONG during %d failed sign-ins: median %.2f ms over %zu round trips", ok401,
          double(roundTripsUs[roundTripsUs.size() / 2]) / 1000.0, roundTripsUs.size());

    // The refused account stays refused from anywhere, even with its right
    // password; other accounts from other addresses sign in as usual.
    const QHostAddress elsewhere(QStringLiteral("127.0.0.2"));
    QCOMPARE(signInFrom(m_server.port(), elsewhere, victim, QStringLiteral("victim-pw")), 429);
    QCOMPARE(signInFrom(m_server.port(), elsewhere, m_server.adminEmail(), m_server.adminPassword()), 200);
}

void TestServerLimits::connectionIdsAreAssignedByTheServer()
{
    // Announces without auth headers and returns the connectionId the server chose, or an empty
    // string after logging a non-201 answer.
    const auto announce = [this](const QString &fingerprint, const QString &connectionId) {
        const auto r = m_server.post(QStringLiteral("/devices/announce"), {{QStringLiteral("fingerprint"), fingerprint},
                                                                           {QStringLiteral("hostname"), fingerprint},
                                                                           {QStringLiteral("connectionId"), connectionId}});
        if (r.status != 201)
            qWarning("announce of %s: status %d %s", qPrintable(fingerprint), r.status,
                     QJsonDocument(r.body).toJson(QJsonDocument::Compact).constData());
        return r.body.value(QStringLiteral("connectionId")).toString();
    };
    // The PC's own ID while it is free; a second PC asking for it gets another.
    QCOMPARE(announce(QStringLiteral("fp-id-1"), QStringLiteral("ABCDEFGHJ")), QStringLiteral("ABCDEFGHJ"));
    // Asks for the ID the first PC already holds.
    const QString second = announce(QStringLiteral("fp-id-2"), QStringLiteral("ABCDEFGHJ"));
    QVERIFY(NRConnectionId::isValid(second));
    QVERIFY(second != QLatin1String("ABCDEFGHJ"));
    // A registered device cannot be given it either.
    const auto registered = m_server.post(QStringLiteral("/devices"), {{QStringLiteral("hostname"), QStringLiteral("id-pc")}},
                                          NRTestServer::bearer(m_admin));
    QCOMPARE(registered.status, 201);
    const QString third = registered.data().value(QStringLiteral("connectionId")).toString();
    QVERIFY(NRConnectionId::isValid(third));
    QVERIFY(third != QLatin1String("ABCDEFGHJ") && third != second);
    // Not an ID (I is no symbol), or lower case: replaced or upper-cased.
    const QString invalid = announce(QStringLiteral("fp-id-3"), QStringLiteral("ABCDEFGHI"));
    // Only a valid ID is required here, whichever one is chosen.
    QVERIFY(NRConnectionId::isValid(invalid));
    // A lower-case request is kept, upper-cased.
    QCOMPARE(announce(QStringLiteral("fp-id-4"), QStringLiteral("mnpqrstuv")), QStringLiteral("MNPQRSTUV"));
    // An empty request still gets a generated valid ID.
    QVERIFY(NRConnectionId::isValid(announce(QStringLiteral("fp-id-5"), QString())));
}

void TestServerLimits::connectionIdsCoverTheAlphabetUniformly()
{
    // The symbols an ID may use, as defined by NRConnectionId.
    const QString alphabet = QString::fromLatin1(NRConnectionId::kAlphabet);
    QHash<QChar, int> counts;
    constexpr int kIds = 20000;
    // 20000 IDs of 9 symbols each give 180000 symbols in total. counts.size() equal to the
    // alphabet size means every symbol turned up and no other did.
    for (int i = 0; i < kIds; ++i) {
        const QString id = NRDeviceStore::randomConnectionId();
        QVERIFY2(NRConnectionId::isValid(id) && id.size() == 9, qPrintable(id));
        for (QChar c : id)
            ++counts[c];
    }
    QCOMPARE(counts.size(), int(alphabet.size()));
    // Every symbol about equally often: a modulo over bytes would favour the
    // first eight by an eighth.
    int first = 0, last = 0;
    // Compares the total of the first eight symbols with that of the last eight; they must be
    // within about 4 %.
    for (int i = 0; i < 8; ++i) {
        first += counts.value(alphabet.at(i));
        last += counts.value(alphabet.at(alphabet.size() - 1 - i));
    }
    const double ratio = double(first) / double(last);
    QVERIFY2(ratio > 0.96 && ratio < 1.04, qPrintable(QString::number(ratio)));
}

void TestServerLimits::sharedConnectionIdsOfAnOlderDatabaseAreReassigned()
{
    // Its own server on a database file in a temporary directory, removed at the end of the test.
    QTemporaryDir dir;
    NRTestServer::Options o;
    o.databasePath = dir.filePath(QStringLiteral("older.sqlite"));
    NRTestServer server;
    QVERIFY2(server.start(o), qPrintable(server.output()));
    const QString admin = server.adminToken();
    // Three devices, each getting its own connection ID.
    for (const char *name : {"old-1", "old-2", "old-3"})
        QVERIFY(!server.registerDevice(admin, QString::fromLatin1(name)).id.isEmpty());
    server.stop();

    // Opens the stopped server's SQLite file under the connection name "older" and runs work on
    // it. The inner scope destroys the database handle before removeDatabase, which Qt expects so
    // that the connection is no longer in use.
    const auto peek = [&o](const std::function<void(QSqlQuery &)> &work) {
        {
            auto db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("older"));
            db.setDatabaseName(o.databasePath);
            QVERIFY(db.open());
            QSqlQuery q(db);
            work(q);
            db.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("older"));
    };
    // As a database from before the rule: no unique index, one ID for all.
    peek([](QSqlQuery &q) {
        // With both indexes dropped, all three rows can take one shared ID.
        QVERIFY(q.exec(QStringLiteral("DROP INDEX IF EXISTS devices_connection_id")));
        QVERIFY(q.exec(QStringLiteral("DROP INDEX IF EXISTS devices_connection_id_set")));
        QVERIFY(q.exec(QStringLiteral("UPDATE devices SET connection_id = 'ABCDEFGHJ'")));
    });
    QVERIFY2(server.start(o), qPrintable(server.output()));
    // On restart the server reports two of the three rows, one log line each, since one row may
    // keep the ID.
    QCOMPARE(server.output().count(QStringLiteral("Device had a Connection ID of another device")), 2);
    server.stop();
    peek([](QSqlQuery &q) {
        // Afterwards there are three rows and three distinct IDs.
        QVERIFY(q.exec(QStringLiteral("SELECT COUNT(DISTINCT connection_id), COUNT(*) FROM devices")));
        QVERIFY(q.next());
        QCOMPARE(q.value(0).toInt(), 3);
        QCOMPARE(q.value(1).toInt(), 3);
        // The column refuses a shared ID from now on.
        QVERIFY(!q.exec(QStringLiteral("UPDATE devices SET connection_id = 'ABCDEFGHJ'")));
    });
}

// Seven spellings are accepted as they are. The three rejected rows show that matching is exact
// and case-sensitive, with no trimming.
void TestServerLimits::approvalModeIsOneOfTheKnown_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<int>("status");
    for (const char *m : {"prompt", "manual", "auto", "auto_approve", "auto-approve", "whitelist", "deny"})
        QTest::newRow(m) << QString::fromLatin1(m) << 200;
    QTest::newRow("script") << QStringLiteral("auto<script>") << 400;
    QTest::newRow("upper case") << QStringLiteral("AUTO") << 400;
    QTest::newRow("padded") << QStringLiteral(" prompt") << 400;
}

void TestServerLimits::approvalModeIsOneOfTheKnown()
{
    QFETCH(QString, mode);
    QFETCH(int, status);
    // A fresh device for each row, so its stored mode starts from the default.
    const auto device = m_server.registerDevice(m_admin, QStringLiteral("mode-pc"));
    const Headers dev{{"x-device-secret", device.secret.toUtf8()}};
    const QString path = QStringLiteral("/devices/%1/approval-config").arg(device.id);
    const auto r = m_server.post(path, {{QStringLiteral("approvalMode"), mode}}, dev);
    QCOMPARE(r.status, status);
    const QString stored = m_server.get(path, dev).data().value(QStringLiteral("approvalMode")).toString();
    // After a 400, reading back still gives "prompt", so a rejected value is never stored.
    QCOMPARE(stored, status == 200 ? mode : QStringLiteral("prompt"));
}

void TestServerLimits::newManagementChannelReplacesTheOlder()
{
    const auto device = m_server.registerDevice(m_admin, QStringLiteral("channel-pc"));
    // Opens a management channel for the same device with the same secret.
    const auto open = [&](QWebSocket &ws) {
        QUrl url(m_server.baseUrl().replace(QStringLiteral("http"), QStringLiteral("ws")) + QStringLiteral("/management"));
        url.setQuery(QUrlQuery{{QStringLiteral("deviceId"), device.id}});
        QNetworkRequest req(url);
        req.setRawHeader("X-NR-Device-Secret", device.secret.toUtf8());
        ws.open(req);
    };
    QWebSocket older, newer;
    // The spies are created before opening, so no signal can be missed.
    QSignalSpy olderTexts(&older, &QWebSocket::textMessageReceived);
    QSignalSpy newerTexts(&newer, &QWebSocket::textMessageReceived);
    QSignalSpy olderClosed(&older, &QWebSocket::disconnected);
    open(older);
    QTRY_VERIFY_WITH_TIMEOUT(older.state() == QAbstractSocket::ConnectedState, 20000);
    open(newer);
    QTRY_VERIFY_WITH_TIMEOUT(newer.state() == QAbstractSocket::ConnectedState, 20000);
    // Once the newer channel connects, the older one is closed once, with close code 4005.
    QTRY_COMPARE_WITH_TIMEOUT(olderClosed.size(), 1, 20000);
    QCOMPARE(int(older.closeCode()), 4005);

    // The test push endpoint reports how many channels took the text. It must be 1, and only the
    // newer channel receives it.
    const auto pushed = m_server.post(QStringLiteral("/test/management/push"),
                                      {{QStringLiteral("deviceId"), device.id}, {QStringLiteral("text"), QStringLiteral("{\"type\":\"X\"}")}},
                                      NRTestServer::bearer(m_admin));
    QCOMPARE(pushed.data().value(QStringLiteral("pushed")).toInt(), 1);
    QTRY_COMPARE_WITH_TIMEOUT(newerTexts.size(), 1, 20000);
    QCOMPARE(olderTexts.size(), 0);
}

QTEST_GUILESS_MAIN(TestServerLimits)
#include "tst_server_limits.moc"
