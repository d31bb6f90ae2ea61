/*
 * Manages the technician's remote-session tabs. A tab can be created from a server session
 * request, from a direct connect, or from a connection-id lookup that bridges into direct connect.
 * m_sessionTabs owns the tabs in index order, and m_activeTabIndex picks the tab that the
 * unsuffixed accessors return. Each creation path runs buildTabObjects, then dialRelay once a
 * relay URL is known (tabs awaiting approval poll instead), then addSessionTab, which makes the
 * new tab active and sets the controller state to 3. createSession drops replies that arrive under
 * a different sign-in, and openDirectTab checks again for an existing tab when its lookup returns.
 */
#include "App/NRTesselApp.h"

#include "DirectConnect/NRDirectConnect.h"
#include "FileTransfer/NRFileTransferUI.h"
#include "Norvik/Core/NRLogger.h"
#include "Norvik/Network/NRRestClient.h"
#include "Norvik/Network/NRRestResponse.h"
#include "Norvik/Network/NRWebSocket.h"
#include "Shared/NRFailureTexts.h"
#include "SideChannels/NRAnnotationManager.h"
#include "SideChannels/NRAudioStream.h"
#include "SideChannels/NRChatManager.h"
#include "SideChannels/NRClipboardSync.h"
#include "Viewer/NRCanvasRenderer.h"
#include "Viewer/NRInputSender.h"
#include "Viewer/NRSessionViewer.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QTimer>

using Norvik::Hub::NRAnnotationManager;
using Norvik::Hub::NRAudioStream;
using Norvik::Hub::NRCanvasRenderer;
using Norvik::Hub::NRChatManager;
using Norvik::Hub::NRClipboardSync;
using Norvik::Hub::NRFileTransferUI;
using Norvik::Hub::NRSessionViewer;
using Norvik::Network::NRRestClient;
using Norvik::Network::NRRestResponse;
using Norvik::Network::NRWebSocket;

