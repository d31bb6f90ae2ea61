/*
 * Runs the controller side of outgoing sessions over the relay, from waiting for approval to
 * closing the tab. pollSessionState polls the server until the session is approved, then dials the
 * relay. When the relay connects, onRelayConnected attaches the tab's viewer, side channels and
 * ICE servers. When the relay drops, onRelayDisconnected either closes the tab or starts a resume
 * loop: scheduleResume and resumeOutgoingRelay renew the relay token and redial, with a growing
 * pause, until the relay reconnects, the server refuses, or kMaxResumeAttempts is reached. Every
 * close path ends in closeSessionTab, which removes the tab, renumbers the tabs and renderers
 * after it, and defers deleting the tab until the current event has been handled.
 */
#include "App/NRTesselApp.h"

#include "DirectConnect/NRDirectConnect.h"
#include "FileTransfer/NRFileTransferUI.h"
#include "Norvik/Core/NRConfig.h"
#include "Norvik/Core/NRLogger.h"
#include "Norvik/Network/NRIceServer.h"
#include "Norvik/Network/NRRestClient.h"
#include "Norvik/Network/NRRestResponse.h"
#include "Norvik/Network/NRWebSocket.h"
#include "Norvik/Redirect/NRRedirectChannel.h"
#include "SideChannels/NRAnnotationManager.h"
#include "SideChannels/NRAudioStream.h"
#include "SideChannels/NRChatManager.h"
#include "SideChannels/NRClipboardSync.h"
#include "Viewer/NRCanvasRenderer.h"
#include "Viewer/NRSessionRecorder.h"
#include "Viewer/NRSessionViewer.h"

#include <QJsonArray>
#include <QPointer>
#include <QTimer>
#include <QUrl>

using Norvik::Core::NRConfig;
using Norvik::Hub::NRCanvasRenderer;
using Norvik::Hub::NRSessionViewer;
using Norvik::Network::NRRestClient;
using Norvik::Network::NRRestResponse;

