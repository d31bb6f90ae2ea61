/*
 * Connects to a PC by its Connection ID. doConnect posts the ID (and password) and sorts the
 * reply. A relay token means success at once. A ticket starts pollForRelayToken, which repeats
 * until the person at the PC approves or declines, the server reports the ticket expired or gone,
 * or the attempts run out. A reply with neither is a failure. A shared ConnectRequest follows each
 * attempt: m_connect names the current one, finishConnect releases it, and cancelPendingConnect
 * marks it cancelled so its pending replies and timers stop. Resume secrets and host names from a
 * reply are kept by session id until taken or until the session fails.
 */
#include "DirectConnect/NRDirectConnect.h"

#include "Norvik/Core/NRConnectionId.h"
#include "Norvik/Core/NRLogger.h"
#include "Norvik/Network/NRRestClient.h"

#include <QCoreApplication>
#include <QJsonObject>
#include <QPromise>
#include <QTimer>

using Norvik::Network::NRRestClient;
using Norvik::Network::NRRestResponse;
namespace NRConnectionId = Norvik::Core::NRConnectionId;

namespace Norvik::Hub {

namespace {

// A missing or non-string value gives an empty string.
QString dataString(const QJsonObject &data, const char *key)
{
    return data.value(QLatin1String(key)).toString();
}

} // namespace

struct NRDirectConnect::ConnectRequest
{
    // Set only by cancelPendingConnect, and checked by every reply handler and poll of the
    // request.
    bool cancelled = false;
    // Known once the server has answered the request.
    QString sessionId;
    QString ticket;
    QString relayUrl;
    // A request cancelled before the server answered: the sign-in that its
    // late answer's session is ended with (the console may have signed out
    // meanwhile), and the end the canceller waits for.
    QString baseUrl;
    QString accessToken;
    std::shared_ptr<QPromise<NRRestResponse>> lateEnd;
};

NRDirectConnect::NRDirectConnect(NRRestClient *restClient, QObject *parent)
    : QObject(parent)
    , m_restClient(restClient)
{
}

NRDirectConnect::~NRDirectConnect() = default;

// Replaces the 3000 ms pause and the 30 attempts.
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
    // An empty message only clears errorMessage; connectionError is never emitted for it.
    if (!message.isEmpty())
        Q_EMIT connectionError(message);
}

void NRDirectConnect::setLaunchError(const QString &message)
{
    // A launch failure also updates errorMessage and emits connectionError, then emits
    // launchFailed.
    setError(message);
    Q_EMIT launchFailed(message);
}

void NRDirectConnect::clearError()
{
    // Already empty: no signal is emitted.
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
    // QHash::take removes the entry, so a second call for the same session returns an empty
    // string.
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
    // Drops both kept values of a session that will not be used.
    m_resumeSecrets.remove(sessionId);
    m_deviceHostnames.remove(sessionId);
}

