// Guessing against the reference server's sign-in: the second step counts
// wrong codes across fresh password steps, takes a code once and answers only
// the challenge it names, and attempts sent all at once are counted before
// their passwords are checked.

#include "NRTestServer.h"
#include "NRTotp.h"
#include "NRTwoFactorChallenges.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QTcpSocket>
#include <QTest>

#include <memory>
#include <optional>
#include <vector>

namespace NRTotp = Norvik::Server::NRTotp;
using Norvik::Server::NRTwoFactorChallenges;

namespace {

// Sends the same request on `count` connections at once; their statuses.
QList<int> sendAtOnce(quint16 port, int count, const QByteArray &request)
{
    // Each socket is owned by the vector, so all stay open until the function returns; received
    // holds one buffer per connection, at the same index as its socket.
    std::vector<std::unique_ptr<QTcpSocket>> sockets;
    std::vector<QByteArray> received(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        sockets.push_back(std::make_unique<QTcpSocket>());
        QTcpSocket *s = sockets.back().get();
        // The index is captured by value so each socket appends only to its own buffer; readyRead
        // can fire several times for one response, hence the +=.
        QObject::connect(s, &QTcpSocket::readyRead, s, [s, &received, i] { received[std::size_t(i)] += s->readAll(); });
        // All connects are started before any wait, so the connections come up together rather
        // than one after another.
        s->connectToHost(QHostAddress::LocalHost, port);
    }
    // Only sockets not yet connected are waited on, for up to 10 s each; a socket that never
    // connects gets no reply, and its status ends as 0.
    for (const auto &s : sockets) {
        if (s->state() != QAbstractSocket::ConnectedState)
            s->waitForConnected(10000);
    }
    // Requests are written only once every socket has had its chance to connect, so they reach the
    // server as close together as the loop allows.
    for (const auto &s : sockets)
        s->write(request);
    // qWaitFor runs the event loop, which is what delivers the readyRead calls; it stops once
    // every buffer holds the blank line that ends the HTTP headers, or after 60 s.
    const bool answered = QTest::qWaitFor(
        [&received] {
            for (const QByteArray &r : received) {
                // Only the end of the headers is needed because the status comes from the status
                // line; a body may still be arriving.
                if (!r.contains("\r\n\r\n"))
                    return false;
            }
            return true;
        },
        60000);
    // Whether the wait finished in time is not checked here; the caller sees any unanswered
    // request as a 0 status.
    Q_UNUSED(answered); // a missing answer shows as status 0
    QList<int> statuses;
    for (const QByteArray &r : received)
        statuses.append(r.startsWith("HTTP/1.1 ") ? r.mid(9, 3).toInt() : 0);
    return statuses;
}

// Builds a raw HTTP/1.1 request for sendAtOnce, with the path placed under /api/v1; Content-Length
// is the byte size of the compact JSON, e.g. 7 for {"a":1}.
QByteArray post(const QByteArray &path, const QJsonObject &body, const QByteArray &bearer = {})
{
    const QByteArray json = QJsonDocument(body).toJson(QJsonDocument::Compact);
    QByteArray head = "POST /api/v1" + path + " HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n";
    // An empty bearer means the request carries no Authorization header at all.
    if (!bearer.isEmpty())
        head += "Authorization: Bearer " + bearer + "\r\n";
    return head + "Content-Length: " + QByteArray::number(json.size()) + "\r\n\r\n" + json;
}

} // namespace

// One server is started in initTestCase and shared by every test function, so each test signs in
// with its own e-mail addresses to keep lockout and attempt counts from spilling into the others.
class TestServerSignIn : public QObject
{
    Q_OBJECT

    NRTestServer m_server;
    // Bearer token of the administrator, set in initTestCase; every helper that creates users or
    // changes their sign-in options sends it.
    QString m_admin;

