#include "App/NRFailureTexts.h"

#include "Norvik/Network/NRRestResponse.h"

#include <QCoreApplication>
#include <QJsonObject>

using Norvik::Network::NRRestResponse;

namespace Norvik::Tessel {

namespace {

QString action(const char *text)
{
    return QCoreApplication::translate("NRActionFailure", text);
}

QString signIn(const char *text)
{
    return QCoreApplication::translate("NRSignInFailure", text);
}

QJsonObject errorObject(const NRRestResponse &response)
{
    return response.data.value(QStringLiteral("error")).toObject();
}

QString errorCode(const NRRestResponse &response)
{
    return errorObject(response).value(QStringLiteral("code")).toString();
}

} // namespace

QString actionFailureReason(const NRRestResponse &response)
{
    const QJsonObject error = errorObject(response);
    const QString code = error.value(QStringLiteral("code")).toString();
    const QString message = error.value(QStringLiteral("message")).toString();
    const int status = response.status;

    if (code == QLatin1String("DEVICE_REGISTRATION_BUSY"))
        return action(QT_TRANSLATE_NOOP("NRActionFailure",
                                        "Another device registration is in progress. Please try again in a moment."));
    if (code == QLatin1String("DEVICE_POWER_DISABLED"))
        return action(QT_TRANSLATE_NOOP(
            "NRActionFailure", "Remote power control is off on this PC. It can be turned on only in its Norvik Tessel "
                               "Settings > Permissions."));
    switch (status) {
    case 0:
        return action(QT_TRANSLATE_NOOP("NRActionFailure", "Cannot reach the server. Check your network connection."));
    case 401:
        return action(QT_TRANSLATE_NOOP("NRActionFailure", "Your sign-in has expired. Please sign in again."));
    case 403:
        return action(QT_TRANSLATE_NOOP("NRActionFailure", "You do not have permission to do this."));
    case 404:
        return action(QT_TRANSLATE_NOOP("NRActionFailure", "It no longer exists. Refresh and try again."));
    case 408:
        return action(
            QT_TRANSLATE_NOOP("NRActionFailure", "The server took too long to answer. Please try again in a moment."));
    case 429:
        return action(QT_TRANSLATE_NOOP("NRActionFailure", "Too many requests. Please try again in a moment."));
    default:
        break;
    }
    if (status >= 500)
        return action(
            QT_TRANSLATE_NOOP("NRActionFailure", "The server could not answer. Please try again in a moment."));
    if (!message.isEmpty())
        return message;
    return action(QT_TRANSLATE_NOOP("NRActionFailure", "An unknown error occurred (%1)."))
        .arg(code.isEmpty() ? QString::number(status) : code);
}

QString actionFailureMessage(const QString &lead, const NRRestResponse &response)
{
    return lead + QLatin1Char(' ') + actionFailureReason(response);
}

QString signInFailureText(const char *lead, const char *reason)
{
    return signIn(lead) + QLatin1Char(' ') + signIn(reason);
}

QString loginFailureText(const NRRestResponse &response)
{
    static constexpr char kLead[] = QT_TRANSLATE_NOOP("NRSignInFailure", "Could not sign in.");
    const QString code = errorCode(response);
    const int status = response.status;

    if (code == QLatin1String("AUTH_LOCAL_LOGIN_DISABLED"))
        return signInFailureText(
            kLead,
            QT_TRANSLATE_NOOP("NRSignInFailure", "This server signs in with Norvik Single Sign-On, not a password."));
    if (status == 401)
        return signInFailureText(kLead, QT_TRANSLATE_NOOP("NRSignInFailure", "The email or password is incorrect."));
    if (status == 423)
        return signInFailureText(
            kLead, QT_TRANSLATE_NOOP("NRSignInFailure",
                                     "The account is locked after too many failed attempts. Try again in a few "
                                     "minutes."));
    if (status == 403 && code == QLatin1String("AUTH_FORBIDDEN"))
        return signInFailureText(
            kLead, QT_TRANSLATE_NOOP("NRSignInFailure", "This account is deactivated. Ask your administrator."));
    if (status == 400 || status == 422)
        return signInFailureText(kLead,
                                 QT_TRANSLATE_NOOP("NRSignInFailure", "Check the email and password you entered."));
    return actionFailureMessage(signIn(kLead), response);
}

QString sessionStartFailureText(const NRRestResponse &response)
{
    const QString code = errorCode(response);
    if (code == QLatin1String("SESSION_DEVICE_OFFLINE"))
        return action(QT_TRANSLATE_NOOP("NRActionFailure", "The device is offline."));
    if (code == QLatin1String("SESSION_DEVICE_POLICY_REFUSED"))
        return action(
            QT_TRANSLATE_NOOP("NRActionFailure", "The device's access policy does not allow this connection."));
    return actionFailureMessage(action(QT_TRANSLATE_NOOP("NRActionFailure", "Could not start the session.")), response);
}

} // namespace Norvik::Tessel
