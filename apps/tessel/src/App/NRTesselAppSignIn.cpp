/*
 * Handles console sign-in: restoring a remembered sign-in at start-up, password sign-in with an
 * optional second factor, and keeping the access and refresh tokens in step with the REST client
 * and the credential vault. Each attempt takes a ticket from newSignInTicket, and every
 * asynchronous answer is checked against it by isStaleSignInAnswer before it touches state.
 * Answers from an earlier attempt, an earlier server or an earlier REST session are dropped that
 * way. Successful paths meet in completeSignIn, and expiry or refusal meets in
 * onAuthenticationFailed. As set here, the controller state is 1 while an attempt runs, 2 once
 * signed in and 0 otherwise.
 */
#include "App/NRTesselApp.h"

#include "App/NRSavedSignInCheck.h"
#include "Console/NRAuthController.h"
#include "DirectConnect/NRDirectConnect.h"
#include "Norvik/Core/NRConfig.h"
#include "Norvik/Core/NRCredentialStore.h"
#include "Norvik/Core/NRLogger.h"
#include "Norvik/Network/NRRestClient.h"
#include "Shared/NRFailureTexts.h"

#include <QCoreApplication>

using Norvik::Core::NRConfig;
using Norvik::Core::NRCredentialStatus;
using Norvik::Core::NRCredentialStore;
using Norvik::Network::NRRestClient;
using Norvik::Network::NRRestResponse;

