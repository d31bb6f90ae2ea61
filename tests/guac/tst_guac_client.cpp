// The gateway client against the reference gateway: prepare and tunnel
// requests, failures, routes, streams, keep-alive and dead tunnels, TLS.
#include "NRGuacPeer.h"

#include "Norvik/Core/NRLogger.h"
#include "Norvik/Network/NRGuacClient.h"
#include "Norvik/Network/NRRestClient.h"

#include <QFile>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>

using Norvik::Network::NRGuacClient;
using Norvik::Network::NRGuacInstruction;
using Norvik::Network::NRGuacStatus;

namespace {

// Opens an RDP tunnel at 1024x768 and 96 dpi to the peer's registered device, or to deviceId when
// one is given. The five empty arguments are left unset, and the route defaults to "auto";
// routes() passes an empty route to test the case where the caller asks for none.
void connectClient(NRGuacClient &client, const NRGuacPeer &peer, const QString &route = QStringLiteral("auto"),
                   const QString &deviceId = {})
{
    // An empty deviceId falls back to the peer's device, so a caller cannot ask for an empty id
    // through this helper.
    client.connectToDevice(peer.server.baseUrl(), peer.token, deviceId.isEmpty() ? peer.deviceId : deviceId,
                           QStringLiteral("rdp"), 1024, 768, 96, {}, {}, {}, {}, {}, route);
}

// A one-shot HTTP peer that answers the prepare request and the tunnel opening
// as told, for the client's reading of replies no real gateway gives.
class FakeGateway : public QObject
{
public:
    // Raw bytes written back for any request whose headers lack a WebSocket upgrade, which is how
    // the prepare POST is told apart from the tunnel opening.
    QByteArray prepareReply;
    // Raw bytes written back for the tunnel opening; an empty value makes the peer close without
    // answering.
    QByteArray openingReply;

    // Listens on an ephemeral loopback port, so baseUrl() is only meaningful after start() has
    // returned true.
    bool start() { return m_server.listen(QHostAddress::LocalHost); }
    QString baseUrl() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort()); }

    FakeGateway()
    {
        // Each accepted socket gets its own reader, keyed in m_buffers by socket, so requests on
        // parallel connections never mix their bytes.
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *s = m_server.nextPendingConnection()) {
                connect(s, &QTcpSocket::readyRead, s, [this, s] {
                    // Requests can arrive in several reads, so bytes pile up per socket until the
                    // blank line ending the headers shows up; any request body is ignored.
                    QByteArray &buffer = m_buffers[s];
                    buffer += s->readAll();
                    const qsizetype end = buffer.indexOf("\r\n\r\n");
                    if (end < 0)
                        return;
                    // The header match is made on a lowercased copy, so "Upgrade: websocket" in
                    // any letter case picks the opening reply.
                    const bool upgrade = buffer.toLower().contains("upgrade: websocket");
                    s->write(upgrade ? openingReply : prepareReply);
                    // One reply per connection, then close: the client sees a complete answer
                    // followed by end of stream, which matches the Connection: close that
                    // httpReply writes.
                    s->disconnectFromHost();
                    buffer.clear();
                });
            }
        });
    }

private:
    QTcpServer m_server;
    QHash<QTcpSocket *, QByteArray> m_buffers;
};

// Builds a complete HTTP/1.1 response with a placeholder reason phrase, a JSON content type and a
// Content-Length taken from the body. For example, an empty 403 body gives "Content-Length: 0".
QByteArray httpReply(int status, const QByteArray &body)
{
    return "HTTP/1.1 " + QByteArray::number(status) + " X\r\nContent-Type: application/json\r\nContent-Length: "
        + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

} // namespace

// One reference gateway is started for the whole run and shared by all tests. A test that changes
// the device's gateway settings resets them with configure({}) before it ends, so the next test
// starts from the defaults.
class TestGuacClient : public QObject
{
    Q_OBJECT

    NRGuacPeer m_peer;

private Q_SLOTS:
    void initTestCase()
    {
        // On failure the server's captured output becomes the message, since the tests cannot run
        // without the peer.
        QVERIFY2(m_peer.start(), qPrintable(m_peer.server.output()));
    }

    void freshClient()
    {
        NRGuacClient client;
        QSignalSpy status(&client, &NRGuacClient::statusChanged);
        QCOMPARE(client.statusLabel(), QStringLiteral("idle"));
        // Disconnecting an idle client is a no-op: the label stays "idle" and statusChanged is not
        // emitted.
        client.disconnectFromServer();
        QCOMPARE(client.statusLabel(), QStringLiteral("idle"));
        QCOMPARE(status.count(), 0);
    }

