// The console sign-in of the application object against the reference server:
// password and two-factor sign-in, the saved sign-in, token storage in the
// keyring, the token refresh, sign-out, change of server and password change.

#include "App/NRSavedSignInCheck.h"
#include "App/NRTesselApp.h"
#include "Console/NRAuthController.h"
#include "Console/NRSettingsManager.h"
#include "NRSignInTestKit.h"
#include "NRTestLog.h"
#include "NRTestServer.h"
#include "Norvik/Core/NRConfig.h"
#include "ScriptedHttpServer.h"
#include "Norvik/Core/NRCredentialStore.h"
#include "Norvik/Core/NRLogger.h"
#include "Norvik/Network/NRLogoutCourier.h"
#include "Norvik/Network/NRRestClient.h"

#include <QPromise>

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTranslator>
#include <QTest>

using Norvik::Core::NRConfig;
using Norvik::Core::NRCredentialStore;
using Norvik::Core::NRLogger;
using Norvik::Hub::NRSettingsManager;
using namespace Norvik::Tessel;
using namespace NRSignInTestKit;

namespace {

// A language of the settings texts only, marked so that a test sees which
// texts were translated again.
class NRMarkingTranslator : public QTranslator
{
public:
    // Returns a null string for every context except the settings manager's, so only the settings
    // texts come out marked and any other text is left as it is. Each settings text comes back
    // with "[marked] " in front, so a test can tell a text that was translated again from one kept
    // from before.
    QString translate(const char *context, const char *source, const char *, int) const override
    {
        if (QLatin1String(context) != QLatin1String("Norvik::Hub::NRSettingsManager"))
            return {};
        return QStringLiteral("[marked] ") + QString::fromUtf8(source);
    }
    // No translation file is loaded into this translator, so it reports false here to be taken as
    // one that holds texts.
    bool isEmpty() const override { return false; }
};

// While this lives the marking language is switched on.
struct NRMarkedLanguage
{
    // Installing a translator makes Qt send a language-change event, and removing it in the
    // destructor sends another. A block that holds one of these therefore sees the marked texts
    // only for as long as the block lasts.
    NRMarkedLanguage() { QCoreApplication::installTranslator(&translator); }
    ~NRMarkedLanguage() { QCoreApplication::removeTranslator(&translator); }
    NRMarkingTranslator translator;
};

} // namespace

// One reference server is started for the whole run and shared by every test function. Each
// function makes fresh accounts on it and builds its own application object. Log entries are read
// back from a file in a temporary directory to check what the application did.
class TestSignInApp : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // The log file that nrLogContexts reads. Tests count the entries of a given message in it to
    // see which path the application took.
    QString m_logPath;
    // Started once in initTestCase, except in the child process, where the parent's server address
    // arrives through the environment.
    NRTestServer m_server;
    // The server keeps its users from one test to the next, so this counter keeps every new
    // account's email unique.
    int m_accounts = 0;

    QString nextEmail() { return QStringLiteral("tech%1@test.local").arg(++m_accounts); }

    // An application object on the test server, its kind of server known.
    std::unique_ptr<NRTesselApp> makeApp(const QString &serverUrl = QString())
    {
        // The address is written to the configuration before the application object exists, so
        // initialize() reads it. With no argument the shared server is used; other tests pass a
        // scripted or short-lived server here.
        NRConfig::instance()->setValue(QStringLiteral("server.url"), serverUrl.isEmpty() ? m_server.baseUrl() : serverUrl);
        auto app = std::make_unique<NRTesselApp>();
        // initialize() also starts the check of any saved sign-in. That is why init() clears the
        // keyring, and why some tests see controllerState 1 right after this call.
        app->initialize();
        return app;
    }

    // Waits up to 30 s for either outcome and succeeds only if exactly one loginSuccess arrived. A
    // failure text is printed so a broken sign-in shows its cause in the test output.
    static bool signIn(NRTesselApp &app, const Account &account, bool remember)
    {
        QSignalSpy done(&app, &NRTesselApp::loginSuccess);
        QSignalSpy failed(&app, &NRTesselApp::loginFailed);
        app.login(account.email, account.password, remember);
        (void)QTest::qWaitFor([&] { return done.count() + failed.count() > 0; }, 30000);
        if (!failed.isEmpty())
            qWarning("sign-in failed: %s", qPrintable(failed.first().first().toString()));
        return done.count() == 1;
    }

    // Always signs in with remember set. If no failure arrives within 30 s it returns a
    // placeholder instead of an error text, so the QCOMPARE that follows shows what went wrong.
    static QString failureOf(NRTesselApp &app, const QString &email, const QString &password)
    {
        QSignalSpy failed(&app, &NRTesselApp::loginFailed);
        app.login(email, password, true);
        if (!failed.wait(30000))
            return QStringLiteral("<no failure>");
        return failed.first().first().toString();
    }

    // The number of entries the log file holds for this message.
    int logCount(const QString &msg) const { return int(nrLogContexts(m_logPath, msg).size()); }

