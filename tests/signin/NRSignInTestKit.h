#pragma once

#include "NRTestServer.h"
#include "NRTotp.h"

#include <QByteArray>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

// What the sign-in tests share: accounts on the reference server, the keyring
// read by a second client (secret-tool), the configuration file's text and
// authenticator codes.
namespace NRSignInTestKit {

struct Account
{
    QString id;
    QString email;
    QString password;
    QByteArray totpSecret;
};

inline Account makeAccount(const NRTestServer &server, const QString &email, bool totp = false, bool ssoOnly = false)
{
    const QString admin = server.adminToken();
    Account account{QString(), email, QStringLiteral("Passw0rd-%1").arg(email.size()), {}};
    const auto created = server.post(QStringLiteral("/test/users"),
                                     QJsonObject{{QStringLiteral("email"), email},
                                                 {QStringLiteral("password"), account.password}},
                                     NRTestServer::bearer(admin));
    account.id = created.data().value(QStringLiteral("id")).toString();
    if (totp || ssoOnly) {
        const auto options = server.post(QStringLiteral("/test/users/%1/sign-in-options").arg(account.id),
                                         QJsonObject{{QStringLiteral("totp"), totp}, {QStringLiteral("ssoOnly"), ssoOnly}},
                                         NRTestServer::bearer(admin));
        account.totpSecret = QByteArray::fromHex(options.data().value(QStringLiteral("totpSecret")).toString().toLatin1());
    }
    return account;
}

inline QString currentCode(const Account &account)
{
    return Norvik::Server::NRTotp::code(account.totpSecret, QDateTime::currentSecsSinceEpoch());
}

// A code that is wrong now and one step either side.
inline QString wrongCode(const Account &account)
{
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    QStringList taken;
    for (int step = -1; step <= 1; ++step)
        taken << Norvik::Server::NRTotp::code(account.totpSecret, now + step * 30);
    for (int n = 0;; ++n) {
        const QString code = QStringLiteral("%1").arg(n, 6, 10, QLatin1Char('0'));
        if (!taken.contains(code))
            return code;
    }
}

// The keyring entry of the program's secret `key`, read by secret-tool; a null
// array when there is none.
inline QByteArray keyring(const QString &key)
{
    QProcess p;
    p.start(QStringLiteral("secret-tool"),
            {QStringLiteral("lookup"), QStringLiteral("application"), QStringLiteral("Norvik.Tessel"),
             QStringLiteral("target"), QStringLiteral("Norvik.Tessel::secret::") + key, QStringLiteral("type"),
             QStringLiteral("generic")});
    p.waitForFinished(20000);
    return p.exitCode() == 0 ? p.readAllStandardOutput() : QByteArray();
}

// The per-user config.ini as text.
inline QByteArray configText()
{
    QFile file(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
               + QStringLiteral("/Norvik/Tessel/config.ini"));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace NRSignInTestKit
