// Single sign-on through the browser: the loopback listener answered byte for
// byte, the flow against the reference server's identity-provider stand-in
// with a fake browser on PATH that follows the pages with curl, and the
// browser sign-out.

#include "App/NRTesselApp.h"
#include "Console/NROidcDesktopFlow.h"
#include "NRSignInTestKit.h"
#include "NRTestLog.h"
#include "NRTestServer.h"
#include "Norvik/Core/NRConfig.h"
#include "Norvik/Core/NRCredentialStore.h"
#include "Norvik/Core/NRLogger.h"
#include "Norvik/Network/NRRestClient.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>

#include <memory>
#include <vector>

using Norvik::Core::NRConfig;
using Norvik::Core::NRLogger;
using Norvik::Network::NRRestClient;
using namespace Norvik::Tessel;
using namespace NRSignInTestKit;
using State = NROidcDesktopFlow::State;

namespace {

// Sends `request` (in pieces with a pause between them) to the sign-in
// listener and returns the whole answer.
QByteArray exchange(const QList<QByteArray> &pieces, quint16 port = NROidcDesktopFlow::kLoopbackPort)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(5000))
        return "<no connection>";
    for (const QByteArray &piece : pieces) {
        socket.write(piece);
        socket.flush();
        QTest::qWait(50);
    }
    // The listener answers from this thread's event loop: wait with it
    // running, or a loaded machine leaves the request unread until the end.
    QByteArray answer;
    (void)QTest::qWaitFor([&] {
        answer += socket.readAll();
        return socket.state() != QAbstractSocket::ConnectedState;
    }, 10000);
    return answer + socket.readAll();
}

QByteArray get(const QString &target)
{
    return exchange({"GET " + target.toUtf8() + " HTTP/1.1\r\nHost: 127.0.0.1:7777\r\nUser-Agent: test\r\n\r\n"});
}

QByteArray bodyOf(const QByteArray &answer)
{
    return answer.mid(answer.indexOf("\r\n\r\n") + 4);
}

} // namespace