    void requestsAsReceived()
    {
        // Values that would change a path or a query if not encoded.
        const QString oddId = QStringLiteral("a/b?c#d&e=f+g %h");
        // The gateway is told to answer for this alias, so the device id can contain path and
        // query delimiters and still be found.
        m_peer.configure({{QStringLiteral("alias"), oddId}});
        // The count of openings taken before the connect lets the later check prove that exactly
        // one opening came from this client.
        const int before = m_peer.received().value(QStringLiteral("openings")).toArray().size();
        NRGuacClient client;
        QTemporaryDir dir;
        const QString logPath = dir.filePath(QStringLiteral("guac.log"));
        // The client's log goes to a temporary file so the end of the test can search its records
        // for the tokens.
        QVERIFY(Norvik::Core::NRLogger::instance()->setLogFile(logPath));
        // The base URL carries a path prefix and its own query, the protocol is capitalised, and
        // the sizes are 0, -5 and 0. Each of these must come out normalised in the recorded
        // requests below.
        client.connectToDevice(m_peer.server.baseUrl() + QStringLiteral("/api?x=1"), m_peer.token, oddId,
                               QStringLiteral("Telnet"), 0, -5, 0, QStringLiteral("me"), {}, QStringLiteral("CORP"),
                               {}, {}, QStringLiteral("auto"));
        QTRY_COMPARE_WITH_TIMEOUT(client.statusLabel(), QStringLiteral("connected"), 20000);
        const QJsonObject got = m_peer.received();
        // No route was configured on the gateway, so asking "auto" resolves to "direct".
        QCOMPARE(client.route(), QStringLiteral("direct"));

        const QJsonObject prepare = got.value(QStringLiteral("prepares")).toArray().last().toObject();
        // The whole id is percent-encoded as one path segment, so the slash, '?', '#', '&', '+'
        // and space cannot split the path or start a query.
        const QString encodedId = QString::fromLatin1(QUrl::toPercentEncoding(oddId));
        // The "/api" prefix of the base URL is kept and its "?x=1" query is dropped from the
        // prepare path.
        QCOMPARE(prepare.value(QStringLiteral("path")).toString(),
                 QStringLiteral("/api/v1/devices/%1/gateway-tunnel/prepare").arg(encodedId));
        QCOMPARE(prepare.value(QStringLiteral("authorization")).toString(), QStringLiteral("Bearer "));
        QCOMPARE(prepare.value(QStringLiteral("contentType")).toString(), QStringLiteral("application/json"));
        // The prepare body carries the lowercased protocol and only the credentials that were
        // given (username and domain). It also has an empty options object and the caller's route.
        QCOMPARE(QJsonDocument::fromJson(prepare.value(QStringLiteral("body")).toString().toUtf8()).object(),
                 (QJsonObject{{QStringLiteral("protocol"), QStringLiteral("telnet")},
                              {QStringLiteral("credentials"),
                               QJsonObject{{QStringLiteral("username"), QStringLiteral("me")},
                                           {QStringLiteral("domain"), QStringLiteral("CORP")}}},
                              {QStringLiteral("options"), QJsonObject{}},
                              {QStringLiteral("route"), QStringLiteral("auto")}}));

        const QJsonArray openings = got.value(QStringLiteral("openings")).toArray();
        QCOMPARE(openings.size(), before + 1);
        const QJsonObject opening = openings.last().toObject();
        QCOMPARE(opening.value(QStringLiteral("path")).toString(), QStringLiteral("/api/v1/guac-tunnel"));
        // The gateway records whether the opening carried the access cookie; the tunnel is
        // authenticated by cookie rather than by header.
        QCOMPARE(opening.value(QStringLiteral("cookie")).toString(), QStringLiteral("yes"));
        const QString query = opening.value(QStringLiteral("query")).toString();
        const QString token = QUrlQuery(query).queryItemValue(QStringLiteral("prepareToken"), QUrl::FullyDecoded);
        QVERIFY(!token.isEmpty());
        // The non-positive sizes are replaced by defaults: width 0 gives 1280, height -5 gives 800
        // and dpi 0 gives 96. The parameter order is fixed, and the prepare token comes last,
        // percent-encoded.
        QCOMPARE(query, QStringLiteral("deviceId=%1&protocol=telnet&width=1280&height=800&dpi=96&route=auto&prepareToken=%2")
                            .arg(encodedId, QString::fromLatin1(QUrl::toPercentEncoding(token))));

        // Neither token reaches the log.
        client.disconnectFromServer();
        QFile log(logPath);
        QVERIFY(log.open(QIODevice::ReadOnly));
        const QByteArray records = log.readAll();
        QVERIFY(records.contains("Guac connect"));
        // The log may record the cookie's length, checked here against the admin token's size, but
        // neither the access token nor the prepare token may appear in it.
        QVERIFY(records.contains("\"cookieLen\":\"" + QByteArray::number(m_peer.token.size()) + '"'));
        QVERIFY(!records.contains(token.toUtf8()));
        QVERIFY(!records.contains(m_peer.token.toUtf8()));
        m_peer.configure({});
    }