    // A Technician of the administrator's organisation; its id.
    QString addUser(const QString &email)
    {
        // The password is "pw-" followed by the e-mail, which passwordStep assumes when no
        // password is given; the returned id is empty if the reply has none.
        const auto created = m_server.post(QStringLiteral("/test/users"),
                                           {{QStringLiteral("email"), email},
                                            {QStringLiteral("password"), QStringLiteral("pw-") + email}},
                                           NRTestServer::bearer(m_admin));
        return created.data().value(QStringLiteral("id")).toString();
    }
    QByteArray withTotp(const QString &userId)
    {
        // Turns on TOTP for the user; the reply carries the secret as hex, decoded here to the raw
        // bytes NRTotp works on, and an empty result means no secret came back.
        const auto r = m_server.post(QStringLiteral("/test/users/%1/sign-in-options").arg(userId),
                                     {{QStringLiteral("totp"), true}}, NRTestServer::bearer(m_admin));
        return QByteArray::fromHex(r.data().value(QStringLiteral("totpSecret")).toString().toLatin1());
    }
    NRTestServer::Reply passwordStep(const QString &email, const QString &password = {})
    {
        return m_server.post(QStringLiteral("/auth/login"),
                             {{QStringLiteral("email"), email},
                              {QStringLiteral("password"), password.isEmpty() ? QStringLiteral("pw-") + email : password}});
    }
    // `challengeId` nullopt: a body without one.
    NRTestServer::Reply codeStep(const QString &userId, const std::optional<QString> &challengeId, const QString &code)
    {
        // Inserting challengeId only when the optional is engaged lets an engaged empty QString
        // send "challengeId": "" while nullopt leaves the key out.
        QJsonObject body{{QStringLiteral("userId"), userId}, {QStringLiteral("totpToken"), code}};
        if (challengeId)
            body.insert(QStringLiteral("challengeId"), *challengeId);
        return m_server.post(QStringLiteral("/auth/2fa/login-verify"), body);
    }
    // The challenge a password step opened.
    static QString challengeOf(const NRTestServer::Reply &passwordStep)
    {
        // Gives an empty string when the reply holds no challengeId.
        return passwordStep.data().value(QStringLiteral("challengeId")).toString();
    }
    // A code that is none of the three the server accepts now.
    static QString wrongCode(const QByteArray &secret)
    {
        // Read once, so both checks below judge each candidate at the same instant.
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        // Tries 000000, 000001, … in order and returns the first candidate rejected both now and
        // one step later, so the code stays wrong even if a step boundary passes before the
        // request arrives.
        for (int candidate = 0;; ++candidate) {
            const QString code = QStringLiteral("%1").arg(candidate, 6, 10, QLatin1Char('0'));
            if (!NRTotp::verify(secret, code, now) && !NRTotp::verify(secret, code, now + NRTotp::kStepSeconds))
                return code;
        }
    }

private Q_SLOTS:
    void initTestCase()
    {
        // On a failed start, the server's output becomes the failure message.
        QVERIFY2(m_server.start(), qPrintable(m_server.output()));
        m_admin = m_server.adminToken();
        QVERIFY(!m_admin.isEmpty());
    }

    // One wrong code per fresh password step still locks after five.
    void wrongCodesCountAcrossChallenges()
    {
        const QString email = QStringLiteral("rounds@a.test");
        const QString id = addUser(email);
        const QByteArray secret = withTotp(id);
        QVERIFY(!secret.isEmpty());
        QList<int> statuses;
        // Each round opens a fresh challenge with the right password and sends it one wrong code,
        // so the lock can come only from a count kept across challenges.
        for (int round = 0; round < 5; ++round) {
            const auto first = passwordStep(email);
            QCOMPARE(first.data().value(QStringLiteral("requiresTotp")).toBool(), true);
            statuses.append(codeStep(id, challengeOf(first), wrongCode(secret)).status);
        }
        // Four wrong codes answer 401; the fifth already answers 423.
        QCOMPARE(statuses, (QList<int>{401, 401, 401, 401, 423}));
        // Locked: not even the right password opens a challenge now.
        QCOMPARE(passwordStep(email).status, 423);
    }

