#include "DirectConnect/NRDirectConnect.h"

#include "Norvik/Core/NRConnectionId.h"
#include "Norvik/Core/NRLogger.h"
#include "Norvik/Network/NRRestClient.h"

#include <QCoreApplication>
#include <QJsonObject>
#include <QTimer>

using Norvik::Network::NRRestClient;
using Norvik::Network::NRRestResponse;
namespace NRConnectionId = Norvik::Core::NRConnectionId;

namespace Norvik::Hub {

namespace {

QString dataString(const QJsonObject &data, const char *key)
{
    return data.value(QLatin1String(key)).toString();
}

} // namespace

NRDirectConnect::NRDirectConnect(NRRestClient *restClient, QObject *parent)
    : QObject(parent)
    , m_restClient(restClient)
{
}

NRDirectConnect::~NRDirectConnect() = default;

void NRDirectConnect::setTicketPollingForTest(int pauseMs, int maxAttempts)
{
    m_ticketPauseMs = pauseMs;
    m_ticketMaxAttempts = maxAttempts;
}

void NRDirectConnect::setError(const QString &message)
{
    // Every failure is announced, also one that reads like the last: a screen
    // waiting on its own attempt ends it only on this signal.
    if (message != m_errorMessage) {
        m_errorMessage = message;
        Q_EMIT errorMessageChanged();
    }
    if (!message.isEmpty())
        Q_EMIT connectionError(message);
}

void NRDirectConnect::setLaunchError(const QString &message)
{
    setError(message);
    Q_EMIT launchFailed(message);
}

void NRDirectConnect::clearError()
{
    if (m_errorMessage.isEmpty())
        return;
    m_errorMessage.clear();
    Q_EMIT errorMessageChanged();
}

void NRDirectConnect::setLoading(bool loading)
{
    if (m_loading == loading)
        return;
    m_loading = loading;
    Q_EMIT loadingChanged();
}

QString NRDirectConnect::takeSessionValue(QHash<QString, QString> &table, const QString &sessionId)
{
    return table.take(sessionId);
}

QString NRDirectConnect::takeResumeSecret(const QString &sessionId)
{
    return takeSessionValue(m_resumeSecrets, sessionId);
}

QString NRDirectConnect::takeDeviceHostname(const QString &sessionId)
{
    return takeSessionValue(m_deviceHostnames, sessionId);
}

void NRDirectConnect::forgetSession(const QString &sessionId)
{
    m_resumeSecrets.remove(sessionId);
    m_deviceHostnames.remove(sessionId);
}

void NRDirectConnect::connectById(const QString &connectionId)
{
    const QString id = NRConnectionId::normalize(connectionId);
    if (!NRConnectionId::isValid(id)) {
        setError(text(QT_TRANSLATE_NOOP("NRDirectConnectFailure", "Enter the 9-character Connection ID.")));
        return;
    }
    clearError();
    doConnect(id, QString());
}

void NRDirectConnect::connectWithPassword(const QString &connectionId, const QString &password)
{
    const QString id = NRConnectionId::normalize(connectionId);
    if (!NRConnectionId::isValid(id)) {
        setError(text(QT_TRANSLATE_NOOP("NRDirectConnectFailure", "Enter the 9-character Connection ID.")));
        return;
    }
    if (password.isEmpty()) {
        setError(text(QT_TRANSLATE_NOOP("NRDirectConnectFailure", "Enter the password.")));
        return;
    }
    clearError();
    doConnect(id, password);
}

void NRDirectConnect::doConnect(const QString &connectionId, const QString &password)
{
    setLoading(true);
    NR_LOG_INFO(QStringLiteral("Direct connect attempt"), {QStringLiteral("connectionId"), connectionId});
    QJsonObject body{{QStringLiteral("connectionId"), connectionId}};
    if (!password.isEmpty())
        body.insert(QStringLiteral("password"), password);
    m_restClient->post(QStringLiteral("/sessions/direct-connect"), body)
        .then(this, [this, connectionId](const NRRestResponse &reply) {
            setLoading(false);
            if (!reply.succeeded()) {
                const QString code =
                    reply.data.value(QStringLiteral("error")).toObject().value(QStringLiteral("code")).toString();
                NR_LOG_WARN(QStringLiteral("Direct connect refused"), {QStringLiteral("connectionId"), connectionId},
                            {QStringLiteral("status"), reply.status}, {QStringLiteral("code"), code});
                setError(directConnectFailureText(reply));
                return;
            }
            const QJsonObject data = reply.data.value(QStringLiteral("data")).toObject();
            const QString sessionId = dataString(data, "sessionId");
            const QString relayToken = dataString(data, "relayToken");
            const QString relayUrl = dataString(data, "relayUrl");
            const QString ticket = dataString(data, "directTicket");
            const QString resumeSecret = dataString(data, "resumeSecret");
            const QString hostname = dataString(data, "deviceHostname");
            NR_LOG_INFO(QStringLiteral("Direct connect successful"), {QStringLiteral("connectionId"), connectionId},
                        {QStringLiteral("sessionId"), sessionId}, {QStringLiteral("relayUrl"), relayUrl});
            if (!resumeSecret.isEmpty())
                m_resumeSecrets.insert(sessionId, resumeSecret);
            if (!hostname.isEmpty())
                m_deviceHostnames.insert(sessionId, hostname);

            if (!relayToken.isEmpty()) {
                Q_EMIT connectionSuccess(sessionId, relayToken, dataString(data, "e2eKey"), relayUrl);
                return;
            }
            if (!ticket.isEmpty()) {
                NR_LOG_INFO(QStringLiteral("Direct connect pending — waiting for the relay token"),
                            {QStringLiteral("sessionId"), sessionId});
                setLoading(true);
                pollForRelayToken(Ticket{sessionId, ticket, relayUrl}, 0);
                return;
            }
            forgetSession(sessionId);
            NR_LOG_WARN(QStringLiteral("Direct connect returned no relay token and no ticket"),
                        {QStringLiteral("sessionId"), sessionId});
            setError(text(QT_TRANSLATE_NOOP("NRDirectConnectFailure", "Could not connect.")) + QLatin1Char(' ') +
                     text(QT_TRANSLATE_NOOP("NRDirectConnectFailure",
                                            "The server did not issue a relay token for this session.")));
        });
}

NRDirectConnect::TicketOutcome NRDirectConnect::classifyTicketStatus(int httpStatus, const QString &status,
                                                                     const QString &relayToken)
{
    if (httpStatus == 410)
        return TicketOutcome::Expired;
    if (httpStatus == 404)
        return TicketOutcome::Gone;
    if (httpStatus < 200 || httpStatus > 299)
        return TicketOutcome::Waiting;
    if ((status == QLatin1String("ACTIVE") || status == QLatin1String("CONNECTING")) && !relayToken.isEmpty())
        return TicketOutcome::Ready;
    static const QStringList declined{QStringLiteral("REJECTED"), QStringLiteral("DENIED"), QStringLiteral("ENDED"),
                                      QStringLiteral("TERMINATED")};
    if (declined.contains(status))
        return TicketOutcome::Declined;
    return TicketOutcome::Waiting;
}

void NRDirectConnect::pollForRelayToken(const Ticket &ticket, int attempt)
{
    const QString path = NRRestClient::formatPath(QStringLiteral("/sessions/%1/direct-status"), {ticket.sessionId});
    m_restClient->post(path, QJsonObject{{QStringLiteral("ticket"), ticket.ticket}})
        .then(this, [this, ticket, attempt](const NRRestResponse &reply) {
            const QJsonObject data = reply.data.value(QStringLiteral("data")).toObject();
            const QString status = dataString(data, "status");
            const QString relayToken = dataString(data, "relayToken");
            // A transport failure has no HTTP status and only counts as waiting.
            const int httpStatus = reply.error.isEmpty() ? reply.status : 0;
            switch (classifyTicketStatus(httpStatus, status, relayToken)) {
            case TicketOutcome::Ready: {
                NR_LOG_INFO(QStringLiteral("Relay token arrived for direct connect"),
                            {QStringLiteral("sessionId"), ticket.sessionId}, {QStringLiteral("attempt"), attempt});
                setLoading(false);
                const QString relayUrl = dataString(data, "relayUrl");
                Q_EMIT connectionSuccess(ticket.sessionId, relayToken, dataString(data, "e2eKey"),
                                         relayUrl.isEmpty() ? ticket.relayUrl : relayUrl);
                return;
            }
            case TicketOutcome::Declined:
                setLoading(false);
                NR_LOG_INFO(QStringLiteral("Direct connect declined by the remote device"),
                            {QStringLiteral("sessionId"), ticket.sessionId}, {QStringLiteral("status"), status});
                forgetSession(ticket.sessionId);
                setError(text(QT_TRANSLATE_NOOP("NRDirectConnectFailure",
                                                "The person at the remote PC declined the connection.")));
                return;
            case TicketOutcome::Expired:
                forgetSession(ticket.sessionId);
                setLoading(false);
                setError(text(QT_TRANSLATE_NOOP("NRDirectConnectFailure", "Nobody approved the connection in time.")));
                return;
            case TicketOutcome::Gone:
                forgetSession(ticket.sessionId);
                setLoading(false);
                setError(text(QT_TRANSLATE_NOOP("NRDirectConnectFailure", "The session is no longer available.")));
                return;
            case TicketOutcome::Waiting:
                break;
            }
            if (attempt + 1 < m_ticketMaxAttempts) {
                QTimer::singleShot(m_ticketPauseMs, this, [this, ticket, attempt] { pollForRelayToken(ticket, attempt + 1); });
                return;
            }
            forgetSession(ticket.sessionId);
            setLoading(false);
            NR_LOG_WARN(QStringLiteral("Direct connect timed out waiting for the relay token"),
                        {QStringLiteral("sessionId"), ticket.sessionId});
            setError(text(
                QT_TRANSLATE_NOOP("NRDirectConnectFailure", "The remote PC did not take the connection in time.")));
        });
}

QString NRDirectConnect::text(const char *source)
{
    return QCoreApplication::translate("NRDirectConnectFailure", source);
}

QString NRDirectConnect::hostKey(const QString &host)
{
    return host.trimmed().toLower();
}

} // namespace Norvik::Hub