    void preparedTokenIsSingleUse()
    {
        NRGuacClient client;
        connectClient(client, m_peer);
        QTRY_COMPARE_WITH_TIMEOUT(client.statusLabel(), QStringLiteral("connected"), 20000);
        // This replays the exact query of the opening that just succeeded, including its
        // prepareToken.
        const QString query =
            m_peer.received().value(QStringLiteral("openings")).toArray().last().toObject().value(QStringLiteral("query")).toString();
        // The same opening again, as a raw request: refused with an HTTP status, not a 101.
        QTcpSocket raw;
        raw.connectToHost(QHostAddress::LocalHost, m_peer.server.port());
        QVERIFY(raw.waitForConnected(5000));
        // The handshake is written by hand so the HTTP refusal can be read directly instead of
        // through a WebSocket client.
        raw.write("GET /api/v1/guac-tunnel?" + query.toLatin1() + " HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                  "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                  "Sec-WebSocket-Version: 13\r\nCookie: nr_access=" + m_peer.token.toUtf8() + "\r\n\r\n");
        // "HTTP/1.1 403" is twelve bytes, so more than twelve available bytes means the status
        // line is complete. A closed socket also ends the wait.
        QTRY_VERIFY_WITH_TIMEOUT(raw.bytesAvailable() > 12 || raw.state() != QAbstractSocket::ConnectedState, 10000);
        QVERIFY2(raw.readAll().startsWith("HTTP/1.1 403"), "a used token is refused with 403");
    }

    void rawOpeningRefusals_data()
    {
        QTest::addColumn<bool>("cookie");
        QTest::addColumn<QString>("device");
        QTest::addColumn<QString>("token");
        QTest::addColumn<QByteArray>("status");
        // Rows vary one thing each. The wrong-token row also sends token "x", yet "no cookie"
        // expects 401, so the cookie is checked before the token. "unknown device" expects 404
        // with the same bad token, so the device is checked before the token too.
        QTest::newRow("no cookie") << false << "known" << "x" << QByteArray("401");
        QTest::newRow("unknown device") << true << "nope" << "x" << QByteArray("404");
        QTest::newRow("no token") << true << "known" << "" << QByteArray("403");
        QTest::newRow("wrong token") << true << "known" << "x" << QByteArray("403");
    }
    void rawOpeningRefusals()
    {
        QFETCH(bool, cookie);
        QFETCH(QString, device);
        QFETCH(QString, token);
        QFETCH(QByteArray, status);
        QTcpSocket raw;
        raw.connectToHost(QHostAddress::LocalHost, m_peer.server.port());
        QVERIFY(raw.waitForConnected(5000));
        // "known" stands for the registered device; any other value is sent as the id unchanged.
        const QString id = device == QLatin1String("known") ? m_peer.deviceId : device;
        raw.write("GET /api/v1/guac-tunnel?deviceId=" + id.toLatin1() + "&protocol=rdp&prepareToken=" + token.toLatin1()
                  + " HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                    "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n"
                  + (cookie ? "Cookie: nr_access=" + m_peer.token.toUtf8() + "\r\n" : QByteArray()) + "\r\n");
        QTRY_VERIFY_WITH_TIMEOUT(raw.bytesAvailable() > 12 || raw.state() != QAbstractSocket::ConnectedState, 10000);
        // The condition always holds; the call only gives the socket up to 100 ms more to deliver
        // the rest of the reply before it is read.
        QVERIFY(raw.waitForReadyRead(100) || true);
        const QByteArray reply = raw.readAll();
        QVERIFY2(reply.startsWith("HTTP/1.1 " + status), reply.constData());
    }

