/*
 * Runs the code step of a two-factor sign-in. beginChallenge stores the user and challenge, verify
 * checks the input and posts the code with that challenge, and onVerifyReply turns the answer into
 * verifySucceeded with the reply's data object, or into an error text and verifyFailed. A
 * generation counter, raised by beginChallenge and cancel, lets onVerifyReply ignore answers to a
 * request sent before the challenge changed. verifyErrorText maps 401 and 423 answers to specific
 * sentences under one lead sentence.
 */
#include "Console/NRAuthController.h"

#include "Norvik/Core/NRLogger.h"
#include "Norvik/Network/NRRestClient.h"
#include "Shared/NRFailureTexts.h"

#include <QCoreApplication>
#include <QStringList>

using Norvik::Network::NRRestClient;
using Norvik::Network::NRRestResponse;

namespace Norvik::Tessel {

namespace {
constexpr char kLead[] = QT_TRANSLATE_NOOP("NRSignInFailure", "Could not verify the code.");

// Success needs a 2xx status and no transport error. A 204 with an empty error counts; a 200
// carrying an error text does not.
bool succeeded(const NRRestResponse &response)
{
    return response.status >= 200 && response.status <= 299 && response.error.isEmpty();
}
} // namespace

NRAuthController::NRAuthController(NRRestClient *client, QObject *parent)
    : QObject(parent)
    , m_client(client)
{
}

NRAuthController::~NRAuthController() = default;

void NRAuthController::beginChallenge(const QString &userId, const QString &challengeId)
{
    // Raising the generation first makes any reply still in flight for the previous challenge be
    // ignored.
    ++m_generation;
    m_userId = userId;
    m_challengeId = challengeId;
    m_verifying = false;
    m_error.clear();
    Q_EMIT stateChanged();
}

void NRAuthController::cancel()
{
    // The generation rises before the early return, so even a cancel with nothing to clear
    // invalidates every earlier request.
    ++m_generation;
    // Already idle: no signals, so repeated cancels do not wake QML bindings.
    if (m_userId.isEmpty() && !m_verifying && m_error.isEmpty())
        return;
    m_userId.clear();
    m_challengeId.clear();
    m_verifying = false;
    m_error.clear();
    Q_EMIT stateChanged();
    Q_EMIT errorChanged();
}

// Used for checks that fail before any request is sent, so m_verifying is left as it is.
void NRAuthController::refuse(const QString &text)
{
    m_error = text;
    Q_EMIT errorChanged();
    Q_EMIT verifyFailed(m_error);
}

void NRAuthController::verify(const QString &code)
{
    // A stale error is cleared first, so the view sees it disappear even if this attempt fails
    // again with the same text.
    if (!m_error.isEmpty()) {
        m_error.clear();
        Q_EMIT errorChanged();
    }
    // With no open challenge or an empty code, the attempt is refused locally and nothing is sent.
    if (m_userId.isEmpty() || code.isEmpty()) {
        refuse(QCoreApplication::translate("NRSignInFailure", "Enter the code from your authenticator app."));
        return;
    }
    if (!m_client) {
        refuse(signInFailureText(kLead, QT_TRANSLATE_NOOP("NRSignInFailure", "The app is not connected to a server.")));
        return;
    }
    m_verifying = true;
    Q_EMIT stateChanged();
    // onVerifyReply compares this captured value with m_generation to tell whether the challenge
    // is still current.
    const int generation = m_generation;
    QJsonObject body{{QStringLiteral("userId"), m_userId}, {QStringLiteral("totpToken"), code}};
    // An empty challenge id is left out of the body instead of being sent as an empty string.
    if (!m_challengeId.isEmpty())
        body.insert(QStringLiteral("challengeId"), m_challengeId);
    m_client->post(QStringLiteral("/auth/2fa/login-verify"), body)
        .then(this, [this, generation](const NRRestResponse &response) { onVerifyReply(response, generation); });
}

void NRAuthController::onVerifyReply(const NRRestResponse &response, int generation)
{
    // A beginChallenge or cancel since the request has raised m_generation; those calls already
    // reset m_verifying, so nothing here is touched.
    if (generation != m_generation)
        return;
    m_verifying = false;
    const bool ok = succeeded(response);
    NR_LOG_DEBUG(QStringLiteral("[NRAuthController::verify] 2FA response received"),
                 {QStringLiteral("statusCode"), QString::number(response.status)},
                 {QStringLiteral("isSuccess"), ok ? QStringLiteral("true") : QStringLiteral("false")});
    // On failure m_userId and m_challengeId stay, so the user can try another code on the same
    // challenge.
    if (!ok) {
        m_error = verifyErrorText(response);
        NR_LOG_WARN(QStringLiteral("[NRAuthController::verify] 2FA verification failed"),
                    {QStringLiteral("error"), m_error}, {QStringLiteral("statusCode"), QString::number(response.status)});
        Q_EMIT stateChanged();
        Q_EMIT errorChanged();
        Q_EMIT verifyFailed(m_error);
        return;
    }
    // Only whether the token keys exist, and the key names, are logged; no values are.
    const QJsonObject data = response.data.value(QStringLiteral("data")).toObject();
    const auto has = [&data](const char *key) {
        return data.contains(QLatin1String(key)) ? QStringLiteral("true") : QStringLiteral("false");
    };
    NR_LOG_INFO(QStringLiteral("[NRAuthController::verify] 2FA verification succeeded"),
                {QStringLiteral("hasAccessToken"), has("accessToken")},
                {QStringLiteral("hasRefreshToken"), has("refreshToken")},
                {QStringLiteral("dataKeys"), data.keys().join(QLatin1Char(','))});
    // Success ends the challenge, so challenged() is already false when verifySucceeded hands out
    // the data.
    m_userId.clear();
    m_challengeId.clear();
    Q_EMIT stateChanged();
    Q_EMIT verifySucceeded(data);
}

QString NRAuthController::verifyErrorText(const NRRestResponse &response)
{
    const QString code =
        response.data.value(QStringLiteral("error")).toObject().value(QStringLiteral("code")).toString();
    // For a 401 without a transport error, the server code AUTH_INVALID_CREDENTIALS means a wrong
    // code. Any other code, or none, is read as the challenge having expired.
    if (response.status == 401 && response.error.isEmpty())
        return code == QLatin1String("AUTH_INVALID_CREDENTIALS")
                   ? signInFailureText(kLead, QT_TRANSLATE_NOOP("NRSignInFailure", "The code is incorrect."))
                   : signInFailureText(
                         kLead,
                         QT_TRANSLATE_NOOP("NRSignInFailure",
                                           "The sign-in has timed out. Start again with your email and password."));
    if (response.status == 423 && response.error.isEmpty())
        return signInFailureText(
            kLead, QT_TRANSLATE_NOOP("NRSignInFailure",
                                     "Two-factor sign-in is locked after too many wrong codes. Try again in a few "
                                     "minutes."));
    // Anything else, for example a 500 or a network error, gets the generic text built from the
    // same lead sentence.
    return actionFailureMessage(QCoreApplication::translate("NRSignInFailure", kLead), response);
}

} // namespace Norvik::Tessel
