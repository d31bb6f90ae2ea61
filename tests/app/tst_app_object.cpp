// The application object: address and status functions, its QML interface by
// introspection, the receiver state, notifications, initialisation against the
// configuration store, the shutdown in the destructor, the quit sequence and
// the unattended-password push against the reference server.

#include "Agent/NRHeartbeat.h"
#include "App/NRQuitSequence.h"
#include "App/NRTesselApp.h"
#include "App/NRUnattendedPasswordPush.h"
#include "NRAppTestLog.h"
#include "NRContextCatalogue.h"
#include "NRTestServer.h"
#include "Norvik/Core/NRConfig.h"
#include "Norvik/Core/NRLogger.h"
#include "Norvik/Network/NRRestClient.h"
#include "Norvik/Platform/NRCodecType.h"

#include <QMetaMethod>
#include <QMetaProperty>
#include <QPromise>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using Norvik::Core::NRConfig;
using Norvik::Core::NRLogger;
using namespace Norvik::Tessel;

// Each test logs to a fresh file in a temporary folder and reads its records back, so log
// assertions count only what that test produced.
class TestAppObject : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // Set once in initTestCase; init deletes the file and reopens the logger on it before every
    // test.
    QString m_logPath;

    // Rereads the whole file each time, so a count includes everything logged since the last init
    // or reopen.
    QList<QJsonObject> log() const { return NRAppTestLog::readFile(m_logPath); }
    // Counts records whose msg equals the text exactly; their context plays no part.
    int logCount(const QString &message) const { return int(NRAppTestLog::withMessage(log(), message).size()); }