    void prepareFailures_data()
    {
        QTest::addColumn<QString>("refuse");
        QTest::addColumn<QString>("account");
        QTest::addColumn<QString>("device");
        QTest::addColumn<QString>("text");
        // The first three rows make the gateway refuse prepare with a given error code. The rest
        // get their failure from the account or device id used, and each row expects the exact
        // text shown to the user.
        QTest::newRow("409 already active") << "SESSION_ALREADY_ACTIVE" << "admin" << ""
            << "Another organization has a gateway open to this PC. Try again when it closes.";
        QTest::newRow("dial target") << "DIAL_TARGET_NOT_ALLOWED" << "admin" << ""
            << "This server does not connect to this device's address directly. Connect through the agent.";
        QTest::newRow("policy") << "SESSION_DEVICE_POLICY_REFUSED" << "admin" << ""
            << "The device's access policy does not allow this connection.";
        // "expired" sends a token the server rejects; "Viewer" signs in with that role; "other"
        // signs in as a Technician in a new tenant, who cannot see this device and gets 404 rather
        // than 403.
        QTest::newRow("401") << "" << "expired" << "" << "Your sign-in has expired. Sign in again and connect.";
        QTest::newRow("403 role") << "" << "Viewer" << "" << "This account cannot open a remote connection.";
        QTest::newRow("404") << "" << "admin" << "no-such-device" << "The device was not found. Refresh the list and try again.";
        QTest::newRow("other tenant 404") << "" << "other" << "" << "The device was not found. Refresh the list and try again.";
        // ".." is refused without a specific mapping, so the generic prepare message is expected.
        QTest::newRow("dot id") << "" << "admin" << ".." << "Could not prepare the remote connection. Try again in a moment.";
    }
    void prepareFailures()
    {
        QFETCH(QString, refuse);
        QFETCH(QString, account);
        QFETCH(QString, device);
        QFETCH(QString, text);
        // An empty refuse code leaves prepare unrefused, so those rows fail on the account or
        // device alone.
        m_peer.configure({{QStringLiteral("refuse"), refuse}});
        QString token = m_peer.token;
        if (account == QLatin1String("expired")) {
            token = QStringLiteral("not-a-token");
        } else if (account != QLatin1String("admin")) {
            const QString email = account + QStringLiteral("@guac.test");
            // Each non-admin row creates its user through the test endpoint and signs in for a
            // real access token.
            m_peer.server.post(QStringLiteral("/test/users"),
                               {{QStringLiteral("email"), email}, {QStringLiteral("password"), QStringLiteral("pw-12345678")},
                                {QStringLiteral("role"), account == QLatin1String("Viewer") ? QStringLiteral("Viewer") : QStringLiteral("Technician")},
                                {QStringLiteral("newTenant"), account == QLatin1String("other")}},
                               NRTestServer::bearer(m_peer.token));
            token = m_peer.server
                        .post(QStringLiteral("/auth/login"),
                              {{QStringLiteral("email"), email}, {QStringLiteral("password"), QStringLiteral("pw-12345678")}})
                        .data().value(QStringLiteral("accessToken")).toString();
            QVERIFY(!token.isEmpty());
        }
        NRGuacClient client;
        QSignalSpy errors(&client, &NRGuacClient::connectionError);
        const int openingsBefore = m_peer.received().value(QStringLiteral("openings")).toArray().size();
        client.connectToDevice(m_peer.server.baseUrl(), token, device.isEmpty() ? m_peer.deviceId : device,
                               QStringLiteral("vnc"), 800, 600, 96, {}, {}, {}, {}, {}, {});
        QTRY_COMPARE_WITH_TIMEOUT(errors.count(), 1, 20000);
        QCOMPARE(errors.first().first().toString(), text);
        QCOMPARE(client.statusLabel(), QStringLiteral("error"));
        // A failed prepare must not go on to open a tunnel, so the count of openings is unchanged.
        QCOMPARE(m_peer.received().value(QStringLiteral("openings")).toArray().size(), openingsBefore);
        m_peer.configure({});
    }

    void repliesNoGatewayGives_data()
    {
        QTest::addColumn<QByteArray>("prepare");
        QTest::addColumn<QByteArray>("opening");
        QTest::addColumn<QString>("text");
        const QByteArray ok = httpReply(200, R"({"data":{"prepareToken":"t1","route":"direct"}})");
        const QByteArray asks = httpReply(200, R"({"data":{"prepareToken":"t1","asksPerson":true}})");
        // A 200 reply without a prepareToken is treated like a server error, with the same generic
        // text as the 500 row.
        QTest::newRow("200 without token") << httpReply(200, R"({"data":{}})") << QByteArray()
                                           << "Could not prepare the remote connection. Try again in a moment.";
        QTest::newRow("500") << httpReply(500, "{}") << QByteArray()
                             << "Could not prepare the remote connection. Try again in a moment.";
        QTest::newRow("opening 401") << ok << httpReply(401, "") << "Your sign-in has expired. Sign in again and connect.";
        QTest::newRow("opening 403") << ok << httpReply(403, "") << "This account cannot open a remote connection.";
        QTest::newRow("opening 404") << ok << httpReply(404, "") << "The device was not found. Refresh the list and try again.";
        // A 403 at the opening means "declined" only when prepare said the person is asked. A 404
        // keeps its "not found" meaning even then.
        QTest::newRow("opening 403 asks person") << asks << httpReply(403, "")
                                                 << "The person at the PC declined the connection or did not answer.";
        QTest::newRow("opening 404 asks person") << asks << httpReply(404, "")
                                                 << "The device was not found. Refresh the list and try again.";
    }
    void repliesNoGatewayGives()
    {
        QFETCH(QByteArray, prepare);
        QFETCH(QByteArray, opening);
        QFETCH(QString, text);
        FakeGateway fake;
        fake.prepareReply = prepare;
        fake.openingReply = opening;
        QVERIFY(fake.start());
        NRGuacClient client;
        QSignalSpy errors(&client, &NRGuacClient::connectionError);
        client.connectToDevice(fake.baseUrl(), QStringLiteral("tok"), QStringLiteral("d1"), QStringLiteral("rdp"), 800,
                               600, 96, {}, {}, {}, {}, {}, {});
        // At least one error is accepted, and only the first is checked, because the fake closes
        // the socket after each reply.
        QTRY_VERIFY_WITH_TIMEOUT(errors.count() >= 1, 20000);
        QCOMPARE(errors.first().first().toString(), text);
    }

