/*
 * Handles single sign-on through the account service, and signing out. probeDeploymentMode asks
 * the server whether hosted sign-in is enabled, and adoptDeploymentMode records "saas" or
 * "self_hosted" once per server; login reads that mode to choose between the password and browser
 * flows. The browser flow object is created once by ensureSsoFlow, its state is mirrored as a
 * string, and its success ends in completeSignIn after the same ticket check that password sign-in
 * uses. logout sends the server logout, forgets the sign-in and, for a hosted server, also signs
 * out at the account service with the stored ID token.
 */
#include "App/NRTesselApp.h"

#include "App/NRSavedSignInCheck.h"
#include "Console/NRAuthController.h"
#include "Console/NROidcDesktopFlow.h"
#include "Norvik/Core/NRConfig.h"
#include "Norvik/Core/NRCredentialStore.h"
#include "Norvik/Core/NRLogger.h"
#include "Norvik/Network/NRLogoutCourier.h"
#include "Norvik/Network/NRRestClient.h"

#include <QDesktopServices>
#include <QFutureWatcher>
#include <QUrl>

using Norvik::Core::NRConfig;
using Norvik::Core::NRCredentialStatus;
using Norvik::Core::NRCredentialStore;
using Norvik::Network::NRRestClient;
using Norvik::Network::NRRestResponse;