void NRDirectConnect::connectById(const QString &connectionId)
{
    // The ID is normalised before it is checked, and the stored form is what gets sent.
    const QString id = NRConnectionId::normalize(connectionId);
    if (!NRConnectionId::isValid(id)) {
        setError(text(QT_TRANSLATE_NOOP("NRDirectConnectFailure", "Enter the 9-character Connection ID.")));
        return;
    }
    clearError();
    // An empty password means the body carries no password field.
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
    auto request = std::make_shared<ConnectRequest>();
    // From now on only this request counts as current, so finishConnect for an earlier request
    // leaves m_connect alone.
    m_connect = request;
    setLoading(true);
    NR_LOG_INFO(QStringLiteral("Direct connect attempt"), {QStringLiteral("connectionId"), connectionId});
    QJsonObject body{{QStringLiteral("connectionId"), connectionId}};
    if (!password.isEmpty())
        body.insert(QStringLiteral("password"), password);
    m_restClient->post(QStringLiteral("/sessions/direct-connect"), body)
        .then(this, [this, connectionId, request](const NRRestResponse &reply) {
            const QJsonObject data = reply.data.value(QStringLiteral("data")).toObject();
            // Cancelled before the server answered: the session the answer names is ended. When
            // the answer failed, the cancel's future settles with an empty response.
            if (request->cancelled) {
                endLateSession(request, reply.succeeded() ? dataString(data, "sessionId") : QString());
                return;
            }
            setLoading(false);
            if (!reply.succeeded()) {
                finishConnect(request);
                // The server's error code is read only for the log.
                const QString code =
                    reply.data.value(QStringLiteral("error")).toObject().value(QStringLiteral("code")).toString();
                NR_LOG_WARN(QStringLiteral("Direct connect refused"), {QStringLiteral("connectionId"), connectionId},
                            {QStringLiteral("status"), reply.status}, {QStringLiteral("code"), code});
                setError(directConnectFailureText(reply));
                return;
            }
            const QString sessionId = dataString(data, "sessionId");
            const QString relayToken = dataString(data, "relayToken");
            const QString relayUrl = dataString(data, "relayUrl");
            const QString ticket = dataString(data, "directTicket");
            const QString resumeSecret = dataString(data, "resumeSecret");
            const QString hostname = dataString(data, "deviceHostname");
            NR_LOG_INFO(QStringLiteral("Direct connect successful"), {QStringLiteral("connectionId"), connectionId},
                        {QStringLiteral("sessionId"), sessionId}, {QStringLiteral("relayUrl"), relayUrl});
            // Kept only when non-empty, keyed by session id, for takeResumeSecret and
            // takeDeviceHostname.
            if (!resumeSecret.isEmpty())
                m_resumeSecrets.insert(sessionId, resumeSecret);
            if (!hostname.isEmpty())
                m_deviceHostnames.insert(sessionId, hostname);

            // The server issued the relay token straight away, so no approval wait is needed.
            if (!relayToken.isEmpty()) {
                finishConnect(request);
                Q_EMIT connectionSuccess(sessionId, relayToken, dataString(data, "e2eKey"), relayUrl);
                return;
            }
            if (!ticket.isEmpty()) {
                NR_LOG_INFO(QStringLiteral("Direct connect pending — waiting for the relay token"),
                            {QStringLiteral("sessionId"), sessionId});
                // A known session id is what makes a later cancel send the session's DELETE
                // instead of waiting for a late answer.
                request->sessionId = sessionId;
                request->ticket = ticket;
                request->relayUrl = relayUrl;
                // Loading was switched off above, and is turned back on for the wait.
                setLoading(true);
                pollForRelayToken(request, 0);
                return;
            }
            finishConnect(request);
            // Neither a token nor a ticket: the values stored a few lines above are dropped.
            forgetSession(sessionId);
            NR_LOG_WARN(QStringLiteral("Direct connect returned no relay token and no ticket"),
                        {QStringLiteral("sessionId"), sessionId});
            setError(text(QT_TRANSLATE_NOOP("NRDirectConnectFailure", "Could not connect.")) + QLatin1Char(' ') +
                     text(QT_TRANSLATE_NOOP("NRDirectConnectFailure",
                                            "The server did not issue a relay token for this session.")));
        });
}

void NRDirectConnect::finishConnect(const ConnectRequestPtr &request)
{
    // Only the request that is still current is released.
    if (m_connect == request)
        m_connect.reset();
}

void NRDirectConnect::cancelConnect()
{
    cancelPendingConnect();
}

QFuture<NRRestResponse> NRDirectConnect::cancelPendingConnect()
{
    // m_connect is emptied at once, so a second cancel finds nothing and gets a finished future.
    const ConnectRequestPtr request = std::exchange(m_connect, {});
    if (!request)
        return QtFuture::makeReadyFuture(NRRestResponse{});
    request->cancelled = true;
    setLoading(false);
    NR_LOG_INFO(QStringLiteral("Direct connect cancelled"), {QStringLiteral("sessionId"), request->sessionId});
    // A session id is present only while waiting on a ticket, because it is set just before
    // polling starts.
    if (!request->sessionId.isEmpty()) {
        // Waiting for the person at the PC: the server withdraws the invitation.
        forgetSession(request->sessionId);
        return m_restClient->deleteResource(
            NRRestClient::formatPath(QStringLiteral("/sessions/%1"), {request->sessionId}));
    }
    // The server has not answered yet. The current address and token are kept, since the console
    // may sign out before the answer. The future finishes when endLateSession settles the promise.
    request->baseUrl = m_restClient->baseUrl();
    request->accessToken = m_restClient->accessToken();
    request->lateEnd = std::make_shared<QPromise<NRRestResponse>>();
    request->lateEnd->start();
    return request->lateEnd->future();
}

void NRDirectConnect::endLateSession(const ConnectRequestPtr &request, const QString &sessionId)
{
    // Called only for a request cancelled before its first answer, so lateEnd was set by
    // cancelPendingConnect.
    const std::shared_ptr<QPromise<NRRestResponse>> promise = request->lateEnd;
    const auto settle = [promise](const NRRestResponse &reply) {
        promise->addResult(reply);
        promise->finish();
    };
    // No session was issued, so there is nothing to end and an empty response settles the future.
    if (sessionId.isEmpty()) {
        settle(NRRestResponse{});
        return;
    }
    forgetSession(sessionId);
    NR_LOG_INFO(QStringLiteral("Ending the session of a cancelled direct connect"),
                {QStringLiteral("sessionId"), sessionId});
    // A client of its own carries the sign-in of the cancel, which the
    // console's client may no longer hold.
    auto *client = new NRRestClient(this);
    client->setBaseUrl(request->baseUrl);
    client->setAccessToken(request->accessToken);
    client->deleteResource(NRRestClient::formatPath(QStringLiteral("/sessions/%1"), {sessionId}))
        .then(client, [client, settle](const NRRestResponse &reply) {
            settle(reply);
            client->deleteLater();
        });
}