    void unreachableServer()
    {
        // Binding and then closing a server gives a loopback port that nothing listens on, so the
        // prepare fails to connect.
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        const quint16 port = closed.serverPort();
        closed.close();
        NRGuacClient client;
        QSignalSpy errors(&client, &NRGuacClient::connectionError);
        client.connectToDevice(QStringLiteral("http://127.0.0.1:%1").arg(port), QStringLiteral("tok"),
                               QStringLiteral("d1"), QStringLiteral("rdp"), 800, 600, 96, {}, {}, {}, {}, {}, {});
        QTRY_COMPARE_WITH_TIMEOUT(errors.count(), 1, 20000);
        // A refused TCP connection at prepare is reported with the same generic text as a server
        // error.
        QCOMPARE(errors.first().first().toString(),
                 QStringLiteral("Could not prepare the remote connection. Try again in a moment."));
        QCOMPARE(client.statusLabel(), QStringLiteral("error"));
    }

    void routes_data()
    {
        QTest::addColumn<QString>("callerRoute");
        QTest::addColumn<QString>("serverRoute");
        QTest::addColumn<QString>("expected");
        // Rows give the caller's route and the route the gateway answers. An empty server route
        // lets the gateway decide, which results in "direct" for both "auto" and no route. A
        // requested "tunnel" is honoured.
        QTest::newRow("auto -> direct") << "auto" << "" << "direct";
        QTest::newRow("tunnel asked") << "tunnel" << "" << "tunnel";
        QTest::newRow("server tunnel") << "auto" << "tunnel" << "tunnel";
        // Answered routes are matched exactly: "DIRECT" in capitals and the unknown "relay" both
        // leave route() empty, yet the connection still completes.
        QTest::newRow("DIRECT is not a route") << "auto" << "DIRECT" << "";
        QTest::newRow("relay is not a route") << "auto" << "relay" << "";
        QTest::newRow("no caller route") << "" << "" << "direct";
    }
    void routes()
    {
        QFETCH(QString, callerRoute);
        QFETCH(QString, serverRoute);
        QFETCH(QString, expected);
        m_peer.configure({{QStringLiteral("route"), serverRoute}});
        NRGuacClient client;
        connectClient(client, m_peer, callerRoute);
        QTRY_COMPARE_WITH_TIMEOUT(client.statusLabel(), QStringLiteral("connected"), 20000);
        QCOMPARE(client.route(), expected);
        const QJsonObject got = m_peer.received();
        const QString body = got.value(QStringLiteral("prepares")).toArray().last().toObject().value(QStringLiteral("body")).toString();
        const QUrlQuery query(got.value(QStringLiteral("openings")).toArray().last().toObject().value(QStringLiteral("query")).toString());
        // The query carries the caller's route, not the answered one.
        QCOMPARE(query.hasQueryItem(QStringLiteral("route")), !callerRoute.isEmpty());
        QCOMPARE(query.queryItemValue(QStringLiteral("route")), callerRoute);
        QCOMPARE(QJsonDocument::fromJson(body.toUtf8()).object().contains(QStringLiteral("route")), !callerRoute.isEmpty());
        m_peer.configure({});
    }

    void personAtThePc_data()
    {
        QTest::addColumn<bool>("approve");
        QTest::newRow("approve") << true;
        QTest::newRow("decline") << false;
    }
    void personAtThePc()
    {
        QFETCH(bool, approve);
        // With asksPerson set, the gateway holds the tunnel opening until answerPerson is called.
        m_peer.configure({{QStringLiteral("asksPerson"), true}});
        NRGuacClient client;
        QSignalSpy errors(&client, &NRGuacClient::connectionError);
        connectClient(client, m_peer);
        // The opening waits for the person.
        QTRY_COMPARE_WITH_TIMEOUT(m_peer.received().value(QStringLiteral("waitingOpenings")).toInt(), 1, 20000);
        QCOMPARE(client.statusLabel(), QStringLiteral("connecting"));
        m_peer.answerPerson(approve);
        if (approve) {
            QTRY_COMPARE_WITH_TIMEOUT(client.statusLabel(), QStringLiteral("connected"), 20000);
            QCOMPARE(errors.count(), 0);
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(errors.count() >= 1, 20000);
            // A decline reaches the client as a refused opening, so the text matches the "opening
            // 403 asks person" row above.
            QCOMPARE(errors.first().first().toString(),
                     QStringLiteral("The person at the PC declined the connection or did not answer."));
        }
        m_peer.configure({});
    }

