/*
 * Turns a failed REST response from the direct-connect endpoints into one sentence for the
 * technician. Each of the four entry points reads the error code from the response body, picks a
 * reason for the codes it knows and joins that reason to its own lead. Any other code, including
 * none at all, goes with the lead to the shared action-failure text.
 */
#include "DirectConnect/NRDirectConnect.h"

#include "App/NRFailureTexts.h"
#include "Norvik/Network/NRRestResponse.h"

#include <QCoreApplication>
#include <QJsonObject>

using Norvik::Network::NRRestResponse;

// What a refused connection, claim, probe or registration tells the
// technician: a lead naming the action and a reason, both translated in
// "NRDirectConnectFailure" unless the reason is one of the shared ones.

namespace Norvik::Hub {

namespace {

// Lead and reason are joined with a single space, so "Could not connect." and "Check the
// Connection ID." give "Could not connect. Check the Connection ID."
QString failureWithReason(const QString &lead, const QString &reason)
{
    return lead + QLatin1Char(' ') + reason;
}

// Reads data.error.code from the response body. A missing object or key yields an empty string,
// which matches none of the codes below and so always reaches the generic fallback.
QString restErrorCode(const NRRestResponse &response)
{
    return response.data.value(QStringLiteral("error")).toObject().value(QStringLiteral("code")).toString();
}

// Shared by probeFailureText and bulkRegisterFailureText, which both answer
// DIAL_TARGET_NOT_ALLOWED with it.
constexpr char kNotReachable[] =
    QT_TRANSLATE_NOOP("NRDirectConnectFailure",
                      "This server does not connect to that address. A hosted server reaches only public addresses.");

} // namespace

QString NRDirectConnect::directConnectFailureText(const NRRestResponse &response)
{
    // QT_TRANSLATE_NOOP only marks the string for extraction and yields it unchanged, so this
    // static array holds the source-language lead that is passed to text() on every path.
    static constexpr char kLead[] = QT_TRANSLATE_NOOP("NRDirectConnectFailure", "Could not connect.");
    const QString code = restErrorCode(response);
    if (code == QLatin1String("DIRECT_CONNECT_REJECTED"))
        return failureWithReason(text(kLead), text(QT_TRANSLATE_NOOP("NRDirectConnectFailure",
                                                                     "The Connection ID or password is incorrect.")));
    if (code == QLatin1String("DIRECT_CONNECT_LOCKED"))
        return failureWithReason(
            text(kLead),
            text(QT_TRANSLATE_NOOP("NRDirectConnectFailure", "Too many failed attempts. Try again in a few minutes.")));
    // The offline reason is looked up in the "NRActionFailure" context instead of this file's
    // context, so the shared wording is reused.
    if (code == QLatin1String("SESSION_DEVICE_OFFLINE"))
        return failureWithReason(text(kLead), QCoreApplication::translate("NRActionFailure", "The device is offline."));
    if (code == QLatin1String("AUTH_FORBIDDEN"))
        return failureWithReason(text(kLead),
                                 text(QT_TRANSLATE_NOOP("NRDirectConnectFailure",
                                                        "The device's access policy does not allow this connection.")));
    if (code == QLatin1String("VALIDATION_ERROR"))
        return failureWithReason(text(kLead),
                                 text(QT_TRANSLATE_NOOP("NRDirectConnectFailure", "Check the Connection ID.")));
    // Codes not handled above fall through to the shared message built from the same lead. For
    // example, DEVICE_NOT_FOUND on a connect ends up here.
    return Norvik::Tessel::actionFailureMessage(text(kLead), response);
}

QString NRDirectConnect::claimFailureText(const NRRestResponse &response)
{
    // Adding a device reuses the wrong-ID-or-password reason from connecting, but gives its own
    // explanation for an unknown Connection ID.
    static constexpr char kLead[] = QT_TRANSLATE_NOOP("NRDirectConnectFailure", "Could not add the device.");
    const QString code = restErrorCode(response);
    if (code == QLatin1String("DIRECT_CONNECT_REJECTED"))
        return failureWithReason(text(kLead), text(QT_TRANSLATE_NOOP("NRDirectConnectFailure",
                                                                     "The Connection ID or password is incorrect.")));
    if (code == QLatin1String("DEVICE_NOT_FOUND"))
        return failureWithReason(
            text(kLead), text(QT_TRANSLATE_NOOP("NRDirectConnectFailure",
                                                "No device with this Connection ID has announced itself. Check the ID "
                                                "on that PC's home screen.")));
    return Norvik::Tessel::actionFailureMessage(text(kLead), response);
}

QString NRDirectConnect::probeFailureText(const NRRestResponse &response)
{
    static constexpr char kLead[] = QT_TRANSLATE_NOOP("NRDirectConnectFailure", "Could not check the host.");
    const QString code = restErrorCode(response);
    if (code == QLatin1String("DIAL_TARGET_NOT_ALLOWED"))
        return failureWithReason(text(kLead), text(kNotReachable));
    if (code == QLatin1String("VALIDATION_ERROR"))
        return failureWithReason(text(kLead), text(QT_TRANSLATE_NOOP("NRDirectConnectFailure", "Check the host.")));
    return Norvik::Tessel::actionFailureMessage(text(kLead), response);
}

QString NRDirectConnect::bulkRegisterFailureText(const NRRestResponse &response)
{
    // Shares its lead with claimFailureText. Only the reasons for a refused host and a failed
    // validation differ.
    static constexpr char kLead[] = QT_TRANSLATE_NOOP("NRDirectConnectFailure", "Could not add the device.");
    const QString code = restErrorCode(response);
    if (code == QLatin1String("DIAL_TARGET_NOT_ALLOWED"))
        return failureWithReason(text(kLead), text(kNotReachable));
    if (code == QLatin1String("VALIDATION_ERROR"))
        return failureWithReason(
            text(kLead), text(QT_TRANSLATE_NOOP("NRDirectConnectFailure", "Check the host and the protocols.")));
    return Norvik::Tessel::actionFailureMessage(text(kLead), response);
}

} // namespace Norvik::Hub
