/*
 * Runs an OpenID Connect authorization-code flow with PKCE S256 inside the server's own router.
 * authorize() checks the client and redirect address and, as the test's Behaviour dictates, either
 * stores a one-time Grant under a random code or sends an error back. token() consumes that grant
 * and returns an ID token that signedIdToken() signs with an RSA key made in the constructor.
 * discovery() and endSession() serve the metadata and logout routes, and verifyIdToken() checks
 * tokens against the same key, so only tokens from this instance pass. Behaviour is read on each
 * request, so changes apply to the next one.
 */
#include "NRIdentityProviderStandIn.h"

#include "NRApiRouter.h"
#include "NRServerCrypto.h"

#include "Norvik/Core/NRLogger.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QJsonDocument>
#include <QUrl>

#include <openssl/evp.h>
#include <openssl/rsa.h>

namespace Norvik::Server {

namespace {

// A code must be redeemed within a minute of authorize(); token() compares against the stored
// expiry.
constexpr int kGrantLifetimeSeconds = 60;

QByteArray base64Url(const QByteArray &bytes)
{
    return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

qint64 now()
{
    return QDateTime::currentSecsSinceEpoch();
}

NRApiReply redirectTo(const QUrl &url)
{
    NRApiReply reply = NRApiReply::make(302, {}, true);
    reply.headers.append({QByteArrayLiteral("Location"), url.toEncoded()});
    return reply;
}

NRApiReply oauthError(int status, const char *code)
{
    NRApiReply reply = NRApiReply::raw(
        QJsonDocument(QJsonObject{{QStringLiteral("error"), QLatin1String(code)}}).toJson(QJsonDocument::Compact),
        "application/json");
    reply.status = status;
    return reply;
}

// A post-logout address the stand-in sends browsers back to: the desktop's
// own loopback listener only.
bool isLoopbackLogoutCallback(const QUrl &url)
{
    // QUrl::port() is -1 when the URL names no port, so the address must carry one.
    return url.scheme() == QLatin1String("http") && url.host() == QLatin1String("127.0.0.1") && url.port() > 0
           && url.path() == QLatin1String("/logout-callback");
}

} // namespace

struct NRIdentityProviderStandIn::Key
{
    EVP_PKEY *pkey = nullptr;
    ~Key() { EVP_PKEY_free(pkey); }
};

NRIdentityProviderStandIn::NRIdentityProviderStandIn(QString issuer)
    : m_issuer(std::move(issuer))
    , m_key(std::make_unique<Key>())
{
    // A fresh 2048-bit key per instance; ID tokens made by another instance fail verifyIdToken()
    // here.
    m_key->pkey = EVP_RSA_gen(2048);
}

NRIdentityProviderStandIn::~NRIdentityProviderStandIn() = default;

// Each handler holds `this`, so this object has to outlive the router's use of these routes.
void NRIdentityProviderStandIn::install(NRApiRouter &router)
{
    using M = QHttpServerRequest::Method;
    const QString prefix = QString::fromLatin1(kPathPrefix);
    router.add(M::Get, prefix + QStringLiteral("/oauth2/authorize"),
               [this](NRApiRequest &req) { return authorize(req.raw().query()); });
    router.add(M::Post, prefix + QStringLiteral("/oauth2/token"),
               [this](NRApiRequest &req) { return token(req.raw().body()); });
    router.add(M::Get, prefix + QStringLiteral("/.well-known/openid-configuration"),
               [this](NRApiRequest &) { return discovery(); });
    router.add(M::Get, prefix + QStringLiteral("/oauth2/logout"),
               [this](NRApiRequest &req) { return endSession(req.raw().query()); });
}

NRApiReply NRIdentityProviderStandIn::authorize(const QUrlQuery &query)
{
    // Only the exact registered client and redirect address pass; any difference, even in case or
    // a trailing slash, answers 400.
    const QString redirectUri = query.queryItemValue(QStringLiteral("redirect_uri"), QUrl::FullyDecoded);
    // An unknown client or redirect address never gets a redirect: the error
    // stays on the provider's page.
    if (query.queryItemValue(QStringLiteral("client_id")) != QLatin1String(kClientId)
        || redirectUri != QLatin1String(kRedirectUri))
        return NRApiReply::badRequest(QStringLiteral("Unknown client or redirect_uri"));

    QUrl back(redirectUri);
    QUrlQuery answer;
    const QString challenge = query.queryItemValue(QStringLiteral("code_challenge"));
    // The error follows a fixed order: the test's configured error first, then a malformed request
    // (wrong response_type, no challenge, or a method other than S256), then access_denied when no
    // sign-in account is set.
    QString error = m_behaviour.authorizeError;
    if (error.isEmpty()
        && (query.queryItemValue(QStringLiteral("response_type")) != QLatin1String("code") || challenge.isEmpty()
            || query.queryItemValue(QStringLiteral("code_challenge_method")) != QLatin1String("S256")))
        error = QStringLiteral("invalid_request");
    if (error.isEmpty() && m_behaviour.signInEmail.isEmpty())
        error = QStringLiteral("access_denied");
    if (!error.isEmpty()) {
        // The error text is percent-encoded here before it goes into the query.
        answer.addQueryItem(QStringLiteral("error"), QString::fromLatin1(QUrl::toPercentEncoding(error)));
    } else {
        const QString code = NRServerCrypto::randomToken();
        // The grant keeps what token() must later match: the redirect address and the PKCE
        // challenge, plus the nonce and account for the ID token.
        m_grants.insert(code, Grant{redirectUri, challenge,
                                    query.queryItemValue(QStringLiteral("nonce"), QUrl::FullyDecoded),
                                    m_behaviour.signInEmail, now() + kGrantLifetimeSeconds});
        answer.addQueryItem(QStringLiteral("code"), code);
    }
    // state is echoed on success and error alike, as an empty item when the request had none.
    answer.addQueryItem(QStringLiteral("state"), query.queryItemValue(QStringLiteral("state")));
    back.setQuery(answer);
    return redirectTo(back);
}

NRApiReply NRIdentityProviderStandIn::token(const QByteArray &formBody)
{
    // Checked before the form is read, so every token request fails while the flag is set.
    if (m_behaviour.tokenError)
        return oauthError(500, "server_error");
    const QUrlQuery form(QString::fromUtf8(formBody));
    if (form.queryItemValue(QStringLiteral("grant_type")) != QLatin1String("authorization_code"))
        return oauthError(400, "unsupported_grant_type");
    // A code is used once, whatever the outcome of this request.
    const Grant grant = m_grants.take(form.queryItemValue(QStringLiteral("code"), QUrl::FullyDecoded));
    // An unknown or missing code yields a default Grant with an empty email, which the check below
    // refuses.
    const QByteArray verifier = form.queryItemValue(QStringLiteral("code_verifier"), QUrl::FullyDecoded).toUtf8();
    // S256: the verifier's SHA-256, base64url-encoded without padding, must equal the challenge
    // stored at authorize().
    const QString expected =
        QString::fromLatin1(base64Url(QCryptographicHash::hash(verifier, QCryptographicHash::Sha256)));
    if (grant.email.isEmpty() || grant.expiresAt <= now()
        || form.queryItemValue(QStringLiteral("client_id")) != QLatin1String(kClientId)
        || form.queryItemValue(QStringLiteral("redirect_uri"), QUrl::FullyDecoded) != grant.redirectUri
        || verifier.isEmpty() || expected != grant.challenge) {
        NR_LOG_WARN(QStringLiteral("Identity provider: token request refused"));
        return oauthError(400, "invalid_grant");
    }
    // The access token is random and kept nowhere in this object.
    const QJsonObject body{{QStringLiteral("id_token"), signedIdToken(grant)},
                           {QStringLiteral("access_token"), NRServerCrypto::randomToken()},
                           {QStringLiteral("token_type"), QStringLiteral("Bearer")},
                           {QStringLiteral("expires_in"), 300}};
    return NRApiReply::raw(QJsonDocument(body).toJson(QJsonDocument::Compact), "application/json");
}

NRApiReply NRIdentityProviderStandIn::discovery() const
{
    if (!m_behaviour.discovery)
        return NRApiReply::notFound();
    // Each endpoint address is the issuer with its route path appended.
    const QJsonObject body{{QStringLiteral("issuer"), m_issuer},
                           {QStringLiteral("authorization_endpoint"), m_issuer + QStringLiteral("/oauth2/authorize")},
                           {QStringLiteral("token_endpoint"), m_issuer + QStringLiteral("/oauth2/token")},
                           {QStringLiteral("end_session_endpoint"), m_issuer + QStringLiteral("/oauth2/logout")}};
    return NRApiReply::raw(QJsonDocument(body).toJson(QJsonDocument::Compact), "application/json");
}

NRApiReply NRIdentityProviderStandIn::endSession(const QUrlQuery &query)
{
    // Every end-session query is recorded before any check, so logouts() includes refused ones.
    m_logouts.append(query);
    const QUrl back(query.queryItemValue(QStringLiteral("post_logout_redirect_uri"), QUrl::FullyDecoded));
    // A wrong client or a callback other than the loopback logout address gets a plain-text page
    // instead of a redirect.
    if (query.queryItemValue(QStringLiteral("client_id")) != QLatin1String(kClientId) || !isLoopbackLogoutCallback(back))
        return NRApiReply::raw("Signed out", "text/plain");
    return redirectTo(back);
}

QString NRIdentityProviderStandIn::signedIdToken(const Grant &grant) const
{
    const qint64 issued = now();
    const QJsonObject header{{QStringLiteral("alg"), QStringLiteral("RS256")}, {QStringLiteral("typ"), QStringLiteral("JWT")}};
    // The grant's account is both subject and email; exp adds the test's configured lifetime to
    // the issue time.
    const QJsonObject claims{{QStringLiteral("iss"), m_issuer},
                             {QStringLiteral("aud"), QLatin1String(kClientId)},
                             {QStringLiteral("sub"), grant.email},
                             {QStringLiteral("email"), grant.email},
                             {QStringLiteral("nonce"), grant.nonce},
                             {QStringLiteral("iat"), issued},
                             {QStringLiteral("exp"), issued + m_behaviour.idTokenLifetimeSeconds}};
    const QByteArray input = base64Url(QJsonDocument(header).toJson(QJsonDocument::Compact)) + '.'
                             + base64Url(QJsonDocument(claims).toJson(QJsonDocument::Compact));
    QByteArray signature;
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    size_t length = 0;
    // Two calls: the first, with no buffer, only reports the maximum signature length and the
    // second signs; the final resize trims to the length actually written. If any step fails, the
    // token carries an empty signature part.
    if (ctx && EVP_DigestSignInit(ctx, nullptr, EVP_sha256(), nullptr, m_key->pkey) == 1
        && EVP_DigestSign(ctx, nullptr, &length, reinterpret_cast<const unsigned char *>(input.constData()),
                          size_t(input.size())) == 1) {
        signature.resize(qsizetype(length));
        if (EVP_DigestSign(ctx, reinterpret_cast<unsigned char *>(signature.data()), &length,
                           reinterpret_cast<const unsigned char *>(input.constData()), size_t(input.size())) != 1)
            signature.clear();
        signature.resize(qsizetype(length));
    }
    EVP_MD_CTX_free(ctx);
    return QString::fromLatin1(input + '.' + base64Url(signature));
}

QString NRIdentityProviderStandIn::verifyIdToken(const QString &token, const QString &audience, const QString &nonce,
                                                 QString &why) const
{
    const QList<QByteArray> parts = token.toLatin1().split('.');
    if (parts.size() != 3) {
        why = QStringLiteral("malformed");
        return {};
    }
    // The signature covers the first two parts exactly as received, before any decoding.
    const QByteArray input = parts[0] + '.' + parts[1];
    const auto decode = [](const QByteArray &part) {
        return QByteArray::fromBase64(part, QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    };
    const QByteArray signature = decode(parts[2]);
    const QJsonObject header = QJsonDocument::fromJson(decode(parts[0])).object();
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    // The header must claim RS256; any other alg is reported as a bad signature without verifying.
    const bool signatureOk = ctx && header.value(QStringLiteral("alg")).toString() == QLatin1String("RS256")
                             && EVP_DigestVerifyInit(ctx, nullptr, EVP_sha256(), nullptr, m_key->pkey) == 1
                             && EVP_DigestVerify(ctx, reinterpret_cast<const unsigned char *>(signature.constData()),
                                                 size_t(signature.size()),
                                                 reinterpret_cast<const unsigned char *>(input.constData()),
                                                 size_t(input.size()))
                                    == 1;
    EVP_MD_CTX_free(ctx);
    if (!signatureOk) {
        why = QStringLiteral("signature");
        return {};
    }
    const QJsonObject claims = QJsonDocument::fromJson(decode(parts[1])).object();
    // Claims are checked in this order and the first mismatch names the reason; an empty expected
    // nonce always fails.
    if (claims.value(QStringLiteral("iss")).toString() != m_issuer)
        why = QStringLiteral("issuer");
    else if (claims.value(QStringLiteral("aud")).toString() != audience)
        why = QStringLiteral("audience");
    else if (qint64(claims.value(QStringLiteral("exp")).toDouble()) <= now())
        why = QStringLiteral("expired");
    else if (nonce.isEmpty() || claims.value(QStringLiteral("nonce")).toString() != nonce)
        why = QStringLiteral("nonce");
    else
        return claims.value(QStringLiteral("email")).toString();
    return {};
}

} // namespace Norvik::Server