class TestSignInBrowser : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_logPath;
    QString m_browserLog;
    NRTestServer m_server;
    QString m_issuer;

    void setBrowser(const char *mode) { qputenv("NR_FAKE_BROWSER_MODE", mode); }

    QStringList browserCalls() const
    {
        QFile file(m_browserLog);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    NRTestServer::Reply idp(const QJsonObject &behaviour)
    {
        return m_server.post(QStringLiteral("/test/idp"), behaviour, NRTestServer::bearer(m_server.adminToken()));
    }

    // The authorize address the fake browser was given last.
    QUrl lastAuthorizeUrl() const
    {
        const QStringList calls = browserCalls();
        return calls.isEmpty() ? QUrl() : QUrl(calls.last().section(QLatin1Char(' '), 2));
    }

private Q_SLOTS:
    void initTestCase()
    {
        QCoreApplication::setOrganizationName(QStringLiteral("Norvik"));
        QCoreApplication::setApplicationName(QStringLiteral("Norvik Tessel"));
        m_logPath = m_dir.filePath(QStringLiteral("test.log"));
        QVERIFY(NRLogger::instance()->setLogFile(m_logPath));
        QVERIFY2(m_server.start(), qPrintable(m_server.output()));
        m_issuer = idp({}).data().value(QStringLiteral("issuer")).toString();
        QVERIFY(m_issuer.startsWith(QStringLiteral("http://127.0.0.1:")));

        // "chromium" and "xdg-open" on PATH: record the call; follow the
        // address with curl (redirects included) when told to, its blanks
        // encoded as a browser does.
        const QString bin = m_dir.filePath(QStringLiteral("bin"));
        QDir().mkpath(bin);
        m_browserLog = m_dir.filePath(QStringLiteral("browser.log"));
        const QByteArray script = "#!/bin/sh\nurl=\"\"\nfor a in \"$@\"; do url=\"$a\"; done\n"
                                  "printf '%s %s\\n' \"$(basename \"$0\")\" \"$*\" >> \"" + m_browserLog.toUtf8() + "\"\n"
                                  "if [ \"$NR_FAKE_BROWSER_MODE\" = follow ]; then\n"
                                  "  url=$(printf '%s' \"$url\" | sed 's/ /%20/g')\n"
                                  "  curl -s -L -o /dev/null --max-time 30 \"$url\" >/dev/null 2>&1 &\nfi\nexit 0\n";
        for (const char *name : {"chromium", "xdg-open"}) {
            QFile file(bin + QLatin1Char('/') + QLatin1String(name));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(script);
            file.close();
            file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther);
        }
        qputenv("PATH", bin.toUtf8() + ":" + qgetenv("PATH"));
        NRTesselApp::setAccountServiceUrlForTest(m_issuer);
    }

    void init()
    {
        QFile::remove(m_browserLog);
        setBrowser("record");
        idp({{"enabled", false}, {"signIn", ""}, {"error", ""}, {"discovery", true}, {"tokenError", false}});
    }

    // The authorize address: items in order, PKCE and random values of the
    // right length; the listener on 127.0.0.1:7777.
    void authorizeAddress()
    {
        NROidcDesktopFlow flow(nullptr);
        QSignalSpy states(&flow, &NROidcDesktopFlow::stateChanged);
        flow.start(m_issuer + QStringLiteral("//"), QStringLiteral("tessel-desktop-prod"),
                   QStringLiteral("openid profile email memberships:read"));
        QCOMPARE(flow.state(), State::AwaitingBrowser);
        QTRY_VERIFY_WITH_TIMEOUT(!browserCalls().isEmpty(), 10000);
        QVERIFY(browserCalls().first().startsWith(QStringLiteral("chromium --incognito ")));
        const QUrl url = lastAuthorizeUrl();
        QCOMPARE(url.toString(QUrl::RemoveQuery), m_issuer + QStringLiteral("/oauth2/authorize"));
        const QUrlQuery query(url);
        QStringList keys;
        for (const auto &item : query.queryItems())
            keys << item.first;
        QCOMPARE(keys, (QStringList{"client_id", "response_type", "redirect_uri", "scope", "state", "nonce",
                                    "code_challenge", "code_challenge_method"}));
        QCOMPARE(query.queryItemValue("redirect_uri", QUrl::FullyDecoded), QStringLiteral("http://127.0.0.1:7777/callback"));
        QCOMPARE(query.queryItemValue("scope", QUrl::FullyDecoded), QStringLiteral("openid profile email memberships:read"));
        QCOMPARE(query.queryItemValue("state").size(), 22);
        QCOMPARE(query.queryItemValue("nonce").size(), 22);
        QCOMPARE(query.queryItemValue("code_challenge").size(), 43);
        QCOMPARE(query.queryItemValue("code_challenge_method"), QStringLiteral("S256"));
        QCOMPARE(NROidcDesktopFlow::randomString(32).size(), 43);
        QVERIFY(!NROidcDesktopFlow::randomString(16).contains(QLatin1Char('=')));
        // RFC 7636 appendix B.
        QCOMPARE(NROidcDesktopFlow::codeChallenge(QStringLiteral("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk")),
                 QStringLiteral("E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"));
        flow.cancel();
        QCOMPARE(flow.state(), State::Idle);
    }

    // Everything but the browser's own redirect: favicon, POST, bad request
    // lines, split heads, wrong-state callbacks; then the real one with markup
    // in its error is shown escaped and ends the sign-in.
    void loopbackListener()
    {
        NROidcDesktopFlow flow(nullptr);
        QSignalSpy failed(&flow, &NROidcDesktopFlow::loginFailed);
        flow.start(m_issuer, QStringLiteral("tessel-desktop-prod"), QStringLiteral("openid"));
        QTRY_VERIFY_WITH_TIMEOUT(!browserCalls().isEmpty(), 10000);
        const QString state = QUrlQuery(lastAuthorizeUrl()).queryItemValue(QStringLiteral("state"));

        const QByteArray notFound("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        const QByteArray badRequest("HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain; charset=utf-8\r\n"
                                    "Content-Length: 11\r\nConnection: close\r\n\r\nBad request");
        QCOMPARE(get(QStringLiteral("/favicon.ico")), notFound);
        // Only the exact callback path is the callback.
        QCOMPARE(get(QStringLiteral("/callbackEVIL?state=") + state), notFound);
        QCOMPARE(get(QStringLiteral("/callback/x?state=") + state), notFound);
        // Refusals say so in their status; their text stays.
        QCOMPARE(exchange({"POST /callback?code=x HTTP/1.1\r\nContent-Length: 0\r\n\r\n"}),
                 QByteArray("HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain; charset=utf-8\r\n"
                            "Content-Length: 18\r\nConnection: close\r\n\r\nMethod not allowed"));
        QCOMPARE(exchange({"NOSPACES\r\n\r\n"}), badRequest);
        // Any page may point the browser here: without this sign-in's state
        // neither an error nor a code ends it.
        QCOMPARE(get(QStringLiteral("/callback?error=access_denied&state=other")), badRequest);
        QCOMPARE(get(QStringLiteral("/callback?code=abc")), badRequest);
        // A head over the cap is refused without waiting for its end.
        QCOMPARE(exchange({"GET /callback?x=" + QByteArray(NROidcDesktopFlow::kMaxRequestHeadBytes, 'a')}), badRequest);
        QCOMPARE(failed.count(), 0);
        QCOMPARE(flow.state(), State::AwaitingBrowser);

        // The real redirect, its head split in three pieces, with markup in
        // its error value.
        const QByteArray target = "/callback?error=%3Cscript%3Ealert(1)%3C%2Fscript%3E&state=" + state.toUtf8();
        const QByteArray answer = exchange({"GET " + target.left(20), target.mid(20) + " HTTP/1.1\r\nHost: x\r\n",
                                            "Referer: http://idp/page?secret=1\r\n\r\n"});
        QVERIFY(answer.startsWith("HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\n"));
        QVERIFY(!bodyOf(answer).contains("<script>alert"));
        QVERIFY(bodyOf(answer).contains("&lt;script&gt;alert(1)&lt;/script&gt;"));
        QCOMPARE(failed.count(), 1);
        QCOMPARE(failed.first().first().toString(), QStringLiteral("Vestra returned error: <script>alert(1)</script>"));
        QCOMPARE(flow.state(), State::Failed);
        const auto requests = nrLogContexts(m_logPath, QStringLiteral("Loopback HTTP request"));
        QVERIFY(!requests.isEmpty());
        QCOMPARE(requests.last().value(QStringLiteral("target")).toString(), QStringLiteral("/callback"));
        QCOMPARE(requests.last().value(QStringLiteral("referer")).toString(), QStringLiteral("http://idp/page"));
        // The listener is gone.
        QTRY_COMPARE_WITH_TIMEOUT(get(QStringLiteral("/callback")), QByteArray("<no connection>"), 10000);
    }

    // Idle connections neither pile up nor stay: past the cap a connection is
    // closed at once, and each one is closed when its read time ends; the
    // browser's redirect then still gets through.
    void loopbackConnectionLimits()
    {
        NROidcDesktopFlow flow(nullptr);
        QSignalSpy failed(&flow, &NROidcDesktopFlow::loginFailed);
        flow.start(m_issuer, QStringLiteral("tessel-desktop-prod"), QStringLiteral("openid"));
        QTRY_VERIFY_WITH_TIMEOUT(!browserCalls().isEmpty(), 10000);
        const QString state = QUrlQuery(lastAuthorizeUrl()).queryItemValue(QStringLiteral("state"));

        std::vector<std::unique_ptr<QTcpSocket>> idle;
        const auto connected = [&] {
            int n = 0;
            for (const auto &socket : idle)
                n += socket->state() == QAbstractSocket::ConnectedState ? 1 : 0;
            return n;
        };
        QElapsedTimer sinceFirst;
        sinceFirst.start();
        for (int i = 0; i < NROidcDesktopFlow::kMaxLoopbackConnections + 4; ++i) {
            idle.push_back(std::make_unique<QTcpSocket>());
            idle.back()->connectToHost(QHostAddress::LocalHost, NROidcDesktopFlow::kLoopbackPort);
            QVERIFY(idle.back()->waitForConnected(5000));
            QTest::qWait(20); // the listener takes each one in turn
        }
        // The four over the cap are closed by the listener; the others wait.
        QTRY_COMPARE_WITH_TIMEOUT(connected(), NROidcDesktopFlow::kMaxLoopbackConnections, 5000);
        for (int i = 0; i < NROidcDesktopFlow::kMaxLoopbackConnections; ++i)
            QCOMPARE(idle.at(i)->state(), QAbstractSocket::ConnectedState);
        QVERIFY(sinceFirst.elapsed() < NROidcDesktopFlow::kLoopbackReadTimeoutMs);
        QCOMPARE(nrLogContexts(m_logPath, QStringLiteral("Loopback connection refused: too many open connections")).size(), 1);

        // Past the read time every idle one is closed without an answer.
        QTRY_COMPARE_WITH_TIMEOUT(connected(), 0, NROidcDesktopFlow::kLoopbackReadTimeoutMs + 10000);
        QVERIFY(sinceFirst.elapsed() >= NROidcDesktopFlow::kLoopbackReadTimeoutMs);
        for (const auto &socket : idle)
            QVERIFY(socket->readAll().isEmpty());
        QCOMPARE(failed.count(), 0);

        const QByteArray answer = get(QStringLiteral("/callback?error=access_denied&state=") + state);
        QVERIFY2(answer.startsWith("HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\n"), answer.left(80).constData());
        QCOMPARE(failed.count(), 1);
        QCOMPARE(failed.first().first().toString(), QStringLiteral("Vestra returned error: access_denied"));
    }

    void portTaken()
    {
        QTcpServer holder;
        QVERIFY(holder.listen(QHostAddress::LocalHost, NROidcDesktopFlow::kLoopbackPort));
        NROidcDesktopFlow flow(nullptr);
        QSignalSpy failed(&flow, &NROidcDesktopFlow::loginFailed);
        flow.start(m_issuer, QStringLiteral("tessel-desktop-prod"), QStringLiteral("openid"));
        QCOMPARE(flow.state(), State::Failed);
        QCOMPARE(failed.count(), 1);
        QVERIFY(failed.first().first().toString().startsWith(QStringLiteral("Could not bind loopback listener on port 7777: ")));
        QTest::qWait(200);
        QVERIFY(browserCalls().isEmpty());
    }

    // The whole road: hosted server, browser sign-in at the stand-in, ID token
    // traded at the server, tokens and ID token in the keyring; then the
    // sign-out opens the end-session page with the hint and the browser comes
    // back to the sign-out listener.
    void singleSignOnEndToEnd()
    {
        const Account account = makeAccount(m_server, QStringLiteral("sso-user@test.local"), false, true);
        idp({{"enabled", true}, {"signIn", account.email}});
        setBrowser("follow");
        NRConfig::instance()->setValue(QStringLiteral("server.url"), m_server.baseUrl());
        NRTesselApp app;
        app.initialize();
        QTRY_COMPARE_WITH_TIMEOUT(app.deploymentMode(), QStringLiteral("saas"), 30000);
        QSignalSpy success(&app, &NRTesselApp::loginSuccess);
        QSignalSpy ssoStates(&app, &NRTesselApp::ssoStateChanged);
        app.login(account.email, QStringLiteral("ignored"), true);
        QVERIFY(success.wait(60000) || success.count() == 1);
        QCOMPARE(app.controllerState(), 2);
        QCOMPARE(app.username(), account.email);
        QCOMPARE(app.ssoState(), QStringLiteral("idle"));
        QVERIFY(ssoStates.count() >= 4);
        const QByteArray idToken = keyring(QStringLiteral("auth.vestraIdToken"));
        QCOMPARE(idToken.count('.'), 2);
        QVERIFY(!keyring(QStringLiteral("auth.accessToken")).isEmpty());
        QVERIFY(!configText().contains(idToken));

        QSignalSpy completed(app.ssoFlow(), &NROidcDesktopFlow::signOutCompleted);
        app.logout();
        QCOMPARE(app.controllerState(), 0);
        QVERIFY(completed.wait(30000) || completed.count() == 1);
        QVERIFY(keyring(QStringLiteral("auth.vestraIdToken")).isNull());
        const QJsonArray logouts = m_server.get(QStringLiteral("/test/idp/logouts"),
                                                NRTestServer::bearer(m_server.adminToken()))
                                       .body.value(QStringLiteral("data")).toArray();
        QVERIFY(!logouts.isEmpty());
        const QJsonObject last = logouts.last().toObject();
        QCOMPARE(last.value(QStringLiteral("id_token_hint")).toString(), QString::fromUtf8(idToken));
        QCOMPARE(last.value(QStringLiteral("client_id")).toString(), QStringLiteral("tessel-desktop-prod"));
        QVERIFY(last.value(QStringLiteral("post_logout_redirect_uri")).toString().endsWith(QStringLiteral("/logout-callback")));
        QCOMPARE(nrLogContexts(m_logPath, QStringLiteral("Sign-out callback received \u2014 emitting completion")).size() >= 1, true);
    }

    // Failures of the road: the browser comes back with an error, the token
    // endpoint fails.
    void singleSignOnFailures_data()
    {
        QTest::addColumn<QJsonObject>("behaviour");
        QTest::addColumn<QString>("reason");
        QTest::newRow("access denied") << QJsonObject{{"error", "access_denied"}} << "Vestra returned error: access_denied";
        QTest::newRow("token endpoint error")
            << QJsonObject{{"signIn", "nobody@test.local"}, {"tokenError", true}} << "Vestra token exchange HTTP error: ";
        QTest::newRow("unknown account at the server")
            << QJsonObject{{"enabled", true}, {"signIn", "nobody@test.local"}} << "Tessel rejected id_token: HTTP 401 ";
    }

    void singleSignOnFailures()
    {
        QFETCH(QJsonObject, behaviour);
        QFETCH(QString, reason);
        idp(behaviour);
        setBrowser("follow");
        NRRestClient rest;
        rest.setBaseUrl(m_server.apiUrl());
        NROidcDesktopFlow flow(&rest);
        QSignalSpy failed(&flow, &NROidcDesktopFlow::loginFailed);
        flow.start(m_issuer, QStringLiteral("tessel-desktop-prod"), QStringLiteral("openid"));
        QVERIFY(failed.wait(60000) || failed.count() == 1);
        QVERIFY2(failed.first().first().toString().startsWith(reason), qPrintable(failed.first().first().toString()));
        QCOMPARE(flow.state(), State::Failed);
    }

    // The stand-in's token endpoint: one use per code, the verifier must match.
    void tokenEndpointChecksTheVerifier()
    {
        idp({{"signIn", "x@test.local"}});
        QNetworkAccessManager network;
        network.setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
        const QString verifier = NROidcDesktopFlow::randomString(32);
        QUrl authorize(m_issuer + QStringLiteral("/oauth2/authorize"));
        authorize.setQuery(QStringLiteral("client_id=tessel-desktop-prod&response_type=code&redirect_uri=http%3A%2F%2F127.0.0.1%3A7777%2Fcallback"
                                          "&scope=openid&state=s&nonce=n&code_challenge_method=S256&code_challenge=")
                           + NROidcDesktopFlow::codeChallenge(verifier));
        QNetworkReply *reply = network.get(QNetworkRequest(authorize));
        QTRY_VERIFY_WITH_TIMEOUT(reply->isFinished(), 30000);
        QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 302);
        const QString code = QUrlQuery(QUrl(QString::fromUtf8(reply->rawHeader("Location")))).queryItemValue(QStringLiteral("code"));
        QVERIFY(!code.isEmpty());
        const auto redeem = [&](const QString &v) {
            QNetworkRequest request(QUrl(m_issuer + QStringLiteral("/oauth2/token")));
            request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/x-www-form-urlencoded"));
            QNetworkReply *r = network.post(request, QStringLiteral("grant_type=authorization_code&code=%1&redirect_uri="
                                                                    "http%3A%2F%2F127.0.0.1%3A7777%2Fcallback&client_id=tessel-desktop-prod&code_verifier=%2")
                                                         .arg(code, v)
                                                         .toUtf8());
            (void)QTest::qWaitFor([r] { return r->isFinished(); }, 30000);
            return r->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        };
        QCOMPARE(redeem(NROidcDesktopFlow::randomString(32)), 400);
        QCOMPARE(redeem(verifier), 400); // used up by the failed attempt
    }

    // Sign-out without a working discovery, and a browser that never comes back.
    void signOutFallbacks()
    {
        idp({{"discovery", false}});
        NROidcDesktopFlow flow(nullptr);
        flow.setTimeoutsForTest(NROidcDesktopFlow::kSignInTimeoutMs, 300);
        QSignalSpy completed(&flow, &NROidcDesktopFlow::signOutCompleted);
        flow.signOut(m_issuer, QStringLiteral("tessel-desktop-prod"), QString());
        QVERIFY(completed.wait(10000) || completed.count() == 1);
        const QStringList calls = browserCalls();
        QCOMPARE(calls.size(), 1);
        QVERIFY(calls.first().startsWith(QStringLiteral("xdg-open ")));
        const QUrl opened(calls.first().section(QLatin1Char(' '), 1));
        QCOMPARE(opened.toString(QUrl::RemoveQuery), m_issuer + QStringLiteral("/oauth2/logout"));
        QVERIFY(!QUrlQuery(opened).hasQueryItem(QStringLiteral("id_token_hint")));
        QCOMPARE(nrLogContexts(m_logPath, QString::fromUtf8("Sign-out timeout \u2014 assuming Vestra processed and emitting completion")).size() >= 1,
                 true);
        QTest::qWait(400);
        QCOMPARE(completed.count(), 1);
    }
};

QTEST_MAIN(TestSignInBrowser)
#include "tst_signin_browser.moc"