private Q_SLOTS:
    void initTestCase()
    {
        QCoreApplication::setOrganizationName(QStringLiteral("Norvik"));
        QCoreApplication::setApplicationName(QStringLiteral("Norvik Tessel"));
        m_logPath = m_dir.filePath(QStringLiteral("test.log"));
    }

    void init()
    {
        // Removing the old file first makes every count in a test start from zero.
        QFile::remove(m_logPath);
        QVERIFY(NRLogger::instance()->setLogFile(m_logPath));
        // Without a stored address each test starts from the first-start case, which serverAddress
        // relies on for its row that stores nothing.
        NRConfig::instance()->remove(QStringLiteral("server.url"));
    }

    // Trailing slashes are stripped and /api/v1 appended unless the address already ends with it;
    // the suffix check is case-sensitive, so /API/V1 gains a second suffix, and an empty address
    // stays empty.
    void apiBaseUrl_data()
    {
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("expected");
        QTest::newRow("empty") << QString() << QString();
        QTest::newRow("plain") << "https://a.example" << "https://a.example/api/v1";
        QTest::newRow("trailing slash") << "https://a.example/" << "https://a.example/api/v1";
        QTest::newRow("two slashes") << "https://a.example//" << "https://a.example/api/v1";
        QTest::newRow("has the suffix") << "https://a.example/api/v1" << "https://a.example/api/v1";
        QTest::newRow("suffix and slash") << "https://a.example/api/v1/" << "https://a.example/api/v1";
        QTest::newRow("suffix in other case") << "https://a.example/API/V1" << "https://a.example/API/V1/api/v1";
        QTest::newRow("with path and port") << "http://127.0.0.1:7701/base" << "http://127.0.0.1:7701/base/api/v1";
    }

    void apiBaseUrl()
    {
        QFETCH(QString, server);
        QFETCH(QString, expected);
        QCOMPARE(NRTesselApp::apiBaseUrlFor(server), expected);
    }

    // The port is swapped only when it equals apiPort; a trailing /api/v1 is dropped from the
    // path, surrounding spaces, query and fragment are removed, and the given path is appended; an
    // address without a host gives an empty string.
    void webUrl_data()
    {
        QTest::addColumn<QString>("server");
        QTest::addColumn<int>("apiPort");
        QTest::addColumn<int>("webPort");
        QTest::addColumn<QString>("expected");
        QTest::newRow("api port becomes web port") << "https://h.example:7701/api/v1/" << 7701 << 7700
                                                   << "https://h.example:7700/invite";
        QTest::newRow("other port stays") << "https://h.example:8443" << 7701 << 7700 << "https://h.example:8443/invite";
        QTest::newRow("no port") << "https://h.example" << 7701 << 7700 << "https://h.example/invite";
        QTest::newRow("same api and web port") << "http://h.example:7700" << 7700 << 7700 << "http://h.example:7700/invite";
        // Trimmed first, then /console/api/v1 loses its suffix and becomes /console/invite.
        QTest::newRow("query and fragment dropped") << " https://h.example/console/api/v1?x=1#frag " << 7701 << 7700
                                                    << "https://h.example/console/invite";
        QTest::newRow("no host") << "not a url" << 7701 << 7700 << QString();
        QTest::newRow("empty") << QString() << 7701 << 7700 << QString();
    }

    void webUrl()
    {
        QFETCH(QString, server);
        QFETCH(int, apiPort);
        QFETCH(int, webPort);
        QFETCH(QString, expected);
        QCOMPARE(NRTesselApp::webUrlFor(server, apiPort, webPort, QStringLiteral("/invite")), expected);
    }

    // The receiver part comes first; the remote-control part, built from the second argument, is
    // added only when the third argument is true.
    void composeStatus()
    {
        QCOMPARE(NRTesselApp::composeStatusText(QStringLiteral("Online - Ready"), QStringLiteral("Ready"), false),
                 QStringLiteral("This PC · Online - Ready"));
        QCOMPARE(NRTesselApp::composeStatusText(QStringLiteral("Online - Ready"), QStringLiteral("Ready"), true),
                 QStringLiteral("This PC · Online - Ready | Remote control · Ready"));
    }

    // Names match in any case; auto, empty and unknown names such as vp9 all give H264.
    void codec_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<int>("expected");
        const int h264 = int(Norvik::Capture::NRCodecType::H264);
        QTest::newRow("auto") << "auto" << h264;
        QTest::newRow("h264") << "H264" << h264;
        QTest::newRow("jpeg any case") << "JpEg" << int(Norvik::Capture::NRCodecType::JPEG);
        QTest::newRow("av1") << "AV1" << int(Norvik::Capture::NRCodecType::AV1);
        QTest::newRow("empty") << "" << h264;
        QTest::newRow("vp9 unknown") << "vp9" << h264;
    }

    void codec()
    {
        QFETCH(QString, value);
        QFETCH(int, expected);
        QCOMPARE(NRTesselApp::codecFromSetting(value), expected);
    }

    // Exactly these members, read-only, with these change signals.
    void qmlInterface()
    {
        // Only NRTesselApp's own members are checked: the loops below start at its property and
        // method offsets, past those inherited from QObject.
        const QMetaObject &mo = NRTesselApp::staticMetaObject;
        // Name to type and notify-signal signature; an empty signature marks a constant property
        // with no notify signal.
        const QMap<QString, QPair<QString, QString>> properties{
            {"receiverStatusText", {"QString", "receiverStatusTextChanged()"}},
            {"receiverState", {"int", "receiverStateChanged(int)"}},
            {"hostname", {"QString", QString()}},
            {"receiverCaptureMonitor", {"int", "receiverCaptureMonitorChanged()"}},
            {"notificationsEnabled", {"bool", "preferencesChanged()"}},
            {"appVersion", {"QString", QString()}},
            {"statusText", {"QString", "stateChanged()"}},
            // The receiver's.
            {"connectionId", {"QString", "connectionIdChanged()"}},
            {"deviceId", {"QString", "deviceIdChanged()"}},
            {"requireApproval", {"bool", "preferencesChanged()"}},
            {"startOnBoot", {"bool", "preferencesChanged()"}},
            {"pendingClaims", {"QVariantList", "pendingClaimsChanged()"}},
            {"claimAcceptAllowed", {"bool", "claimAcceptAllowedChanged()"}},
            {"isIncomingSessionActive", {"bool", "receiverStateChanged(int)"}},
            {"isReceiverOnline", {"bool", "receiverStateChanged(int)"}},
            {"currentIncomingSessionId", {"QString", "incomingSessionChanged()"}},
            {"incomingTechnicianName", {"QString", "incomingSessionChanged()"}},
            {"incomingTechnicianIp", {"QString", "incomingSessionChanged()"}},
            {"incomingSessionRecording", {"bool", "incomingRecordingChanged()"}},
            {"incomingRecordingNotice", {"QString", "incomingRecordingChanged()"}},
            {"isP2PActive", {"bool", "p2pStateChanged()"}},
            {"receiverChatMessages", {"QVariantList", "receiverChatChanged()"}},
            {"receiverAnnotationStrokes", {"QVariantList", "receiverAnnotationChanged()"}},
            // Console sign-in.
            {"isAuthenticated", {"bool", "controllerStateChanged(int)"}},
            {"isLoggingIn", {"bool", "controllerStateChanged(int)"}},
            {"controllerState", {"int", "controllerStateChanged(int)"}},
            {"loginError", {"QString", "loginErrorChanged()"}},
            {"username", {"QString", "userChanged()"}},
            {"tenantId", {"QString", "userChanged()"}},
            {"userRole", {"QString", "userChanged()"}},
            {"authController", {"QObject*", QString()}},
            {"deploymentMode", {"QString", "deploymentModeChanged()"}},
            {"ssoState", {"QString", "ssoStateChanged()"}},
            {"vestraMembersUrl", {"QString", QString()}},
            {"serverUrl", {"QString", "serverUrlChanged()"}},
            {"defaultServerUrl", {"QString", QString()}},
            // Outgoing sessions.
            {"activeTabIndex", {"int", "activeTabChanged(int)"}},
            {"sessionCount", {"int", "sessionCountChanged(int)"}},
            {"sessionTabList", {"QVariantList", "sessionTabsChanged()"}},
            {"hasActiveSessions", {"bool", "sessionCountChanged(int)"}},
            {"controllerStatusText", {"QString", "controllerStatusTextChanged()"}},
            {"inputSender", {"QObject*", "activeTabChanged(int)"}},
            {"sessionViewer", {"QObject*", "activeTabChanged(int)"}},
            {"chatManager", {"QObject*", "activeTabChanged(int)"}},
            {"annotationManager", {"QObject*", "activeTabChanged(int)"}},
            {"fileTransferUI", {"QObject*", "activeTabChanged(int)"}},
            {"clipboardSync", {"QObject*", "activeTabChanged(int)"}},
            {"audioStream", {"QObject*", "activeTabChanged(int)"}},
            {"sessionRecorder", {"QObject*", QString()}},
            {"activeSessionRecording", {"bool", "recordingStateChanged()"}},
        };
        QStringList seen;
        for (int i = mo.propertyOffset(); i < mo.propertyCount(); ++i) {
            const QMetaProperty p = mo.property(i);
            const QString name = QString::fromLatin1(p.name());
            seen << name;
            // A property missing from the map fails with its name, so a new property has to be
            // added here too.
            QVERIFY2(properties.contains(name), qPrintable(name));
            QCOMPARE(QString::fromLatin1(p.typeName()), properties[name].first);
            // Every property is read-only to QML; changes go through the invokables listed below.
            QVERIFY2(!p.isWritable(), qPrintable(name));
            if (properties[name].second.isEmpty()) {
                QVERIFY2(p.isConstant() && !p.hasNotifySignal(), qPrintable(name));
            } else {
                // A property with a notify signal must not also be constant, and the signal must
                // be exactly the one listed.
                QVERIFY2(!p.isConstant(), qPrintable(name));
                QCOMPARE(QString::fromLatin1(p.notifySignal().methodSignature()), properties[name].second);
            }
        }
        // Every declared property was found in the map, so equal counts mean no entry of the map
        // is missing.
        QCOMPARE(seen.size(), properties.size());

        // Signals, slots and invokables by normalized signature; an overload with default
        // arguments appears once per arity, as moc registers each.
        const QStringList methods{
            // The receiver's signals, slots and invokables.
            "connectionIdChanged()", "deviceIdChanged()", "pendingClaimsChanged()", "claimAcceptAllowedChanged()",
            "claimAnswerFailed(QString)", "criticalError(QString,QString)", "incomingSessionChanged()",
            "incomingRecordingChanged()", "sessionInviteReceived(QString,QString,QString)", "sessionInviteWithdrawn(QString)",
            "gatewayApprovalRequested(QString,QString,QString,QString)", "gatewayApprovalWithdrawn(QString)",
            "p2pStateChanged()", "receiverChatChanged()", "receiverAnnotationChanged()",
            "receiverStateChanged(int)", "receiverStatusTextChanged()", "receiverCaptureMonitorChanged()",
            "preferencesChanged()", "stateChanged()", "approvalModeAdopted()",
            "notificationRequested(QString,QString,QString)", "redirectPolicyAdopted()",
            "onHeartbeatFailed(QString)", "onHeartbeatDeviceNotFound()", "onHeartbeatRecovered()",
            "onRegistrationComplete(QString,QString)", "onRegistrationFailed(QString)", "onIncomingSessionStateChanged(int)",
            "setRequireApproval(bool)", "setStartOnBoot(bool)", "answerClaim(QString,bool)", "approveSession(QString,bool)",
            "approveSession(QString)", "rejectSession(QString)", "approveGateway(QString)", "rejectGateway(QString)",
            "endIncomingSession()", "sendReceiverChat(QString)", "clearReceiverAnnotations()", "onLocalClipboardChanged()",
            // Device groups and endpoints.
            "deviceGroupsFetched(QVariantList)", "bulkAssignSucceeded()", "bulkAssignFinished()",
            "endpointRegisterSucceeded()", "endpointRegisterFailed(QString,QVariantList)",
            "setNotificationsEnabled(bool)",
            "showNotification(QString,QString,QString)", "showNotification(QString,QString)", "showFailure(QString)",
            // Device groups, endpoints and invite links.
            "fetchDeviceGroups()", "createDeviceGroup(QString)", "updateDeviceGroup(QString,QString)",
            "updateDeviceGroupPolicy(QString,QString)", "deleteDeviceGroup(QString)",
            "assignDeviceToGroup(QString,QString)", "bulkAssignDevicesToGroup(QString,QString)",
            "createGroupAndBulkAssign(QString,QString)", "registerEndpoint(QString)", "inviteLinkFor(QString)",
            // External clients towards a managed device.
            "launchTunnelFailed(QString,QString)", "launchRdp(QString)", "launchSsh(QString,int,QString)",
            "launchSsh(QString,int)", "launchSsh(QString)", "launchRdpViaTunnel(QString)", "launchSshViaTunnel(QString)",
            "launchTelnetViaTunnel(QString)", "launchVncViaTunnel(QString)",
            // Console sign-in: signals, slots, invokables.
            "controllerStateChanged(int)", "loginErrorChanged()", "userChanged()", "loginSuccess()", "loginFailed(QString)",
            "deploymentModeChanged()", "ssoStateChanged()", "loggedOut()", "signedOut()",
            "navigateToHomeRequested()", "serverUrlChanged()",
            "onTokensRefreshed(QString,QString)", "onAuthenticationFailed()", "onSavedSignInAccepted(QJsonObject)",
            "onSavedSignInRefused(int,QString)", "onSavedSignInUnanswered(int,int)",
            "login(QString,QString,bool)", "login(QString,QString)", "startSsoFlow(bool)", "startSsoFlow()",
            "cancelSsoFlow()", "clearLoginState()", "openSsoLoginInBrowser()", "logout()", "setServerUrl(QString)",
            // Outgoing sessions: tabs, relay lifetime, window actions, control transfer.
            "activeTabChanged(int)", "sessionCountChanged(int)", "sessionTabCreated(int,QString)", "sessionTabsChanged()",
            "controllerStatusTextChanged()", "sessionApprovalPending(QString,QString)",
            "sessionReconnectRequested(QString,QString)", "sessionReconnectPrompt(QString,QString,QString)",
            "sessionWindowRequested(int)", "sessionTransportFallback(QString,QString)", "sessionTabClosed(int)",
            "sessionApprovalRejected(QString)", "recordingStateChanged()", "sessionToolbarRequested(int)",
            "fullscreenToggleRequested()", "controlTechniciansChanged()", "controlTransferResult(bool,QString,QString)",
            "onRelayConnected(QString)", "onRelayDisconnected(QString,QString)", "resumeOutgoingRelay(QString)",
            "createSession(QString)", "connectDirect(QString,QString,QString,QString)", "connectDirect(QString,QString,QString)",
            "connectDirect(QString,QString)", "connectById(QString,QString)", "connectById(QString)", "sessionTabs()",
            "tabIndexOf(QString)", "inputSenderFor(QString)", "chatManagerFor(QString)", "annotationManagerFor(QString)",
            "fileTransferUIFor(QString)", "sessionViewerFor(QString)", "clipboardSyncFor(QString)", "audioStreamFor(QString)",
            "switchTab(int)", "setCanvasRenderer(QObject*,int)", "setCanvasRenderer(QObject*)", "openSessionWindow(int)",
            "closeSession(int)", "terminateActiveSession()", "terminateAllSessions()", "sendCtrlAltDel()",
            "sendSpecialKey(QString)", "setQualityPreset(QString)", "switchActiveMonitor(QString)", "activeMonitorCount()",
            "toggleFullscreen()", "showSessionToolbar(int)", "showSessionToolbarActive()", "toggleSessionRecording()",
            "canTransferControl()", "controlTechnicians()", "requestControlTechnicians()", "transferControl(QString,QString)",
            // Printer and USB redirection on a session tab.
            "remotePrintersReceived(int)", "remotePrintJobStatus(int,int,QString)", "printerPanelRequested(int)",
            "remoteUsbDevicesReceived(int)", "remoteUsbStatus(int,QString,int,QString)", "requestRemotePrinters(int)",
            "requestRemotePrintersActive()", "remotePrinters(int)", "printTestPageToRemote(int,QString)",
            "printTestPageToRemoteActive(QString)", "printToRemote(int,QString,QString)", "showPrinterPanel(int)",
            "showPrinterPanelActive()", "requestRemoteUsbDevices(int)", "remoteUsbDevices(int)",
            "shareRemoteUsbDevice(int,QString)", "releaseRemoteUsbDevice(int,QString)",
        };
        // Each member once; the order of declaration is not part of the interface.
        QStringList declared;
        for (int i = mo.methodOffset(); i < mo.methodCount(); ++i)
            declared << QString::fromLatin1(mo.method(i).methodSignature());
        QStringList expected = methods;
        // Sorting both lists compares them as multisets, so a duplicate or a missing signature
        // still fails while declaration order does not.
        declared.sort();
        expected.sort();
        QCOMPARE(declared, expected);
        // showFailure is a plain invokable, not a slot or a signal.
        const QMetaMethod failure = mo.method(mo.indexOfMethod("showFailure(QString)"));
        QCOMPARE(failure.methodType(), QMetaMethod::Method);
        const QMetaMethod requested = mo.method(mo.indexOfMethod("notificationRequested(QString,QString,QString)"));
        // QML handlers of this signal read its arguments by these names, so renaming a parameter
        // changes the interface.
        QCOMPARE(requested.parameterNames(), (QList<QByteArray>{"title", "message", "type"}));
        // Both constant properties are read from fresh objects that were never initialised.
        QCOMPARE(NRTesselApp().property("appVersion").toString(), QStringLiteral("0.15.24"));
        QCOMPARE(NRTesselApp().property("defaultServerUrl").toString(), NRTesselApp::defaultServerUrl());
    }

    // State 3 without a technician name reads as plain Incoming Session Active; a state outside
    // the known ones, here 9, gives Unknown.
    void receiverState_data()
    {
        QTest::addColumn<int>("state");
        QTest::addColumn<QString>("text");
        QTest::newRow("registering") << 1 << "Registering with server...";
        QTest::newRow("online") << 2 << "Online - Ready";
        QTest::newRow("incoming, no name") << 3 << "Incoming Session Active";
        QTest::newRow("disconnected") << 4 << "Disconnected - Reconnecting...";
        QTest::newRow("other") << 9 << "Unknown";
    }

    void receiverState()
    {
        QFETCH(int, state);
        QFETCH(QString, text);
        NRTesselApp app;
        // Before any state is set the receiver text is Initializing..., and statusText wraps it
        // after the This PC prefix.
        QCOMPARE(app.receiverStatusText(), QStringLiteral("Initializing..."));
        QCOMPARE(app.statusText(), QStringLiteral("This PC · Initializing..."));
        QSignalSpy changed(&app, &NRTesselApp::receiverStateChanged);
        QSignalSpy stateChanged(&app, &NRTesselApp::stateChanged);
        QSignalSpy textChanged(&app, &NRTesselApp::receiverStatusTextChanged);
        // One real change emits all three signals once; the state signal carries the new value.
        app.setReceiverState(state);
        app.setReceiverState(state); // no change, no signals
        QCOMPARE(changed.size(), 1);
        QCOMPARE(changed.at(0).at(0).toInt(), state);
        QCOMPARE(stateChanged.size(), 1);
        QCOMPARE(textChanged.size(), 1);
        QCOMPARE(app.receiverStatusText(), text);
        QCOMPARE(app.statusText(), QStringLiteral("This PC · ") + text);
        app.setReceiverState(0); // the destructor has nothing to shut down
    }

    void notifications()
    {
        NRTesselApp app;
        QSignalSpy requested(&app, &NRTesselApp::notificationRequested);
        // Without a type argument the notification is an info.
        app.showNotification(QStringLiteral("T"), QStringLiteral("M"));
        app.showNotification(QStringLiteral("T"), QStringLiteral("M"), QStringLiteral("warning"));
        // showFailure supplies the title Error and the type error itself.
        app.showFailure(QStringLiteral("It broke."));
        QCOMPARE(requested.size(), 3);
        QCOMPARE(requested.at(0), (QVariantList{"T", "M", "info"}));
        QCOMPARE(requested.at(1), (QVariantList{"T", "M", "warning"}));
        QCOMPARE(requested.at(2), (QVariantList{"Error", "It broke.", "error"}));

        NRConfig *config = NRConfig::instance();
        // Removing the key makes the setting start from its default, which is enabled, as the
        // unchanged call with true below shows.
        config->remove(QStringLiteral("agent.notificationsEnabled"));
        QSignalSpy prefs(&app, &NRTesselApp::preferencesChanged);
        app.setNotificationsEnabled(true); // unchanged: nothing written
        QCOMPARE(prefs.size(), 0);
        QVERIFY(!config->get<QVariant>(QStringLiteral("agent.notificationsEnabled"), QVariant()).isValid());
        app.setNotificationsEnabled(false);
        QCOMPARE(prefs.size(), 1);
        // A real change writes the store, emits preferencesChanged once and shows through the QML
        // property.
        QCOMPARE(config->get<bool>(QStringLiteral("agent.notificationsEnabled"), true), false);
        QCOMPARE(app.property("notificationsEnabled").toBool(), false);
    }

    void translationContexts()
    {
        NRContextCatalogue catalogue;
        // With the catalogue installed every translated text carries its context, so the test sees
        // which class translated each piece.
        QCoreApplication::installTranslator(&catalogue);
        NRTesselApp app;
        QSignalSpy requested(&app, &NRTesselApp::notificationRequested);
        app.showFailure(QStringLiteral("x"));
        // The failure title is translated in the NRActionFailure context, not in the application
        // object's.
        QCOMPARE(requested.at(0).at(0).toString(), QStringLiteral("[NRActionFailure]Error"));
        // The status template and the receiver text are translated separately in the application's
        // context and then composed, so a translator sees %1 in the template.
        QCOMPARE(app.statusText(), QStringLiteral("[Norvik::Tessel::NRTesselApp]This PC · %1")
                                       .arg(QStringLiteral("[Norvik::Tessel::NRTesselApp]Initializing...")));
        // Removed so that later tests compare untranslated text.
        QCoreApplication::removeTranslator(&catalogue);
    }

    void serverAddress_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("baseUrl");
        QTest::addColumn<QString>("storedAfter");
        const QString def = NRTesselApp::defaultServerUrl();
        // With nothing stored, initialize uses the default address and writes it back to the
        // store.
        QTest::newRow("first start stores the default") << QVariant() << def << def + "/api/v1" << def;
        QTest::newRow("stored address") << QVariant("http://127.0.0.1:9/") << "http://127.0.0.1:9/"
                                        << "http://127.0.0.1:9/api/v1" << "http://127.0.0.1:9/";
        // An empty stored address is kept as it is: no default is substituted and the REST base
        // URL is empty too.
        QTest::newRow("stored empty stays empty") << QVariant(QString("")) << QString() << QString() << QString();
    }

    void serverAddress()
    {
        QFETCH(QVariant, stored);
        QFETCH(QString, address);
        QFETCH(QString, baseUrl);
        QFETCH(QString, storedAfter);
        NRConfig *config = NRConfig::instance();
        // An invalid QVariant leaves the key absent, as init removed it.
        if (stored.isValid())
            config->setValue(QStringLiteral("server.url"), stored);
        NRTesselApp app;
        // No REST client exists before initialize; afterwards it and the other parts below do.
        QVERIFY(!app.restClient());
        app.initialize();
        QVERIFY(app.restClient() && app.relaySocket() && app.sessionHandler() && app.captureManager()
                && app.managementChannel());
        // The address is the stored one as written, trailing slash included, while the REST base
        // URL is normalised.
        QCOMPARE(app.serverUrl(), address);
        QCOMPARE(app.restClient()->baseUrl(), baseUrl);
        QCOMPARE(config->get<QString>(QStringLiteral("server.url"), QStringLiteral("<none>")), storedAfter);
        const auto records = log();
        QStringList order;
        for (const QJsonObject &r : records)
            order << r.value(QStringLiteral("msg")).toString();
        const QStringList expected{"Initializing Tessel unified app (receiver + controller)", "REST client configured",
                                   "GUI liveness watchdog started", "Tessel unified app initialized"};
        // Other records may come in between; only the relative order of these four is fixed.
        QStringList relevant;
        for (const QString &m : order) {
            if (expected.contains(m))
                relevant << m;
        }
        QCOMPARE(relevant, expected);
        // The configured record keeps the normalised base URL and the raw address side by side.
        const QJsonObject configured = NRAppTestLog::context(NRAppTestLog::withMessage(records, "REST client configured").first());
        QCOMPARE(configured.value("baseUrl").toString(), baseUrl);
        QCOMPARE(configured.value("rawServerUrl").toString(), address);
    }

    // The agent's parts exist after initialisation; a redirect policy from the
    // heartbeat is adopted once and announced only when something changed.
    void agentPartsAndRedirectPolicy()
    {
        NRTesselApp app;
        app.initialize();
        QVERIFY(app.heartbeat() && app.systemInfo() && app.inventoryCollector() && app.autoUpdater()
                && app.sessionRecorder());
        QSignalSpy adopted(&app, &NRTesselApp::redirectPolicyAdopted);
        // The same policy a second time neither signals nor logs; a changed one does both.
        Q_EMIT app.heartbeat()->redirectPolicyReceived(true, false);
        QCOMPARE(adopted.count(), 1);
        Q_EMIT app.heartbeat()->redirectPolicyReceived(true, false);
        QCOMPARE(adopted.count(), 1);
        Q_EMIT app.heartbeat()->redirectPolicyReceived(false, false);
        QCOMPARE(adopted.count(), 2);
        // One log line per adoption that signalled.
        QCOMPARE(logCount(QStringLiteral("Redirect policy adopted from the server")), 2);
    }

    void destructorShutsDownAnActiveReceiver_data()
    {
        QTest::addColumn<int>("state");
        QTest::addColumn<bool>("callShutdown");
        QTest::addColumn<int>("expectedLines");
        // A receiver still in state 0 is not shut down by the destructor, so neither log line
        // appears.
        QTest::newRow("never left initialising") << 0 << false << 0;
        QTest::newRow("online, service mode") << 2 << false << 1;
        // shutdown leaves state 0, so the destructor does not shut down a second time and each
        // line appears once.
        QTest::newRow("shutdown already ran") << 2 << true << 1;
    }

    void destructorShutsDownAnActiveReceiver()
    {
        QFETCH(int, state);
        QFETCH(bool, callShutdown);
        QFETCH(int, expectedLines);
        {
            NRTesselApp app;
            app.initialize();
            app.setReceiverState(state);
            if (callShutdown) {
                app.shutdown();
                QCOMPARE(app.receiverState(), 0);
            }
        }
        QCOMPARE(logCount(QStringLiteral("Tessel shutting down gracefully")), expectedLines);
        QCOMPARE(logCount(QStringLiteral("Tessel shutdown complete")), expectedLines);
    }

    void quitSequence_data()
    {
        QTest::addColumn<int>("requests");
        QTest::addColumn<int>("answered");
        QTest::addColumn<bool>("timedOut");
        QTest::newRow("nothing to end") << 0 << 0 << false;
        QTest::newRow("all answered") << 3 << 3 << false;
        // Two of three answered: the third keeps the sequence waiting until the deadline.
        QTest::newRow("one unanswered") << 3 << 2 << true;
    }

    // The loop is left once every session-ending request answered, or at the
    // deadline; never twice.
    void quitSequence()
    {
        QFETCH(int, requests);
        QFETCH(int, answered);
        QFETCH(bool, timedOut);
        NRQuitSequence sequence;
        // 300 ms keeps the timed-out row short and well inside QTRY_COMPARE's default wait of 5 s.
        sequence.setDeadlineMs(300);
        std::vector<std::unique_ptr<QPromise<void>>> promises;
        int stepRuns = 0;
        // The step returns one future per session-ending request; the sequence waits for all of
        // them.
        sequence.addStep([&] {
            ++stepRuns;
            QList<QFuture<void>> futures;
            for (int i = 0; i < requests; ++i) {
                promises.push_back(std::make_unique<QPromise<void>>());
                // A started, unfinished promise keeps its future pending until finish is called.
                promises.back()->start();
                futures << promises.back()->future();
            }
            return futures;
        });
        QSignalSpy finished(&sequence, &NRQuitSequence::finished);
        sequence.start();
        // A second start while the sequence runs is ignored.
        sequence.start();
        QCOMPARE(stepRuns, 1);
        // Every future the step returned counts as pending until its promise finishes.
        QCOMPARE(sequence.pendingRequests(), requests);
        QCOMPARE(finished.size(), 0); // never from inside the caller
        for (int i = 0; i < answered; ++i)
            promises[size_t(i)]->finish();
        // With all answered, finished follows the last finish; with one unanswered, it comes at
        // the 300-ms deadline.
        QTRY_COMPARE(finished.size(), 1);
        // The deadline line is logged only when the deadline, not the last answer, ended the wait.
        QCOMPARE(logCount(QStringLiteral("Quit: session-ending requests unanswered at the deadline")), timedOut ? 1 : 0);
        // Answers that arrive after finished must not emit it again.
        for (int i = answered; i < requests; ++i)
            promises[size_t(i)]->finish();
        // The wait lets any queued reaction to the late answers run before the counts are checked.
        QTest::qWait(50);
        // A start after the sequence finished does nothing: no second signal and no second run of
        // the step.
        sequence.start();
        QCOMPARE(finished.size(), 1);
        QCOMPARE(stepRuns, 1);
    }

    void unattendedPasswordPush_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("withDeviceId");
        QTest::addColumn<bool>("rightSecret");
        QTest::addColumn<bool>("serverUp");
        QTest::addColumn<QString>("logLine");
        QTest::addColumn<QString>("failure");
        const QString lead = QStringLiteral("Could not send the unattended password to the server. ");
        // The server stores the password and the success line is logged; no notice is shown.
        QTest::newRow("accepted") << "s3cret pw" << true << true << true
                                  << "Unattended password pushed to API (approval-config)" << QString();
        // A wrong device secret makes the server answer 401, which gives the sign-in-expired text
        // after the common lead.
        QTest::newRow("refused") << "s3cret pw" << true << false << true << "Unattended password push failed"
                                 << lead + "Your sign-in has expired. Please sign in again.";
        // With the server stopped there is no HTTP answer, logged as status 0, and the notice says
        // the server cannot be reached.
        QTest::newRow("server down") << "s3cret pw" << true << true << false << "Unattended password push failed"
                                     << lead + "Cannot reach the server. Check your network connection.";
        // An empty password sends nothing and logs none of the three lines.
        QTest::newRow("empty password") << "" << true << true << true << QString() << QString();
        // Without a device id only a log line is written; the user sees no notice.
        QTest::newRow("no device id") << "s3cret pw" << false << true << true
                                      << "Unattended password not pushed — no device identity yet" << QString();
    }

    void unattendedPasswordPush()
    {
        QFETCH(QString, password);
        QFETCH(bool, withDeviceId);
        QFETCH(bool, rightSecret);
        QFETCH(bool, serverUp);
        QFETCH(QString, logLine);
        QFETCH(QString, failure);

        NRTestServer server;
        QVERIFY2(server.start(), qPrintable(server.output()));
        // The device gets an id and a secret from the server, used both for the push and to read
        // the result back.
        const auto device = server.registerDevice(server.adminToken(), QStringLiteral("pc-push"));
        QVERIFY(!device.id.isEmpty());

        NRTesselApp app;
        app.initialize();
        // The app is pointed at the test server after initialize, replacing the address initialize
        // configured.
        app.restClient()->setBaseUrl(server.apiUrl());
        app.restClient()->setDeviceSecret(rightSecret ? device.secret : QStringLiteral("wrong"));
        // Reopening the log drops the initialisation records, so only the push's lines are
        // counted.
        QFile::remove(m_logPath);
        QVERIFY(NRLogger::instance()->setLogFile(m_logPath));
        // Stopped after the app is set up, so the push meets an unreachable server rather than a
        // missing client.
        if (!serverUp)
            server.stop();

        QSignalSpy notified(&app, &NRTesselApp::notificationRequested);
        // The push runs asynchronously and reports completion through the returned future; an
        // empty device id takes the no-identity path.
        QFuture<void> done = pushUnattendedPassword(&app, withDeviceId ? device.id : QString(), password);
        // The long timeout leaves room for a request to an unreachable server to fail.
        QTRY_VERIFY_WITH_TIMEOUT(done.isFinished(), 40000);

        const QStringList lines{"Unattended password pushed to API (approval-config)", "Unattended password push failed",
                                "Unattended password not pushed — no device identity yet"};
        // Exactly the expected line appears once and the other two never.
        for (const QString &line : lines)
            QCOMPARE(logCount(line), line == logLine ? 1 : 0);
        if (logLine == lines[1]) {
            // The failure record names the device and the HTTP status, 0 when there was no answer.
            const QJsonObject ctx = NRAppTestLog::context(NRAppTestLog::withMessage(log(), lines[1]).first());
            QCOMPARE(ctx.value("deviceId").toString(), device.id);
            QCOMPARE(ctx.value("status").toInt(), serverUp ? 401 : 0);
        }
        if (failure.isEmpty()) {
            QCOMPARE(notified.size(), 0);
        } else {
            QCOMPARE(notified.size(), 1);
            // The notice is the fixed lead followed by the text for the kind of failure, shown as
            // an error.
            QCOMPARE(notified.at(0), (QVariantList{"Error", failure, "error"}));
        }
        // The password itself is never logged.
        QFile file(m_logPath);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The password's distinctive part is searched in the raw file, so neither a message nor a
        // context may carry it.
        QVERIFY(!file.readAll().contains("s3cret"));

        if (serverUp) {
            const auto config = server.get(QStringLiteral("/devices/%1/approval-config").arg(device.id),
                                           {{"x-device-secret", device.secret.toUtf8()}});
            QCOMPARE(config.status, 200);
            // The server holds a password only after an accepted push; a refused push leaves it
            // unset.
            QCOMPARE(config.data().value("hasUnattendedPassword").toBool(), logLine == lines[0]);
        }
    }
};

// QTEST_MAIN uses a GUI-capable application object when the GUI module is linked, unlike the
// GUI-less main of tst_app_health.
QTEST_MAIN(TestAppObject)
#include "tst_app_object.moc"