private Q_SLOTS:
    // The organization and application names are set before any configuration or keyring access.
    void initTestCase()
    {
        QCoreApplication::setOrganizationName(QStringLiteral("Norvik"));
        QCoreApplication::setApplicationName(QStringLiteral("Norvik Tessel"));
        // The log goes to the temporary directory, so each run starts with an empty log.
        m_logPath = m_dir.filePath(QStringLiteral("test.log"));
        QVERIFY(NRLogger::instance()->setLogFile(m_logPath));
        // A child process started by withoutSecretServiceTheSignInStaysInMemory uses the parent's
        // server and must not start one of its own.
        if (!qEnvironmentVariableIsSet("NR_SIGNIN_CHILD_SERVER"))
            QVERIFY2(m_server.start(), qPrintable(m_server.output()));
    }

    // An empty set of timings puts back the normal retry timings after savedSignInBacksOff
    // shortened them. The three token secrets are removed so that a sign-in remembered by an
    // earlier test does not sign in the next application object on its own.
    void init()
    {
        NRTesselApp::setSignInTimingsForTest({});
        NRCredentialStore vault;
        for (const char *key : {"auth.accessToken", "auth.refreshToken", "auth.vestraIdToken"})
            vault.removeSecret(QLatin1String(key));
    }

    // An empty server address is refused before any request is made. The error text changes once,
    // loginFailed is never emitted, and the state stays signed out (0).
    void emptyServerAddress()
    {
        NRTesselApp empty;
        empty.initialize();
        empty.setServerUrl(QString());
        QSignalSpy failed(&empty, &NRTesselApp::loginFailed);
        QSignalSpy errorChanged(&empty, &NRTesselApp::loginErrorChanged);
        empty.login(QStringLiteral("a@b"), QStringLiteral("x"), true);
        QCOMPARE(empty.loginError(), QStringLiteral("The server address is not set. Enter it in Settings."));
        QCOMPARE(errorChanged.count(), 1);
        QCOMPARE(failed.count(), 0);
        QCOMPARE(empty.controllerState(), 0);
    }

    // The "sso" row signs in with the right password to an account that may only use single
    // sign-on. Its refusal therefore comes from the account's options and not from the password.
    void passwordSignIn_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("error");
        QTest::newRow("good") << "good" << QString();
        QTest::newRow("wrong password") << "wrong" << "Could not sign in. The email or password is incorrect.";
        QTest::newRow("single sign-on only")
            << "sso" << "Could not sign in. This server signs in with Norvik Single Sign-On, not a password.";
    }

    // The states seen here are 0 for signed out, 1 while the sign-in is out and 2 once signed in.
    void passwordSignIn()
    {
        QFETCH(QString, kind);
        QFETCH(QString, error);
        // Only the "sso" row asks the server to make the account single sign-on only.
        const Account account = makeAccount(m_server, nextEmail(), false, kind == QLatin1String("sso"));
        auto app = makeApp();
        QSignalSpy states(app.get(), &NRTesselApp::controllerStateChanged);
        if (kind == QLatin1String("good")) {
            QVERIFY(signIn(*app, account, true));
            QCOMPARE(app->controllerState(), 2);
            QVERIFY(app->isAuthenticated());
            QCOMPARE(app->username(), account.email);
            QCOMPARE(app->userRole(), QStringLiteral("Technician"));
            QCOMPARE(app->userId(), account.id);
            // The state changes start with 1 and end with 2, so the application passes through the
            // pending state before it is signed in.
            QCOMPARE(states.first().first().toInt(), 1);
            QCOMPARE(states.last().first().toInt(), 2);
            return;
        }
        // Only the "wrong" row sends a bad password; the "sso" row sends the correct one.
        const QString password = kind == QLatin1String("wrong") ? QStringLiteral("not-it") : account.password;
        QCOMPARE(failureOf(*app, account.email, password), error);
        QCOMPARE(app->loginError(), error);
        QCOMPARE(app->controllerState(), 0);
    }

    // Good, wrong, expired and locked second steps; the remember choice given
    // to login applies when the code is accepted.
    void twoFactor()
    {
        // The account is made with an authenticator secret, so the password step alone does not
        // sign it in.
        const Account account = makeAccount(m_server, nextEmail(), true);
        auto app = makeApp();
        NRAuthController *auth = app->authController();
        QSignalSpy challenged(auth, &NRAuthController::stateChanged);
        app->login(account.email, account.password, false);
        // The password was accepted and a code is now asked for. The state stays at 0 and no error
        // is set, because the user is not signed in until the code is accepted.
        QTRY_VERIFY_WITH_TIMEOUT(auth->challenged(), 30000);
        QCOMPARE(auth->userId(), account.id);
        QCOMPARE(app->controllerState(), 0);
        QVERIFY(app->loginError().isEmpty());

        QSignalSpy failed(app.get(), &NRTesselApp::loginFailed);
        // wrongCode differs from the codes of the current 30-second step and the steps either side
        // of it. The server cannot accept it, even near the edge of a step.
        auth->verify(wrongCode(account));
        QVERIFY(failed.wait(30000));
        QCOMPARE(failed.last().first().toString(), QStringLiteral("Could not verify the code. The code is incorrect."));
        // The challenge stays open after a wrong code, so the user can try again.
        QVERIFY(auth->challenged());

        // A test endpoint of the reference server ends the open challenge. After that even the
        // current code is refused with the timed-out text.
        m_server.post(QStringLiteral("/test/2fa/expire"), QJsonObject{{QStringLiteral("userId"), account.id}},
                      NRTestServer::bearer(m_server.adminToken()));
        auth->verify(currentCode(account));
        QVERIFY(failed.wait(30000));
        QCOMPARE(failed.last().first().toString(),
                 QStringLiteral("Could not verify the code. The sign-in has timed out. Start again with your email and "
                                "password."));

        // Remembered this time: the tokens go to the keyring once the code is in.
        app->login(account.email, account.password, true);
        // Waits until the new challenge is open, no code is being checked and the state is back at
        // 0. Without this wait the verify below could overlap the end of the earlier attempt.
        QTRY_VERIFY_WITH_TIMEOUT(auth->challenged() && !auth->isVerifying() && app->controllerState() == 0, 30000);
        QSignalSpy success(app.get(), &NRTesselApp::loginSuccess);
        auth->verify(currentCode(account));
        QVERIFY(success.wait(30000));
        QCOMPARE(app->controllerState(), 2);
        QCOMPARE(app->username(), account.email);
        // The remember choice comes from the second login, which passed true; the first attempt
        // passed false.
        QVERIFY(app->rememberMe());
        QVERIFY(!keyring(QStringLiteral("auth.accessToken")).isEmpty());
        QCOMPARE(logCount(QStringLiteral("2FA login successful")) >= 1, true);
    }

    // The code step presents the challenge its password step opened: wrong
    // codes sent by someone who knows only the user id do not lock it, and
    // the user's own code still signs in.
    void twoFactorStepsWithoutTheChallengeDoNotLockIt()
    {
        const Account account = makeAccount(m_server, nextEmail(), true);
        auto app = makeApp();
        NRAuthController *auth = app->authController();
        app->login(account.email, account.password, false);
        QTRY_VERIFY_WITH_TIMEOUT(auth->challenged(), 30000);
        // Eight bad codes are sent straight to the server without the challenge the password step
        // opened. Each is refused with 401. That is more than the five wrong codes through the app
        // that lock the account in the next test.
        for (int i = 0; i < 8; ++i) {
            const auto stray = m_server.post(QStringLiteral("/auth/2fa/login-verify"),
                                             QJsonObject{{QStringLiteral("userId"), account.id},
                                                         {QStringLiteral("totpToken"), wrongCode(account)}});
            QCOMPARE(stray.status, 401);
        }
        QSignalSpy success(app.get(), &NRTesselApp::loginSuccess);
        QSignalSpy failed(app.get(), &NRTesselApp::loginFailed);
        // The app's own verify still carries the challenge, so the current code is accepted
        // despite the bad codes above.
        auth->verify(currentCode(account));
        QVERIFY(success.wait(30000));
        QCOMPARE(failed.count(), 0);
        QCOMPARE(app->controllerState(), 2);
        QCOMPARE(app->userId(), account.id);
    }

    // Five wrong codes through the app lock two-factor sign-in. After that, even the right
    // password is refused with the account-locked text.
    void twoFactorLocksAfterRepeatedWrongCodes()
    {
        const Account account = makeAccount(m_server, nextEmail(), true);
        auto app = makeApp();
        NRAuthController *auth = app->authController();
        app->login(account.email, account.password, true);
        QTRY_VERIFY_WITH_TIMEOUT(auth->challenged(), 30000);
        QSignalSpy failed(app.get(), &NRTesselApp::loginFailed);
        // Each verify waits for its failure before the next is sent, so exactly five checks reach
        // the server.
        for (int i = 0; i < 5; ++i) {
            auth->verify(wrongCode(account));
            QVERIFY(failed.wait(30000));
        }
        QCOMPARE(failed.last().first().toString(),
                 QStringLiteral("Could not verify the code. Two-factor sign-in is locked after too many wrong codes. Try "
                                "again in a few minutes."));
        QCOMPARE(failureOf(*app, account.email, account.password),
                 QStringLiteral("Could not sign in. The account is locked after too many failed attempts. Try again in "
                                "a few minutes."));
    }

    // Remembered tokens live in the keyring and never in config.ini; a sign-in
    // that is not remembered removes what an earlier one stored.
    void tokensGoToTheKeyringOnly()
    {
        const Account account = makeAccount(m_server, nextEmail());
        auto app = makeApp();
        QVERIFY(signIn(*app, account, true));
        // Both tokens must be in the keyring. The stored access token is the one the REST client
        // is using, and neither token may appear in the text of config.ini.
        const QByteArray access = keyring(QStringLiteral("auth.accessToken"));
        const QByteArray refresh = keyring(QStringLiteral("auth.refreshToken"));
        QVERIFY(!access.isEmpty() && !refresh.isEmpty());
        QCOMPARE(QString::fromUtf8(access), app->restClient()->accessToken());
        QVERIFY(!configText().contains(access));
        QVERIFY(!configText().contains(refresh));

        // The next start takes the stored sign-in and checks it.
        app.reset();
        auto again = makeApp();
        // The check of the stored token starts during initialize(), so the state is already 1
        // (pending) before it becomes 2.
        QCOMPARE(again->controllerState(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(again->controllerState(), 2, 30000);
        QCOMPARE(again->username(), account.email);
        QCOMPARE(logCount(QStringLiteral("Auto-login: persisted token accepted")) >= 1, true);

        // A sign-in that is not remembered removes both stored tokens. keyring() returns a null
        // array when secret-tool finds nothing.
        QVERIFY(signIn(*again, account, false));
        QVERIFY(keyring(QStringLiteral("auth.accessToken")).isNull());
        QVERIFY(keyring(QStringLiteral("auth.refreshToken")).isNull());
    }

    // A refused stored token: 401 ends the sign-in and empties the store (the
    // session-expired notice once); 403 returns to signed out and keeps it.
    void savedSignInRefused_data()
    {
        QTest::addColumn<int>("status");
        QTest::newRow("401") << 401;
        QTest::newRow("403") << 403;
    }

    // The scripted server answers the single sign-on configuration with "disabled" and answers
    // every other request, including the check of the stored token, with the row's status.
    void savedSignInRefused()
    {
        QFETCH(int, status);
        ScriptedHttpServer scripted;
        QVERIFY(scripted.listen());
        scripted.setHandler([status](const RecordedRequest &request) {
            if (request.path().endsWith("/auth/oidc/config"))
                return ScriptedReply::json(200, QJsonObject{{"data", QJsonObject{{"enabled", false}}}});
            return ScriptedReply::json(status, QJsonObject{{"error", QJsonObject{{"code", "X"}, {"message", "no"}}}});
        });
        NRCredentialStore vault;
        // The token is stored before the application object is built, so initialize() finds a
        // saved sign-in and checks it.
        vault.writeSecret(QStringLiteral("auth.accessToken"), QStringLiteral("stored-access"));
        auto app = makeApp(scripted.origin());
        QSignalSpy critical(app.get(), &NRTesselApp::criticalError);
        QCOMPARE(app->controllerState(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(app->controllerState(), 0, 30000);
        // Only a 401 ends the saved sign-in. The notice is emitted once with the title
        // "Authentication", the stored token is gone and remember is switched off. A 403 leaves
        // the token and the remember choice as they were.
        if (status == 401) {
            QCOMPARE(critical.count(), 1);
            QCOMPARE(critical.first().at(0).toString(), QStringLiteral("Authentication"));
            QCOMPARE(critical.first().at(1).toString(), QStringLiteral("Session expired. Please log in again."));
            QVERIFY(keyring(QStringLiteral("auth.accessToken")).isNull());
            QVERIFY(!app->rememberMe());
        } else {
            QCOMPARE(critical.count(), 0);
            QCOMPARE(keyring(QStringLiteral("auth.accessToken")), QByteArray("stored-access"));
            QVERIFY(app->rememberMe());
        }
    }

    // No usable answer (408, 429, 5xx) backs off 2000, 4000, ... in the
    // product; shortened here to 40, 80, 160 with a cap of 160.
    void savedSignInBacksOff()
    {
        // Shortened timings for this test only: the retries start at 40 ms and are capped at 160
        // ms. init() puts the normal timings back before the next test.
        NRTesselApp::setSignInTimingsForTest({40, 160, 5000});
        ScriptedHttpServer scripted;
        QVERIFY(scripted.listen());
        // Counts the check requests; the single sign-on configuration requests are not counted.
        int checks = 0;
        scripted.setHandler([&checks](const RecordedRequest &request) {
            if (request.path().endsWith("/auth/oidc/config"))
                return ScriptedReply::json(200, QJsonObject{{"data", QJsonObject{{"enabled", false}}}});
            // The first four checks get 503, 429, 408 and 500, which are answers the saved-sign-in
            // check retries. The fifth gets a user, and that signs in.
            static const int statuses[] = {503, 429, 408, 500};
            if (++checks <= 4)
                return ScriptedReply::json(statuses[checks - 1], QJsonObject{});
            return ScriptedReply::json(200, QJsonObject{{"data", QJsonObject{{"id", "u1"}, {"email", "back@off"}, {"role", "Technician"}}}});
        });
        NRCredentialStore().writeSecret(QStringLiteral("auth.accessToken"), QStringLiteral("stored-access"));
        // The log is started afresh, so only this test's retry entries are read below.
        QFile::remove(m_logPath);
        NRLogger::instance()->setLogFile(m_logPath);
        auto app = makeApp(scripted.origin());
        QTRY_COMPARE_WITH_TIMEOUT(app->controllerState(), 2, 30000);
        QCOMPARE(app->username(), QStringLiteral("back@off"));
        QStringList delays, statuses;
        for (const QJsonObject &ctx :
             nrLogContexts(m_logPath, QStringLiteral("Auto-login: the server did not answer - checking the saved sign-in again"))) {
            delays << ctx.value(QStringLiteral("retryInMs")).toString();
            statuses << ctx.value(QStringLiteral("status")).toString();
        }
        // One retry entry is logged for each of the four refused checks. The delay doubles from 40
        // (40, 80) and then stays at the cap of 160 for the third and fourth retries.
        QCOMPARE(delays, (QStringList{"40", "80", "160", "160"}));
        QCOMPARE(statuses, (QStringList{"503", "429", "408", "500"}));
    }

    // Attempts one to five give 2000 doubled each time, ending at 32000. Attempt six would be
    // 64000, which is above the cap, so it and every later attempt give 60000.
    void retryDelays()
    {
        QList<int> delays;
        for (int attempt = 1; attempt <= 8; ++attempt)
            delays << NRSavedSignInCheck::retryDelay(attempt, 2000, 60000);
        QCOMPARE(delays, (QList<int>{2000, 4000, 8000, 16000, 32000, 60000, 60000, 60000}));
    }

    // Answers of an older attempt, after a sign-out or after a change of server
    // are dropped; only the latest attempt's answer signs in.
    void staleAnswers()
    {
        // Login requests are held without an answer until the test answers one of them by its
        // index in the recorded requests. This lets the test choose the order in which answers
        // arrive.
        ScriptedHttpServer scripted;
        QVERIFY(scripted.listen());
        scripted.setHandler([](const RecordedRequest &request) {
            if (request.path().endsWith("/auth/oidc/config"))
                return ScriptedReply::json(200, QJsonObject{{"data", QJsonObject{{"enabled", false}}}});
            return ScriptedReply::hold();
        });
        // Each answer's tokens and user are built from the email, so the signed-in name and the
        // access token show which attempt's answer was taken.
        const auto answerFor = [](const QString &email) {
            return ScriptedReply::json(
                200, QJsonObject{{"data", QJsonObject{{"accessToken", "a-" + email},
                                                      {"refreshToken", "r-" + email},
                                                      {"user", QJsonObject{{"id", email}, {"email", email}}}}}});
        };
        auto app = makeApp(scripted.origin());
        // Waits until the application has learned the kind of server from the configuration
        // answer, so that the requests counted below are sign-ins only.
        QTRY_COMPARE_WITH_TIMEOUT(app->deploymentMode(), QStringLiteral("self_hosted"), 30000);
        // Gives the position among the recorded requests of the n-th /auth/login, or -1 if it has
        // not arrived yet. For example, n = 2 finds the second sign-in request.
        const auto loginIndex = [&scripted](int n) {
            int seen = 0;
            for (int i = 0; i < scripted.requests.size(); ++i) {
                if (scripted.requests[i].path().endsWith("/auth/login") && ++seen == n)
                    return i;
            }
            return -1;
        };

        // Reordered: the older attempt answers last and is dropped.
        app->login(QStringLiteral("first@x"), QStringLiteral("p"), false);
        // Two sign-ins are started back to back; the second is the latest attempt.
        app->login(QStringLiteral("second@x"), QStringLiteral("p"), false);
        QTRY_VERIFY_WITH_TIMEOUT(loginIndex(2) >= 0, 30000);
        QSignalSpy success(app.get(), &NRTesselApp::loginSuccess);
        scripted.answer(loginIndex(2), answerFor(QStringLiteral("second@x")));
        QVERIFY(success.wait(30000));
        // The older attempt's answer comes after the newer one has already signed in. It is logged
        // as dropped, and the name and access token stay those of the second attempt.
        scripted.answer(loginIndex(1), answerFor(QStringLiteral("first@x")));
        QTRY_VERIFY_WITH_TIMEOUT(logCount(QStringLiteral("A sign-in answer of an earlier attempt - dropped")) >= 1, 30000);
        QCOMPARE(app->username(), QStringLiteral("second@x"));
        QCOMPARE(app->restClient()->accessToken(), QStringLiteral("a-second@x"));

        // After a sign-out: the held answer signs nobody in.
        app->login(QStringLiteral("third@x"), QStringLiteral("p"), false);
        QTRY_VERIFY_WITH_TIMEOUT(loginIndex(3) >= 0, 30000);
        // Signing out while the third sign-in is held returns the state to 0 at once. The answer
        // that arrives later must not sign anyone in.
        app->logout();
        QCOMPARE(app->controllerState(), 0);
        scripted.answer(loginIndex(3), answerFor(QStringLiteral("third@x")));
        QTRY_VERIFY_WITH_TIMEOUT(logCount(QStringLiteral("A sign-in answer from before a sign-out - dropped")) >= 1, 30000);
        QCOMPARE(app->controllerState(), 0);
        QVERIFY(app->restClient()->accessToken().isEmpty());

        // After a change of server: dropped, and the console is signed out.
        app->login(QStringLiteral("fourth@x"), QStringLiteral("p"), false);
        QTRY_VERIFY_WITH_TIMEOUT(loginIndex(4) >= 0, 30000);
        // The fourth sign-in is pending (state 1) when the address changes to the reference
        // server. Its answer is dropped and the console is left signed out.
        QCOMPARE(app->controllerState(), 1);
        app->setServerUrl(m_server.baseUrl());
        scripted.answer(loginIndex(4), answerFor(QStringLiteral("fourth@x")));
        QTRY_VERIFY_WITH_TIMEOUT(logCount(QStringLiteral("A sign-in answer from before a change of server - dropped")) >= 1,
                                 30000);
        QCOMPARE(app->controllerState(), 0);
        QVERIFY(app->username().isEmpty());
    }

    // Sign-out ends everything at once; the logout reaches the server, whose
    // refresh token then no longer works.
    void signOutRevokesTheRefreshToken()
    {
        const Account account = makeAccount(m_server, nextEmail());
        auto app = makeApp();
        QVERIFY(signIn(*app, account, true));
        // The refresh token is read before sign-out removes it, so the test can show that the
        // server no longer accepts it afterwards.
        const QString refresh = QString::fromUtf8(keyring(QStringLiteral("auth.refreshToken")));
        QVERIFY(!refresh.isEmpty());
        QSignalSpy signedOut(app.get(), &NRTesselApp::signedOut);
        QSignalSpy loggedOut(app.get(), &NRTesselApp::loggedOut);
        QSignalSpy groups(app.get(), &NRTesselApp::deviceGroupsFetched);
        const int sentBefore = logCount(QStringLiteral("Logout sent"));
        app->logout();
        QCOMPARE(app->controllerState(), 0);
        QCOMPARE(signedOut.count(), 1);
        QCOMPARE(loggedOut.count(), 1);
        // Sign-out emits signedOut, loggedOut and deviceGroupsFetched once each. The name is
        // cleared while the user id is kept, and the access token and the stored refresh token are
        // gone.
        QCOMPARE(groups.count(), 1);
        QVERIFY(app->username().isEmpty());
        QCOMPARE(app->userId(), account.id);
        QVERIFY(app->restClient()->accessToken().isEmpty());
        QVERIFY(keyring(QStringLiteral("auth.refreshToken")).isNull());
        // The logout request goes out after sign-out has already finished in the application, so
        // the test waits for its log entry and then reads the status logged with it.
        QTRY_COMPARE_WITH_TIMEOUT(logCount(QStringLiteral("Logout sent")), sentBefore + 1, 30000);
        QCOMPARE(nrLogContexts(m_logPath, QStringLiteral("Logout sent")).last().value(QStringLiteral("status")).toInt(), 200);
        const auto refreshed = m_server.post(QStringLiteral("/auth/refresh"), QJsonObject{{"refreshToken", refresh}});
        QCOMPARE(refreshed.status, 401);
    }

    // With a two-second access token the REST client refreshes by itself; the
    // new pair replaces the stored one.
    void refreshReplacesTheStoredPair()
    {
        // A second reference server whose access tokens last two seconds, so a token runs out
        // during the test.
        NRTestServer shortLived;
        NRTestServer::Options options;
        options.extraArguments = {QStringLiteral("--access-token-ttl"), QStringLiteral("2")};
        QVERIFY2(shortLived.start(options), qPrintable(shortLived.output()));
        const Account account = makeAccount(shortLived, QStringLiteral("short@test.local"));
        auto app = makeApp(shortLived.baseUrl());
        QVERIFY(signIn(*app, account, true));
        const QByteArray before = keyring(QStringLiteral("auth.accessToken"));
        // Waits past the two-second lifetime, so the next request finds its token expired and the
        // REST client refreshes it.
        QTest::qWait(2200);
        QSignalSpy refreshed(app->restClient(), &Norvik::Network::NRRestClient::tokensRefreshed);
        auto me = app->restClient()->get(QStringLiteral("/auth/me"));
        QTRY_VERIFY_WITH_TIMEOUT(me.isFinished(), 30000);
        // (The renewed token may itself run out before the re-sent request
        // arrives on a loaded machine: its answer is not what is tested.)
        QCOMPARE(refreshed.count(), 1);
        // The renewed access token has replaced the stored one, matches the one the client now
        // uses and is not in config.ini.
        const QByteArray after = keyring(QStringLiteral("auth.accessToken"));
        QVERIFY(!after.isEmpty() && after != before);
        QCOMPARE(QString::fromUtf8(after), app->restClient()->accessToken());
        QVERIFY(!configText().contains(after));
    }

    // A trailing slash and an appended /api/v1 count as the same server and keep the sign-in.
    // Changing the letter case of the host counts as a different server.
    void serverChange_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("signedInAfter");
        QTest::newRow("same text") << "same" << true;
        QTest::newRow("slash appended") << "/" << true;
        QTest::newRow("api path appended") << "/api/v1" << true;
        QTest::newRow("host letter case") << "case" << false;
    }

    void serverChange()
    {
        QFETCH(QString, change);
        QFETCH(bool, signedInAfter);
        const Account account = makeAccount(m_server, nextEmail());
        // The address is built from the port with "localhost", so that the "case" row can write
        // the same host in capitals.
        const QString base = QStringLiteral("http://localhost:%1").arg(m_server.port());
        auto app = makeApp(base);
        QVERIFY(signIn(*app, account, true));
        NRConfig *config = NRConfig::instance();
        // Device values are stored so the test can see which ones a change of server clears.
        config->setValue(QStringLiteral("device.id"), QStringLiteral("dev-1"));
        config->setValue(QStringLiteral("device.connectionId"), QStringLiteral("ABCDEFGHJ"));
        const QString refresh = QString::fromUtf8(keyring(QStringLiteral("auth.refreshToken")));
        QSignalSpy urlChanged(app.get(), &NRTesselApp::serverUrlChanged);
        QSignalSpy modeChanged(app.get(), &NRTesselApp::deploymentModeChanged);
        QSignalSpy signedOut(app.get(), &NRTesselApp::signedOut);

        QString url = base;
        if (change == QLatin1String("/") || change == QLatin1String("/api/v1"))
            url += change;
        else if (change == QLatin1String("case"))
            url = QStringLiteral("http://LOCALHOST:%1").arg(m_server.port());
        app->setServerUrl(url);
        QCOMPARE(app->serverUrl(), url);
        QCOMPARE(config->get<QString>(QStringLiteral("server.url"), QString()), url);
        // Only identical text emits no change of address. The slash and path rows still emit it
        // even though the sign-in is kept.
        QCOMPARE(urlChanged.count(), change == QLatin1String("same") ? 0 : 1);
        QCOMPARE(app->isAuthenticated(), signedInAfter);
        if (signedInAfter) {
            QCOMPARE(modeChanged.count(), 0);
            QCOMPARE(config->get<QString>(QStringLiteral("device.id"), QString()), QStringLiteral("dev-1"));
            return;
        }
        // Signed out, the logout sent to the old server with the old token,
        // the device's identity gone and the kind of server asked anew.
        QCOMPARE(signedOut.count(), 1);
        QVERIFY(app->restClient()->accessToken().isEmpty());
        // The REST client's base becomes the new address with /api/v1 appended.
        QCOMPARE(app->restClient()->baseUrl(), url + QStringLiteral("/api/v1"));
        QCOMPARE(modeChanged.count() >= 1, true);
        QTRY_COMPARE_WITH_TIMEOUT(app->deploymentMode(), QStringLiteral("self_hosted"), 30000);
        // The device id is cleared, while the connection id stays as it was.
        QVERIFY(config->get<QString>(QStringLiteral("device.id"), QString()).isEmpty());
        QCOMPARE(config->get<QString>(QStringLiteral("device.connectionId"), QString()), QStringLiteral("ABCDEFGHJ"));
        // The logout goes to the old server after the change itself has completed, so the test
        // retries until the old refresh token is refused.
        QTRY_COMPARE_WITH_TIMEOUT(
            m_server.post(QStringLiteral("/auth/refresh"), QJsonObject{{"refreshToken", refresh}}).status, 401, 30000);
    }

    // A change of server during the code step ends the open challenge. signedOut is not emitted,
    // because nobody was signed in yet.
    void serverChangeCancelsTwoFactor()
    {
        const Account account = makeAccount(m_server, nextEmail(), true);
        auto app = makeApp();
        app->login(account.email, account.password, true);
        QTRY_VERIFY_WITH_TIMEOUT(app->authController()->challenged(), 30000);
        QSignalSpy signedOut(app.get(), &NRTesselApp::signedOut);
        app->setServerUrl(QStringLiteral("http://127.0.0.1:1"));
        QVERIFY(!app->authController()->challenged());
        QCOMPARE(signedOut.count(), 0);
    }

    // "<current>" stands for the account's real password and is replaced in passwordChange. The
    // "empty" and "equal" rows are refused before any request is made.
    void passwordChange_data()
    {
        QTest::addColumn<QString>("current");
        QTest::addColumn<QString>("next");
        QTest::addColumn<bool>("ssoOnly");
        QTest::addColumn<QString>("error");
        QTest::newRow("equal") << "same-pass" << "same-pass" << false
                               << "The new password must differ from the current one.";
        QTest::newRow("empty") << "" << "new-password" << false << "Enter the current and the new password.";
        QTest::newRow("wrong current") << "not-it" << "new-password-1" << false << "The current password is incorrect.";
        QTest::newRow("too weak") << "<current>" << "short" << false
                                  << "The new password does not meet the password policy: Use at least 8 characters";
        QTest::newRow("delegated") << "<current>" << "new-password-1" << true
                                   << "Your password is managed in your Norvik account. Change it there.";
        QTest::newRow("success") << "<current>" << "new-password-1" << false << QString();
    }

    void passwordChange()
    {
        QFETCH(QString, current);
        QFETCH(QString, next);
        QFETCH(bool, ssoOnly);
        QFETCH(QString, error);
        const Account account = makeAccount(m_server, nextEmail());
        auto app = makeApp();
        QVERIFY(signIn(*app, account, true));
        // The account becomes single sign-on only after the sign-in, so the change of password is
        // refused as managed elsewhere.
        if (ssoOnly)
            m_server.post(QStringLiteral("/test/users/%1/sign-in-options").arg(account.id),
                          QJsonObject{{"ssoOnly", true}}, NRTestServer::bearer(m_server.adminToken()));
        NRSettingsManager settings(app->restClient(), app.get());
        // New tokens from the change of password reach the application through the same slot that
        // a refresh uses. That is what puts the new access token in the REST client and the
        // keyring.
        connect(&settings, &NRSettingsManager::tokensReplaced, app.get(), &NRTesselApp::onTokensRefreshed);
        QCOMPARE(settings.userEmail(), account.email);
        QCOMPARE(settings.userName(), account.email);
        QCOMPARE(settings.serverUrl(), m_server.baseUrl());
        const QString oldRefresh = QString::fromUtf8(keyring(QStringLiteral("auth.refreshToken")));
        QSignalSpy replaced(&settings, &NRSettingsManager::tokensReplaced);
        QSignalSpy loading(&settings, &NRSettingsManager::loadingChanged);
        settings.changePassword(current == QLatin1String("<current>") ? account.password : current, next);
        // A request to the server toggles loading on and then off, which gives two changes. The
        // two local refusals make no request, so the test does not wait for them.
        const bool local = current.isEmpty() || current == next;
        if (!local)
            QTRY_VERIFY_WITH_TIMEOUT(loading.count() == 2 && !settings.loading(), 30000);
        QCOMPARE(settings.errorMessage(), error);
        if (!error.isEmpty()) {
            QCOMPARE(replaced.count(), 0);
            QVERIFY(settings.successMessage().isEmpty());
            // The shown message follows a language switch; the server's
            // own words stay as they came.
            {
                // While the marking language is on, the error message is translated again. Once
                // the block ends it reads as before.
                NRMarkedLanguage marked;
                QCOMPARE(settings.errorMessage(), QStringLiteral("[marked] ") + error);
            }
            QCOMPARE(settings.errorMessage(), error);
            return;
        }
        const QString changed = QStringLiteral("Password changed. Other signed-in sessions were signed out.");
        QCOMPARE(settings.successMessage(), changed);
        {
            NRMarkedLanguage marked;
            QCOMPARE(settings.successMessage(), QStringLiteral("[marked] ") + changed);
        }
        QCOMPARE(settings.successMessage(), changed);
        QCOMPARE(replaced.count(), 1);
        QCOMPARE(app->restClient()->accessToken(), replaced.first().first().toString());
        QCOMPARE(QString::fromUtf8(keyring(QStringLiteral("auth.accessToken"))), replaced.first().first().toString());
        // The change of password revokes the old refresh token, and the new password now signs in.
        QCOMPARE(m_server.post(QStringLiteral("/auth/refresh"), QJsonObject{{"refreshToken", oldRefresh}}).status, 401);
        QCOMPARE(m_server.post(QStringLiteral("/auth/login"),
                               QJsonObject{{"email", account.email}, {"password", next}}).status, 200);
    }

    // Without a Secret Service the sign-in works for this run only: nothing of
    // it is written anywhere.
    void withoutSecretServiceTheSignInStaysInMemory()
    {
        const Account account = makeAccount(m_server, nextEmail());
        QTemporaryDir home;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The session bus address points to a socket that does not exist, so the Secret Service
        // cannot be reached. Home and the XDG directories are moved into a temporary directory so
        // the child writes no real configuration.
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=%1/no-bus").arg(home.path()));
        env.insert(QStringLiteral("HOME"), home.path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
        env.insert(QStringLiteral("NR_SIGNIN_CHILD_SERVER"), m_server.baseUrl());
        // The email and password are joined with one space. Neither contains a space, since
        // passwords take the form "Passw0rd-" followed by a number.
        env.insert(QStringLiteral("NR_SIGNIN_CHILD_ACCOUNT"), account.email + QLatin1Char(' ') + account.password);
        QProcess child;
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::MergedChannels);
        // The same test binary runs with only the child test function selected.
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("childSignInWithoutVault")});
        QVERIFY(child.waitForFinished(120000));
        const QByteArray output = child.readAll();
        QVERIFY2(child.exitCode() == 0, output.constData());
        // A skipped test also exits with 0, so the PASS line is what shows that the child test
        // really ran.
        QVERIFY2(output.contains("PASS   : TestSignInApp::childSignInWithoutVault"), output.constData());
    }

    void childSignInWithoutVault()
    {
        if (!qEnvironmentVariableIsSet("NR_SIGNIN_CHILD_SERVER"))
            QSKIP("runs in the child of withoutSecretServiceTheSignInStaysInMemory");
        // With the bus missing, the credential store reports itself unavailable.
        QVERIFY(!NRCredentialStore().isAvailable());
        const QStringList account = qEnvironmentVariable("NR_SIGNIN_CHILD_ACCOUNT").split(QLatin1Char(' '));
        auto app = makeApp(qEnvironmentVariable("NR_SIGNIN_CHILD_SERVER"));
        QVERIFY(signIn(*app, Account{QString(), account.at(0), account.at(1), {}}, true));
        QCOMPARE(app->controllerState(), 2);
        QVERIFY(!app->restClient()->accessToken().isEmpty());
        QVERIFY(!configText().contains(app->restClient()->accessToken().toUtf8()));
        // The log holds exactly one note that the sign-in is kept in memory only.
        QCOMPARE(logCount(QString::fromUtf8("Credential store unavailable \u2014 the sign-in is kept in memory only "
                                            "and will not survive a restart")),
                 1);
    }
    // The courier waits for the session ends under way, at most the time-out,
    // and sends exactly one logout with the refresh token (or an empty body).
    void logoutCourier_data()
    {
        // pending is the number of session ends still under way. answered says whether they finish
        // before the time-out, and an empty refresh token must give an empty body.
        QTest::addColumn<int>("pending");
        QTest::addColumn<bool>("answered");
        QTest::addColumn<QString>("refreshToken");
        QTest::newRow("nothing pending") << 0 << false << "r-1";
        QTest::newRow("ends never answer") << 2 << false << "r-2";
        QTest::newRow("ends answer") << 2 << true << "";
    }

    void logoutCourier()
    {
        QFETCH(int, pending);
        QFETCH(bool, answered);
        QFETCH(QString, refreshToken);
        ScriptedHttpServer scripted;
        QVERIFY(scripted.listen());
        scripted.setHandler([](const RecordedRequest &) { return ScriptedReply::json(200, QJsonObject{}); });
        QObject parent;
        using Norvik::Network::NRRestResponse;
        // Each promise is started, so its future counts as running until it is finished.
        std::vector<QPromise<NRRestResponse>> promises(pending);
        QList<QFuture<NRRestResponse>> futures;
        for (auto &promise : promises) {
            promise.start();
            futures << promise.future();
        }
        const auto response = [](int status, const QString &error) {
            NRRestResponse r;
            r.status = status;
            r.error = error;
            return r;
        };
        // Rows that answer use a long time-out, so only the answers can release the logout. The
        // other rows rely on the 300 ms time-out.
        const int timeoutMs = answered ? 60000 : 300;
        Norvik::Network::sendLogoutAfter(&parent, scripted.apiBase(), QStringLiteral("old-access"), refreshToken, futures,
                                         timeoutMs);
        // While a session end is still running, no logout has gone out after 100 ms.
        if (pending > 0) {
            QTest::qWait(100);
            QCOMPARE(scripted.countTo("/api/v1/auth/logout"), 0);
        }
        if (answered) {
            // One answered end is not enough; the logout waits until the second one ends too. That
            // end fails with status 0, and it still counts as ended.
            promises[0].addResult(response(200, QString()));
            promises[0].finish();
            QTest::qWait(100);
            QCOMPARE(scripted.countTo("/api/v1/auth/logout"), 0);
            promises[1].addResult(response(0, QStringLiteral("cut")));
            promises[1].finish();
        }
        QTRY_COMPARE_WITH_TIMEOUT(scripted.countTo("/api/v1/auth/logout"), 1, 30000);
        const RecordedRequest request = scripted.requestsTo("/api/v1/auth/logout").first();
        // The logout carries the old access token in the Authorization header.
        QCOMPARE(request.header("authorization"), QByteArray("Bearer old-access"));
        const QJsonObject body = QJsonDocument::fromJson(request.body).object();
        const QJsonObject expected =
            refreshToken.isEmpty() ? QJsonObject() : QJsonObject{{QStringLiteral("refreshToken"), refreshToken}};
        QCOMPARE(body, expected);
        // Waits past the 300 ms time-out, or a further 100 ms in rows that answer, to show that no
        // second logout follows.
        QTest::qWait(answered ? 100 : 400);
        QCOMPARE(scripted.countTo("/api/v1/auth/logout"), 1);
        // In rows without answers, the promises that were never answered are finished before they
        // are destroyed.
        for (auto &promise : promises) {
            if (!answered)
                promise.finish();
        }
    }

    // Refusals of the code step that never reach the server.
    void twoFactorRefusals()
    {
        // Built with no REST client, so every refusal below comes from the controller itself.
        NRAuthController noServer(nullptr);
        QSignalSpy failed(&noServer, &NRAuthController::verifyFailed);
        QSignalSpy stateChanged(&noServer, &NRAuthController::stateChanged);
        // A code given before any challenge is refused in the same words as an empty code.
        noServer.verify(QStringLiteral("123456"));
        QCOMPARE(failed.last().first().toString(), QStringLiteral("Enter the code from your authenticator app."));
        noServer.beginChallenge(QStringLiteral("u1"));
        noServer.verify(QString());
        QCOMPARE(failed.last().first().toString(), QStringLiteral("Enter the code from your authenticator app."));
        // With a challenge open but no client, the refusal names the missing connection and leaves
        // the challenge open.
        noServer.verify(QStringLiteral("123456"));
        QCOMPARE(failed.last().first().toString(),
                 QStringLiteral("Could not verify the code. The app is not connected to a server."));
        QVERIFY(noServer.challenged());
        noServer.cancel();
        QVERIFY(!noServer.challenged());
        const int changes = stateChanged.count();
        // A second cancel, with nothing open, emits no further state change.
        noServer.cancel();
        QCOMPARE(stateChanged.count(), changes);
        // A response with an error text and no status is treated as the server not being reached.
        Norvik::Network::NRRestResponse unreachable;
        unreachable.error = QStringLiteral("Connection refused");
        QCOMPARE(NRAuthController::verifyErrorText(unreachable),
                 QStringLiteral("Could not verify the code. Cannot reach the server. Check your network connection."));
    }
};

// The test main lets a test function's name on the command line run only that function, which is
// how the child process is started.
QTEST_MAIN(TestSignInApp)
#include "tst_signin_app.moc"