    // A code that signed in once does not sign in again.
    void acceptedCodeIsNotTakenTwice()
    {
        const QString email = QStringLiteral("replay@a.test");
        const QString id = addUser(email);
        const QByteArray secret = withTotp(id);
        // Computed once; the second round resends exactly this string.
        const QString code = NRTotp::code(secret, QDateTime::currentSecsSinceEpoch());
        const auto firstPassword = passwordStep(email);
        QCOMPARE(firstPassword.data().value(QStringLiteral("requiresTotp")).toBool(), true);
        const auto first = codeStep(id, challengeOf(firstPassword), code);
        QCOMPARE(first.status, 200);
        QVERIFY(!first.data().value(QStringLiteral("accessToken")).toString().isEmpty());
        // A new password step opens a new challenge, so refusing the code there can only be due to
        // its earlier use, not to a spent challenge.
        const auto secondPassword = passwordStep(email);
        QCOMPARE(secondPassword.data().value(QStringLiteral("requiresTotp")).toBool(), true);
        const auto again = codeStep(id, challengeOf(secondPassword), code);
        QCOMPARE(again.status, 401);
        QVERIFY(!again.data().contains(QStringLiteral("accessToken")));
    }

    // Second steps that do not present the account's open challenge are
    // refused before their code is looked at: however many come, the
    // account's own challenge keeps its whole count of wrong codes and its
    // right code still signs in.
    void stepsWithoutTheOpenChallengeAreRefused_data()
    {
        // presented picks what the second step sends as challengeId: no key, an empty string, a
        // made-up id, the account's superseded challenge or another account's open one.
        QTest::addColumn<QString>("presented");
        QTest::newRow("no challenge") << "none";
        QTest::newRow("empty challenge") << "empty";
        QTest::newRow("made-up challenge") << "made-up";
        QTest::newRow("the account's earlier challenge") << "earlier";
        QTest::newRow("another account's open challenge") << "other-account";
    }
    void stepsWithoutTheOpenChallengeAreRefused()
    {
        QFETCH(QString, presented);
        // Each row gets its own account, so wrong-code counts do not carry from one row into the
        // next.
        const QString email = QStringLiteral("stray-%1@a.test").arg(presented);
        const QString id = addUser(email);
        const QByteArray secret = withTotp(id);
        QVERIFY(!secret.isEmpty());
        // The first challenge is superseded by the next password step; the checks below require
        // the two ids to differ, and the "earlier" row presents the first.
        const QString earlier = challengeOf(passwordStep(email));
        const auto password = passwordStep(email);
        const QString open = challengeOf(password);
        QVERIFY(!open.isEmpty());
        QVERIFY(open != earlier);
        // Stays nullopt for the "none" row, so codeStep omits the key.
        std::optional<QString> stray;
        if (presented == QLatin1String("empty"))
            stray = QString();
        else if (presented == QLatin1String("made-up"))
            stray = QStringLiteral("AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA");
        else if (presented == QLatin1String("earlier"))
            stray = earlier;
        else if (presented == QLatin1String("other-account")) {
            const QString otherEmail = QStringLiteral("stray-other@a.test");
            // The other account needs TOTP too, or its password step would open no challenge to
            // borrow.
            QVERIFY(withTotp(addUser(otherEmail)).size() > 0);
            stray = challengeOf(passwordStep(otherEmail));
            QVERIFY(stray && !stray->isEmpty());
        }
        // Even the right code gets nowhere without the open challenge.
        for (int i = 0; i < 8; ++i) {
            const QString code = i == 0 ? NRTotp::code(secret, QDateTime::currentSecsSinceEpoch()) : wrongCode(secret);
            const auto r = codeStep(id, stray, code);
            QCOMPARE(r.status, 401);
            QCOMPARE(r.errorCode(), QStringLiteral("AUTH_2FA_CHALLENGE_EXPIRED"));
            QVERIFY(!r.data().contains(QStringLiteral("accessToken")));
        }
        // The open challenge still has all its wrong codes but the last.
        for (int i = 0; i < NRTwoFactorChallenges::kMaxWrongCodes - 1; ++i) {
            const auto r = codeStep(id, open, wrongCode(secret));
            QCOMPARE(r.status, 401);
            QCOMPARE(r.errorCode(), QStringLiteral("AUTH_INVALID_CREDENTIALS"));
        }
        // Success here shows the open challenge was neither consumed nor locked by all the stray
        // steps.
        const auto signedIn = codeStep(id, open, NRTotp::code(secret, QDateTime::currentSecsSinceEpoch()));
        QCOMPARE(signedIn.status, 200);
        QVERIFY(!signedIn.data().value(QStringLiteral("accessToken")).toString().isEmpty());
    }

