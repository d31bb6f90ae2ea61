#include "Network/NRRestClientPrivate.h"
#include "Norvik/Core/NRLogger.h"
#include "Norvik/Network/NRRestClient.h"
#include "ScriptedHttpServer.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QBuffer>
#include <QTest>
#include <QUrl>

#include <algorithm>
#include <memory>

using namespace Norvik::Core;
using namespace Norvik::Network;

namespace {

const QByteArray kRefreshPath = "/api/v1/auth/refresh";

bool waitUntil(const std::function<bool()> &condition, int timeoutMs = 15000)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QTest::qWait(5);
    }
    return true;
}

template <typename T>
bool waitFor(const QFuture<T> &future)
{
    return waitUntil([&future] { return future.isFinished(); });
}

QJsonObject errorBody(const QString &code)
{
    return {{QStringLiteral("error"), QJsonObject{{QStringLiteral("code"), code}}}};
}

QJsonObject tokenBody(const QString &access, const QString &refresh)
{
    QJsonObject data;
    if (!access.isNull())
        data.insert(QStringLiteral("accessToken"), access);
    if (!refresh.isNull())
        data.insert(QStringLiteral("refreshToken"), refresh);
    return {{QStringLiteral("data"), data}};
}

} // namespace

class TestRestClient : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QString m_logPath;
    std::unique_ptr<ScriptedHttpServer> m_server;
    std::unique_ptr<NRRestClient> m_client;
    // Token the scripted server accepts; any other bearer gets a 401.
    QByteArray m_validToken;
    // Answer to "/auth/refresh".
    std::function<ScriptedReply(const RecordedRequest &)> m_refresh;
    // Hold every request that is not a refresh instead of answering it.
    bool m_holdOthers = false;

    NRRestClientPrivate *priv() { return NRRestClientPrivate::get(m_client.get()); }

    QList<QJsonObject> logRecords(const QString &msg = {}) const
    {
        QList<QJsonObject> out;
        QFile f(m_logPath);
        if (!f.open(QIODevice::ReadOnly))
            return out;
        for (const QByteArray &line : f.readAll().split('\n')) {
            const QJsonObject record = QJsonDocument::fromJson(line).object();
            if (!record.isEmpty() && (msg.isEmpty() || record.value(QStringLiteral("msg")).toString() == msg))
                out.append(record);
        }
        return out;
    }

    // Sends a GET that gets a 401 and waits until the client has taken it
    // into its pending queue (or delivered it).
    QFuture<NRRestResponse> getExpecting401(const QString &path)
    {
        const qsizetype queued = priv()->pendingQueue.size();
        auto future = m_client->get(path);
        waitUntil([&] { return future.isFinished() || priv()->pendingQueue.size() > queued; });
        return future;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
    }

    void init()
    {
        m_logPath = m_dir.filePath(QStringLiteral("%1.log").arg(QTest::currentTestFunction()));
        QFile::remove(m_logPath);
        QVERIFY(NRLogger::instance()->setLogFile(m_logPath));
        NRLogger::instance()->setMinLevel(NRLogLevel::Trace);

        m_server = std::make_unique<ScriptedHttpServer>();
        QVERIFY(m_server->listen());
        m_validToken = "access-1";
        m_holdOthers = false;
        m_refresh = [](const RecordedRequest &) { return ScriptedReply::json(200, tokenBody("access-2", "refresh-2")); };
        m_server->setHandler([this](const RecordedRequest &r) {
            if (r.path() == kRefreshPath)
                return m_refresh(r);
            if (m_holdOthers)
                return ScriptedReply::hold();
            if (r.header("Authorization") == "Bearer " + m_validToken)
                return ScriptedReply::json(200, {{QStringLiteral("path"), QString::fromUtf8(r.target)}});
            return ScriptedReply::json(401, errorBody(QStringLiteral("AUTH_TOKEN_EXPIRED")));
        });

        m_client = std::make_unique<NRRestClient>();
        m_client->setBaseUrl(m_server->apiBase());
    }

    void cleanup()
    {
        m_client.reset();
        m_server.reset();
        NRLogger::instance()->setMinLevel(NRLogLevel::Info);
    }

    // ---- the request on the wire -------------------------------------------------

    void requestOnTheWire_data()
    {
        QTest::addColumn<int>("method");
        QTest::addColumn<QJsonObject>("body");
        QTest::addColumn<QByteArray>("verb");
        QTest::addColumn<QByteArray>("wireBody");

        const QJsonObject obj{{QStringLiteral("name"), QStringLiteral("Ä b")}, {QStringLiteral("n"), 2}};
        const QByteArray compact = R"({"n":2,"name":"Ä b"})";
        QTest::newRow("GET") << int(NRHttpMethod::Get) << QJsonObject() << QByteArray("GET") << QByteArray();
        QTest::newRow("DELETE") << int(NRHttpMethod::Delete) << QJsonObject() << QByteArray("DELETE") << QByteArray();
        QTest::newRow("POST object") << int(NRHttpMethod::Post) << obj << QByteArray("POST") << compact;
        QTest::newRow("POST empty object") << int(NRHttpMethod::Post) << QJsonObject() << QByteArray("POST") << QByteArray();
        QTest::newRow("PATCH object") << int(NRHttpMethod::Patch) << obj << QByteArray("PATCH") << compact;
    }

    void requestOnTheWire()
    {
        QFETCH(int, method);
        QFETCH(QJsonObject, body);
        QFETCH(QByteArray, verb);
        QFETCH(QByteArray, wireBody);

        m_client->setBaseUrl(m_server->apiBase() + QStringLiteral("/"));
        QCOMPARE(m_client->baseUrl(), m_server->apiBase());
        m_client->setAccessToken(QStringLiteral("access-1"));
        m_client->setDeviceSecret(QStringLiteral("dev-secret"));
        m_client->setAgentSecret(QStringLiteral("agent-secret"));

        QFuture<NRRestResponse> future;
        switch (NRHttpMethod(method)) {
        case NRHttpMethod::Get: future = m_client->get(QStringLiteral("/devices")); break;
        case NRHttpMethod::Delete: future = m_client->deleteResource(QStringLiteral("/devices")); break;
        case NRHttpMethod::Post: future = m_client->post(QStringLiteral("/devices"), body); break;
        case NRHttpMethod::Patch: future = m_client->patch(QStringLiteral("/devices"), body); break;
        default: QFAIL("unexpected method");
        }
        QVERIFY(waitFor(future));
        QCOMPARE(future.resultCount(), 1);
        QCOMPARE(future.result().status, 200);

        QCOMPARE(m_server->requests.size(), 1);
        const RecordedRequest &r = m_server->requests.at(0);
        QCOMPARE(r.method, verb);
        QCOMPARE(r.target, QByteArray("/api/v1/devices"));
        QCOMPARE(r.version, QByteArray("HTTP/1.1"));
        QCOMPARE(r.header("Content-Type"), QByteArray("application/json"));
        QCOMPARE(r.header("Authorization"), QByteArray("Bearer access-1"));
        QCOMPARE(r.header("x-device-secret"), QByteArray("dev-secret"));
        QCOMPARE(r.header("x-agent-secret"), QByteArray("agent-secret"));
        QCOMPARE(r.body, wireBody);
        if (verb == "POST" || verb == "PATCH")
            QCOMPARE(r.header("Content-Length"), QByteArray::number(wireBody.size()));
        QVERIFY(!r.hasHeader("Cookie"));
    }

    void headersOnlyWhenSet()
    {
        m_validToken = "";
        auto future = m_client->get(QStringLiteral("/ping"));
        QVERIFY(waitFor(future));
        const RecordedRequest &r = m_server->requests.at(0);
        QVERIFY(!r.hasHeader("Authorization"));
        QVERIFY(!r.hasHeader("x-device-secret"));
        QVERIFY(!r.hasHeader("x-agent-secret"));
        QCOMPARE(r.header("Content-Type"), QByteArray("application/json"));
    }

    void cookiesAreNeverKept()
    {
        m_client->setAccessToken(QStringLiteral("access-1"));
        m_server->setHandler([](const RecordedRequest &) {
            ScriptedReply reply = ScriptedReply::json(200, {});
            reply.headers.append(qMakePair(QByteArray("Set-Cookie"), QByteArray("sid=abc123; Path=/")));
            return reply;
        });
        QVERIFY(waitFor(m_client->get(QStringLiteral("/a"))));
        QVERIFY(waitFor(m_client->get(QStringLiteral("/b"))));
        QCOMPARE(m_server->requests.size(), 2);
        QVERIFY(!m_server->requests.at(1).hasHeader("Cookie"));
    }

    void redirectsStayWithinTheServer()
    {
        ScriptedHttpServer other;
        QVERIFY(other.listen());
        const QByteArray foreign = other.origin().toUtf8() + "/elsewhere";
        m_server->setHandler([foreign](const RecordedRequest &r) {
            if (r.path() == "/api/v1/moved") {
                ScriptedReply reply = ScriptedReply::raw(302, "");
                reply.headers.append(qMakePair(QByteArray("Location"), QByteArray("/api/v1/here")));
                return reply;
            }
            if (r.path() == "/api/v1/here")
                return ScriptedReply::json(200, {{QStringLiteral("here"), true}});
            ScriptedReply reply = ScriptedReply::raw(302, "");
            reply.headers.append(qMakePair(QByteArray("Location"), foreign));
            return reply;
        });
        m_client->setAccessToken(QStringLiteral("access-1"));
        m_client->setDeviceSecret(QStringLiteral("dev-secret"));

        auto within = m_client->get(QStringLiteral("/moved"));
        QVERIFY(waitFor(within));
        QCOMPARE(within.result().status, 200);
        QCOMPARE(within.result().data.value(QStringLiteral("here")).toBool(), true);
        QCOMPARE(m_server->requestsTo("/api/v1/here").at(0).header("Authorization"), QByteArray("Bearer access-1"));

        // A redirect to another origin is not followed: the token stays home.
        auto away = m_client->get(QStringLiteral("/away"));
        QVERIFY(waitFor(away));
        QCOMPARE(away.result().status, 302);
        QVERIFY(away.result().error.isEmpty());
        QTest::qWait(20);
        QCOMPARE(other.requests.size(), 0);
    }

    // ---- replies and transport failures ----------------------------------------------

    void replyParsing_data()
    {
        QTest::addColumn<ScriptedReply>("reply");
        QTest::addColumn<int>("status");
        QTest::addColumn<QJsonObject>("data");
        QTest::addColumn<bool>("hasError");

        const QJsonObject obj{{QStringLiteral("data"), QJsonObject{{QStringLiteral("id"), QStringLiteral("d1")}}}};
        const QJsonObject err{{QStringLiteral("error"), QJsonObject{{QStringLiteral("code"), QStringLiteral("NOT_FOUND")},
                                                                  {QStringLiteral("message"), QStringLiteral("gone")}}}};
        QTest::newRow("200 object") << ScriptedReply::json(200, obj) << 200 << obj << false;
        QTest::newRow("201 array") << ScriptedReply::raw(201, "[1,2]") << 201 << QJsonObject() << false;
        QTest::newRow("200 not JSON") << ScriptedReply::raw(200, "<html>oops</html>") << 200 << QJsonObject() << false;
        QTest::newRow("200 invalid JSON") << ScriptedReply::raw(200, "{\"a\":") << 200 << QJsonObject() << false;
        QTest::newRow("200 empty body") << ScriptedReply::raw(200, "") << 200 << QJsonObject() << false;
        QTest::newRow("200 binary") << ScriptedReply::raw(200, QByteArray("\x00\xff{\x01}", 5)) << 200 << QJsonObject() << false;
        QTest::newRow("204") << ScriptedReply::raw(204, "") << 204 << QJsonObject() << false;
        QTest::newRow("404 error object") << ScriptedReply::json(404, err) << 404 << err << false;
        QTest::newRow("409 error object") << ScriptedReply::json(409, err) << 409 << err << false;
        QTest::newRow("500 not JSON") << ScriptedReply::raw(500, "Internal") << 500 << QJsonObject() << false;
        QTest::newRow("503 error object") << ScriptedReply::json(503, err) << 503 << err << false;
        // Cut off after the status line: a partial body is no answer.
        QTest::newRow("200 truncated object") << ScriptedReply::truncated(200, "{\"data\":{}}", 400) << 0 << QJsonObject() << true;
        QTest::newRow("200 truncated mid-body") << ScriptedReply::truncated(200, "{\"data\":{\"id", 400) << 0 << QJsonObject() << true;
        QTest::newRow("closed without answer") << ScriptedReply::close() << 0 << QJsonObject() << true;
    }

    void replyParsing()
    {
        QFETCH(ScriptedReply, reply);
        QFETCH(int, status);
        QFETCH(QJsonObject, data);
        QFETCH(bool, hasError);

        m_server->setHandler([reply](const RecordedRequest &) { return reply; });
        auto future = m_client->get(QStringLiteral("/x"));
        QVERIFY(waitFor(future));
        QCOMPARE(future.resultCount(), 1);
        const NRRestResponse response = future.result();
        QCOMPARE(response.status, status);
        QCOMPARE(response.data, data);
        QCOMPARE(!response.error.isEmpty(), hasError);
    }

    void nullReply()
    {
        const NRRestResponse response = NRRestResponse::fromReply(nullptr);
        QCOMPARE(response.status, 0);
        QVERIFY(response.data.isEmpty());
        QCOMPARE(response.error, QStringLiteral("Null reply"));
    }

    void connectionRefused()
    {
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
        const quint16 port = probe.serverPort();
        probe.close();
        m_client->setBaseUrl(QStringLiteral("http://127.0.0.1:%1/api/v1").arg(port));

        auto future = m_client->post(QStringLiteral("/x"), {{QStringLiteral("a"), 1}});
        QVERIFY(waitFor(future));
        QCOMPARE(future.resultCount(), 1);
        QCOMPARE(future.result().status, 0);
        QVERIFY(future.result().data.isEmpty());
        QVERIFY(future.result().error.contains(QStringLiteral("refused"), Qt::CaseInsensitive));
    }

    void transferTimeoutThenLateReply()
    {
        QCOMPARE(m_client->transferTimeout(), 30000);
        m_client->setTransferTimeout(200);
        m_client->setAccessToken(QStringLiteral("access-1"));
        m_holdOthers = true;
        auto future = m_client->get(QStringLiteral("/slow"));
        QVERIFY(waitFor(future));
        QCOMPARE(future.resultCount(), 1);
        QCOMPARE(future.result().status, 0);
        QVERIFY(!future.result().error.isEmpty());

        // The server answers after the client gave up: nothing more happens.
        m_server->answer(0, ScriptedReply::json(200, {{QStringLiteral("late"), true}}));
        QTest::qWait(50);
        QCOMPARE(future.resultCount(), 1);
        QCOMPARE(future.result().status, 0);

        // The client still works afterwards.
        m_holdOthers = false;
        auto next = m_client->get(QStringLiteral("/fast"));
        QVERIFY(waitFor(next));
        QCOMPARE(next.result().status, 200);
    }

    void destroyedClientCancelsOpenFutures()
    {
        m_client->setAccessToken(QStringLiteral("stale"));
        m_client->setRefreshToken(QStringLiteral("refresh-1"));
        m_refresh = [](const RecordedRequest &) { return ScriptedReply::hold(); };
        auto first = getExpecting401(QStringLiteral("/a"));
        QVERIFY(waitUntil([&] { return m_server->countTo(kRefreshPath) == 1; }));
        auto queued = m_client->get(QStringLiteral("/b"));
        m_holdOthers = true;
        m_client->setAccessToken(QStringLiteral("access-1")); // re-sends /a and /b; both held by the server
        QVERIFY(waitUntil([&] { return m_server->requests.size() == 4; }));
        auto queuedAgain = m_client->get(QStringLiteral("/c"));
        QVERIFY(waitUntil([&] { return m_server->requests.size() == 5; }));

        m_client.reset();
        for (const auto &f : {first, queued, queuedAgain}) {
            QVERIFY(f.isFinished());
            QVERIFY(f.isCanceled());
            QCOMPARE(f.resultCount(), 0);
        }
    }

    // ---- outside values in URLs ---------------------------------------------------------

    void outsideValuesCannotChangePathOrQuery_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QByteArray>("encoded");
        QTest::newRow("plain") << QStringLiteral("dev-01_a.b~c") << QByteArray("dev-01_a.b~c");
        QTest::newRow("slash") << QStringLiteral("a/../../admin") << QByteArray("a%2F..%2F..%2Fadmin");
        QTest::newRow("question") << QStringLiteral("x?role=admin") << QByteArray("x%3Frole%3Dadmin");
        QTest::newRow("hash") << QStringLiteral("x#frag") << QByteArray("x%23frag");
        QTest::newRow("percent") << QStringLiteral("100%2F%zz") << QByteArray("100%252F%25zz");
        QTest::newRow("ampersand") << QStringLiteral("a&deviceId=evil") << QByteArray("a%26deviceId%3Devil");
        QTest::newRow("space and plus") << QStringLiteral("a b+c") << QByteArray("a%20b%2Bc");
        QTest::newRow("unicode") << QStringLiteral("Gerät") << QByteArray("Ger%C3%A4t");
        QTest::newRow("CRLF") << QStringLiteral("a\r\nX-Evil: 1") << QByteArray("a%0D%0AX-Evil%3A%201");
    }

    void outsideValuesCannotChangePathOrQuery()
    {
        QFETCH(QString, value);
        QFETCH(QByteArray, encoded);
        m_client->setAccessToken(QStringLiteral("access-1"));

        QCOMPARE(NRRestClient::encodeComponent(value).toLatin1(), encoded);

        const QString path = NRRestClient::formatPath(QStringLiteral("/devices/%1/sessions/%2/approve"), {value, QStringLiteral("s1")});
        QVERIFY(waitFor(m_client->post(path, {})));
        const QString query = NRRestClient::formatPath(
            QStringLiteral("/sessions/%1/terminate-by-device?deviceId=%2&reason=%3"), {QStringLiteral("s1"), value, value});
        QVERIFY(waitFor(m_client->post(query, {})));

        QCOMPARE(m_server->requests.size(), 2);
        const QByteArray target1 = m_server->requests.at(0).target;
        QCOMPARE(target1, "/api/v1/devices/" + encoded + "/sessions/s1/approve");
        const QByteArray target2 = m_server->requests.at(1).target;
        QCOMPARE(target2, "/api/v1/sessions/s1/terminate-by-device?deviceId=" + encoded + "&reason=" + encoded);

        // What the server decodes is exactly the value, in exactly its slot.
        const QList<QByteArray> segments = target1.split('/');
        QCOMPARE(segments.size(), 8);
        QCOMPARE(QUrl::fromPercentEncoding(segments.at(4)), value);
        const QList<QByteArray> items = target2.mid(target2.indexOf('?') + 1).split('&');
        QCOMPARE(items.size(), 2);
        QCOMPARE(QUrl::fromPercentEncoding(items.at(0).mid(items.at(0).indexOf('=') + 1)), value);
        QCOMPARE(QUrl::fromPercentEncoding(items.at(1).mid(items.at(1).indexOf('=') + 1)), value);
    }

    void dotSegmentsAreNotSent_data()
    {
        QTest::addColumn<QString>("value");
        QTest::newRow("dot") << QStringLiteral(".");
        QTest::newRow("dot dot") << QStringLiteral("..");
    }

    void dotSegmentsAreNotSent()
    {
        QFETCH(QString, value);
        // "." and ".." are unreserved, so encoding leaves them, and the server would
        // resolve them to another resource. Such a request is not sent at all.
        auto future = m_client->get(NRRestClient::formatPath(QStringLiteral("/devices/%1/session-invite"), {value}));
        QVERIFY(waitFor(future));
        QCOMPARE(future.result().status, 0);
        QCOMPARE(future.result().error, QStringLiteral("Failed to create network request"));
        QTest::qWait(20);
        QCOMPARE(m_server->requests.size(), 0);

        // In a query value they are harmless.
        auto query = m_client->get(NRRestClient::formatPath(QStringLiteral("/x?fingerprint=%1"), {value}));
        QVERIFY(waitFor(query));
        QCOMPARE(m_server->requests.size(), 1);
    }

    // A token or secret goes over plain http only to this PC; https and
    // requests that carry nothing secret are not affected.
    void secretsInTheClearOnlyToLoopback_data()
    {
        QTest::addColumn<QString>("base"); // "%1": the scripted server's port
        QTest::addColumn<QString>("secret");
        QTest::addColumn<bool>("refused");
        QTest::newRow("http loopback, bearer") << "http://127.0.0.1:%1/api/v1" << "bearer" << false;
        QTest::newRow("http localhost, device secret") << "http://localhost:%1/api/v1" << "device" << false;
        QTest::newRow("http other host, bearer") << "http://192.0.2.10:9/api/v1" << "bearer" << true;
        QTest::newRow("http other host, device secret") << "http://192.0.2.10:9/api/v1" << "device" << true;
        QTest::newRow("http host name, agent secret") << "HTTP://relay.example/api/v1" << "agent" << true;
        QTest::newRow("http other host, nothing secret") << "http://192.0.2.10:9/api/v1" << "none" << false;
        QTest::newRow("https other host, bearer") << "https://192.0.2.10:9/api/v1" << "bearer" << false;
    }

    void secretsInTheClearOnlyToLoopback()
    {
        QFETCH(QString, base);
        QFETCH(QString, secret);
        QFETCH(bool, refused);
        m_client->setBaseUrl(base.arg(m_server->port()));
        m_client->setTransferTimeout(300);
        if (secret == QLatin1String("bearer"))
            m_client->setAccessToken(QString::fromUtf8(m_validToken));
        else if (secret == QLatin1String("device"))
            m_client->setDeviceSecret(QStringLiteral("device-secret"));
        else if (secret == QLatin1String("agent"))
            m_client->setAgentSecret(QStringLiteral("agent-secret"));
        auto future = m_client->get(QStringLiteral("/x"));
        QVERIFY(waitFor(future));
        const bool wasRefused = future.result().error == QLatin1String("Failed to create network request");
        QCOMPARE(wasRefused, refused);
        const auto records = logRecords();
        const bool logged = std::any_of(records.cbegin(), records.cend(), [](const QJsonObject &r) {
            return r.value(QStringLiteral("level")).toString() == QLatin1String("ERROR")
                && r.value(QStringLiteral("msg")).toString().startsWith(QLatin1String("Request not sent: plain http"))
                && !r.value(QStringLiteral("ctx")).toObject().value(QStringLiteral("host")).toString().isEmpty();
        });
        QCOMPARE(logged, refused);
        if (refused)
            QCOMPARE(future.result().status, 0);
        if (base.contains(QLatin1String("%1")))
            QCOMPARE(m_server->requests.size(), 1);

        // A download carries the same headers and follows the same rule.
        auto sink = std::make_shared<QBuffer>();
        sink->open(QIODevice::WriteOnly);
        auto download = m_client->download(QStringLiteral("/file"), sink, 1024);
        QVERIFY(waitFor(download));
        QCOMPARE(download.result().error == QLatin1String("Failed to create network request"), refused);
    }

    void formatPathIsSinglePass()
    {
        QCOMPARE(NRRestClient::formatPath(QStringLiteral("/a/%1/b/%2"), {QStringLiteral("%2"), QStringLiteral("x")}),
                 QStringLiteral("/a/%252/b/x"));
        QCOMPARE(NRRestClient::formatPath(QStringLiteral("/a/%3"), {QStringLiteral("x")}), QStringLiteral("/a/%3"));
        QCOMPARE(NRRestClient::formatPath(QStringLiteral("%"), {}), QStringLiteral("%"));
    }

    // ---- the refresh state machine ----------------------------------------------------

    void invalidCredentialsIsDeliveredWithoutRefresh()
    {
        m_client->setRefreshToken(QStringLiteral("refresh-1"));
        m_server->setHandler([](const RecordedRequest &) {
            return ScriptedReply::json(401, errorBody(QStringLiteral("AUTH_INVALID_CREDENTIALS")));
        });
        auto future = m_client->post(QStringLiteral("/auth/login"), {{QStringLiteral("email"), QStringLiteral("a@b")}});
        QVERIFY(waitFor(future));
        QCOMPARE(future.result().status, 401);
        QCOMPARE(future.result().data, errorBody(QStringLiteral("AUTH_INVALID_CREDENTIALS")));
        QVERIFY(future.result().error.isEmpty());
        QTest::qWait(20);
        QCOMPARE(m_server->requests.size(), 1);
    }

    void without401RefreshPreconditions_data()
    {
        QTest::addColumn<QString>("refreshToken");
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("no refresh token") << QString() << QByteArray(R"({"error":{"code":"AUTH_TOKEN_EXPIRED"}})");
        QTest::newRow("invalid credentials") << QStringLiteral("refresh-1") << QByteArray(R"({"error":{"code":"AUTH_INVALID_CREDENTIALS","message":"no"}})");
    }

    void without401RefreshPreconditions()
    {
        QFETCH(QString, refreshToken);
        QFETCH(QByteArray, body);
        m_client->setAccessToken(QStringLiteral("stale"));
        m_client->setRefreshToken(refreshToken);
        m_server->setHandler([body](const RecordedRequest &) { return ScriptedReply::raw(401, body); });
        for (int i = 0; i < 2; ++i) {
            auto future = m_client->get(QStringLiteral("/x"));
            QVERIFY(waitFor(future));
            QCOMPARE(future.result().status, 401);
            QCOMPARE(future.result().data, QJsonDocument::fromJson(body).object());
            QVERIFY(future.result().error.isEmpty());
        }
        QCOMPARE(m_server->countTo(kRefreshPath), 0);
    }

    void threeFailedRequestsShareOneRefresh()
    {
        m_client->setAccessToken(QStringLiteral("stale"));
        m_client->setRefreshToken(QStringLiteral("refresh-1"));
        m_client->setDeviceSecret(QStringLiteral("dev-secret"));
        m_validToken = "access-2";
        QSignalSpy refreshed(m_client.get(), &NRRestClient::tokensRefreshed);
        QSignalSpy failed(m_client.get(), &NRRestClient::authenticationFailed);

        // Hold the three requests and the refresh, then let the 401s arrive in the order b, c, a.
        m_holdOthers = true;
        m_refresh = [](const RecordedRequest &) { return ScriptedReply::hold(); };
        auto a = m_client->get(QStringLiteral("/a"));
        auto b = m_client->post(QStringLiteral("/b"), {{QStringLiteral("k"), 1}});
        auto c = m_client->patch(QStringLiteral("/c"), {{QStringLiteral("k"), 2}});
        QVERIFY(waitUntil([&] { return m_server->requests.size() == 3; }));
        m_holdOthers = false;
        const auto indexOf = [&](const QByteArray &path) {
            for (int i = 0; i < m_server->requests.size(); ++i)
                if (m_server->requests.at(i).path() == path)
                    return i;
            return -1;
        };
        const ScriptedReply expired = ScriptedReply::json(401, errorBody(QStringLiteral("AUTH_TOKEN_EXPIRED")));
        m_server->answer(indexOf("/api/v1/b"), expired);
        QVERIFY(waitUntil([&] { return priv()->pendingQueue.size() == 1; }));
        QVERIFY(waitUntil([&] { return m_server->countTo(kRefreshPath) == 1; }));
        m_server->answer(indexOf("/api/v1/c"), expired);
        QVERIFY(waitUntil([&] { return priv()->pendingQueue.size() == 2; }));
        m_server->answer(indexOf("/api/v1/a"), expired);
        QVERIFY(waitUntil([&] { return priv()->pendingQueue.size() == 3; }));
        QVERIFY(priv()->refreshInFlight);

        // A request issued now waits behind them without going out.
        auto d = m_client->get(QStringLiteral("/d"));
        QTest::qWait(20);
        QCOMPARE(m_server->countTo("/api/v1/d"), 0);
        QCOMPARE(priv()->pendingQueue.size(), 4);
        QStringList queued;
        for (const NRPendingRequest &p : priv()->pendingQueue)
            queued << p.path;
        QCOMPARE(queued, (QStringList{"/b", "/c", "/a", "/d"}));

        // Exactly one refresh: POST, no bearer token, the secrets kept, the token in the body.
        QCOMPARE(m_server->countTo(kRefreshPath), 1);
        const RecordedRequest refresh = m_server->requestsTo(kRefreshPath).at(0);
        QCOMPARE(refresh.method, QByteArray("POST"));
        QVERIFY(!refresh.hasHeader("Authorization"));
        QCOMPARE(refresh.header("x-device-secret"), QByteArray("dev-secret"));
        QCOMPARE(refresh.header("Content-Type"), QByteArray("application/json"));
        QCOMPARE(refresh.body, QByteArray(R"({"refreshToken":"refresh-1"})"));

        m_server->answer(indexOf(kRefreshPath), ScriptedReply::json(200, tokenBody("access-2", "refresh-2")));
        for (const auto &f : {a, b, c, d}) {
            QVERIFY(waitFor(f));
            QCOMPARE(f.resultCount(), 1);
            QCOMPARE(f.result().status, 200);
        }
        QCOMPARE(refreshed.size(), 1);
        QCOMPARE(refreshed.at(0).at(0).toString(), QStringLiteral("access-2"));
        QCOMPARE(refreshed.at(0).at(1).toString(), QStringLiteral("refresh-2"));
        QCOMPARE(failed.size(), 0);
        QCOMPARE(m_client->accessToken(), QStringLiteral("access-2"));

        // Each request went out once more, with the new token and its own body.
        for (const QByteArray p : {"/api/v1/a", "/api/v1/b", "/api/v1/c"}) {
            const auto sent = m_server->requestsTo(p);
            QCOMPARE(sent.size(), 2);
            QCOMPARE(sent.at(1).header("Authorization"), QByteArray("Bearer access-2"));
            QCOMPARE(sent.at(1).method, sent.at(0).method);
            QCOMPARE(sent.at(1).body, sent.at(0).body);
        }
        QCOMPARE(m_server->countTo("/api/v1/d"), 1);
        QCOMPARE(m_server->countTo(kRefreshPath), 1);
    }

    void retriedRequestIsSentOnlyOnceMore()
    {
        // The refresh answers 200 without an access token: the old one stays,
        // the signal still comes, and the retry's 401 is delivered as it is.
        m_client->setAccessToken(QStringLiteral("stale"));
        m_client->setRefreshToken(QStringLiteral("refresh-1"));
        m_refresh = [](const RecordedRequest &) { return ScriptedReply::json(200, tokenBody(QString(), QString())); };
        QSignalSpy refreshed(m_client.get(), &NRRestClient::tokensRefreshed);

        auto future = m_client->get(QStringLiteral("/a"));
        QVERIFY(waitFor(future));
        QCOMPARE(future.result().status, 401);
        QVERIFY(future.result().error.isEmpty());
        QCOMPARE(future.result().data, errorBody(QStringLiteral("AUTH_TOKEN_EXPIRED")));
        QCOMPARE(refreshed.size(), 1);
        QCOMPARE(refreshed.at(0).at(0).toString(), QStringLiteral("stale"));
        QCOMPARE(refreshed.at(0).at(1).toString(), QStringLiteral("refresh-1"));
        const auto sent = m_server->requestsTo("/api/v1/a");
        QCOMPARE(sent.size(), 2);
        QCOMPARE(sent.at(1).header("Authorization"), QByteArray("Bearer stale"));
        QCOMPARE(m_server->countTo(kRefreshPath), 1);
        QCOMPARE(m_client->accessToken(), QStringLiteral("stale"));
    }

    void refreshKeepsTokenThatIsNotReplaced()
    {
        m_client->setAccessToken(QStringLiteral("stale"));
        m_client->setRefreshToken(QStringLiteral("refresh-1"));
        m_validToken = "access-2";
        m_refresh = [](const RecordedRequest &) { return ScriptedReply::json(200, tokenBody("access-2", "")); };
        QSignalSpy refreshed(m_client.get(), &NRRestClient::tokensRefreshed);
        auto future = m_client->get(QStringLiteral("/a"));
        QVERIFY(waitFor(future));
        QCOMPARE(future.result().status, 200);
        QCOMPARE(refreshed.size(), 1);
        QCOMPARE(refreshed.at(0).at(1).toString(), QStringLiteral("refresh-1"));
    }

    void transientRefreshFailure_data()
    {
        QTest::addColumn<ScriptedReply>("reply");
        QTest::addColumn<int>("status");
        QTest::newRow("503") << ScriptedReply::json(503, errorBody(QStringLiteral("UNAVAILABLE"))) << 503;
        QTest::newRow("500 not JSON") << ScriptedReply::raw(500, "boom") << 500;
        QTest::newRow("408") << ScriptedReply::json(408, {}) << 408;
        QTest::newRow("429") << ScriptedReply::json(429, {}) << 429;
        QTest::newRow("302 elsewhere") << [] {
            ScriptedReply r = ScriptedReply::raw(302, "");
            r.headers.append(qMakePair(QByteArray("Location"), QByteArray("http://127.0.0.1:9/login")));
            return r;
        }() << 302;
        QTest::newRow("no answer") << ScriptedReply::close() << 0;
        QTest::newRow("truncated 200") << ScriptedReply::truncated(200, R"({"data":{"accessToken":"x"}})", 300) << 0;
    }

    void transientRefreshFailure()
    {
        QFETCH(ScriptedReply, reply);
        QFETCH(int, status);
        m_refresh = [reply](const RecordedRequest &) { return reply; };
        m_client->setAccessToken(QStringLiteral("stale"));
        m_client->setRefreshToken(QStringLiteral("refresh-1"));
        QSignalSpy refreshed(m_client.get(), &NRRestClient::tokensRefreshed);
        QSignalSpy failed(m_client.get(), &NRRestClient::authenticationFailed);

        auto first = m_client->get(QStringLiteral("/a"));
        QVERIFY(waitFor(first));
        // (Qt itself may send a request once more when a kept-alive connection
        // closes unanswered, so the refreshes are counted from here on.)
        const int refreshes = m_server->countTo(kRefreshPath);
        QCOMPARE(first.result().status, status);
        QCOMPARE(first.result().error,
                 QStringLiteral("Token refresh could not be completed (status %1); try again").arg(status));
        QVERIFY(first.result().data.isEmpty());

        const auto warns = logRecords(QStringLiteral("Token refresh got no usable answer; keeping the sign-in"));
        QCOMPARE(warns.size(), 1);
        QCOMPARE(warns.at(0).value(QStringLiteral("level")).toString(), QStringLiteral("WARN"));
        const QJsonObject ctx = warns.at(0).value(QStringLiteral("ctx")).toObject();
        QCOMPARE(ctx.value(QStringLiteral("status")).toInt(), status);
        QCOMPARE(ctx.value(QStringLiteral("retryInMs")).toInt(), 2000);

        // Within the wait the next 401 fails at once, without a refresh, and its body is dropped.
        auto second = m_client->get(QStringLiteral("/b"));
        QVERIFY(waitFor(second));
        QCOMPARE(second.result().status, status);
        QCOMPARE(second.result().error,
                 QStringLiteral("Token refresh is waiting before it tries again (status %1)").arg(status));
        QVERIFY(second.result().data.isEmpty());
        QCOMPARE(m_server->countTo(kRefreshPath), refreshes);
        // Requests that succeed are not held back by the wait.
        m_validToken = "stale";
        auto third = m_client->get(QStringLiteral("/c"));
        QVERIFY(waitFor(third));
        QCOMPARE(third.result().status, 200);

        QCOMPARE(refreshed.size(), 0);
        QCOMPARE(failed.size(), 0);
        QCOMPARE(m_client->accessToken(), QStringLiteral("stale"));
    }

    void backoffDoublesUpToOneMinute()
    {
        m_client->setAccessToken(QStringLiteral("stale"));
        m_client->setRefreshToken(QStringLiteral("refresh-1"));
        m_refresh = [](const RecordedRequest &) { return ScriptedReply::json(503, {}); };
        const QList<int> expected{2000, 4000, 8000, 16000, 32000, 60000, 60000, 60000};
        for (int i = 0; i < expected.size(); ++i) {
            auto future = m_client->get(QStringLiteral("/a"));
            QVERIFY(waitFor(future));
            QVERIFY(future.result().error.startsWith(QStringLiteral("Token refresh could not be completed")));
            QVERIFY(!priv()->refreshDeadline.hasExpired());
            QVERIFY(priv()->refreshDeadline.remainingTime() <= expected.at(i));
            QVERIFY(priv()->refreshDeadline.remainingTime() > expected.at(i) / 2);
            // Let the wait pass without sleeping through it.
            priv()->refreshDeadline = QDeadlineTimer();
        }
        QList<int> logged;
        for (const QJsonObject &r : logRecords(QStringLiteral("Token refresh got no usable answer; keeping the sign-in")))
            logged << r.value(QStringLiteral("ctx")).toObject().value(QStringLiteral("retryInMs")).toInt();
        QCOMPARE(logged, expected);
        QCOMPARE(m_server->countTo(kRefreshPath), expected.size());

        // A success starts the steps again from 2000 ms.
        m_refresh = [](const RecordedRequest &) { return ScriptedReply::json(200, tokenBody("access-2", "refresh-2")); };
        m_validToken = "access-2";
        QVERIFY(waitFor(m_client->get(QStringLiteral("/a"))));
        QCOMPARE(priv()->refreshBackoffMs, 2000);
        QVERIFY(priv()->refreshDeadline.hasExpired());
    }

    void newTokenEndsTheWait()
    {
        m_client->setAccessToken(QStringLiteral("stale"));
        m_client->setRefreshToken(QStringLiteral("refresh-1"));
        m_refresh = [](const RecordedRequest &) { return ScriptedReply::json(503, {}); };
        QVERIFY(waitFor(m_client->get(QStringLiteral("/a"))));
        QVERIFY(waitFor(m_client->get(QStringLiteral("/a"))));
        QCOMPARE(priv()->refreshBackoffMs, 4000);
        QVERIFY(!priv()->refreshDeadline.hasExpired());

        m_client->setRefreshToken(QStringLiteral("refresh-9"));
        QVERIFY(priv()->refreshDeadline.hasExpired());
        QCOMPARE(priv()->refreshBackoffMs, 2000);
        auto future = m_client->get(QStringLiteral("/a"));
        QVERIFY(waitFor(future));
        QCOMPARE(m_server->countTo(kRefreshPath), 2);
        QCOMPARE(m_server->requestsTo(kRefreshPath).at(1).body, QByteArray(R"({"refreshToken":"refresh-9"})"));
    }

    void refusedRefresh_data()
    {
        QTest::addColumn<int>("status");
        QTest::newRow("400") << 400;
        QTest::newRow("401") << 401;
        QTest::newRow("403") << 403;
        QTest::newRow("404") << 404;
        QTest::newRow("499") << 499;
    }

    void refusedRefresh()
    {
        QFETCH(int, status);
        m_client->setAccessToken(QStringLiteral("stale"));
        m_client->setRefreshToken(QStringLiteral("refresh-1"));
        m_refresh = [](const RecordedRequest &) { return ScriptedReply::hold(); };
        QSignalSpy refreshed(m_client.get(), &NRRestClient::tokensRefreshed);
        QSignalSpy failed(m_client.get(), &NRRestClient::authenticationFailed);

        auto a = getExpecting401(QStringLiteral("/a"));
        auto b = getExpecting401(QStringLiteral("/b"));
        QVERIFY(waitUntil([&] { return m_server->countTo(kRefreshPath) == 1; }));
        int refreshIndex = -1;
        for (int i = 0; i < m_server->requests.size(); ++i)
            if (m_server->requests.at(i).path() == kRefreshPath)
                refreshIndex = i;
        m_server->answer(refreshIndex, ScriptedReply::json(status, errorBody(QStringLiteral("AUTH_REFRESH_INVALID"))));

        for (const auto &f : {a, b}) {
            QVERIFY(waitFor(f));
            QCOMPARE(f.resultCount(), 1);
            QCOMPARE(f.result().status, 401);
            QCOMPARE(f.result().error, QStringLiteral("Authentication failed: token refresh returned %1").arg(status));
            QVERIFY(f.result().data.isEmpty());
        }
        QCOMPARE(failed.size(), 1);
        QCOMPARE(refreshed.size(), 0);
        // The tokens stay until the owner reacts; no wait follows a refusal.
        QCOMPARE(m_client->accessToken(), QStringLiteral("stale"));
        QVERIFY(priv()->refreshDeadline.hasExpired());
        QVERIFY(logRecords(QStringLiteral("Token refresh got no usable answer; keeping the sign-in")).isEmpty());
    }

    void cancelledFutureGetsNoResult()
    {
        m_client->setAccessToken(QStringLiteral("stale"));
        m_client->setRefreshToken(QStringLiteral("refresh-1"));
        m_refresh = [](const RecordedRequest &) { return ScriptedReply::hold(); };
        auto a = getExpecting401(QStringLiteral("/a"));
        QVERIFY(waitUntil([&] { return m_server->countTo(kRefreshPath) == 1; }));
        auto b = m_client->get(QStringLiteral("/b"));
        auto c = m_client->get(QStringLiteral("/c"));
        b.cancel();
        m_server->answer(int(m_server->requests.size()) - 1, ScriptedReply::json(503, {}));
        QVERIFY(waitFor(a));
        QVERIFY(waitFor(c));
        QVERIFY(b.isFinished());
        QCOMPARE(b.resultCount(), 0);
        QCOMPARE(a.result().status, 503);
        QCOMPARE(c.result().status, 503);
        QCOMPARE(m_server->countTo("/api/v1/b"), 0);
    }

    void clearTokensDuringRefresh()
    {
        m_client->setAccessToken(QStringLiteral("stale"));
        m_client->setRefreshToken(QStringLiteral("refresh-1"));
        m_refresh = [](const RecordedRequest &) { return ScriptedReply::hold(); };
        QSignalSpy refreshed(m_client.get(), &NRRestClient::tokensRefreshed);
        QSignalSpy failed(m_client.get(), &NRRestClient::authenticationFailed);

        auto a = getExpecting401(QStringLiteral("/a"));
        QVERIFY(waitUntil([&] { return m_server->countTo(kRefreshPath) == 1; }));
        auto b = m_client->get(QStringLiteral("/b"));
        const quint64 generation = m_client->sessionGeneration();
        m_client->clearTokens();
        QCOMPARE(m_client->sessionGeneration(), generation + 1);
        QVERIFY(m_client->accessToken().isEmpty());

        for (const auto &f : {a, b}) {
            QVERIFY(waitFor(f));
            QCOMPARE(f.result().status, 401);
            QVERIFY(f.result().error.isEmpty());
        }
        QCOMPARE(m_server->requestsTo("/api/v1/a").size(), 2);
        QVERIFY(!m_server->requestsTo("/api/v1/a").at(1).hasHeader("Authorization"));
        QCOMPARE(m_server->requestsTo("/api/v1/b").size(), 1);
        QVERIFY(!m_server->requestsTo("/api/v1/b").at(0).hasHeader("Authorization"));

        // The abandoned refresh's success changes nothing.
        int refreshIndex = -1;
        for (int i = 0; i < m_server->requests.size(); ++i)
            if (m_server->requests.at(i).path() == kRefreshPath)
                refreshIndex = i;
        m_server->answer(refreshIndex, ScriptedReply::json(200, tokenBody("access-2", "refresh-2")));
        QTest::qWait(100);
        QCOMPARE(refreshed.size(), 0);
        QCOMPARE(failed.size(), 0);
        QVERIFY(m_client->accessToken().isEmpty());
        QVERIFY(!priv()->refreshInFlight);
    }

    void newAccessTokenDuringRefresh()
    {
        m_client->setAccessToken(QStringLiteral("stale"));
        m_client->setRefreshToken(QStringLiteral("refresh-1"));
        m_refresh = [](const RecordedRequest &) { return ScriptedReply::hold(); };
        QSignalSpy refreshed(m_client.get(), &NRRestClient::tokensRefreshed);

        auto a = getExpecting401(QStringLiteral("/a"));
        QVERIFY(waitUntil([&] { return m_server->countTo(kRefreshPath) == 1; }));
        auto b = m_client->get(QStringLiteral("/b"));
        m_validToken = "signed-in-again";
        m_client->setAccessToken(QStringLiteral("signed-in-again"));
        for (const auto &f : {a, b}) {
            QVERIFY(waitFor(f));
            QCOMPARE(f.result().status, 200);
        }
        QCOMPARE(m_server->requestsTo("/api/v1/a").at(1).header("Authorization"), QByteArray("Bearer signed-in-again"));

        // Those re-sent requests were not retries: a later 401 may refresh again.
        m_validToken = "access-3";
        m_refresh = [](const RecordedRequest &) { return ScriptedReply::json(200, tokenBody("access-3", "refresh-3")); };
        auto c = m_client->get(QStringLiteral("/c"));
        QVERIFY(waitFor(c));
        QCOMPARE(c.result().status, 200);
        QCOMPARE(refreshed.size(), 1);
        QCOMPARE(m_server->countTo(kRefreshPath), 2);
    }

    void replyFromBeforeSignOutIsDelivered()
    {
        m_client->setAccessToken(QStringLiteral("stale"));
        m_client->setRefreshToken(QStringLiteral("refresh-1"));
        m_holdOthers = true;
        auto a = m_client->get(QStringLiteral("/a"));
        QVERIFY(waitUntil([&] { return m_server->requests.size() == 1; }));
        m_client->clearTokens();
        // Signed in again before the old reply arrives.
        m_client->setAccessToken(QStringLiteral("fresh"));
        m_client->setRefreshToken(QStringLiteral("refresh-2"));
        m_server->answer(0, ScriptedReply::json(401, errorBody(QStringLiteral("AUTH_TOKEN_EXPIRED"))));
        QVERIFY(waitFor(a));
        QCOMPARE(a.result().status, 401);
        QVERIFY(a.result().error.isEmpty());
        QTest::qWait(20);
        QCOMPARE(m_server->countTo(kRefreshPath), 0);
    }

    void sameTokenChangesNothing()
    {
        m_client->setAccessToken(QStringLiteral("stale"));
        m_client->setRefreshToken(QStringLiteral("refresh-1"));
        m_refresh = [](const RecordedRequest &) { return ScriptedReply::hold(); };
        auto a = getExpecting401(QStringLiteral("/a"));
        QVERIFY(waitUntil([&] { return m_server->countTo(kRefreshPath) == 1; }));
        const quint64 generation = priv()->refreshGeneration;
        m_client->setAccessToken(QStringLiteral("stale"));
        m_client->setRefreshToken(QStringLiteral("refresh-1"));
        QCOMPARE(priv()->refreshGeneration, generation);
        QVERIFY(priv()->refreshInFlight);
        QVERIFY(!a.isFinished());
    }

    // ---- secrets and the log ---------------------------------------------------------------

    void secretsNeverReachTheLog()
    {
        const QStringList secrets{QStringLiteral("tok-SECRET-a1"), QStringLiteral("ref-SECRET-r1"),
                                  QStringLiteral("tok-SECRET-a2"), QStringLiteral("ref-SECRET-r2"),
                                  QStringLiteral("dev-SECRET-d"), QStringLiteral("agt-SECRET-g")};
        m_client->setAccessToken(secrets.at(0));
        m_client->setRefreshToken(secrets.at(1));
        m_client->setDeviceSecret(secrets.at(4));
        m_client->setAgentSecret(secrets.at(5));

        // A transient failure (the one path that logs), a refusal, then a success.
        m_refresh = [](const RecordedRequest &) { return ScriptedReply::json(503, {}); };
        QVERIFY(waitFor(m_client->get(QStringLiteral("/a"))));
        priv()->refreshDeadline = QDeadlineTimer();
        m_refresh = [](const RecordedRequest &) { return ScriptedReply::json(403, {}); };
        QVERIFY(waitFor(m_client->get(QStringLiteral("/a"))));
        m_refresh = [&secrets](const RecordedRequest &) {
            return ScriptedReply::json(200, tokenBody(secrets.at(2), secrets.at(3)));
        };
        m_validToken = secrets.at(2).toUtf8();
        auto last = m_client->post(QStringLiteral("/a"), {{QStringLiteral("password"), QStringLiteral("pw-SECRET")}});
        QVERIFY(waitFor(last));
        QCOMPARE(last.result().status, 200);
        m_client->clearTokens();

        QFile log(m_logPath);
        QVERIFY(log.open(QIODevice::ReadOnly));
        const QByteArray text = log.readAll();
        QVERIFY(!text.isEmpty());
        QVERIFY2(!text.contains("SECRET"), text.constData());
    }
};

QTEST_GUILESS_MAIN(TestRestClient)
#include "tst_rest_client.moc"