namespace Norvik::Tessel {

namespace {

// The same key as in the sign-in code, so eraseStoredTokens clears what stashVestraIdToken writes.
const QString kIdTokenKey = QStringLiteral("auth.vestraIdToken");

// Empty means no override; setAccountServiceUrlForTest fills it.
QString &accountServiceOverride()
{
    static QString value;
    return value;
}

QString oidcScope()
{
    return QStringLiteral("openid profile email memberships:read");
}

} // namespace

QString NRTesselApp::accountServiceUrl()
{
    // Trailing slashes are trimmed so paths can be appended; a value ending in two slashes loses
    // both.
    QString url = accountServiceOverride().isEmpty() ? QStringLiteral(NR_ACCOUNT_SERVICE_URL) : accountServiceOverride();
    while (url.endsWith(QLatin1Char('/')))
        url.chop(1);
    return url;
}

void NRTesselApp::setAccountServiceUrlForTest(const QString &url)
{
    accountServiceOverride() = url;
}

void NRTesselApp::probeDeploymentMode(const std::function<void()> &then)
{
    // The server generation at send time: a reply that arrives after a server change must not set
    // the new server's mode.
    const int generation = m_serverGeneration;
    auto *watcher = new QFutureWatcher<NRRestResponse>(this);
    connect(watcher, &QFutureWatcher<NRRestResponse>::finished, this, [this, watcher, generation, then] {
        // Deleted later because the watcher is still read inside this handler.
        watcher->deleteLater();
        // A cancelled future has no result to read, so only a finished reply for the current
        // server is adopted.
        if (generation == m_serverGeneration && !watcher->isCanceled())
            adoptDeploymentMode(watcher->result());
        // The follow-up runs even when the answer is dropped, so callers must do their own stale
        // check.
        if (then)
            then();
    });
    watcher->setFuture(m_restClient->get(QStringLiteral("/auth/oidc/config")));
}

void NRTesselApp::adoptDeploymentMode(const NRRestResponse &reply)
{
    // Status 0, 408, 429, 5xx and transport errors count as no answer. Any other status is an
    // answer: a 2xx with data.enabled true gives saas, while a 404, or a 2xx without that flag,
    // gives self_hosted.
    const int status = reply.status;
    // No usable answer says nothing about the server: the mode stays unknown
    // and the next sign-in asks again.
    if (status == 0 || status == 408 || status == 429 || status >= 500 || !reply.error.isEmpty())
        return;
    const bool hosted = status >= 200 && status <= 299
                        && reply.data.value(QStringLiteral("data")).toObject().value(QStringLiteral("enabled")).toBool();
    // The first answer per server wins; setServerUrl empties the mode before it probes again.
    if (!m_deploymentMode.isEmpty())
        return;
    m_deploymentMode = hosted ? QStringLiteral("saas") : QStringLiteral("self_hosted");
    Q_EMIT deploymentModeChanged();
}

void NRTesselApp::ensureSsoFlow()
{
    // Created once; repeat calls keep the same object and its connections, so no signal is
    // delivered twice.
    if (m_ssoFlow)
        return;
    m_ssoFlow = new NROidcDesktopFlow(m_restClient, this);
    connect(m_ssoFlow, &NROidcDesktopFlow::stateChanged, this,
            [this](NROidcDesktopFlow::State state) { onSsoFlowStateChanged(int(state)); });
    connect(m_ssoFlow, &NROidcDesktopFlow::loginSucceeded, this, &NRTesselApp::onSsoLoginSucceeded);
    // A failure sets the error text and emits the signal but leaves the controller state as it is.
    connect(m_ssoFlow, &NROidcDesktopFlow::loginFailed, this, [this](const QString &reason) {
        setLoginError(reason);
        Q_EMIT loginFailed(reason);
    });
    connect(m_ssoFlow, &NROidcDesktopFlow::vestraIdTokenReceived, this, &NRTesselApp::stashVestraIdToken);
}

void NRTesselApp::startSsoFlow()
{
    // Without an argument the sign-in is kept, as in the two-argument login.
    startSsoFlow(true);
}

void NRTesselApp::startSsoFlow(bool keepSignedIn)
{
    // Kept for onSsoLoginSucceeded, which persists the tokens only when it is true.
    m_keepSignedIn = keepSignedIn;
    ensureSsoFlow();
    // A fresh ticket makes any pending password answer stale; this one is checked when the browser
    // flow reports success.
    m_ssoTicket = newSignInTicket();
    m_ssoFlow->start(accountServiceUrl(), QString::fromLatin1(kOidcClientId), oidcScope());
}

void NRTesselApp::cancelSsoFlow()
{
    if (m_ssoFlow)
        m_ssoFlow->cancel();
}

void NRTesselApp::onSsoFlowStateChanged(int state)
{
    // Both exchange stages show as one "exchanging" state; the signal fires even when the string
    // did not change.
    switch (NROidcDesktopFlow::State(state)) {
    case NROidcDesktopFlow::State::Idle:
        m_ssoState = QStringLiteral("idle");
        break;
    case NROidcDesktopFlow::State::AwaitingBrowser:
        m_ssoState = QStringLiteral("awaitingBrowser");
        break;
    case NROidcDesktopFlow::State::ExchangingCode:
    case NROidcDesktopFlow::State::ExchangingIdToken:
        m_ssoState = QStringLiteral("exchanging");
        break;
    case NROidcDesktopFlow::State::Failed:
        m_ssoState = QStringLiteral("failed");
        break;
    }
    Q_EMIT ssoStateChanged();
}

void NRTesselApp::onSsoLoginSucceeded(const QString &accessToken, const QString &refreshToken, const QJsonObject &user)
{
    // Dropped after a server change, a newer attempt or a change of REST session.
    if (isStaleSignInAnswer(m_ssoTicket))
        return;
    // The log runs inside completeSignIn once the user fields are set; only the first eight
    // characters of the tenant id are logged.
    completeSignIn(accessToken, refreshToken, user, m_keepSignedIn, [this] {
        NR_LOG_INFO(QStringLiteral("Desktop OIDC login complete"), {QStringLiteral("user"), m_username},
                    {QStringLiteral("role"), m_userRole},
                    {QStringLiteral("keepSignedIn"), m_keepSignedIn ? QStringLiteral("true") : QStringLiteral("false")},
                    {QStringLiteral("tenantId"), m_tenantId.left(8) + QStringLiteral("...")});
    });
}

// The account service's ID token, kept for its sign-out page: in the vault,
// or in memory only, never in config.ini.
void NRTesselApp::stashVestraIdToken(const QString &idToken)
{
    // The memory copy is set first, so the token is there for a sign-out in this run even if
    // storing fails.
    m_vestraIdToken = idToken;
    NRCredentialStore vault;
    const int result = vault.isAvailable() ? int(vault.writeSecret(kIdTokenKey, idToken)) : 2;
    // Any nonzero result, including the fixed value used without a vault, means no lasting copy;
    // config.ini is emptied so no plaintext token remains.
    if (result != 0) {
        NRConfig::instance()->setValue(kIdTokenKey, QString());
        NR_LOG_WARN(QStringLiteral("Vestra id_token kept in memory only \u2014 the vault would not take it, so sign-out "
                                   "after a restart will omit id_token_hint"),
                    {QStringLiteral("result"), QString::number(result)});
    }
    NR_LOG_INFO(QStringLiteral("Stashed Vestra id_token for future RP-initiated logout"),
                {QStringLiteral("len"), QString::number(idToken.size())},
                {QStringLiteral("survivesRestart"), result == 0 ? QStringLiteral("yes") : QStringLiteral("no")});
}

QString NRTesselApp::takeVestraIdToken()
{
    // Taken only once: the memory copy is cleared, then the vault and then config.ini are tried in
    // turn while nothing has been found.
    QString token = m_vestraIdToken;
    m_vestraIdToken.clear();
    NRCredentialStore vault;
    if (token.isEmpty() && vault.isAvailable()) {
        bool found = false;
        const QString stored = vault.readSecret(kIdTokenKey, &found);
        if (found)
            token = stored;
    }
    if (token.isEmpty()) {
        NRConfig *config = NRConfig::instance();
        const QString old = config->get<QString>(kIdTokenKey, QString());
        // A config.ini copy is used once and erased as it is read.
        if (!old.isEmpty()) {
            config->setValue(kIdTokenKey, QString());
            NR_LOG_INFO(QStringLiteral("Erased a plaintext Vestra id_token left by an older build"));
            token = old;
        }
    }
    return token;
}

void NRTesselApp::clearLoginState()
{
    // Clears what an earlier dialog left: its error text, a running browser flow, a pending second
    // factor and a non-idle SSO state.
    const bool hadError = !m_loginError.isEmpty();
    if (hadError)
        setLoginError(QString());
    if (m_ssoFlow && m_ssoFlow->state() != NROidcDesktopFlow::State::Idle)
        m_ssoFlow->cancel();
    if (m_authController)
        m_authController->cancel();
    bool ssoReset = false;
    if (!m_ssoState.isEmpty() && m_ssoState != QLatin1String("idle")) {
        m_ssoState = QStringLiteral("idle");
        Q_EMIT ssoStateChanged();
        ssoReset = true;
    }
    if (hadError || ssoReset)
        NR_LOG_INFO(QStringLiteral("Login dialog state cleared (fresh open)"));
}

void NRTesselApp::openSsoLoginInBrowser()
{
    // The server address is joined with /login as it stands, without trimming.
    const QString url = m_serverUrl + QStringLiteral("/login");
    NR_LOG_INFO(QStringLiteral("Opening SSO login in system browser (web fallback)"), {QStringLiteral("url"), url});
    QDesktopServices::openUrl(QUrl(url));
}

// The sign-in's members, the REST client's tokens and the stored ones go;
// the user id stays until the next sign-in.
void NRTesselApp::forgetSignIn()
{
    m_restClient->clearTokens();
    m_accessToken.clear();
    m_refreshToken.clear();
    m_username.clear();
    m_tenantId.clear();
    m_userRole.clear();
}

void NRTesselApp::logout()
{
    // Stopped first so that a running check cannot report on the tokens about to be dropped.
    if (m_savedSignInCheck)
        m_savedSignInCheck->stop();
    NR_LOG_INFO(QStringLiteral("Logout requested"), {QStringLiteral("user"), m_username},
                {QStringLiteral("deploymentMode"), m_deploymentMode});
    // The logout waits (without blocking) for the tabs' session ends, and for
    // the end of a connect by Connection ID still waiting for its PC, so that
    // no late approval opens a tab for the next user.
    Norvik::Network::sendLogoutAfter(this, m_restClient->baseUrl(), m_restClient->accessToken(), m_refreshToken,
                                     endSessionsOfSignIn(), signInTimings().logoutWaitMs);
    // The logout call above reads the client's tokens before forgetSignIn clears them.
    forgetSignIn();
    // Taken here because the hosted sign-out below needs it, and taking it also clears the memory
    // copy.
    const QString idToken = takeVestraIdToken();
    m_rememberMe = false;
    m_clearPersistedTokens();
    Q_EMIT userChanged();
    setControllerState(0);
    Q_EMIT signedOut();
    endDeviceGroups();
    // Only a hosted server gets the account service sign-out; an empty token is still passed on.
    if (m_deploymentMode == QLatin1String("saas")) {
        NR_LOG_INFO(QStringLiteral("RP-initiated logout"),
                    {QStringLiteral("hasIdTokenHint"), idToken.isEmpty() ? QStringLiteral("no") : QStringLiteral("yes")});
        ensureSsoFlow();
        m_ssoFlow->signOut(accountServiceUrl(), QString::fromLatin1(kOidcClientId), idToken);
    }
    // Navigation and the logged-out signal come last, after the state change and the sign-out
    // steps.
    Q_EMIT navigateToHomeRequested();
    Q_EMIT loggedOut();
}

} // namespace Norvik::Tessel