    // Wrong passwords or Connection ID guesses sent all at once: no more are
    // checked than the limit lets through, the rest are refused outright.
    void concurrentGuessesAreCountedWhenAdmitted_data()
    {
        // kind picks the endpoint, limit is the most attempts that may be checked, checkedStatus
        // is what a checked wrong guess gets.
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("limit");
        QTest::addColumn<int>("checkedStatus");
        QTest::newRow("wrong passwords for one account") << "sign-in" << 10 << 401;
        QTest::newRow("direct-connect guesses for one ID") << "direct-connect" << 5 << 403;
    }
    void concurrentGuessesAreCountedWhenAdmitted()
    {
        QFETCH(QString, kind);
        QFETCH(int, limit);
        QFETCH(int, checkedStatus);
        QByteArray request;
        if (kind == QLatin1String("sign-in")) {
            // The account exists but the password is wrong, so each attempt that is checked
            // answers 401.
            addUser(QStringLiteral("burst@a.test"));
            request = post("/auth/login", {{QStringLiteral("email"), QStringLiteral("burst@a.test")},
                                           {QStringLiteral("password"), QStringLiteral("not-the-password")}});
        } else {
            // Registers a device in the administrator's organisation; the reply supplies its ids
            // and its device secret.
            const auto r = m_server.post(QStringLiteral("/devices"), {{QStringLiteral("hostname"), QStringLiteral("burst-pc")}},
                                         NRTestServer::bearer(m_admin));
            const QString deviceId = r.data().value(QStringLiteral("deviceId")).toString();
            const QString connectionId = r.data().value(QStringLiteral("connectionId")).toString();
            // The unattended password is set with the device's own secret header, so guesses have
            // a real password to miss.
            QCOMPARE(m_server.post(QStringLiteral("/devices/%1/approval-config").arg(deviceId),
                                   {{QStringLiteral("unattendedPassword"), QStringLiteral("the-real-one")}},
                                   {{"x-device-secret", r.data().value(QStringLiteral("deviceSecret")).toString().toUtf8()}})
                         .status,
                     200);
            // The administrator's token goes in raw, as sendAtOnce builds its own headers.
            request = post("/sessions/direct-connect", {{QStringLiteral("connectionId"), connectionId},
                                                        {QStringLiteral("password"), QStringLiteral("a-guess")}},
                           m_admin.toUtf8());
        }
        // Forty identical requests, four times the larger limit.
        const QList<int> statuses = sendAtOnce(m_server.port(), 40, request);
        const int checked = int(statuses.count(checkedStatus));
        const int refused = int(statuses.count(429));
        // Each answer must be a checked refusal or 429; a 0 for a missing answer or any other
        // status fails, printing the whole list.
        QVERIFY2(checked + refused == statuses.size(), qPrintable(QDebug::toString(statuses)));
        // Counting an attempt when it is admitted, before its password is checked, keeps the
        // checked ones at or under the limit even with all 40 in flight together.
        QVERIFY2(checked <= limit, qPrintable(QStringLiteral("%1 of %2 checked").arg(checked).arg(statuses.size())));
    }

    // Wrong current passwords count like failed sign-ins.
    void passwordChangeGuessesAreLimited()
    {
        const QString email = QStringLiteral("changer@a.test");
        addUser(email);
        // This account has no TOTP, so the password step hands back an access token directly.
        const auto login = passwordStep(email);
        const QString token = login.data().value(QStringLiteral("accessToken")).toString();
        QVERIFY(!token.isEmpty());
        QList<int> statuses;
        // Twelve wrong current passwords: the expected answers are ten 401s followed by two 429s.
        for (int i = 0; i < 12; ++i)
            statuses.append(m_server.post(QStringLiteral("/auth/change-password"),
                                          {{QStringLiteral("currentPassword"), QStringLiteral("guess-%1").arg(i)},
                                           {QStringLiteral("newPassword"), QStringLiteral("a-new-password")}},
                                          NRTestServer::bearer(token)).status);
        QCOMPARE(statuses.count(401), 10);
        QCOMPARE(statuses.mid(10), (QList<int>{429, 429}));
    }