namespace Norvik::Tessel {

namespace {

// Keys shared by the credential vault and config.ini, so loadStoredTokens can look for the same
// token in both places.
const QString kAccessKey = QStringLiteral("auth.accessToken");
const QString kRefreshKey = QStringLiteral("auth.refreshToken");
const QString kIdTokenKey = QStringLiteral("auth.vestraIdToken");

// One set of timings per process, created on first use; setSignInTimingsForTest overwrites it and
// every reader goes through this function.
NRTesselApp::SignInTimings &timings()
{
    static NRTesselApp::SignInTimings value;
    return value;
}

// Success needs a 2xx status and no error text, so a 204 counts but a 200 that carries an error
// string does not.
bool succeeded(const NRRestResponse &reply)
{
    return reply.status >= 200 && reply.status <= 299 && reply.error.isEmpty();
}

// Numeric value of the store status, used only as a log field.
QString status(NRCredentialStatus value)
{
    return QString::number(int(value));
}

} // namespace

void NRTesselApp::setSignInTimingsForTest(const SignInTimings &value)
{
    timings() = value;
}

void NRTesselApp::SavedSignInCheckDeleter::operator()(NRSavedSignInCheck *check) const
{
    delete check;
}

const NRTesselApp::SignInTimings &NRTesselApp::signInTimings()
{
    return timings();
}

QObject *NRTesselApp::authControllerObject() const
{
    return m_authController;
}

// Initialisation step 3: the sign-in kept from an earlier run.
void NRTesselApp::loadSignIn()
{
    // Either token being present means an earlier run chose to be remembered, since completeSignIn
    // and onTokensRefreshed persist only when remembering; startSavedSignIn later checks them with
    // the server.
    const TokenPair tokens = loadStoredTokens();
    m_accessToken = tokens.first;
    m_refreshToken = tokens.second;
    if (!m_accessToken.isEmpty() || !m_refreshToken.isEmpty())
        m_rememberMe = true;
}

// Initialisation steps 4 (connections), 5, 6 and 7.
void NRTesselApp::createSignInParts()
{
    // Refreshes done inside the REST client are copied back into the members and the store; a
    // failed authentication anywhere ends the sign-in through onAuthenticationFailed.
    connect(m_restClient, &NRRestClient::tokensRefreshed, this, &NRTesselApp::onTokensRefreshed);
    connect(m_restClient, &NRRestClient::authenticationFailed, this, &NRTesselApp::onAuthenticationFailed);

    // The saved-sign-in check reports through three callbacks: accepted with the user data,
    // refused with a status, or unanswered with the delay before its next try.
    m_savedSignInCheck.reset(new NRSavedSignInCheck(
        m_restClient, this, [this](const QJsonObject &data) { onSavedSignInAccepted(data); },
        [this](int status, const QString &error) { onSavedSignInRefused(status, error); },
        [this](int status, int retryInMs) { onSavedSignInUnanswered(status, retryInMs); },
        timings().savedCheckInitialDelayMs, timings().savedCheckMaxDelayMs));

    // Asked early so that the first login usually already knows whether to use single sign-on.
    probeDeploymentMode();

    // Replaces any controller from an earlier call; deleting a null pointer does nothing.
    delete m_authController;
    m_authController = new NRAuthController(m_restClient, this);
    connect(m_authController, &NRAuthController::verifySucceeded, this, &NRTesselApp::onTwoFactorVerified);
    connect(m_authController, &NRAuthController::verifyFailed, this, &NRTesselApp::onTwoFactorFailed);
}

// Initialisation step 27.
void NRTesselApp::startSavedSignIn()
{
    // Only the access token decides: a stored refresh token alone does not start the check.
    if (m_accessToken.isEmpty()) {
        NR_LOG_INFO(QStringLiteral("Auto-login: no persisted access token, awaiting interactive sign-in"));
        return;
    }
    NR_LOG_INFO(QStringLiteral("Auto-login: validating persisted access token"),
                {QStringLiteral("tokenLen"), QString::number(m_accessToken.size())});
    // Busy while the check runs; onSavedSignInAccepted, onSavedSignInRefused or
    // onAuthenticationFailed move it on.
    setControllerState(1);
    m_savedSignInCheck->start();
}

void NRTesselApp::setControllerState(int state)
{
    // A repeated state emits nothing, so listeners see each change once.
    if (state == m_controllerState)
        return;
    m_controllerState = state;
    Q_EMIT controllerStateChanged(state);
    Q_EMIT stateChanged();
}

void NRTesselApp::setLoginError(const QString &text)
{
    m_loginError = text;
    Q_EMIT loginErrorChanged();
}

NRTesselApp::SignInTicket NRTesselApp::newSignInTicket()
{
    // Pins this attempt. Example: with the sequence at 4 the ticket gets 5, plus the current
    // server generation and the REST client's session generation, all compared later by
    // isStaleSignInAnswer.
    m_loginServerGeneration = m_serverGeneration;
    ++m_loginSequence;
    return SignInTicket{m_loginSequence, m_loginServerGeneration, m_restClient->sessionGeneration()};
}

void NRTesselApp::login(const QString &email, const QString &password)
{
    login(email, password, true);
}

void NRTesselApp::login(const QString &email, const QString &password, bool rememberMe)
{
    // A previous failure text is cleared before any new check can set another.
    if (!m_loginError.isEmpty())
        setLoginError(QString());
    if (m_serverUrl.isEmpty()) {
        setLoginError(QCoreApplication::translate("NRSignInFailure",
                                                  "The server address is not set. Enter it in Settings."));
        return;
    }
    // A hosted server takes no password: the browser flow starts instead and issues its own
    // ticket.
    if (m_deploymentMode == QLatin1String("saas")) {
        NR_LOG_INFO(QStringLiteral("SaaS mode detected, redirecting to OIDC flow"), {QStringLiteral("serverUrl"), m_serverUrl});
        startSsoFlow(rememberMe);
        return;
    }
    // Busy before the ticket is taken, so that a drop after a server change can return this
    // attempt to 0.
    setControllerState(1);
    const SignInTicket ticket = newSignInTicket();
    if (!m_deploymentMode.isEmpty()) {
        sendPasswordLogin(email, password, rememberMe, ticket);
        return;
    }
    // The kind of server is not known yet (its probe went unanswered): ask
    // first, so that a hosted server gets its single sign-on; still no
    // answer, the password attempt goes ahead.
    probeDeploymentMode([this, email, password, rememberMe, ticket] {
        // The probe runs its callback even when its answer is dropped, so this ticket check is
        // what stops a late callback after a newer attempt or a server change.
        if (isStaleSignInAnswer(ticket))
            return;
        // Leaves the busy state because the browser flow reports its own progress; its new ticket
        // also makes this one stale.
        if (m_deploymentMode == QLatin1String("saas")) {
            setControllerState(0);
            NR_LOG_INFO(QStringLiteral("SaaS mode detected, redirecting to OIDC flow"),
                        {QStringLiteral("serverUrl"), m_serverUrl});
            startSsoFlow(rememberMe);
            return;
        }
        sendPasswordLogin(email, password, rememberMe, ticket);
    });
}

void NRTesselApp::sendPasswordLogin(const QString &email, const QString &password, bool rememberMe,
                                    const SignInTicket &ticket)
{
    // The reply callback uses this object as its context and checks the ticket before touching any
    // state.
    m_restClient->post(QStringLiteral("/auth/login"),
                       QJsonObject{{QStringLiteral("email"), email}, {QStringLiteral("password"), password}})
        .then(this, [this, ticket, rememberMe](const NRRestResponse &reply) {
            if (isStaleSignInAnswer(ticket))
                return;
            if (succeeded(reply)) {
                onPasswordAnswer(reply.data.value(QStringLiteral("data")).toObject(), ticket, rememberMe);
                return;
            }
            // Failure order: the text first, then the signal that carries it, then state 0.
            setLoginError(loginFailureText(reply));
            Q_EMIT loginFailed(m_loginError);
            setControllerState(0);
        });
}

void NRTesselApp::onPasswordAnswer(const QJsonObject &data, const SignInTicket &ticket, bool remember)
{
    // A second factor is needed: the remember choice and the ticket wait in members for
    // onTwoFactorVerified, and the state returns to 0 while the code is entered.
    if (data.value(QStringLiteral("requiresTotp")).toBool()) {
        m_pendingRememberMe = remember;
        m_twoFactorTicket = ticket;
        m_authController->beginChallenge(data.value(QStringLiteral("userId")).toString(),
                                         data.value(QStringLiteral("challengeId")).toString());
        setControllerState(0);
        return;
    }
    // Missing fields read as empty strings or an empty user object rather than failing.
    completeSignIn(data.value(QStringLiteral("accessToken")).toString(),
                   data.value(QStringLiteral("refreshToken")).toString(), data.value(QStringLiteral("user")).toObject(),
                   remember, nullptr);
    NR_LOG_INFO(QStringLiteral("Login successful"), {QStringLiteral("user"), m_username},
                {QStringLiteral("rememberMe"), remember});
}

// An answer counts only for the latest attempt, on the same server, within
// the same REST session (no sign-out or other sign-in came in between).
bool NRTesselApp::isStaleSignInAnswer(const SignInTicket &ticket)
{
    // After a server change the answer is dropped; if it belongs to the latest attempt, nothing
    // else will leave the busy state, so it is reset here. Example: attempt 5 is sent, the server
    // changes, and the reply to 5 arrives: it is dropped and the state set to 0.
    if (ticket.serverGeneration != m_serverGeneration) {
        NR_LOG_WARN(QStringLiteral("A sign-in answer from before a change of server - dropped"));
        if (ticket.sequence == m_loginSequence && m_controllerState != 0)
            setControllerState(0);
        return true;
    }
    // An older attempt's reply is dropped without touching the state, which belongs to the newer
    // attempt.
    if (ticket.sequence != m_loginSequence) {
        NR_LOG_WARN(QStringLiteral("A sign-in answer of an earlier attempt - dropped"),
                    {QStringLiteral("sequence"), ticket.sequence}, {QStringLiteral("latest"), m_loginSequence});
        return true;
    }
    if (ticket.restSession != m_restClient->sessionGeneration()) {
        NR_LOG_WARN(QStringLiteral("A sign-in answer from before a sign-out - dropped"));
        return true;
    }
    return false;
}

void NRTesselApp::completeSignIn(const QString &accessToken, const QString &refreshToken, const QJsonObject &user,
                                 bool remember, const std::function<void()> &logBeforeSignals)
{
    // Members, REST client and store are all updated before any signal, so handlers of userChanged
    // and loginSuccess already see the new user and tokens.
    m_accessToken = accessToken;
    m_refreshToken = refreshToken;
    m_userId = user.value(QStringLiteral("id")).toString();
    m_username = user.value(QStringLiteral("email")).toString();
    m_tenantId = user.value(QStringLiteral("tenantId")).toString();
    m_userRole = user.value(QStringLiteral("role")).toString();
    // A saved-sign-in check still running is stopped so it cannot report on the tokens being
    // replaced.
    m_savedSignInCheck->stop();
    // Old tokens are cleared before the new ones go in, so nothing of the previous sign-in stays
    // in the client.
    m_restClient->clearTokens();
    m_restClient->setAccessToken(m_accessToken);
    m_restClient->setRefreshToken(m_refreshToken);
    m_rememberMe = remember;
    // Not remembering also removes tokens that a previously remembered sign-in left stored.
    if (m_rememberMe)
        m_persistTokens(m_accessToken, m_refreshToken);
    else
        m_clearPersistedTokens();
    // Lets a caller log with the new user fields already filled in, ahead of the reactions to the
    // signals.
    if (logBeforeSignals)
        logBeforeSignals();
    Q_EMIT userChanged();
    Q_EMIT loginSuccess();
    // State 2 comes last, after the other signals.
    setControllerState(2);
}

void NRTesselApp::onTwoFactorVerified(const QJsonObject &data)
{
    // Uses the ticket kept by onPasswordAnswer, so a second factor finished after a server change
    // or a newer attempt is ignored.
    if (isStaleSignInAnswer(m_twoFactorTicket))
        return;
    // An empty answer carries no tokens; it counts as a failed sign-in rather than a sign-in with
    // empty tokens.
    if (data.isEmpty()) {
        setLoginError(
            signInFailureText(QT_TRANSLATE_NOOP("NRSignInFailure", "Could not sign in."),
                              QT_TRANSLATE_NOOP("NRSignInFailure", "The server's answer could not be read.")));
        Q_EMIT loginFailed(m_loginError);
        setControllerState(0);
        return;
    }
    completeSignIn(data.value(QStringLiteral("accessToken")).toString(),
                   data.value(QStringLiteral("refreshToken")).toString(), data.value(QStringLiteral("user")).toObject(),
                   m_pendingRememberMe, nullptr);
    NR_LOG_INFO(QStringLiteral("2FA login successful"), {QStringLiteral("user"), m_username});
}

void NRTesselApp::onTwoFactorFailed(const QString &error)
{
    setLoginError(error);
    Q_EMIT loginFailed(error);
    setControllerState(0);
}

void NRTesselApp::onSavedSignInAccepted(const QJsonObject &data)
{
    // The tokens are already in the members from loadSignIn; only the user's details come from the
    // answer.
    m_userId = data.value(QStringLiteral("id")).toString();
    m_username = data.value(QStringLiteral("email")).toString();
    m_tenantId = data.value(QStringLiteral("tenantId")).toString();
    m_userRole = data.value(QStringLiteral("role")).toString();
    NR_LOG_INFO(QStringLiteral("Auto-login: persisted token accepted"), {QStringLiteral("user"), m_username},
                {QStringLiteral("role"), m_userRole});
    Q_EMIT userChanged();
    setControllerState(2);
}

void NRTesselApp::onSavedSignInRefused(int status, const QString &error)
{
    NR_LOG_WARN(QStringLiteral("Auto-login: persisted token rejected"), {QStringLiteral("status"), QString::number(status)},
                {QStringLiteral("error"), error});
    // Only a 401 leads to a full sign-out that also erases the stored tokens; any other refusal
    // just leaves the busy state and keeps the tokens.
    if (status == 401)
        onAuthenticationFailed();
    else
        setControllerState(0);
}

// Only logs: the controller state is left as it is, still busy from startSavedSignIn.
void NRTesselApp::onSavedSignInUnanswered(int status, int retryInMs)
{
    NR_LOG_WARN(QStringLiteral("Auto-login: the server did not answer - checking the saved sign-in again"),
                {QStringLiteral("status"), QString::number(status)},
                {QStringLiteral("retryInMs"), QString::number(retryInMs)});
}

void NRTesselApp::onTokensRefreshed(const QString &accessToken, const QString &refreshToken)
{
    // Keeps the members in step with the REST client's refreshed pair; the store follows only for
    // a remembered sign-in.
    m_accessToken = accessToken;
    m_refreshToken = refreshToken;
    if (m_rememberMe)
        m_persistTokens(accessToken, refreshToken);
}

void NRTesselApp::onAuthenticationFailed()
{
    // The check stops even when already signed out, so it cannot raise the failure again.
    if (m_savedSignInCheck)
        m_savedSignInCheck->stop();
    // Already signed out: a repeated failure changes nothing more.
    if (m_controllerState == 0)
        return;
    setControllerState(0);
    // An expired sign-in cannot end the session any more; the connect stops
    // here so that no late approval opens a tab.
    if (m_directConnect)
        m_directConnect->cancelConnect();
    // Tokens go from the members, the client and the store, and remembering is switched off so
    // later refreshes are not persisted.
    m_accessToken.clear();
    m_refreshToken.clear();
    m_restClient->clearTokens();
    m_rememberMe = false;
    m_clearPersistedTokens();
    Q_EMIT signedOut();
    endDeviceGroups();
    // The expiry message shows at most once; nothing here resets the flag.
    if (!m_sessionExpiredShown) {
        m_sessionExpiredShown = true;
        Q_EMIT criticalError(tr("Authentication"), tr("Session expired. Please log in again."));
    }
}

NRTesselApp::TokenPair NRTesselApp::loadStoredTokens()
{
    // Vault first; the found flags separate a missing secret from one that was read.
    NRCredentialStore vault;
    const bool available = vault.isAvailable();
    if (available) {
        bool accessFound = false, refreshFound = false;
        const QString access = vault.readSecret(kAccessKey, &accessFound);
        const QString refresh = vault.readSecret(kRefreshKey, &refreshFound);
        // A secret not found counts as empty, and an all-empty pair falls through to config.ini.
        const TokenPair pair{accessFound ? access : QString(), refreshFound ? refresh : QString()};
        if (!pair.first.isEmpty() || !pair.second.isEmpty())
            return pair;
    }
    // An older build kept the tokens in config.ini.
    NRConfig *config = NRConfig::instance();
    // Read even without a vault, so a sign-in still kept in config.ini goes on working.
    const TokenPair legacy{config->get<QString>(kAccessKey, QString()), config->get<QString>(kRefreshKey, QString())};
    // Moved to the vault only when a vault exists and config.ini holds at least one token.
    if (available && (!legacy.first.isEmpty() || !legacy.second.isEmpty())) {
        NR_LOG_INFO(QStringLiteral("Migrating auth tokens from config.ini to OS credential vault"));
        const NRCredentialStatus accessResult = vault.writeSecret(kAccessKey, legacy.first);
        const NRCredentialStatus refreshResult = vault.writeSecret(kRefreshKey, legacy.second);
        // Both writes must succeed before config.ini is emptied; otherwise it stays the only
        // complete copy.
        if (accessResult != NRCredentialStatus::Done || refreshResult != NRCredentialStatus::Done) {
            NR_LOG_WARN(QStringLiteral("Auth token migration to the credential vault failed \u2014 leaving config.ini intact"),
                        {QStringLiteral("accessResult"), status(accessResult)},
                        {QStringLiteral("refreshResult"), status(refreshResult)});
        } else {
            config->setValue(kAccessKey, QString());
            config->setValue(kRefreshKey, QString());
        }
    }
    // The config.ini pair is returned whether or not it was migrated.
    return legacy;
}

// Tokens go to the credential vault only: without a vault, or when it refuses
// one of them, the sign-in lives in memory for this run and nothing of it is
// left behind.
void NRTesselApp::storeTokens(const QString &accessToken, const QString &refreshToken)
{
    NRCredentialStore vault;
    NRConfig *config = NRConfig::instance();
    if (!vault.isAvailable()) {
        NR_LOG_WARN(QStringLiteral("Credential store unavailable \u2014 the sign-in is kept in memory only and will "
                                   "not survive a restart"));
    } else {
        const NRCredentialStatus accessResult = vault.writeSecret(kAccessKey, accessToken);
        const NRCredentialStatus refreshResult = vault.writeSecret(kRefreshKey, refreshToken);
        // A partial write would leave half a pair, so both vault entries are removed whenever
        // either write fails.
        if (accessResult != NRCredentialStatus::Done || refreshResult != NRCredentialStatus::Done) {
            NR_LOG_WARN(QStringLiteral("Credential vault write failed \u2014 the sign-in is kept in memory only and "
                                       "will not survive a restart"),
                        {QStringLiteral("accessResult"), status(accessResult)},
                        {QStringLiteral("refreshResult"), status(refreshResult)});
            vault.removeSecret(kAccessKey);
            vault.removeSecret(kRefreshKey);
        }
    }
    // Whatever an older build left in the clear goes.
    if (!config->get<QString>(kAccessKey, QString()).isEmpty() || !config->get<QString>(kRefreshKey, QString()).isEmpty()) {
        // Written only when something is there, so a config.ini that holds no tokens is not
        // rewritten.
        config->setValue(kAccessKey, QString());
        config->setValue(kRefreshKey, QString());
    }
}

void NRTesselApp::eraseStoredTokens()
{
    // All three secrets go: the vault entries when a vault exists, and the config.ini values
    // always, written as empty.
    NRCredentialStore vault;
    if (vault.isAvailable()) {
        vault.removeSecret(kAccessKey);
        vault.removeSecret(kRefreshKey);
        vault.removeSecret(kIdTokenKey);
    }
    NRConfig *config = NRConfig::instance();
    config->setValue(kAccessKey, QString());
    config->setValue(kRefreshKey, QString());
    config->setValue(kIdTokenKey, QString());
}

} // namespace Norvik::Tessel