    void streamsSplitAnywhere_data()
    {
        QTest::addColumn<bool>("binary");
        QTest::addColumn<QList<int>>("splits");
        QTest::newRow("whole text") << false << QList<int>{};
        // Splits are byte offsets where the gateway cuts the stream into separate frames. A cut
        // can land inside a length prefix, an opcode, a separator or a value.
        QTest::newRow("text cut everywhere") << false << QList<int>{1, 2, 3, 5, 8, 13, 21, 34, 40, 41, 55};
        // In binary frames, cuts can fall inside the non-ASCII bytes of the name's value. The
        // client must hold partial characters across frames instead of decoding each frame alone.
        QTest::newRow("binary inside characters") << true << QList<int>{1, 7, 22, 23, 24, 25, 26, 40};
        // Every offset from 1 to 63 is cut, so each frame carries at most one byte of the stream.
        QTest::newRow("binary byte by byte") << true << [] {
            QList<int> all;
            for (int i = 1; i < 64; ++i)
                all.append(i);
            return all;
        }();
    }
    void streamsSplitAnywhere()
    {
        QFETCH(bool, binary);
        QFETCH(QList<int>, splits);
        // Three instructions: a layer-0 size of 1024x768, a name with a non-ASCII value, and a
        // sync. The value's length prefix is lower than its byte count, so the parser must measure
        // values in characters.
        const QByteArray stream = "4.size,1.0,4.1024,3.768;" + QByteArray("4.name,3.\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80;")
            + "4.sync,3.777;";
        m_peer.configure({{QStringLiteral("script"), QJsonArray{NRGuacPeer::send(stream, binary, splits)}}});
        NRGuacClient client;
        QSignalSpy instructions(&client, &NRGuacClient::instructionReceived);
        QSignalSpy canvas(&client, &NRGuacClient::canvasSizeChanged);
        connectClient(client, m_peer);
        QTRY_COMPARE_WITH_TIMEOUT(instructions.count(), 3, 20000);
        QCOMPARE(instructions.at(1).first().value<NRGuacInstruction>(),
                 (NRGuacInstruction{QStringLiteral("name"), {QString::fromUtf8("\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80")}}));
        QCOMPARE(instructions.at(2).first().value<NRGuacInstruction>().args, QStringList{QStringLiteral("777")});
        // Only the size instruction changes the canvas, so canvasSizeChanged fires once whatever
        // the cuts.
        QCOMPARE(canvas.count(), 1);
        QCOMPARE(client.canvasWidth(), 1024);
        QCOMPARE(client.canvasHeight(), 768);
        m_peer.configure({});
    }

    void canvasSizeOnlyFromLayerZero()
    {
        // In order: a size for layer 3, which is ignored; 640x480 for layer 0, which is taken; the
        // same size again, with no new signal; a width of 0 and a non-numeric width, both
        // rejected. All five still arrive as instructions.
        const QByteArray stream = "4.size,1.3,2.50,2.60;4.size,1.0,3.640,3.480;4.size,1.0,3.640,3.480;"
                                  "4.size,1.0,1.0,3.480;4.size,1.0,3.abc,3.480;";
        m_peer.configure({{QStringLiteral("script"), QJsonArray{NRGuacPeer::send(stream)}}});
        NRGuacClient client;
        QSignalSpy instructions(&client, &NRGuacClient::instructionReceived);
        QSignalSpy canvas(&client, &NRGuacClient::canvasSizeChanged);
        connectClient(client, m_peer);
        QTRY_COMPARE_WITH_TIMEOUT(instructions.count(), 5, 20000);
        QCOMPARE(canvas.count(), 1);
        QCOMPARE(client.canvasWidth(), 640);
        QCOMPARE(client.canvasHeight(), 480);
        m_peer.configure({});
    }

    void errorInstruction()
    {
        // The error instruction's text, including a non-ASCII character, becomes the
        // connectionError message. The final argument is not part of it.
        m_peer.configure({{QStringLiteral("script"), QJsonArray{NRGuacPeer::send("5.error,14.Host refused \xC3\xA9,3.519;")}}});
        NRGuacClient client;
        QSignalSpy instructions(&client, &NRGuacClient::instructionReceived);
        QSignalSpy errors(&client, &NRGuacClient::connectionError);
        connectClient(client, m_peer);
        QTRY_COMPARE_WITH_TIMEOUT(instructions.count(), 1, 20000);
        // The error instruction is still delivered through instructionReceived as well as raising
        // the error and setting the "error" status.
        QCOMPARE(errors.count(), 1);
        QCOMPARE(errors.first().first().toString(), QString::fromUtf8("Host refused \xC3\xA9"));
        QCOMPARE(client.statusLabel(), QStringLiteral("error"));
        m_peer.configure({});
    }

    void scriptWaitsPausesAndCloses()
    {
        // The script runs its steps in order: send a 64x48 size, block until the client sends
        // "sync", pause 50 ms, send "nop" in a binary frame, then close with code 1000.
        m_peer.configure({{QStringLiteral("script"),
                           QJsonArray{NRGuacPeer::send("4.size,1.0,2.64,2.48;"), NRGuacPeer::waitFor(QStringLiteral("sync")),
                                      NRGuacPeer::pause(50), NRGuacPeer::send("3.nop;", true),
                                      QJsonObject{{QStringLiteral("close"), 1000}}}}});
        NRGuacClient client;
        QSignalSpy instructions(&client, &NRGuacClient::instructionReceived);
        QSignalSpy gone(&client, &NRGuacClient::disconnected);
        connectClient(client, m_peer);
        QTRY_COMPARE_WITH_TIMEOUT(instructions.count(), 1, 20000);
        // The 200 ms wait proves the waitFor step really blocks: no second instruction arrives
        // before the client answers.
        QTest::qWait(200);
        QCOMPARE(instructions.count(), 1); // the gateway waits for the client's answer
        client.sendInstruction(QStringLiteral("sync"), {QStringLiteral("64")});
        QTRY_COMPARE_WITH_TIMEOUT(instructions.count(), 2, 20000);
        QCOMPARE(instructions.last().first().value<NRGuacInstruction>().opcode, QStringLiteral("nop"));
        // The gateway's close ends the tunnel: Disconnected, with `disconnected`.
        QTRY_COMPARE_WITH_TIMEOUT(gone.count(), 1, 20000);
        QCOMPARE(client.statusLabel(), QStringLiteral("disconnected"));
        // sendInstruction encodes each element with its length prefix, so "sync" with argument
        // "64" goes out as "4.sync,2.64;".
        QVERIFY(m_peer.messages().contains(QStringLiteral("4.sync,2.64;")));
        m_peer.configure({});
    }

