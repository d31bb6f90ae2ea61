#pragma once

// What the console tests share: a reference server with seeded data, REST
// clients signed in with a role, and a log of signals in arrival order.
#include "NRTestServer.h"

#include "Norvik/Network/NRRestClient.h"

#include <QJsonArray>
#include <QObject>
#include <QStringList>
#include <QTest>

#include <memory>

// Signals of any object, by the names the test gives them, in arrival order.
class NRSignalLog
{
public:
    template <typename Object, typename Signal>
    void watch(Object *object, Signal signal, const QString &name)
    {
        QObject::connect(object, signal, object, [this, name] { names << name; });
    }
    QStringList take() { return std::exchange(names, {}); }

    QStringList names;
};

// A user signed in to the server, with a REST client of its own.
struct NRConsoleUser
{
    QString email;
    QString token;
    std::unique_ptr<Norvik::Network::NRRestClient> rest;
};

inline std::unique_ptr<Norvik::Network::NRRestClient> nrConsoleClient(const NRTestServer &server, const QString &token)
{
    auto rest = std::make_unique<Norvik::Network::NRRestClient>();
    rest->setBaseUrl(server.apiUrl());
    rest->setAccessToken(token);
    rest->setTransferTimeout(20000);
    return rest;
}

inline QString nrLogin(const NRTestServer &server, const QString &email, const QString &password)
{
    const auto r = server.post(QStringLiteral("/auth/login"),
                               {{QStringLiteral("email"), email}, {QStringLiteral("password"), password}});
    return r.data().value(QStringLiteral("accessToken")).toString();
}

// A user of `role` in the administrator's organisation, or in an organisation
// of its own with `newTenant`.
inline NRConsoleUser nrConsoleUser(const NRTestServer &server, const QString &adminToken, const QString &email,
                                   const QString &role, bool newTenant = false)
{
    const QString password = QStringLiteral("pw-") + email;
    server.post(QStringLiteral("/test/users"),
                {{QStringLiteral("email"), email}, {QStringLiteral("password"), password},
                 {QStringLiteral("role"), role}, {QStringLiteral("newTenant"), newTenant}},
                NRTestServer::bearer(adminToken));
    NRConsoleUser user{email, nrLogin(server, email, password), nullptr};
    user.rest = nrConsoleClient(server, user.token);
    return user;
}

inline QStringList nrSeed(const NRTestServer &server, const QString &token, const char *what, const QJsonArray &items)
{
    const QString key = QString::fromLatin1(what);
    const auto r = server.post(QStringLiteral("/test/console/") + key, {{key, items}}, NRTestServer::bearer(token));
    QStringList ids;
    for (const QJsonValue &id : r.data().value(QStringLiteral("ids")).toArray())
        ids << id.toString();
    return ids;
}

// The next request on `path` answers `status` (with `code` when not empty),
// or, with `hold`, waits for nrReleaseHeld.
inline bool nrScriptAnswer(const NRTestServer &server, const QString &token, const QString &path, int status,
                           const QString &code = {}, bool hold = false)
{
    QJsonObject body{{QStringLiteral("path"), path}, {QStringLiteral("status"), status}, {QStringLiteral("hold"), hold}};
    if (!code.isEmpty())
        body.insert(QStringLiteral("code"), code);
    return server.post(QStringLiteral("/test/answers"), body, NRTestServer::bearer(token)).status == 200;
}

inline int nrReleaseHeld(const NRTestServer &server, const QString &token)
{
    return server.post(QStringLiteral("/test/answers/release"), {}, NRTestServer::bearer(token))
        .data()
        .value(QStringLiteral("released"))
        .toInt();
}

// Waits until the server holds `count` requests.
inline bool nrWaitHeld(const NRTestServer &server, const QString &token, int count)
{
    return QTest::qWaitFor(
        [&] {
            return server.get(QStringLiteral("/test/answers"), NRTestServer::bearer(token))
                       .data()
                       .value(QStringLiteral("held"))
                       .toInt()
                   >= count;
        },
        20000);
}
