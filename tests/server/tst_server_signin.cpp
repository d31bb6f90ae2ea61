// Guessing against the reference server's sign-in: the second step counts
// wrong codes across fresh password steps and takes a code once.

#include "NRTestServer.h"
#include "NRTotp.h"

#include <QDateTime>
#include <QTest>

namespace NRTotp = Norvik::Server::NRTotp;

class TestServerSignIn : public QObject
{
    Q_OBJECT

    NRTestServer m_server;
    QString m_admin;

    // A Technician of the administrator's organisation; its id.
    QString addUser(const QString &email)
    {
        const auto created = m_server.post(QStringLiteral("/test/users"),
                                           {{QStringLiteral("email"), email},
                                            {QStringLiteral("password"), QStringLiteral("pw-") + email}},
                                           NRTestServer::bearer(m_admin));
        return created.data().value(QStringLiteral("id")).toString();
    }
    QByteArray withTotp(const QString &userId)
    {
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
    NRTestServer::Reply codeStep(const QString &userId, const QString &code)
    {
        return m_server.post(QStringLiteral("/auth/2fa/login-verify"),
                             {{QStringLiteral("userId"), userId}, {QStringLiteral("totpToken"), code}});
    }
    // A code that is none of the three the server accepts now.
    static QString wrongCode(const QByteArray &secret)
    {
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        for (int candidate = 0;; ++candidate) {
            const QString code = QStringLiteral("%1").arg(candidate, 6, 10, QLatin1Char('0'));
            if (!NRTotp::verify(secret, code, now) && !NRTotp::verify(secret, code, now + NRTotp::kStepSeconds))
                return code;
        }
    }

private Q_SLOTS:
    void initTestCase()
    {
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
        for (int round = 0; round < 5; ++round) {
            const auto first = passwordStep(email);
            QCOMPARE(first.data().value(QStringLiteral("requiresTotp")).toBool(), true);
            statuses.append(codeStep(id, wrongCode(secret)).status);
        }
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
        const QString code = NRTotp::code(secret, QDateTime::currentSecsSinceEpoch());
        QCOMPARE(passwordStep(email).data().value(QStringLiteral("requiresTotp")).toBool(), true);
        const auto first = codeStep(id, code);
        QCOMPARE(first.status, 200);
        QVERIFY(!first.data().value(QStringLiteral("accessToken")).toString().isEmpty());
        QCOMPARE(passwordStep(email).data().value(QStringLiteral("requiresTotp")).toBool(), true);
        const auto again = codeStep(id, code);
        QCOMPARE(again.status, 401);
        QVERIFY(!again.data().contains(QStringLiteral("accessToken")));
    }
};

QTEST_GUILESS_MAIN(TestServerSignIn)
#include "tst_server_signin.moc"
