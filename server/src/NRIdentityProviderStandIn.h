#pragma once

#include "NRApiReply.h"

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QUrlQuery>

#include <memory>

namespace Norvik::Server {

class NRApiRouter;

// A small OpenID Connect provider on the server's own port (test hooks only)
// that stands in for the account service: authorization-code sign-in with
// PKCE S256 for one registered desktop client, discovery, an end-session page
// that sends the browser back, and ID tokens signed (RS256) with a key made at
// start. The test decides who signs in, or which error the browser brings back.
class NRIdentityProviderStandIn
{
public:
    static constexpr auto kClientId = "tessel-desktop-prod";
    static constexpr auto kRedirectUri = "http://127.0.0.1:7777/callback";
    static constexpr auto kPathPrefix = "/idp";

    // What the test set up for the next sign-ins.
    struct Behaviour
    {
        bool enabled = false;          // /auth/oidc/config says "enabled"
        QString signInEmail;           // the account the browser signs in as
        QString authorizeError;        // when set: the browser comes back with this error
        bool discovery = true;         // false: discovery answers 404
        bool tokenError = false;       // the token endpoint answers 500
        int idTokenLifetimeSeconds = 300;
    };

    explicit NRIdentityProviderStandIn(QString issuer);
    ~NRIdentityProviderStandIn();

    const QString &issuer() const { return m_issuer; }
    Behaviour &behaviour() { return m_behaviour; }
    // The queries of the end-session requests, oldest first.
    const QList<QUrlQuery> &logouts() const { return m_logouts; }

    void install(NRApiRouter &router);

    // The e-mail address of a valid ID token for `audience` with `nonce`;
    // empty with the reason in `why` otherwise.
    QString verifyIdToken(const QString &token, const QString &audience, const QString &nonce, QString &why) const;

private:
    struct Grant
    {
        QString redirectUri;
        QString challenge;
        QString nonce;
        QString email;
        qint64 expiresAt = 0;
    };

    NRApiReply authorize(const QUrlQuery &query);
    NRApiReply token(const QByteArray &formBody);
    NRApiReply discovery() const;
    NRApiReply endSession(const QUrlQuery &query);
    QString signedIdToken(const Grant &grant) const;

    QString m_issuer;
    Behaviour m_behaviour;
    QHash<QString, Grant> m_grants;
    QList<QUrlQuery> m_logouts;
    struct Key;
    std::unique_ptr<Key> m_key;
};

} // namespace Norvik::Server