    // A deactivated account gets the answer the sign-in screen shows as such.
    void inactiveAccountDoesNotSignIn()
    {
        const QString email = QStringLiteral("idle@a.test");
        // Created inactive; the 201 shows the account exists, so the 403 below comes from
        // deactivation rather than an unknown e-mail.
        QCOMPARE(m_server.post(QStringLiteral("/test/users"),
                               {{QStringLiteral("email"), email}, {QStringLiteral("password"), QStringLiteral("pw-") + email},
                                {QStringLiteral("isActive"), false}},
                               NRTestServer::bearer(m_admin)).status,
                 201);
        const auto r = passwordStep(email);
        // 403 with AUTH_FORBIDDEN, apart from the 401 a wrong password gets.
        QCOMPARE(r.status, 403);
        QCOMPARE(r.errorCode(), QStringLiteral("AUTH_FORBIDDEN"));
        QVERIFY(!r.data().contains(QStringLiteral("accessToken")));
    }

    // Another organisation's wrong guesses at a Connection ID lock only that
    // organisation out; the PC's own organisation still connects.
    void directConnectLockIsPerOrganisation()
    {
        const auto r = m_server.post(QStringLiteral("/devices"), {{QStringLiteral("hostname"), QStringLiteral("org-pc")}},
                                     NRTestServer::bearer(m_admin));
        const QString deviceId = r.data().value(QStringLiteral("deviceId")).toString();
        const QString connectionId = r.data().value(QStringLiteral("connectionId")).toString();
        QCOMPARE(m_server.post(QStringLiteral("/devices/%1/approval-config").arg(deviceId),
                               {{QStringLiteral("unattendedPassword"), QStringLiteral("the-real-one")}},
                               {{"x-device-secret", r.data().value(QStringLiteral("deviceSecret")).toString().toUtf8()}})
                     .status,
                 200);
        // newTenant puts the outsider in an organisation of its own.
        const QString outsiderEmail = QStringLiteral("outsider@b.test");
        m_server.post(QStringLiteral("/test/users"),
                      {{QStringLiteral("email"), outsiderEmail}, {QStringLiteral("password"), QStringLiteral("pw-") + outsiderEmail},
                       {QStringLiteral("newTenant"), true}},
                      NRTestServer::bearer(m_admin));
        const QString outsider = passwordStep(outsiderEmail).data().value(QStringLiteral("accessToken")).toString();
        QVERIFY(!outsider.isEmpty());
        // Returns only the status of a guess at this device's Connection ID under the given token.
        const auto guess = [&](const QString &token, const QString &password) {
            return m_server.post(QStringLiteral("/sessions/direct-connect"),
                                 {{QStringLiteral("connectionId"), connectionId}, {QStringLiteral("password"), password}},
                                 NRTestServer::bearer(token)).status;
        };
        // Five wrong guesses answer 403 and the sixth 429, so the outsider's organisation is now
        // locked.
        for (int i = 0; i < 5; ++i)
            QCOMPARE(guess(outsider, QStringLiteral("guess-%1").arg(i)), 403);
        QCOMPARE(guess(outsider, QStringLiteral("guess-5")), 429);
        // Past the password the PC must be online; what matters is that the
        // owner's try is checked, not refused as locked.
        const int owner = guess(m_admin, QStringLiteral("the-real-one"));
        // Any status but 429 (locked) or 403 (wrong password) passes, e.g. one saying the PC is
        // offline.
        QVERIFY2(owner != 429 && owner != 403, qPrintable(QString::number(owner)));
    }
};

QTEST_GUILESS_MAIN(TestServerSignIn)
#include "tst_server_signin.moc"