namespace Norvik::Tessel {

namespace {
// The session of the last "Session Connected" notice, process-wide.
QString s_lastAnnouncedSession;

// The reply body keeps its payload under a "data" key; a missing key or a non-object value yields
// an empty object, so callers that read fields from it get empty strings.
QJsonObject dataOf(const NRRestResponse &reply)
{
    return reply.data.value(QStringLiteral("data")).toObject();
}

// Expects text that is already lower-cased, so both callers pass reason.toLower(). A match on any
// of the four words counts as a refusal, which closes the tab instead of resuming it.
bool namesRefusal(const QString &lowerReason)
{
    for (const char *word : {"rejected", "denied", "blocked", "forbidden"}) {
        if (lowerReason.contains(QLatin1String(word)))
            return true;
    }
    return false;
}

// Relay close codes after which onRelayDisconnected closes the tab without trying to resume.
bool endsForGood(int closeCode)
{
    return closeCode == 4000 || closeCode == 4009 || closeCode == 4010;
}

// Falls back to a generic Korean label, so notices never read with an empty device name.
QString nameOrRemote(const SessionTab &tab)
{
    return tab.deviceName.isEmpty() ? QStringLiteral("원격 장치") : tab.deviceName;
}
} // namespace

// Pause before the next resume attempt: 0 → 500 ms, 1 → 1000, 2 → 2000, 3 → 4000, and from 4 up it
// stays at 8000 ms. It returns -1 once the limit is reached, but both callers here close the tab
// before they reach that case.
int NRTesselApp::resumePauseMs(int resumeAttempts)
{
    if (resumeAttempts <= 0)
        return 500;
    if (resumeAttempts >= kMaxResumeAttempts)
        return -1;
    if (resumeAttempts >= 4)
        return 8000;
    return 500 << resumeAttempts;
}

QString NRTesselApp::defaultRelayUrl() const
{
    const QString configured = NRConfig::instance()->get<QString>(QStringLiteral("relay.url"), QString());
    if (!configured.isEmpty())
        return configured;
    // With no server URL there is nothing to derive from, and the empty result leaves
    // tab->relayUrl empty for the caller.
    if (m_serverUrl.isEmpty())
        return QString();
    QUrl url(m_serverUrl);
    const int port = url.port(7701);
    url.setScheme(url.scheme() == QLatin1String("https") ? QStringLiteral("wss") : QStringLiteral("ws"));
    url.setPort(port + 1);
    url.setPath(QString());
    return url.toString();
}

void NRTesselApp::showRelayNotice(const QString &title, const QString &message, const QString &type)
{
    Q_EMIT notificationRequested(title, message, type);
}

// ---- Relay connected ----

void NRTesselApp::onRelayConnected(const QString &sessionId)
{
    // Tabs are looked up by session id, because the tab may have closed before the relay reported
    // in.
    SessionTab *tab = findSessionTab(sessionId);
    if (!tab)
        return;
    NRSessionViewer *viewer = tab->viewer;
    viewer->attachRelay(tab->relay);

    // Prefers the renderer registered for this tab's index and falls back to the main canvas. If
    // neither exists yet, the viewer starts without one.
    NRCanvasRenderer *canvas = m_tabRenderers.value(tab->tabIndex);
    if (!canvas)
        canvas = m_mainCanvasRenderer;
    if (canvas)
        viewer->attachExternalRenderer(canvas);
    else
        NR_LOG_WARN(QStringLiteral("Canvas renderer not yet available — will bind when QML loads"));
    viewer->start();

    // The ICE reply can arrive after the tab closed or was given a new viewer. The QPointer and
    // the owner check make the continuation drop the reply in both cases.
    QPointer<NRSessionViewer> guarded(viewer);
    m_restClient->get(NRRestClient::formatPath(QStringLiteral("/sessions/%1/ice-config"), {sessionId}))
        .then(this, [this, guarded, sessionId](const NRRestResponse &reply) {
            const SessionTab *owner = findSessionTab(sessionId);
            if (!guarded || !owner || owner->viewer != guarded.data()) {
                NR_LOG_INFO(QStringLiteral("ICE config answered after its session closed - ignored"),
                            {QStringLiteral("sessionId"), sessionId});
                return;
            }
            if (reply.succeeded()) {
                const auto servers =
                    Norvik::Network::parseIceServers(dataOf(reply).value(QStringLiteral("iceServers")).toArray());
                guarded->setIceServers(servers);
                NR_LOG_INFO(QStringLiteral("ICE config applied to viewer"), {QStringLiteral("count"), int(servers.size())});
            } else {
                NR_LOG_WARN(QStringLiteral("Failed to fetch ICE config — P2P will use default STUN"),
                            {QStringLiteral("sessionId"), sessionId});
            }
            // Signalling starts whether or not the ICE fetch succeeded; a failed fetch only leaves
            // the viewer without the fetched servers.
            guarded->startSignaling(sessionId);
        });

    // The tab's counter is not renewed here: it keeps rising (see SessionTab).
    tab->chat->attach(tab->relay, tab->frameSequence.get(), m_restClient, sessionId);
    tab->annotations->attach(tab->relay, tab->frameSequence.get());
    if (tab->clipboard)
        tab->clipboard->attach(tab->relay, tab->frameSequence.get());
    if (tab->fileTransfer)
        tab->fileTransfer->attach(tab->relay);

    // Printer and USB messages of the remote PC.
    delete tab->redirectChannel;
    tab->redirectChannel = new Norvik::Redirect::NRRedirectChannel(tab->relay, this);
    wireTabRedirectChannel(*tab);

    if (tab->viewer && tab->audio) {
        // Drops the previous viewer-to-audio connection first, so that each resume does not add
        // one more pushFrame per audio frame.
        disconnect(tab->audioConnection);
        tab->audioConnection = connect(tab->viewer, &NRSessionViewer::audioFrameReceived, tab->audio,
                                       &Norvik::Hub::NRAudioStream::pushFrame);
    }
    // A non-zero count means this connect ends a resume loop, so the "reconnected" notice is shown
    // and the count is reset for the next drop.
    if (tab->resumeAttempts > 0) {
        NR_LOG_INFO(QStringLiteral("Relay resumed for outgoing session"), {QStringLiteral("tabIndex"), tab->tabIndex},
                    {QStringLiteral("sessionId"), sessionId}, {QStringLiteral("attempts"), tab->resumeAttempts});
        showRelayNotice(QStringLiteral("다시 연결됨"), QStringLiteral("%1 와의 연결을 복구했습니다.").arg(tab->deviceName),
                        QStringLiteral("success"));
        tab->resumeAttempts = 0;
    }
    // The last announced session id is shared by the whole process. A reconnect of the same
    // session therefore shows no second "Session Connected" notice, while a new session id does.
    if (sessionId != s_lastAnnouncedSession) {
        s_lastAnnouncedSession = sessionId;
        showRelayNotice(tr("Session Connected"), tr("Connected to %1").arg(tab->deviceName), QStringLiteral("success"));
    }
    NR_LOG_INFO(QStringLiteral("Relay connected for outgoing session"), {QStringLiteral("tabIndex"), tab->tabIndex},
                {QStringLiteral("sessionId"), sessionId});
}

// ---- Relay dropped: resume or close ----

void NRTesselApp::onRelayDisconnected(const QString &sessionId, const QString &reason)
{
    SessionTab *tab = findSessionTab(sessionId);
    if (!tab)
        return;
    // Everything bound to the dead relay is detached before the decision below. Both outcomes,
    // closing or redialling, start from a tab with no relay consumers; onRelayConnected
    // re-attaches them.
    tab->viewer->detachRelay();
    tab->chat->detach();
    tab->annotations->detach();
    if (tab->fileTransfer)
        tab->fileTransfer->detach();
    delete tab->redirectChannel;
    tab->redirectChannel = nullptr;
    tab->remotePrinters.clear();
    tab->remoteUsbDevices.clear();

    // Without a relay object the close code reads as 0, which matches none of the final codes.
    const int closeCode = tab->relay ? tab->relay->lastCloseCode() : 0;
    // A resume needs either a resume secret or a technician id. Without both, the drop closes the
    // tab even when the close code and reason would allow a retry.
    const bool resumable = !tab->resumeSecret.isEmpty() || !tab->technicianId.isEmpty();
    // These are final ends, so the tab closes with givenUp false and no retry. The retry limit is
    // checked after them, so a refusal at the limit still shows as a refusal.
    if (endsForGood(closeCode) || namesRefusal(reason.toLower()) || !resumable) {
        closeAfterDrop(*tab, reason, closeCode, false);
        return;
    }
    if (tab->resumeAttempts >= kMaxResumeAttempts) {
        closeAfterDrop(*tab, reason, closeCode, true);
        return;
    }
    // Only the first drop of a run shows the "reconnecting" notice; later failed attempts stay
    // quiet until success or give-up.
    if (tab->resumeAttempts == 0)
        showRelayNotice(QStringLiteral("다시 연결하는 중"),
                        QStringLiteral("%1 와의 연결이 끊겨 다시 연결하고 있습니다.").arg(nameOrRemote(*tab)),
                        QStringLiteral("warning"));
    const int pause = resumePauseMs(tab->resumeAttempts);
    NR_LOG_WARN(QStringLiteral("Relay dropped for outgoing session — resuming"), {QStringLiteral("tabIndex"), tab->tabIndex},
                {QStringLiteral("sessionId"), sessionId}, {QStringLiteral("reason"), reason},
                {QStringLiteral("closeCode"), closeCode}, {QStringLiteral("attempt"), tab->resumeAttempts + 1},
                {QStringLiteral("delayMs"), pause});
    // The attempt counter is raised in resumeOutgoingRelay, not here, so the logged attempt is
    // resumeAttempts + 1.
    scheduleResume(sessionId, pause);
}

void NRTesselApp::scheduleResume(const QString &sessionId, int pauseMs)
{
    // pauseScale stretches or shrinks every pause; for example, a scale of 0.5 turns 2000 ms into
    // 1000. Only the session id is captured, so a tab closed during the pause is simply not found.
    QTimer::singleShot(int(pauseMs * m_outgoingTimings.pauseScale), this,
                       [this, sessionId] { resumeOutgoingRelay(sessionId); });
}

void NRTesselApp::closeAfterDrop(SessionTab &tab, const QString &reason, int closeCode, bool givenUp)
{
    const QString lower = reason.toLower();
    const QString name = nameOrRemote(tab);
    // Picks the notice by priority: retries exhausted, then a refusal word, then a peer or
    // terminate close, then a plain drop that shows the reason when there is one.
    if (givenUp)
        showRelayNotice(QStringLiteral("연결 끊김"), QStringLiteral("%1 와의 연결을 복구하지 못했습니다.").arg(name),
                        QStringLiteral("warning"));
    else if (namesRefusal(lower))
        showRelayNotice(QStringLiteral("연결 차단됨"), QStringLiteral("%1 접속이 거부되었습니다.").arg(name),
                        QStringLiteral("error"));
    else if (lower.contains(QLatin1String("terminated")) || lower.contains(QLatin1String("closed by peer")))
        showRelayNotice(QStringLiteral("세션 종료"), QStringLiteral("%1 세션이 종료되었습니다.").arg(name),
                        QStringLiteral("info"));
    else
        showRelayNotice(QStringLiteral("연결 끊김"),
                        reason.isEmpty() ? QStringLiteral("%1 와의 연결이 끊겼습니다.").arg(name)
                                         : QStringLiteral("%1 와의 연결이 끊겼습니다. (%2)").arg(name, reason),
                        QStringLiteral("warning"));
    NR_LOG_WARN(QStringLiteral("Relay disconnected for outgoing session — closing session window"),
                {QStringLiteral("tabIndex"), tab.tabIndex}, {QStringLiteral("sessionId"), tab.sessionId},
                {QStringLiteral("reason"), reason}, {QStringLiteral("closeCode"), closeCode});
    // The server is told to end the session except for close code 4010.
    closeSessionTab(tab.tabIndex, closeCode != 4010);
}

void NRTesselApp::resumeOutgoingRelay(const QString &sessionId)
{
    SessionTab *tab = findSessionTab(sessionId);
    if (!tab || !tab->relay)
        return;
    // The counter goes up before the request, so the reply handler and later pauses see the
    // attempt that is in flight. For example, the first resume requests with a count of 1, and if
    // it fails the next pause is resumePauseMs(1) = 1000 ms.
    ++tab->resumeAttempts;
    QFuture<NRRestResponse> request;
    // Without a resume secret a fresh token is requested with an empty body; with one, the secret
    // is sent to the resume endpoint.
    if (tab->resumeSecret.isEmpty())
        request = m_restClient->post(NRRestClient::formatPath(QStringLiteral("/sessions/%1/relay-token"), {sessionId}),
                                     QJsonObject());
    else
        request = m_restClient->post(NRRestClient::formatPath(QStringLiteral("/sessions/%1/relay-token/resume"), {sessionId}),
                                     QJsonObject{{QStringLiteral("resumeSecret"), tab->resumeSecret}});
    request.then(this, [this, sessionId](const NRRestResponse &reply) {
        SessionTab *tab = findSessionTab(sessionId);
        if (!tab || !tab->relay)
            return;
        const QJsonObject data = dataOf(reply);
        const QString token = data.value(QStringLiteral("relayToken")).toString();
        // A success without a token falls through to the failure handling below.
        if (reply.succeeded() && !token.isEmpty()) {
            tab->relayToken = token;
            const QString url = data.value(QStringLiteral("relayUrl")).toString();
            // A relay URL from the server replaces the stored one. If neither exists, the URL
            // derived from the server address is used.
            if (!url.isEmpty())
                tab->relayUrl = url;
            if (tab->relayUrl.isEmpty())
                tab->relayUrl = defaultRelayUrl();
            NR_LOG_INFO(QStringLiteral("Relay token renewed — redialling"), {QStringLiteral("tabIndex"), tab->tabIndex},
                        {QStringLiteral("sessionId"), sessionId}, {QStringLiteral("attempt"), tab->resumeAttempts});
            dialRelay(*tab);
            return;
        }
        // A 403, 404 or 409 reply stops retrying at once. Other failures stop only when the
        // attempt limit is reached; until then they schedule another try with the next pause.
        if (reply.status == 403 || reply.status == 404 || reply.status == 409
            || tab->resumeAttempts >= kMaxResumeAttempts) {
            NR_LOG_WARN(QStringLiteral("Relay resume refused or exhausted — closing session"),
                        {QStringLiteral("tabIndex"), tab->tabIndex}, {QStringLiteral("sessionId"), sessionId},
                        {QStringLiteral("status"), reply.status}, {QStringLiteral("attempts"), tab->resumeAttempts});
            showRelayNotice(QStringLiteral("연결 끊김"),
                            QStringLiteral("%1 와의 연결을 복구하지 못했습니다.").arg(nameOrRemote(*tab)),
                            QStringLiteral("warning"));
            closeSessionTab(tab->tabIndex, true);
            return;
        }
        const int pause = resumePauseMs(tab->resumeAttempts);
        NR_LOG_WARN(QStringLiteral("Relay token renewal failed — trying again"), {QStringLiteral("tabIndex"), tab->tabIndex},
                    {QStringLiteral("status"), reply.status}, {QStringLiteral("delayMs"), pause});
        scheduleResume(sessionId, pause);
    });
}

// ---- Waiting for approval ----

void NRTesselApp::pollSessionState(const QString &sessionId)
{
    SessionTab *tab = findSessionTab(sessionId);
    // Only one status request per tab is outstanding at a time. A timer tick while a reply is
    // pending is skipped and does not count as a poll.
    if (!tab || tab->pollInFlight)
        return;
    tab->pollInFlight = true;
    ++tab->pollCount;
    // The poll number is captured when the request is sent, so the limit check below counts
    // requests sent, not replies.
    const int pollNumber = tab->pollCount;
    m_restClient->get(NRRestClient::formatPath(QStringLiteral("/sessions/%1"), {sessionId}))
        .then(this, [this, sessionId, pollNumber](const NRRestResponse &reply) {
            SessionTab *tab = findSessionTab(sessionId);
            if (!tab)
                return;
            // The in-flight flag is cleared before the timer check, so a stopped-then-restarted
            // timer can poll again.
            tab->pollInFlight = false;
            // A reply that arrives after polling stopped (tab dialled, closed or timer halted)
            // changes nothing.
            if (!tab->pollTimer || !tab->pollTimer->isActive())
                return;
            // A failed request gives an empty status, which matches no state below; unless its
            // code is 404 or 410 the tab keeps polling.
            const QString status = reply.succeeded() ? dataOf(reply).value(QStringLiteral("status")).toString() : QString();
            if (status == QLatin1String("CONNECTING") || status == QLatin1String("ACTIVE")) {
                tab->pollTimer->stop();
                const QJsonObject data = dataOf(reply);
                // Token and URL are taken as the server sent them; an empty URL falls back to the
                // derived relay address.
                tab->relayToken = data.value(QStringLiteral("relayToken")).toString();
                tab->relayUrl = data.value(QStringLiteral("relayUrl")).toString();
                if (tab->relayUrl.isEmpty())
                    tab->relayUrl = defaultRelayUrl();
                dialRelay(*tab);
                return;
            }
            // A session the server no longer knows (404/410) ends like a
            // terminated one instead of being polled for ever.
            const bool gone = reply.status == 404 || reply.status == 410;
            if (status == QLatin1String("REJECTED") || status == QLatin1String("TERMINATED") || gone) {
                tab->pollTimer->stop();
                Q_EMIT sessionApprovalRejected(sessionId);
                if (status == QLatin1String("REJECTED"))
                    showRelayNotice(QStringLiteral("연결 차단됨"),
                                    QStringLiteral("%1 에서 접속을 거부했습니다.").arg(nameOrRemote(*tab)),
                                    QStringLiteral("error"));
                else
                    showRelayNotice(QStringLiteral("세션 종료"),
                                    QStringLiteral("%1 세션이 종료되었습니다.").arg(nameOrRemote(*tab)),
                                    QStringLiteral("info"));
                closeSessionTab(tab->tabIndex, true);
                return;
            }
            // Reaching kMaxApprovalPolls without a decision closes the tab with a failure message
            // and asks the server to end the session.
            if (pollNumber >= kMaxApprovalPolls) {
                tab->pollTimer->stop();
                NR_LOG_WARN(QStringLiteral("Approval poll gave up - nobody approved the session"),
                            {QStringLiteral("sessionId"), sessionId}, {QStringLiteral("polls"), pollNumber});
                showFailure(QCoreApplication::translate("NRSessionFailure", "Nobody approved the connection in time."));
                closeSessionTab(tab->tabIndex, true);
            }
        });
}

// ---- Ending and closing ----

QFuture<NRRestResponse> NRTesselApp::endSessionOnServer(const SessionTab &tab)
{
    // An empty default future means nothing was sent; closeSessionTab's existing check keeps such
    // futures out of endFutures.
    if (tab.sessionId.isEmpty() || !m_restClient)
        return {};
    // Without a resume secret the session is ended with a DELETE; with one, the secret-based
    // terminate endpoint is used.
    if (tab.resumeSecret.isEmpty())
        return m_restClient->deleteResource(NRRestClient::formatPath(QStringLiteral("/sessions/%1"), {tab.sessionId}));
    const QString sessionId = tab.sessionId;
    return m_restClient
        ->post(NRRestClient::formatPath(QStringLiteral("/sessions/%1/terminate-by-secret"), {sessionId}),
               QJsonObject{{QStringLiteral("resumeSecret"), tab.resumeSecret}})
        .then(this, [sessionId](const NRRestResponse &reply) {
            NR_LOG_INFO(QStringLiteral("Session end sent"), {QStringLiteral("sessionId"), sessionId},
                        {QStringLiteral("status"), reply.status});
            return reply;
        });
}

void NRTesselApp::closeSessionTab(int tabIndex, bool endOnServer, QList<QFuture<NRRestResponse>> *endFutures)
{
    // Out-of-range indices return at once; closing an unknown tab does nothing.
    SessionTab *tab = tabAt(tabIndex);
    if (!tab)
        return;
    // Copied because the tab is moved out of the list before the notice would otherwise need it.
    const QString deviceName = tab->deviceName;
    if (endOnServer) {
        QFuture<NRRestResponse> end = endSessionOnServer(*tab);
        // A continuation still waiting for its reply reads invalid, and a
        // default future (nothing sent) reads finished: keep what may answer.
        if (endFutures && (end.isValid() || !end.isFinished()))
            endFutures->append(end);
    }
    // If this tab's viewer is the one being recorded, recording stops and the recording target is
    // cleared, so the recorder never keeps a viewer that is about to go away.
    if (tab->viewer && tab->viewer == m_recordedViewer.data()) {
        if (m_sessionRecorder && m_sessionRecorder->isRecording())
            m_sessionRecorder->stopRecording();
        m_recordedViewer.clear();
        m_recordedSessionId.clear();
        Q_EMIT recordingStateChanged();
    }
    if (tab->viewer)
        tab->viewer->stop();
    tab->chat->detach();
    tab->annotations->detach();
    if (tab->fileTransfer)
        tab->fileTransfer->detach();
    if (tab->pollTimer)
        tab->pollTimer->stop();
    showRelayNotice(tr("Session Disconnected"),
                    deviceName.isEmpty() ? tr("Remote session has been closed.")
                                         : tr("Session to %1 has been closed.").arg(deviceName),
                    QStringLiteral("info"));

    // Out of the list now, deleted once the current event is handled: the
    // caller may be one of the tab's own signals.
    std::unique_ptr<SessionTab> closed = std::move(m_sessionTabs[size_t(tabIndex)]);
    m_sessionTabs.erase(m_sessionTabs.begin() + tabIndex);
    SessionTab *raw = closed.get();
    m_closedTabs.push_back(std::move(closed));
    QTimer::singleShot(0, this, [this, raw] {
        std::erase_if(m_closedTabs, [raw](const std::unique_ptr<SessionTab> &t) { return t.get() == raw; });
    });

    // Renderers are keyed by tab index, so keys after the closed tab shift down by one, and the
    // closed tab's key and any key beyond the new count are dropped. For example, closing tab 1 of
    // 3 keeps key 0, drops key 1, moves key 2 to 1, and drops key 3.
    QMap<int, QPointer<NRCanvasRenderer>> renderers;
    for (auto it = m_tabRenderers.cbegin(); it != m_tabRenderers.cend(); ++it) {
        if (it.key() < tabIndex)
            renderers.insert(it.key(), it.value());
        else if (it.key() > tabIndex && it.key() <= int(m_sessionTabs.size()))
            renderers.insert(it.key() - 1, it.value());
    }
    m_tabRenderers = renderers;
    // Tabs after the removed one are renumbered, keeping tabIndex equal to the tab's position in
    // m_sessionTabs.
    for (size_t i = 0; i < m_sessionTabs.size(); ++i)
        m_sessionTabs[i]->tabIndex = int(i);

    Q_EMIT sessionTabClosed(tabIndex);
    Q_EMIT sessionCountChanged(int(m_sessionTabs.size()));
    // Once the last tab closes, there is no active tab and the controller state is set to 2, with
    // signals only when the state changes.
    if (m_sessionTabs.empty()) {
        m_activeTabIndex = -1;
        if (m_controllerState != 2) {
            m_controllerState = 2;
            Q_EMIT controllerStateChanged(2);
            Q_EMIT stateChanged();
        }
        return;
    }
    // Keeps the same tab active when an earlier tab closes, and clamps the index when the active
    // tab was the last one. For example, closing tab 0 while tab 2 is active makes it 1; closing
    // the active last tab 2 of 3 gives 1.
    if (tabIndex < m_activeTabIndex)
        --m_activeTabIndex;
    m_activeTabIndex = qMin(m_activeTabIndex, int(m_sessionTabs.size()) - 1);
    focusActiveClipboard();
    Q_EMIT activeTabChanged(m_activeTabIndex);
}

void NRTesselApp::closeSession(int tabIndex)
{
    closeSessionTab(tabIndex, true);
}

void NRTesselApp::terminateActiveSession()
{
    if (m_activeTabIndex >= 0)
        closeSessionTab(m_activeTabIndex, true);
}

void NRTesselApp::terminateAllSessions()
{
    NR_LOG_INFO(QStringLiteral("Terminating all outgoing sessions (%1 active)").arg(m_sessionTabs.size()));
    // Closes from the back, so the remaining tabs keep their indices and the renderer map only
    // loses its last key each time.
    while (!m_sessionTabs.empty())
        closeSessionTab(int(m_sessionTabs.size()) - 1, true);
}

QList<QFuture<NRRestResponse>> NRTesselApp::closeAllSessionTabs()
{
    QList<QFuture<NRRestResponse>> ends;
    // Same back-to-front order as terminateAllSessions, collecting each server-end request that
    // may still answer, so the caller can wait for them.
    while (!m_sessionTabs.empty())
        closeSessionTab(int(m_sessionTabs.size()) - 1, true, &ends);
    return ends;
}

QList<QFuture<NRRestResponse>> NRTesselApp::endSessionsOfSignIn()
{
    QList<QFuture<NRRestResponse>> ends = closeAllSessionTabs();
    // Any pending direct connect is cancelled too, and its future is added to the ones the caller
    // waits for.
    if (m_directConnect)
        ends.append(m_directConnect->cancelPendingConnect());
    return ends;
}

} // namespace Norvik::Tessel