namespace Norvik::Tessel {

namespace {
// Used as both the ping interval and the pong timeout on each tab's relay socket.
constexpr int kRelayKeepAliveMs = 120000;
// A second createSession for the same device within this many milliseconds is dropped; for
// example, requests at t=1000 and t=3500 differ by 2500 < 3000, so the second is ignored.
constexpr qint64 kDuplicateRequestMs = 3000;

// The duplicate-request guard of createSession is process-wide.
QString s_lastRequestedDevice;
// Updated only when a request is actually sent, so ignored duplicates do not extend the window.
qint64 s_lastRequestMs = 0;

// REST replies wrap their payload in a "data" object; a missing or non-object value gives an empty
// object, so later field reads give empty strings.
QJsonObject dataOf(const NRRestResponse &reply)
{
    return reply.data.value(QStringLiteral("data")).toObject();
}
} // namespace

qint64 NRTesselApp::nowMs() const
{
    // When m_nowMs is set, it replaces the wall clock for the duplicate-request guard.
    return m_nowMs ? m_nowMs() : QDateTime::currentMSecsSinceEpoch();
}

SessionTab *NRTesselApp::tabAt(int tabIndex) const
{
    // Out-of-range indices, including the -1 that tabIndexOf returns for an unknown session, give
    // null instead of indexing past the vector.
    if (tabIndex < 0 || tabIndex >= int(m_sessionTabs.size()))
        return nullptr;
    return m_sessionTabs[size_t(tabIndex)].get();
}

const SessionTab *NRTesselApp::sessionTab(int tabIndex) const
{
    return tabAt(tabIndex);
}

QObject *NRTesselApp::tabCanvasRenderer(int tabIndex) const
{
    // Entries are keyed by tab index; an index with no registered renderer gives null.
    return m_tabRenderers.value(tabIndex).data();
}

SessionTab *NRTesselApp::activeTab() const
{
    return tabAt(m_activeTabIndex);
}

SessionTab *NRTesselApp::findSessionTab(const QString &sessionId) const
{
    // An empty id never matches, even a tab whose session id is still empty.
    if (sessionId.isEmpty())
        return nullptr;
    // Linear scan in which the first tab with the id wins.
    for (const auto &tab : m_sessionTabs) {
        if (tab->sessionId == sessionId)
            return tab.get();
    }
    return nullptr;
}

int NRTesselApp::tabIndexOf(const QString &sessionId) const
{
    const SessionTab *tab = findSessionTab(sessionId);
    return tab ? tab->tabIndex : -1;
}

QVariantList NRTesselApp::sessionTabs() const
{
    QVariantList list;
    for (const auto &tab : m_sessionTabs) {
        // One map per tab in vector order, carrying the fields a view needs to list and select
        // tabs.
        list.append(QVariantMap{{QStringLiteral("sessionId"), tab->sessionId},
                                {QStringLiteral("deviceId"), tab->deviceId},
                                {QStringLiteral("deviceName"), tab->deviceName},
                                {QStringLiteral("tabIndex"), tab->tabIndex},
                                {QStringLiteral("isActive"), tab->active}});
    }
    return list;
}

// ---- Lookups by session id and of the active tab ----

QObject *NRTesselApp::inputSenderFor(const QString &sessionId) const
{
    // A tab without a viewer gives null, because the input sender hangs off the viewer, not off
    // the tab.
    const SessionTab *tab = findSessionTab(sessionId);
    return tab && tab->viewer ? tab->viewer->inputSender() : nullptr;
}

QObject *NRTesselApp::chatManagerFor(const QString &sessionId) const
{
    const SessionTab *tab = findSessionTab(sessionId);
    return tab ? tab->chat : nullptr;
}

QObject *NRTesselApp::annotationManagerFor(const QString &sessionId) const
{
    const SessionTab *tab = findSessionTab(sessionId);
    return tab ? tab->annotations : nullptr;
}

QObject *NRTesselApp::fileTransferUIFor(const QString &sessionId) const
{
    const SessionTab *tab = findSessionTab(sessionId);
    return tab ? tab->fileTransfer : nullptr;
}

QObject *NRTesselApp::sessionViewerFor(const QString &sessionId) const
{
    const SessionTab *tab = findSessionTab(sessionId);
    return tab ? tab->viewer : nullptr;
}

QObject *NRTesselApp::clipboardSyncFor(const QString &sessionId) const
{
    const SessionTab *tab = findSessionTab(sessionId);
    return tab ? tab->clipboard : nullptr;
}

QObject *NRTesselApp::audioStreamFor(const QString &sessionId) const
{
    const SessionTab *tab = findSessionTab(sessionId);
    return tab ? tab->audio : nullptr;
}

QObject *NRTesselApp::inputSender() const
{
    // Same lookup as inputSenderFor but for the tab m_activeTabIndex selects; these accessors all
    // give null when that index is out of range.
    const SessionTab *tab = activeTab();
    return tab && tab->viewer ? tab->viewer->inputSender() : nullptr;
}

QObject *NRTesselApp::sessionViewer() const
{
    const SessionTab *tab = activeTab();
    return tab ? tab->viewer : nullptr;
}

QObject *NRTesselApp::chatManager() const
{
    const SessionTab *tab = activeTab();
    return tab ? tab->chat : nullptr;
}

QObject *NRTesselApp::annotationManager() const
{
    const SessionTab *tab = activeTab();
    return tab ? tab->annotations : nullptr;
}

QObject *NRTesselApp::fileTransferUI() const
{
    const SessionTab *tab = activeTab();
    return tab ? tab->fileTransfer : nullptr;
}

QObject *NRTesselApp::clipboardSync() const
{
    const SessionTab *tab = activeTab();
    return tab ? tab->clipboard : nullptr;
}

QObject *NRTesselApp::audioStream() const
{
    const SessionTab *tab = activeTab();
    return tab ? tab->audio : nullptr;
}

// ---- Creating tabs ----

void NRTesselApp::createSession(const QString &deviceId)
{
    // An active tab for this device is reused, not duplicated: listeners get a reconnect request
    // and a prompt carrying the tab's name, session and relay token, and no request is sent.
    for (const auto &tab : m_sessionTabs) {
        if (tab->deviceId == deviceId && tab->active) {
            NR_LOG_INFO(QStringLiteral("Session already active for device, emitting reconnect prompt"),
                        {QStringLiteral("deviceId"), deviceId}, {QStringLiteral("sessionId"), tab->sessionId});
            Q_EMIT sessionReconnectRequested(deviceId, tab->sessionId);
            Q_EMIT sessionReconnectPrompt(tab->deviceName, tab->sessionId, tab->relayToken);
            return;
        }
    }
    const qint64 now = nowMs();
    // Checked only after the active-tab case, so a reconnect prompt is never suppressed by the
    // window. The window is shared by all callers because its state is file-static.
    if (deviceId == s_lastRequestedDevice && now - s_lastRequestMs < kDuplicateRequestMs) {
        NR_LOG_WARN(QStringLiteral("Duplicate createSession ignored (< 3s)"), {QStringLiteral("deviceId"), deviceId});
        return;
    }
    s_lastRequestedDevice = deviceId;
    s_lastRequestMs = now;
    // The sign-in generation is captured now and compared when the reply arrives.
    const quint64 signIn = m_restClient->sessionGeneration();
    m_restClient->post(QStringLiteral("/sessions"), QJsonObject{{QStringLiteral("deviceId"), deviceId}})
        .then(this, [this, deviceId, signIn](const NRRestResponse &reply) {
            // The technician who asked has signed out meanwhile: no tab opens
            // for nobody, or for whoever signed in next.
            if (m_restClient->sessionGeneration() != signIn) {
                NR_LOG_INFO(QStringLiteral("Session answer after the sign-in ended dropped"),
                            {QStringLiteral("deviceId"), deviceId});
                return;
            }
            // A failure only notifies: no tab is created, and the duplicate window still runs from
            // this request.
            if (!reply.succeeded()) {
                const QString code =
                    reply.data.value(QStringLiteral("error")).toObject().value(QStringLiteral("code")).toString();
                NR_LOG_WARN(QStringLiteral("Session creation failed"), {QStringLiteral("code"), code},
                            {QStringLiteral("httpStatus"), reply.status}, {QStringLiteral("error"), reply.error});
                Q_EMIT notificationRequested(QCoreApplication::translate("NRActionFailure", "Error"),
                                             sessionStartFailureText(reply), QStringLiteral("error"));
                return;
            }
            const QJsonObject data = dataOf(reply);
            auto tab = std::make_unique<SessionTab>();
            tab->sessionId = data.value(QStringLiteral("sessionId")).toString();
            tab->deviceId = deviceId;
            tab->deviceName = data.value(QStringLiteral("deviceHostname")).toString();
            // A missing hostname gets a generic label, so the tab always has a name.
            if (tab->deviceName.isEmpty())
                tab->deviceName = tr("Remote Desktop");
            tab->relayToken = data.value(QStringLiteral("relayToken")).toString();
            tab->technicianId = data.value(QStringLiteral("technicianId")).toString();
            // The new tab takes the next index, the same position addSessionTab gives it.
            tab->tabIndex = int(m_sessionTabs.size());
            tab->active = true;
            // Must come before dialRelay, which uses the relay socket created there; the server's
            // "e2eKey" hex becomes the tab's session key.
            buildTabObjects(*tab, data.value(QStringLiteral("e2eKey")).toString(), false);

            // Only tabs not awaiting approval dial now; an empty relayUrl falls back to the
            // default relay.
            if (data.value(QStringLiteral("status")).toString() != QLatin1String("PENDING_APPROVAL")) {
                tab->relayUrl = data.value(QStringLiteral("relayUrl")).toString();
                if (tab->relayUrl.isEmpty())
                    tab->relayUrl = defaultRelayUrl();
                dialRelay(*tab);
            } else {
                Q_EMIT sessionApprovalPending(tab->sessionId, tab->deviceName);
                // A pending tab is added at once but not dialed; its timer is parented to the app
                // and polls the session state every pollIntervalMs.
                tab->pollTimer = new QTimer(this);
                const QString sessionId = tab->sessionId;
                connect(tab->pollTimer, &QTimer::timeout, this, [this, sessionId] { pollSessionState(sessionId); });
                tab->pollTimer->start(m_outgoingTimings.pollIntervalMs);
            }
            const QString sessionId = tab->sessionId;
            addSessionTab(std::move(tab));
            NR_LOG_INFO(QStringLiteral("Outgoing session created"), {QStringLiteral("sessionId"), sessionId},
                        {QStringLiteral("deviceId"), deviceId});
        });
}

void NRTesselApp::connectDirect(const QString &sessionId, const QString &relayToken, const QString &e2eKeyHex,
                                const QString &relayUrl)
{
    // One tab per session: a second connect to an open session shows it.
    if (SessionTab *open = findSessionTab(sessionId)) {
        NR_LOG_INFO(QStringLiteral("Direct connect to a session that already has a tab - activating it"),
                    {QStringLiteral("sessionId"), sessionId});
        switchTab(open->tabIndex);
        return;
    }
    // The session lookup supplies the device id, hostname and relay URL; openDirectTab opens the
    // tab whether the lookup succeeds or fails.
    m_restClient->get(NRRestClient::formatPath(QStringLiteral("/sessions/%1"), {sessionId}))
        .then(this, [this, sessionId, relayToken, e2eKeyHex, relayUrl](const NRRestResponse &reply) {
            openDirectTab(sessionId, relayToken, e2eKeyHex, relayUrl, reply);
        });
}

void NRTesselApp::connectDirect(const QString &sessionId, const QString &relayToken, const QString &e2eKeyHex)
{
    // Empty strings mean no end-to-end key and no relay URL, which later become no key on the
    // viewer and the default relay.
    connectDirect(sessionId, relayToken, e2eKeyHex, QString());
}

void NRTesselApp::connectDirect(const QString &sessionId, const QString &relayToken)
{
    connectDirect(sessionId, relayToken, QString(), QString());
}

void NRTesselApp::openDirectTab(const QString &sessionId, const QString &relayToken, const QString &e2eKeyHex,
                                const QString &relayUrl, const NRRestResponse &reply)
{
    // Two connects may have crossed while the lookup ran.
    if (SessionTab *open = findSessionTab(sessionId)) {
        NR_LOG_INFO(QStringLiteral("Direct connect to a session that already has a tab - activating it"),
                    {QStringLiteral("sessionId"), sessionId});
        switchTab(open->tabIndex);
        return;
    }
    auto tab = std::make_unique<SessionTab>();
    tab->sessionId = sessionId;
    tab->relayToken = relayToken;
    tab->tabIndex = int(m_sessionTabs.size());
    tab->active = true;
    QString rememberedName;
    // The resume secret and remembered hostname are read before the lookup result, so the name can
    // serve as a fallback in both branches.
    if (m_directConnect) {
        tab->resumeSecret = m_directConnect->takeResumeSecret(sessionId);
        rememberedName = m_directConnect->takeDeviceHostname(sessionId);
    }
    // An explicit relayUrl wins over the looked-up one; if both are empty, the default relay is
    // used below.
    QString url = relayUrl;
    if (reply.succeeded()) {
        const QJsonObject data = dataOf(reply);
        tab->deviceId = data.value(QStringLiteral("deviceId")).toString();
        tab->deviceName = data.value(QStringLiteral("deviceHostname")).toString();
        if (tab->deviceName.isEmpty())
            tab->deviceName = rememberedName;
        if (url.isEmpty())
            url = data.value(QStringLiteral("relayUrl")).toString();
    } else {
        // On a failed lookup the name is never empty, so the device query below cannot start from
        // this branch.
        tab->deviceName = rememberedName.isEmpty() ? tr("Direct Session") : rememberedName;
    }
    // Reached only after a successful lookup that gave no hostname while nothing was remembered;
    // the device record is then asked for a name.
    if (tab->deviceName.isEmpty() && !tab->deviceId.isEmpty()) {
        m_restClient->get(NRRestClient::formatPath(QStringLiteral("/devices/%1"), {tab->deviceId}))
            .then(this, [this, sessionId](const NRRestResponse &device) {
                // The tab is found again by session id because it may be gone when the answer
                // comes. The name is taken from hostname, then deviceName, then connectionId, and
                // an answer with all three empty leaves it unchanged.
                SessionTab *named = findSessionTab(sessionId);
                if (!named || !device.succeeded())
                    return;
                const QJsonObject data = dataOf(device);
                QString name = data.value(QStringLiteral("hostname")).toString();
                if (name.isEmpty())
                    name = data.value(QStringLiteral("deviceName")).toString();
                if (name.isEmpty())
                    name = data.value(QStringLiteral("connectionId")).toString();
                if (name.isEmpty())
                    return;
                named->deviceName = name;
                Q_EMIT sessionTabsChanged();
            });
    }
    buildTabObjects(*tab, e2eKeyHex, true);
    tab->relayUrl = url.isEmpty() ? defaultRelayUrl() : url;
    dialRelay(*tab);
    addSessionTab(std::move(tab));
    NR_LOG_INFO(QStringLiteral("Direct connect session created"), {QStringLiteral("sessionId"), sessionId});
}

void NRTesselApp::connectById(const QString &connectionId, const QString &password)
{
    // Without a direct-connect helper the call only logs.
    if (!m_directConnect) {
        NR_LOG_ERROR(QStringLiteral("connectById: directConnect instance is null"));
        return;
    }
    // One pending bridge: a second call before a result replaces the first,
    // so one success opens one tab.
    disconnect(m_bridgeSuccess);
    disconnect(m_bridgeError);
    // On success both bridge connections are removed before connectDirect, so a later success
    // signal opens no further tab from this bridge.
    m_bridgeSuccess = connect(m_directConnect, &Norvik::Hub::NRDirectConnect::connectionSuccess, this,
                              [this](const QString &sessionId, const QString &relayToken, const QString &e2eKey,
                                     const QString &relayUrl) {
                                  disconnect(m_bridgeSuccess);
                                  disconnect(m_bridgeError);
                                  NR_LOG_INFO(QStringLiteral("connectById: bridging connectionSuccess to connectDirect"),
                                              {QStringLiteral("sessionId"), sessionId});
                                  connectDirect(sessionId, relayToken, e2eKey, relayUrl);
                              });
    // An error only removes both bridge connections; no tab opens from here.
    m_bridgeError = connect(m_directConnect, &Norvik::Hub::NRDirectConnect::connectionError, this,
                            [this](const QString &) {
                                disconnect(m_bridgeSuccess);
                                disconnect(m_bridgeError);
                            });
    // An empty password selects the plain id connect, otherwise the password variant.
    if (password.isEmpty())
        m_directConnect->connectById(connectionId);
    else
        m_directConnect->connectWithPassword(connectionId, password);
}

void NRTesselApp::connectById(const QString &connectionId)
{
    connectById(connectionId, QString());
}

void NRTesselApp::buildTabObjects(SessionTab &tab, const QString &e2eKeyHex, bool directConnect)
{
    const QString sessionId = tab.sessionId;
    // Every object is parented to the app, not to the tab. The lambdas capture the session id, not
    // the tab, and resolve the tab through it.
    tab.viewer = new NRSessionViewer(this);
    connect(tab.viewer, &NRSessionViewer::p2pConnectedChanged, this, &NRTesselApp::p2pStateChanged);
    connect(tab.viewer, &NRSessionViewer::transportFallback, this,
            [this, sessionId](const QString &kind) { Q_EMIT sessionTransportFallback(sessionId, kind); });
    connect(tab.viewer, &NRSessionViewer::inputBlockedOnPc, this, [this](const QString &) { showInputBlockedNotice(); });
    connect(tab.viewer, &NRSessionViewer::recordingRefusedByPc, this,
            [this, sessionId](const QString &) { onRecordingRefusedByPc(sessionId); });

    QByteArray key;
    // If the hex is empty or decodes to nothing, no key is set on the viewer, though the side
    // channels below still receive the empty key.
    if (!e2eKeyHex.isEmpty())
        key = QByteArray::fromHex(e2eKeyHex.toLatin1());
    if (!key.isEmpty()) {
        tab.viewer->setE2eKey(key);
        NR_LOG_INFO(directConnect ? QStringLiteral("E2E session key applied (direct-connect)")
                                  : QStringLiteral("E2E session key applied"),
                    {QStringLiteral("keyLen"), qint64(key.size())});
    }
    // The tab owns the counter, and the viewer receives only a raw pointer to it.
    tab.frameSequence = std::make_unique<std::atomic<quint32>>(0);
    tab.viewer->shareFrameSequence(tab.frameSequence.get());

    tab.chat = new NRChatManager(this);
    tab.annotations = new NRAnnotationManager(this);
    tab.fileTransfer = new NRFileTransferUI(this);
    tab.clipboard = new NRClipboardSync(this);
    // Chat, annotations, clipboard and file transfer get the same key bytes as the viewer.
    tab.chat->sessionKey = key;
    tab.annotations->sessionKey = key;
    tab.clipboard->sessionKey = key;
    tab.fileTransfer->setSessionKey(key);
    tab.audio = new NRAudioStream(this);
    // Runs after all five objects exist, because wireSessionTab connects to each of them.
    wireSessionTab(tab);

    tab.relay = new NRWebSocket(this);
    tab.relay->setPongTimeout(kRelayKeepAliveMs);
    tab.relay->setPingInterval(kRelayKeepAliveMs);
    // Auto-reconnect is off, so a dropped relay is handled only through onRelayDisconnected for
    // this session id.
    tab.relay->setAutoReconnect(false);
    connect(tab.relay, &NRWebSocket::connected, this, [this, sessionId] { onRelayConnected(sessionId); });
    connect(tab.relay, &NRWebSocket::disconnected, this,
            [this, sessionId](const QString &reason) { onRelayDisconnected(sessionId, reason); });
}

void NRTesselApp::wireSessionTab(SessionTab &tab)
{
    // Side-channel errors become user notices. Clipboard and audio errors replace the raw message
    // with fixed translated text, and tunnel errors go through tunnelErrorText.
    connect(tab.chat, &NRChatManager::sendError, this, [this](const QString &error) { showFailure(error); });
    connect(tab.clipboard, &NRClipboardSync::syncError, this, [this](const QString &) {
        showFailure(QCoreApplication::translate(
            "NRSessionFailure", "Could not send the clipboard to the remote PC. The connection may have dropped."));
    });
    connect(tab.audio, &NRAudioStream::audioError, this, [this](const QString &) {
        showFailure(QCoreApplication::translate(
            "NRSessionFailure", "Could not play the remote PC's sound. Check this PC's audio output device."));
    });
    connect(tab.viewer, &NRSessionViewer::tcpTunnelError, this,
            [this](uint, const QString &reason) { showFailure(tunnelErrorText(reason)); });
    connect(tab.fileTransfer, &NRFileTransferUI::failureNotice, this, [this](const QString &message) { showFailure(message); });
}

void NRTesselApp::dialRelay(SessionTab &tab)
{
    // Uses the tab's relayUrl and relayToken, which the caller must set first, with the role
    // "technician".
    tab.relay->connectToRelay(tab.relayUrl, tab.relayToken, QStringLiteral("technician"));
}

void NRTesselApp::addSessionTab(std::unique_ptr<SessionTab> tab)
{
    // The index is the position the tab takes in the vector.
    const int index = int(m_sessionTabs.size());
    const QString deviceName = tab->deviceName;
    m_sessionTabs.push_back(std::move(tab));
    // A new tab always becomes the active one.
    m_activeTabIndex = index;
    focusActiveClipboard();
    Q_EMIT sessionTabCreated(index, deviceName);
    Q_EMIT sessionCountChanged(int(m_sessionTabs.size()));
    Q_EMIT activeTabChanged(index);
    // The state is raised to 3 once; later tabs emit no repeated state signals.
    if (m_controllerState != 3) {
        m_controllerState = 3;
        Q_EMIT controllerStateChanged(3);
        Q_EMIT stateChanged();
    }
}

void NRTesselApp::focusActiveClipboard()
{
    // Only the tab whose tabIndex equals m_activeTabIndex gets clipboard focus; all others are
    // unfocused.
    for (const auto &tab : m_sessionTabs) {
        if (tab->clipboard)
            tab->clipboard->setFocused(tab->tabIndex == m_activeTabIndex);
    }
}

QString NRTesselApp::tunnelErrorText(const QString &reason)
{
    // Known reasons are matched verbatim, and anything else is passed through as the detail.
    // Example: "Failed to bind local loopback port: 5900" gives "Could not open the tunnel: no
    // local port could be opened on this PC (5900)."
    static const QString bindPrefix = QStringLiteral("Failed to bind local loopback port: ");
    QString detail;
    if (reason == QLatin1String("Invalid remote host or port for TCP tunnel."))
        detail = QCoreApplication::translate("NRSessionFailure", "the remote address or port is not valid");
    else if (reason.startsWith(bindPrefix))
        detail = QCoreApplication::translate("NRSessionFailure", "no local port could be opened on this PC (%1)")
                     .arg(reason.mid(bindPrefix.size()));
    else if (reason == QLatin1String("Remote reported tunnel error."))
        detail = QCoreApplication::translate("NRSessionFailure", "the remote PC refused it");
    else
        detail = reason;
    return QCoreApplication::translate("NRSessionFailure", "Could not open the tunnel: %1.").arg(detail);
}

// ---- The active tab, canvases and windows ----

void NRTesselApp::switchTab(int tabIndex)
{
    // An invalid index is ignored, and no signal is sent.
    if (!tabAt(tabIndex))
        return;
    m_activeTabIndex = tabIndex;
    focusActiveClipboard();
    Q_EMIT activeTabChanged(tabIndex);
}

void NRTesselApp::setCanvasRenderer(QObject *renderer, int tabIndex)
{
    // Objects that are not NRCanvasRenderer are ignored.
    auto *canvas = qobject_cast<NRCanvasRenderer *>(renderer);
    if (!canvas)
        return;
    // A negative index registers the main-window renderer and binds it to the active tab's viewer,
    // if there is one.
    if (tabIndex < 0) {
        m_mainCanvasRenderer = canvas;
        NR_LOG_INFO(QStringLiteral("QML canvas renderer attached (main window)"));
        if (SessionTab *tab = activeTab(); tab && tab->viewer)
            tab->viewer->attachExternalRenderer(canvas);
        return;
    }
    // Stored even when no tab has this index yet, replacing any earlier renderer for that index.
    m_tabRenderers.insert(tabIndex, canvas);
    NR_LOG_INFO(QStringLiteral("Canvas renderer attached for session tab"), {QStringLiteral("tabIndex"), tabIndex});
    if (SessionTab *tab = tabAt(tabIndex); tab && tab->viewer) {
        tab->viewer->attachExternalRenderer(canvas);
        NR_LOG_INFO(QStringLiteral("Renderer bound to session viewer"), {QStringLiteral("sessionId"), tab->sessionId},
                    {QStringLiteral("tabIndex"), tabIndex});
    }
}

void NRTesselApp::setCanvasRenderer(QObject *renderer)
{
    // -1 selects the main-window path.
    setCanvasRenderer(renderer, -1);
}

void NRTesselApp::openSessionWindow(int tabIndex)
{
    if (!tabAt(tabIndex)) {
        NR_LOG_WARN(QStringLiteral("openSessionWindow: invalid tab index"));
        return;
    }
    NR_LOG_INFO(QStringLiteral("Requesting separate window for session tab"));
    // The tab itself is unchanged; listeners of this signal open the window.
    Q_EMIT sessionWindowRequested(tabIndex);
}

} // namespace Norvik::Tessel