NRDirectConnect::TicketOutcome NRDirectConnect::classifyTicketStatus(int httpStatus, const QString &status,
                                                                     const QString &relayToken)
{
    // 410 and 404 end the wait, and any other non-2xx, including the 0 used for transport
    // failures, keeps waiting. For example, 200 with "CONNECTING" and a token gives Ready, while
    // "ACTIVE" with an empty token gives Waiting.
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

void NRDirectConnect::pollForRelayToken(const ConnectRequestPtr &request, int attempt)
{
    // A cancel that happened while the pause timer ran stops the poll here, before any request is
    // sent.
    if (request->cancelled)
        return;
    const ConnectRequest &ticket = *request;
    const QString path = NRRestClient::formatPath(QStringLiteral("/sessions/%1/direct-status"), {ticket.sessionId});
    m_restClient->post(path, QJsonObject{{QStringLiteral("ticket"), ticket.ticket}})
        .then(this, [this, request, attempt](const NRRestResponse &reply) {
            // The session of a cancelled request is ended already.
            if (request->cancelled)
                return;
            const ConnectRequest &ticket = *request;
            const QJsonObject data = reply.data.value(QStringLiteral("data")).toObject();
            const QString status = dataString(data, "status");
            const QString relayToken = dataString(data, "relayToken");
            // A transport failure has no HTTP status and only counts as waiting.
            const int httpStatus = reply.error.isEmpty() ? reply.status : 0;
            switch (classifyTicketStatus(httpStatus, status, relayToken)) {
            case TicketOutcome::Ready: {
                NR_LOG_INFO(QStringLiteral("Relay token arrived for direct connect"),
                            {QStringLiteral("sessionId"), ticket.sessionId}, {QStringLiteral("attempt"), attempt});
                finishConnect(request);
                setLoading(false);
                const QString relayUrl = dataString(data, "relayUrl");
                Q_EMIT connectionSuccess(ticket.sessionId, relayToken, dataString(data, "e2eKey"),
                                         relayUrl.isEmpty() ? ticket.relayUrl : relayUrl);
                return;
            }
            case TicketOutcome::Declined:
                finishConnect(request);
                setLoading(false);
                NR_LOG_INFO(QStringLiteral("Direct connect declined by the remote device"),
                            {QStringLiteral("sessionId"), ticket.sessionId}, {QStringLiteral("status"), status});
                forgetSession(ticket.sessionId);
                setError(text(QT_TRANSLATE_NOOP("NRDirectConnectFailure",
                                                "The person at the remote PC declined the connection.")));
                return;
            case TicketOutcome::Expired:
                finishConnect(request);
                forgetSession(ticket.sessionId);
                setLoading(false);
                setError(text(QT_TRANSLATE_NOOP("NRDirectConnectFailure", "Nobody approved the connection in time.")));
                return;
            case TicketOutcome::Gone:
                finishConnect(request);
                forgetSession(ticket.sessionId);
                setLoading(false);
                setError(text(QT_TRANSLATE_NOOP("NRDirectConnectFailure", "The session is no longer available.")));
                return;
            case TicketOutcome::Waiting:
                break;
            }
            // Attempts are numbered from 0. With 30 attempts, numbers 0 to 29 are polled, with 29
            // pauses of 3000 ms, about 87 s plus request time.
            if (attempt + 1 < m_ticketMaxAttempts) {
                // Bound to this object; the next poll re-checks cancelled before sending.
                QTimer::singleShot(m_ticketPauseMs, this,
                                   [this, request, attempt] { pollForRelayToken(request, attempt + 1); });
                return;
            }
            // The last attempt still found the ticket waiting.
            finishConnect(request);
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
    // Translated at call time in the "NRDirectConnectFailure" context, the same context the
    // QT_TRANSLATE_NOOP markers name.
    return QCoreApplication::translate("NRDirectConnectFailure", source);
}

QString NRDirectConnect::hostKey(const QString &host)
{
    // For example, " PC1.Example " becomes "pc1.example", so one host typed two ways finds the
    // same entry.
    return host.trimmed().toLower();
}

} // namespace Norvik::Hub