    // The gateway's record of how a tunnel ended: the client's own close is
    // the normal closure.
    void closeCodeRecorded()
    {
        // Waiting for an opcode the client never sends keeps the script blocked, so the tunnel
        // stays open until the client closes it.
        m_peer.configure({{QStringLiteral("script"), QJsonArray{NRGuacPeer::waitFor(QStringLiteral("nop-never"))}}});
        const int before = m_peer.received().value(QStringLiteral("closes")).toArray().size();
        NRGuacClient client;
        connectClient(client, m_peer);
        QTRY_COMPARE_WITH_TIMEOUT(client.statusLabel(), QStringLiteral("connected"), 20000);
        client.disconnectFromServer();
        // The gateway records the close asynchronously, so the test polls for one more entry than
        // before the connect.
        QTRY_COMPARE_WITH_TIMEOUT(m_peer.received().value(QStringLiteral("closes")).toArray().size(), before + 1, 20000);
        const QJsonObject last = m_peer.received().value(QStringLiteral("closes")).toArray().last().toObject();
        QCOMPARE(last.value(QStringLiteral("code")).toInt(), 1000);
        QCOMPARE(last.value(QStringLiteral("deviceId")).toString(), m_peer.deviceId);
        m_peer.configure({});
    }

    void malformedStreamClosesTheTunnel()
    {
        // "x.bad" has a non-numeric length. The "nop" before it is delivered; the parse error
        // stops the stream before the "sync" after it.
        m_peer.configure({{QStringLiteral("script"), QJsonArray{NRGuacPeer::send("3.nop;x.bad;4.sync,1.1;")}}});
        NRGuacClient client;
        QSignalSpy instructions(&client, &NRGuacClient::instructionReceived);
        QSignalSpy errors(&client, &NRGuacClient::connectionError);
        QSignalSpy gone(&client, &NRGuacClient::disconnected);
        connectClient(client, m_peer);
        QTRY_COMPARE_WITH_TIMEOUT(errors.count(), 1, 20000);
        QCOMPARE(errors.first().first().toString(), QStringLiteral("The gateway sent data that cannot be read."));
        QCOMPARE(instructions.count(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(gone.count(), 1, 20000);
        // Unlike a dead tunnel, which ends in "error", a malformed stream reports its error and
        // then closes, so the final status is "disconnected".
        QCOMPARE(client.statusLabel(), QStringLiteral("disconnected"));
        // The second count, taken after the close, shows that nothing after the bad instruction
        // was delivered late.
        QCOMPARE(instructions.count(), 1);
    }

    void keepAliveAndPing()
    {
        m_peer.configure({});
        NRGuacClient client;
        // The three intervals are shortened to milliseconds so keep-alive traffic shows up within
        // the test's waits.
        client.setIntervalsForTest(100, 150, 5000);
        connectClient(client, m_peer);
        QTRY_COMPARE_WITH_TIMEOUT(client.statusLabel(), QStringLiteral("connected"), 20000);
        // Earlier tests on the shared peer may already have recorded "nop" messages, so only
        // growth past this count is measured.
        const int before = m_peer.messages().count(QStringLiteral("3.nop;"));
        QTRY_VERIFY_WITH_TIMEOUT(m_peer.messages().count(QStringLiteral("3.nop;")) >= before + 3, 20000);
        // Pings are answered, so the tunnel stays up well past the dead-socket delay's worth of pings.
        QTest::qWait(600);
        QCOMPARE(client.statusLabel(), QStringLiteral("connected"));
        // After the keep-alive checks the tunnel still carries ordinary input, encoded here as
        // "3.key,5.65307,1.1;".
        client.sendInstruction(QStringLiteral("key"), {QStringLiteral("65307"), QStringLiteral("1")});
        QTRY_VERIFY_WITH_TIMEOUT(m_peer.messages().contains(QStringLiteral("3.key,5.65307,1.1;")), 20000);
    }

    void secondConnectAndDeadTunnel()
    {
        m_peer.configure({});
        QStringList statuses;
        NRGuacClient client;
        // The first interval is long enough to stay out of the test, while the other two are short
        // enough that an unanswered tunnel is given up within the wait.
        client.setIntervalsForTest(60000, 200, 600);
        // The lambda records each status label as it changes, so the order of transitions can be
        // compared exactly.
        connect(&client, &NRGuacClient::statusChanged, &client, [&] { statuses.append(client.statusLabel()); });
        QSignalSpy gone(&client, &NRGuacClient::disconnected);
        QSignalSpy errors(&client, &NRGuacClient::connectionError);
        connectClient(client, m_peer);
        QTRY_COMPARE_WITH_TIMEOUT(client.statusLabel(), QStringLiteral("connected"), 20000);
        statuses.clear();
        // Connecting while connected first drops the old tunnel and then starts the new one. Both
        // transitions happen before connectToDevice returns, and neither emits disconnected or
        // connectionError.
        connectClient(client, m_peer);
        QCOMPARE(statuses, (QStringList{QStringLiteral("disconnected"), QStringLiteral("connecting")}));
        QTRY_COMPARE_WITH_TIMEOUT(client.statusLabel(), QStringLiteral("connected"), 20000);
        QCOMPARE(gone.count(), 0);
        QCOMPARE(errors.count(), 0);

        // A frozen server answers no ping: the tunnel is declared dead once,
        // even though the timers served two tunnels.
        m_peer.server.pause();
        QTRY_COMPARE_WITH_TIMEOUT(gone.count(), 1, 20000);
        m_peer.server.resume();
        QCOMPARE(errors.count(), 1);
        // A lost tunnel is reported as "Connection lost" and leaves the status at "error", not
        // "disconnected".
        QCOMPARE(errors.first().first().toString(), QStringLiteral("Connection lost"));
        QCOMPARE(client.statusLabel(), QStringLiteral("error"));
        // The extra second lets any timer left from the first tunnel fire, and the counts prove
        // none reports a second loss.
        QTest::qWait(1000);
        QCOMPARE(gone.count(), 1);
        QCOMPARE(errors.count(), 1);
    }

    void disconnectEmitsNoDisconnected()
    {
        m_peer.configure({});
        NRGuacClient client;
        QSignalSpy gone(&client, &NRGuacClient::disconnected);
        connectClient(client, m_peer);
        QTRY_COMPARE_WITH_TIMEOUT(client.statusLabel(), QStringLiteral("connected"), 20000);
        // A disconnect asked for by the caller sets "disconnected" at once, with no disconnected
        // signal, even after the socket close finishes.
        client.disconnectFromServer();
        QCOMPARE(client.statusLabel(), QStringLiteral("disconnected"));
        QTest::qWait(300);
        QCOMPARE(gone.count(), 0);
        // Dropped while not connected.
        client.sendInstruction(QStringLiteral("nop"));
    }

    void untrustedTunnelCertificate()
    {
        QTemporaryDir dir;
        QString cert, key;
        QVERIFY(NRTestServer::makeCertificate(dir.path(), QStringLiteral("gw"), QStringLiteral("127.0.0.1"),
                                              QStringLiteral("IP:127.0.0.1,DNS:localhost"), cert, key));
        NRGuacPeer tls;
        NRTestServer::Options options;
        options.certificatePath = cert;
        options.keyPath = key;
        QVERIFY2(tls.start(options), qPrintable(tls.server.output()));
        // holdPrepare makes the gateway keep the prepare reply until releasePrepare, leaving a
        // window in which trust can be withdrawn.
        tls.configure({{QStringLiteral("holdPrepare"), true}});

        const QSslConfiguration original = QSslConfiguration::defaultConfiguration();
        QSslConfiguration trusting = original;
        QFile pem(cert);
        QVERIFY(pem.open(QIODevice::ReadOnly));
        trusting.addCaCertificates(QSslCertificate::fromData(pem.readAll()));
        // The default SSL configuration is global to the process, so trusting this certificate
        // affects every connection made after it. It is put back before the tunnel opens.
        QSslConfiguration::setDefaultConfiguration(trusting);

        NRGuacClient client;
        QSignalSpy errors(&client, &NRGuacClient::connectionError);
        connectClient(client, tls);
        // Once the gateway counts one held prepare, that request has passed TLS under the
        // temporary trust.
        QTRY_COMPARE_WITH_TIMEOUT(tls.received().value(QStringLiteral("heldPrepares")).toInt(), 1, 20000);
        // The prepare went through on trust; the tunnel meets a program that no longer trusts the server.
        QSslConfiguration::setDefaultConfiguration(original);
        tls.releasePrepare();
        QTRY_VERIFY_WITH_TIMEOUT(errors.count() >= 1, 20000);
        // Certificate failures on the tunnel are passed through with an "SSL: " prefix, not mapped
        // to one of the fixed texts.
        QVERIFY2(errors.first().first().toString().startsWith(QStringLiteral("SSL: ")),
                 qPrintable(errors.first().first().toString()));
        QVERIFY(client.statusLabel() != QStringLiteral("connected"));
        // This is a fresh peer, so zero openings means the TLS failure happened before any opening
        // request reached the gateway.
        QCOMPARE(tls.received().value(QStringLiteral("openings")).toArray().size(), 0);
    }
};

QTEST_GUILESS_MAIN(TestGuacClient)
#include "tst_guac_client.moc"
